/*
 * Hosts the application's windows with GTK 3 and WebKitGTK: each window is a top-level holding one
 * web view that loads pages served from the custom scheme out of `description.pages`, and those
 * pages call back through a script message handler with reply. `construire` must run first: it
 * checks the single-instance guard, starts GTK, routes the runtime's main-thread posts onto the
 * GTK loop and builds the shared web context. `executer` then creates the described windows on the
 * first idle and runs `gtk_main`. The other public methods reach the window map, which is touched
 * only on the main thread, through `Runtime::run_main`. The loop ends either from `quitter` or
 * when the last window is destroyed.
 */
#include "platform/linux/hote_gtk.hpp"

#include <gio/gio.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <map>
#include <mutex>

#include "core/runtime.hpp"
#include "platform/chemins.hpp"
#include "platform/instance_unique.hpp"
#include "platform/linux/scripts_page.hpp"

namespace zelk {

namespace {

// Scheme name registered on the web context, which serves requests for it through `servir_page`,
// and marked CORS-enabled there.
constexpr const char* SCHEMA_PAGES = "zelk";
// Name of the profile folder placed under both the cache and the data directories of the web
// views.
constexpr const char* PROFIL_WEB = "default";

// "scheme://host[:port]" of an address, or "" when it has none.
std::string origine_de(const char* uri) {
    // A null address gives "", which never equals `ORIGINE_PAGES`, so callers treat it as a
    // foreign page.
    if (!uri) return "";
    GUri* u = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
    if (!u) return "";
    std::string o = std::string(g_uri_get_scheme(u)) + "://";
    if (const char* h = g_uri_get_host(u)) o += h;
    if (int port = g_uri_get_port(u); port > 0) o += ":" + std::to_string(port);
    g_uri_unref(u);
    return o;
}

// Looks for an "icons" folder next to the executable, then one level up. The `error_code` overload
// keeps `is_directory` from throwing on unreadable paths.
std::filesystem::path dossier_icones() {
    if (auto exe = chemin_programme()) {
        for (auto p : {exe->parent_path() / "icons", exe->parent_path().parent_path() / "icons"}) {
            std::error_code ec;
            if (std::filesystem::is_directory(p, ec)) return p;
        }
    }
    // Used when the program's path is unknown or neither candidate folder exists.
    return ZELK_ICONS_DIR;
}

}  // namespace

// Entries are erased by the window's "destroy" handler, so a `Fenetre` found in the map refers to
// a live window and view.
struct Fenetre {
    GtkWidget* fenetre = nullptr;
    WebKitWebView* vue = nullptr;
};

// Its address is handed to GTK and WebKit callbacks as user data without destroy notifies, so it
// must stay alive as long as the context, the windows and the fd watch.
struct HoteGtk::Interne {
    DescriptionApplication description;
    OptionsHote options;
    std::unique_ptr<InstanceUnique> instance;
    WebKitWebContext* contexte = nullptr;
    std::map<std::string, Fenetre> fenetres;  // main thread only
    // Value returned by `executer`. `boucle_finie` makes sure `gtk_main_quit` runs only once,
    // whether `quitter` or the last window's destruction comes first.
    int code_sortie = 0;
    bool boucle_finie = false;

    // The page's own window label and origin, from its web view.
    std::string label_de(WebKitWebView* vue) const {
        // Linear search by view. It returns "" for a view that is not one of the host's windows,
        // and `sur_message` refuses such callers.
        for (const auto& [label, f] : fenetres)
            if (f.vue == vue) return label;
        return "";
    }

    // The returned pointer stays valid until the entry is erased by its window's destruction.
    Fenetre* trouver(const std::string& label) {
        auto it = fenetres.find(label);
        return it == fenetres.end() ? nullptr : &it->second;
    }

    void creer_fenetre(const DescriptionFenetre& desc);
    void servir_page(WebKitURISchemeRequest* requete);
    static void repondre(WebKitScriptMessageReply* reponse, JSCContext* ctx,
                         const std::expected<Json, std::string>& r);
    gboolean sur_message(WebKitWebView* vue, JSCValue* valeur, WebKitScriptMessageReply* reponse);
};

namespace {

// Runs a function on the GTK main loop.
void poster_principal(std::function<void()> f) {
    // The function is boxed on the heap and freed by the destroy notify after it runs. With a null
    // context, `g_main_context_invoke_full` runs it at once if the caller already owns the default
    // context; otherwise it is queued there.
    auto* boite = new std::function<void()>(std::move(f));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
            (*static_cast<std::function<void()>*>(p))();
            return G_SOURCE_REMOVE;
        },
        boite, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

}  // namespace

// Answers every request on the scheme. Only the pages origin combined with a path that
// `description.pages` knows gets content; anything else gets a 404.
void HoteGtk::Interne::servir_page(WebKitURISchemeRequest* requete) {
    const char* uri = webkit_uri_scheme_request_get_uri(requete);
    const char* chemin = webkit_uri_scheme_request_get_path(requete);
    std::optional<PageServie> page;
    if (origine_de(uri) == ORIGINE_PAGES && chemin) page = description.pages.page(chemin);

    if (!page) {
        // Static storage lets the memory stream point at the text without a copy or a free
        // function.
        static const char corps[] = "Not Found";
        GInputStream* flux = g_memory_input_stream_new_from_data(corps, sizeof corps - 1, nullptr);
        WebKitURISchemeResponse* r = webkit_uri_scheme_response_new(flux, sizeof corps - 1);
        webkit_uri_scheme_response_set_status(r, 404, "Not Found");
        webkit_uri_scheme_response_set_content_type(r, "text/plain; charset=utf-8");
        webkit_uri_scheme_request_finish_with_response(requete, r);
        g_object_unref(r);
        g_object_unref(flux);
        return;
    }

    // The page body is moved onto the heap and handed to the `GBytes`, whose free function deletes
    // it when the last reference goes, so the body is not copied.
    auto* texte = new std::string(std::move(page->contenu));
    GBytes* octets = g_bytes_new_with_free_func(
        texte->data(), texte->size(), [](gpointer p) { delete static_cast<std::string*>(p); },
        texte);
    GInputStream* flux = g_memory_input_stream_new_from_bytes(octets);
    WebKitURISchemeResponse* r =
        webkit_uri_scheme_response_new(flux, static_cast<gint64>(g_bytes_get_size(octets)));
    webkit_uri_scheme_response_set_status(r, 200, "OK");
    webkit_uri_scheme_response_set_content_type(r, page->type_mime.c_str());
    // Content-Type is repeated in the headers. Only HTML responses carry the
    // Content-Security-Policy from `politique_pour_page()`.
    SoupMessageHeaders* entetes = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(entetes, "Content-Type", page->type_mime.c_str());
    if (page->type_mime.starts_with("text/html"))
        soup_message_headers_append(entetes, "Content-Security-Policy",
                                    description.politique_pour_page().c_str());
    webkit_uri_scheme_response_set_http_headers(r, entetes);
    webkit_uri_scheme_request_finish_with_response(requete, r);
    g_object_unref(r);
    g_object_unref(flux);
    g_bytes_unref(octets);
}

// Replies travel as one JSON text that the page side unwraps, so an error
// text reaches the page as the rejection value itself.
void HoteGtk::Interne::repondre(WebKitScriptMessageReply* reponse, JSCContext* ctx,
                                const std::expected<Json, std::string>& r) {
    // Success with value 5 becomes {"ok":true,"valeur":5}; an error "x" becomes
    // {"ok":false,"erreur":"x"}.
    Json enveloppe =
        r ? Json{{"ok", true}, {"valeur", *r}} : Json{{"ok", false}, {"erreur", r.error()}};
    // Invalid UTF-8 from a server must not break the reply.
    std::string texte = enveloppe.dump(-1, ' ', false, Json::error_handler_t::replace);
    // Returned as a JavaScript string rather than an object; the page parses it.
    JSCValue* v = jsc_value_new_string(ctx, texte.c_str());
    webkit_script_message_reply_return_value(reponse, v);
    g_object_unref(v);
}

// Handles every message on the "zelk" channel and always returns TRUE. The reply is given either
// before returning or, for "invoke", later from the command's completion.
gboolean HoteGtk::Interne::sur_message(WebKitWebView* vue, JSCValue* valeur,
                                       WebKitScriptMessageReply* reponse) {
    JSCContext* ctx = jsc_value_get_context(valeur);
    // The window label and the origin come from the sending view and its current address, never
    // from the message body.
    const std::string label = label_de(vue);
    const std::string origine = origine_de(webkit_web_view_get_uri(vue));
    // Only the program's own pages may use the bridge.
    if (label.empty() || origine != ORIGINE_PAGES) {
        webkit_script_message_reply_return_error_message(reponse, "not allowed");
        return TRUE;
    }
    std::optional<Json> message;
    // `jsc_value_to_json` can return null, for example for `undefined`; `message` then stays empty
    // and the reply is "malformed message".
    if (char* json = jsc_value_to_json(valeur, 0)) {
        message = lire_json(json);
        g_free(json);
    }
    // Because `message` is an object here, `operator[]` inserts a null "type" when it is absent,
    // which fails the `is_string` test.
    if (!message || !message->is_object() || !(*message)["type"].is_string()) {
        repondre(reponse, ctx, std::unexpected("malformed message"));
        return TRUE;
    }
    const std::string type = (*message)["type"];

    // Returns TRUE so each branch can simply `return refuser();`.
    auto refuser = [&] {
        repondre(reponse, ctx, std::unexpected(std::string("not allowed on window ") + label));
        return TRUE;
    };

    if (type == "invoke") {
        AppelCommande appel;
        // Read without throwing: a page may post any shape.
        if (auto it = message->find("nom"); it != message->end() && it->is_string())
            appel.nom = it->get<std::string>();
        // "args" is passed on as any JSON shape; when it is absent the payload keeps its default.
        if (message->contains("args")) appel.charge.json = (*message)["args"];
        appel.fenetre = label;
        // Kept alive until the task replies; the reply goes back on the main
        // loop, where the page's script context lives.
        webkit_script_message_reply_ref(reponse);
        g_object_ref(ctx);
        appel.repondre = [reponse, ctx](ReponseCommande r) {
            poster_principal([reponse, ctx, r = std::move(r)] {
                repondre(reponse, ctx, r);
                webkit_script_message_reply_unref(reponse);
                g_object_unref(ctx);
            });
        };
        // The name and the completion are copied before `appel` is moved into the handler. When no
        // handler exists or it returns false, the copy sends the unknown-command error and
        // releases the references.
        std::string nom = appel.nom;
        auto repondre_inconnu = appel.repondre;
        bool trouve =
            options.gestionnaire_commandes && options.gestionnaire_commandes(std::move(appel));
        if (!trouve) repondre_inconnu(std::unexpected(texte_commande_inconnue(nom)));
        return TRUE;
    }
    // "listen" only checks the permission and answers null. `emettre` sends events to every window
    // on the pages origin.
    if (type == "listen") {
        if (!description.autorisations.autorise(OperationHote::EcouterEvenement, label, origine))
            return refuser();
        repondre(reponse, ctx, Json(nullptr));
        return TRUE;
    }
    if (type == "hide") {
        if (!description.autorisations.autorise(OperationHote::MasquerFenetre, label, origine))
            return refuser();
        // The reply is null even if the window has just been destroyed.
        if (auto* f = trouver(label)) gtk_widget_hide(f->fenetre);
        repondre(reponse, ctx, Json(nullptr));
        return TRUE;
    }
    if (type == "drag") {
        if (!description.autorisations.autorise(OperationHote::DeplacerFenetre, label, origine))
            return refuser();
        if (auto* f = trouver(label)) {
            // Uses the pointer's root position, or 0,0 when the seat has no pointer, and always
            // starts the drag as button 1 at the current time.
            GdkDisplay* ecran = gtk_widget_get_display(f->fenetre);
            GdkSeat* siege = gdk_display_get_default_seat(ecran);
            GdkDevice* pointeur = siege ? gdk_seat_get_pointer(siege) : nullptr;
            gint x = 0, y = 0;
            if (pointeur) gdk_device_get_position(pointeur, nullptr, &x, &y);
            gtk_window_begin_move_drag(GTK_WINDOW(f->fenetre), 1, x, y, GDK_CURRENT_TIME);
        }
        repondre(reponse, ctx, Json(nullptr));
        return TRUE;
    }
    // Any other type is rejected by name, e.g. "unknown host operation resize".
    repondre(reponse, ctx, std::unexpected("unknown host operation " + type));
    return TRUE;
}

// Each window gets its own user content manager, so its scripts and message handlers apply to that
// view only.
void HoteGtk::Interne::creer_fenetre(const DescriptionFenetre& desc) {
    WebKitUserContentManager* contenu = webkit_user_content_manager_new();

    // The interface script goes only into top frames whose URL matches this pattern. The link
    // opener has no allow list, so it goes into every frame of every page.
    const gchar* pages_programme[] = {"zelk://localhost/*", nullptr};
    WebKitUserScript* interface = webkit_user_script_new(
        scripts_page::INTERFACE, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, pages_programme, nullptr);
    webkit_user_content_manager_add_script(contenu, interface);
    webkit_user_script_unref(interface);
    WebKitUserScript* ouvreur =
        webkit_user_script_new(scripts_page::OUVREUR_LIENS, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(contenu, ouvreur);
    webkit_user_script_unref(ouvreur);

    // "zelk" replies through `sur_message` and is registered in the default script world (null
    // world name); "zelkLien" is fire-and-forget.
    webkit_user_content_manager_register_script_message_handler_with_reply(contenu, "zelk",
                                                                           nullptr);
    webkit_user_content_manager_register_script_message_handler(contenu, "zelkLien");

    // The view takes the shared context and this manager; our own reference to the manager is
    // dropped once the view holds it.
    GtkWidget* vue_w = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", contexte,
                                               "user-content-manager", contenu, nullptr));
    g_object_unref(contenu);
    WebKitWebView* vue = WEBKIT_WEB_VIEW(vue_w);
    WebKitSettings* reglages = webkit_web_view_get_settings(vue);
    // Developer extras are turned on only when either inspector environment variable is set.
    if (g_getenv("WEBKIT_INSPECTOR_HTTP_SERVER") || g_getenv("WEBKIT_INSPECTOR_SERVER"))
        webkit_settings_set_enable_developer_extras(reglages, TRUE);

    // The manager's signal does not pass the view, so each connection carries both the host and
    // its view; the `Lien` is deleted by the closure's destroy notify.
    struct Lien {
        Interne* soi;
        WebKitWebView* vue;
    };
    g_signal_connect_data(
        contenu, "script-message-with-reply-received::zelk",
        G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* v, WebKitScriptMessageReply* r,
                       gpointer p) -> gboolean {
            auto* l = static_cast<Lien*>(p);
            return l->soi->sur_message(l->vue, v, r);
        }),
        new Lien{this, vue}, [](gpointer p, GClosure*) { delete static_cast<Lien*>(p); },
        GConnectFlags(0));
    g_signal_connect(
        contenu, "script-message-received::zelkLien",
        G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* r, gpointer) {
            JSCValue* v = webkit_javascript_result_get_js_value(r);
            // Posts that are not strings are ignored.
            if (!jsc_value_is_string(v)) return;
            char* url = jsc_value_to_string(v);
            // Checked again here: the page could post anything.
            std::string s = url ? url : "";
            g_free(url);
            std::string schema = s.substr(0, s.find(':'));
            if (schema != "http" && schema != "https" && schema != "mailto" && schema != "tel")
                return;
            // Opens with the desktop's default handler; errors are ignored.
            g_app_info_launch_default_for_uri(s.c_str(), nullptr, nullptr);
        }),
        nullptr);

    GtkWidget* fenetre = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(fenetre), desc.titre.c_str());
    gtk_window_set_decorated(GTK_WINDOW(fenetre), desc.decorations);
    gtk_window_set_keep_above(GTK_WINDOW(fenetre), desc.toujours_dessus);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(fenetre), !desc.bouton_barre_taches);
    gtk_window_set_skip_pager_hint(GTK_WINDOW(fenetre), !desc.bouton_barre_taches);
    // Only the default size. When the window is not resizable, the view's size request pins it as
    // well.
    gtk_window_set_default_size(GTK_WINDOW(fenetre), desc.largeur, desc.hauteur);
    if (!desc.redimensionnable) {
        gtk_widget_set_size_request(vue_w, desc.largeur, desc.hauteur);
        gtk_window_set_resizable(GTK_WINDOW(fenetre), FALSE);
    }
    if (!desc.maximisable) {
        GdkGeometry g{};
        g.min_width = g.max_width = desc.largeur;
        g.min_height = g.max_height = desc.hauteur;
        // The fixed min/max hints are applied only when the window is also not resizable.
        if (!desc.redimensionnable)
            gtk_window_set_geometry_hints(GTK_WINDOW(fenetre), nullptr, &g,
                                          GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
    }
    gtk_container_add(GTK_CONTAINER(fenetre), vue_w);
    gtk_widget_show(vue_w);

    // "main" is never closed: a close request hides it.
    if (desc.label == "main")
        g_signal_connect(fenetre, "delete-event",
                         G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer) -> gboolean {
                             // Returning TRUE stops the destruction, so "main" stays in the map
                             // and `trouver` still finds it.
                             gtk_widget_hide(w);
                             return TRUE;
                         }),
                         nullptr);
    struct Destruction {
        Interne* soi;
        std::string label;
    };
    g_signal_connect_data(
        fenetre, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer p) {
            // Erases the entry. When the map becomes empty and the loop has not been ended yet,
            // the exit code is 0 and `gtk_main` is told to quit. The `Destruction` is freed with
            // the closure.
            auto* d = static_cast<Destruction*>(p);
            d->soi->fenetres.erase(d->label);
            if (d->soi->fenetres.empty() && !d->soi->boucle_finie) {
                d->soi->boucle_finie = true;
                d->soi->code_sortie = 0;
                gtk_main_quit();
            }
        }),
        new Destruction{this, desc.label},
        [](gpointer p, GClosure*) { delete static_cast<Destruction*>(p); }, GConnectFlags(0));

    // For the start-up benchmark: says when a window's page has loaded.
    if (g_getenv("ZELK_TRACE_CHARGEMENT"))
        g_signal_connect(vue, "load-changed",
                         G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent e, gpointer) {
                             // Prints only on the finished event, once per completed load,
                             // including reloads.
                             if (e != WEBKIT_LOAD_FINISHED) return;
                             std::fprintf(stderr, "zelk: loaded %s\n", webkit_web_view_get_uri(v));
                             std::fflush(stderr);
                         }),
                         nullptr);

    // The entry is stored before loading starts, since `label_de` must find the view when the
    // page's first bridge message arrives.
    fenetres[desc.label] = Fenetre{fenetre, vue};
    // A page "index.html" loads `ORIGINE_PAGES` followed by "/index.html".
    std::string url = std::string(ORIGINE_PAGES) + "/" + desc.page;
    webkit_web_view_load_uri(vue, url.c_str());
    // Realizing creates the underlying window even when the window stays hidden.
    gtk_widget_realize(fenetre);
    if (desc.visible) gtk_widget_show(fenetre);
}

HoteGtk::HoteGtk() : d_(std::make_unique<Interne>()) {}

HoteGtk::~HoteGtk() = default;

std::expected<std::pair<HoteGtk::Construction, std::unique_ptr<HoteGtk>>, std::string>
HoteGtk::construire(DescriptionApplication description, OptionsHote options) {
    // Steps run in this order: guard, GTK start, runtime posting, window icon, web context with
    // its scheme, then the socket watch. When another instance takes the start, the result is
    // `AutreInstance` with a null host and GTK is never initialised.
    std::unique_ptr<HoteGtk> hote(new HoteGtk());
    auto& d = *hote->d_;
    d.description = std::move(description);
    d.options = std::move(options);

    // The single-instance guard acts first: a second start ends here.
    d.instance = std::make_unique<InstanceUnique>(d.description.identifiant, dossier_execution());
    switch (d.instance->acquerir(d.options.texte_seconde_instance)) {
        case InstanceUnique::Issue::Transmise:
            return std::pair{Construction::AutreInstance, std::unique_ptr<HoteGtk>()};
        case InstanceUnique::Issue::Echec:
            // The guard's own error text becomes the failure.
            return std::unexpected(d.instance->derniere_erreur());
        case InstanceUnique::Issue::Premiere:
            break;
    }

    // Fails when no display can be opened. The message names `DISPLAY`, or "(none)" when it is
    // unset.
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* affichage = g_getenv("DISPLAY");
        return std::unexpected(std::string("failed to initialize GTK: cannot open display ") +
                               (affichage ? affichage : "(none)"));
    }
    g_set_prgname("zelk-widget");
    g_set_application_name(d.description.nom_produit.c_str());

    // Marks this thread as the main one and sends every runtime post through `poster_principal`;
    // `run_main` and `post_main` below rely on this.
    Runtime::global().marquer_fil_principal();
    Runtime::global().set_posteur_principal(
        [](Runtime::Travail t) { poster_principal(std::move(t)); });

    auto icone = dossier_icones() / "zelk-widget.png";
    GError* err = nullptr;
    // A missing or unreadable icon only logs a warning.
    if (!gtk_window_set_default_icon_from_file(icone.c_str(), &err)) {
        g_warning("window icon not loaded: %s", err ? err->message : "?");
        g_clear_error(&err);
    }

    // Web view data: the caches where the start-up purge looks for them, the
    // page's storage apart from them.
    std::string cache, donnees;
    // The cache goes under `dossier_cache()`/web/default/Cache. Data goes under `$XDG_DATA_HOME`
    // when it is absolute, otherwise ~/.local/share, then zelk-widget/web/default; e.g.
    // XDG_DATA_HOME="rel/x" falls back to the home path.
    if (auto c = dossier_cache()) cache = (*c / "web" / PROFIL_WEB / "Cache").string();
    if (auto r = dossier_roaming()) {
        const char* xdg = g_getenv("XDG_DATA_HOME");
        std::filesystem::path base = (xdg && *xdg == '/')
                                         ? std::filesystem::path(xdg)
                                         : std::filesystem::path(g_get_home_dir()) / ".local/share";
        donnees = (base / "zelk-widget" / "web" / PROFIL_WEB).string();
    }
    // Empty paths become null, so WebKit picks its own default for that directory.
    WebKitWebsiteDataManager* gestionnaire = webkit_website_data_manager_new(
        "base-cache-directory", cache.empty() ? nullptr : cache.c_str(), "base-data-directory",
        donnees.empty() ? nullptr : donnees.c_str(), nullptr);
    d.contexte = webkit_web_context_new_with_website_data_manager(gestionnaire);
    g_object_unref(gestionnaire);
    webkit_web_context_register_uri_scheme(
        d.contexte, SCHEMA_PAGES,
        [](WebKitURISchemeRequest* r, gpointer p) { static_cast<Interne*>(p)->servir_page(r); }, &d,
        nullptr);
    WebKitSecurityManager* securite = webkit_web_context_get_security_manager(d.contexte);
    // Lets pages on the scheme take part in cross-origin requests like an HTTP origin.
    webkit_security_manager_register_uri_scheme_as_cors_enabled(securite, SCHEMA_PAGES);

    // A second start's text arrives on the guard's socket.
    g_unix_fd_add(
        d.instance->descripteur_ecoute(), G_IO_IN,
        [](gint, GIOCondition, gpointer p) -> gboolean {
            // Each readable event reads one text and splits it into working directory and
            // arguments. The source stays installed (`G_SOURCE_CONTINUE`) for every later start.
            auto& d = *static_cast<Interne*>(p);
            std::string texte;
            if (d.instance->recevoir(texte) && d.options.sur_seconde_instance) {
                auto [cwd, args] = lire_texte_seconde_instance(texte);
                d.options.sur_seconde_instance(cwd, args);
            }
            return G_SOURCE_CONTINUE;
        },
        &d);

    return std::pair{Construction::Construit, std::move(hote)};
}

int HoteGtk::executer() {
    auto& d = *d_;
    // Windows are created at high priority as soon as the loop runs, then `preparation`. A
    // preparation failure prints and calls `_exit(101)`, which skips destructors and atexit
    // handlers.
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer p) -> gboolean {
            auto& d = *static_cast<Interne*>(p);
            for (const auto& f : d.description.fenetres) d.creer_fenetre(f);
            if (d.options.preparation) {
                if (auto r = d.options.preparation(); !r) {
                    std::fprintf(stderr, "Failed to setup app: %s\n", r.error().c_str());
                    std::fflush(stderr);
                    _exit(101);
                }
            }
            return G_SOURCE_REMOVE;
        },
        &d, nullptr);
    gtk_main();
    // 0 when the last window closed, otherwise the code given to `quitter`.
    return d.code_sortie;
}

bool HoteGtk::fenetre_existe(const std::string& label) {
    // `run_main` executes the lambda on the main thread and hands back its value, keeping map
    // access on that thread.
    return Runtime::global().run_main([&] { return d_->trouver(label) != nullptr; });
}

namespace {
std::string pas_de_fenetre(const std::string& label) {
    return "window not found: " + label;
}
}  // namespace

Resultat HoteGtk::afficher(const std::string& label) {
    return Runtime::global().run_main([&]() -> Resultat {
        auto* f = d_->trouver(label);
        // The same "window not found: <label>" error is used by every label-based method below.
        if (!f) return std::unexpected(pas_de_fenetre(label));
        gtk_widget_show(f->fenetre);
        return {};
    });
}

Resultat HoteGtk::masquer(const std::string& label) {
    return Runtime::global().run_main([&]() -> Resultat {
        auto* f = d_->trouver(label);
        if (!f) return std::unexpected(pas_de_fenetre(label));
        gtk_widget_hide(f->fenetre);
        return {};
    });
}

Resultat HoteGtk::donner_focus(const std::string& label) {
    return Runtime::global().run_main([&]() -> Resultat {
        auto* f = d_->trouver(label);
        if (!f) return std::unexpected(pas_de_fenetre(label));
        // Presenting raises and activates the window; the grab then moves keyboard focus into the
        // web view.
        gtk_window_present(GTK_WINDOW(f->fenetre));
        gtk_widget_grab_focus(GTK_WIDGET(f->vue));
        return {};
    });
}

Resultat HoteGtk::restaurer(const std::string& label) {
    return Runtime::global().run_main([&]() -> Resultat {
        auto* f = d_->trouver(label);
        if (!f) return std::unexpected(pas_de_fenetre(label));
        // Only un-minimises: a hidden window stays hidden.
        gtk_window_deiconify(GTK_WINDOW(f->fenetre));
        return {};
    });
}

std::expected<bool, std::string> HoteGtk::est_visible(const std::string& label) {
    return Runtime::global().run_main([&]() -> std::expected<bool, std::string> {
        auto* f = d_->trouver(label);
        if (!f) return std::unexpected(pas_de_fenetre(label));
        return static_cast<bool>(gtk_widget_get_visible(f->fenetre));
    });
}

void HoteGtk::emettre(const std::string& evenement, const Json& charge) {
    // For event "maj" with payload {"n":1} the script is `window.__zelkHoteEvenement &&
    // window.__zelkHoteEvenement("maj", {"n":1});`. Quoting the name through JSON escapes it, and
    // the guard skips pages without the function.
    std::string script = "window.__zelkHoteEvenement && window.__zelkHoteEvenement(" +
                         Json(evenement).dump() + ", " +
                         charge.dump(-1, ' ', false, Json::error_handler_t::replace) + ");";
    Runtime::global().run_main([&] {
        for (auto& [label, f] : d_->fenetres) {
            // Only windows currently showing the pages origin receive it; results are ignored.
            if (origine_de(webkit_web_view_get_uri(f.vue)) != ORIGINE_PAGES) continue;
            webkit_web_view_evaluate_javascript(f.vue, script.c_str(), -1, nullptr, nullptr,
                                                nullptr, nullptr, nullptr);
        }
    });
}

Resultat HoteGtk::executer_script(const std::string& label, const std::string& script) {
    return Runtime::global().run_main([&]() -> Resultat {
        auto* f = d_->trouver(label);
        if (!f) return std::unexpected(pas_de_fenetre(label));
        // Runs in whatever page the window shows, without an origin check. It returns once
        // evaluation is queued, without its result.
        webkit_web_view_evaluate_javascript(f->vue, script.c_str(), -1, nullptr, nullptr, nullptr,
                                            nullptr, nullptr);
        return {};
    });
}

void HoteGtk::quitter(int code) {
    // Returns at once. The first of `quitter` or the last window's destruction sets the code;
    // later calls are ignored.
    Runtime::global().post_main([this, code] {
        if (d_->boucle_finie) return;
        d_->boucle_finie = true;
        d_->code_sortie = code;
        gtk_main_quit();
    });
}

}  // namespace zelk
