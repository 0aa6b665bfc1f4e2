// The host's public operations: each one runs on the main loop (a plain
// thread's call hops there and waits) and finds its window here, once; the
// toolkit work is in the other gtk.* and wkg.* files.
#include <gio/gio.h>

#include <cstdio>

#include "platform/linux/gtk.interne.hpp"
#include "platform/linux/instance_unique.hpp"

namespace zelk {

namespace {

// The error that every operation returns once the loop has ended and calls from other threads are
// refused.
constexpr const char* TEXTE_ARRETE = "the window loop has ended";

std::string pas_de_fenetre(const std::string& label) {
    return "window not found: " + label;
}

// The refusal in the result type of each operation, handed to sur_principal as its answer for the
// time after the loop.
template <typename T>
std::expected<T, Erreur> arrete() {
    return std::unexpected(std::string(TEXTE_ARRETE));
}

}  // namespace

// The call goes into a heap box owned by GLib: g_main_context_invoke_full on the default context
// runs it once (inline when the caller already owns that context), and the destroy notify deletes
// the box either way. There is no stop check here: envoyer makes it first, while quitter does not.
void HoteGtk::Interne::poster(std::function<void()> f) {
    auto* boite = new std::function<void()>(std::move(f));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
            (*static_cast<std::function<void()>*>(p))();
            return G_SOURCE_REMOVE;
        },
        boite, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

HoteGtk::HoteGtk() : d_(std::make_unique<Interne>()) {}

HoteGtk::~HoteGtk() = default;

std::expected<std::unique_ptr<HoteGtk>, Erreur> HoteGtk::construire(
    DescriptionApplication description, OptionsHote options) {
    // Fails when there is no display; the message names DISPLAY, or "(none)" when it is unset or
    // empty.
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* affichage = g_getenv("DISPLAY");
        return std::unexpected(std::string("failed to initialize GTK: cannot open display ") +
                               (affichage && *affichage ? affichage : "(none)"));
    }
    std::unique_ptr<HoteGtk> hote(new HoteGtk());
    auto& d = *hote->d_;
    d.description = std::move(description);
    d.options = std::move(options);
    // sur_principal runs a call inline only on this thread and hops for every other, so executer
    // has to run its loop on this same thread.
    d.fil_principal = std::this_thread::get_id();

    g_set_prgname("zelk-widget");
    g_set_application_name(d.description.nom_produit.c_str());

    // An icon that is missing or unreadable only logs a warning; the host is built anyway.
    if (!d.options.dossier_icones.empty()) {
        std::string icone = d.options.dossier_icones + "/zelk-widget.png";
        GError* err = nullptr;
        if (!gtk_window_set_default_icon_from_file(icone.c_str(), &err)) {
            g_warning("window icon not loaded: %s", err ? err->message : "?");
            g_clear_error(&err);
        }
    }

    const std::string& cache = d.options.dossier_cache_web;
    const std::string& donnees = d.options.dossier_donnees_web;
    // An empty folder passes null, which leaves WebKit's default place; the unref that follows
    // drops only this function's own reference.
    WebKitWebsiteDataManager* gestionnaire = webkit_website_data_manager_new(
        "base-cache-directory", cache.empty() ? nullptr : cache.c_str(), "base-data-directory",
        donnees.empty() ? nullptr : donnees.c_str(), nullptr);
    d.contexte = webkit_web_context_new_with_website_data_manager(gestionnaire);
    g_object_unref(gestionnaire);
    // The page scheme, download tracking and second-start listener are in place before any window
    // exists.
    d.enregistrer_schema();
    d.suivre_telechargements();
    d.ecouter_secondes_instances();
    return hote;
}

int HoteGtk::executer() {
    auto& d = *d_;
    // The windows and the preparation step run from a high-priority idle, so they run inside
    // gtk_main. A window that fails is logged and skipped. A failing preparation prints to stderr
    // and ends the process at once with code 101 through _exit, so no exit handler runs.
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer p) -> gboolean {
            auto& d = *static_cast<Interne*>(p);
            for (const auto& f : d.description.fenetres) {
                if (auto r = d.creer_fenetre_programme(f); !r)
                    g_warning("window %s not created: %s", f.label.c_str(),
                              r.error().texte.c_str());
            }
            if (d.options.preparation) {
                if (auto r = d.options.preparation(); !r) {
                    std::fprintf(stderr, "Failed to setup app: %s\n", r.error().texte.c_str());
                    std::fflush(stderr);
                    _exit(101);
                }
            }
            return G_SOURCE_REMOVE;
        },
        &d, nullptr);
    // Returns after fin_de_boucle calls gtk_main_quit, either because the last window was
    // destroyed or because quitter was called.
    gtk_main();
    // Calls still posted by other threads run now; later ones are refused.
    {
        // Under the lock, envoyer has either posted before this point or will refuse from now on.
        // The non-blocking iterations that follow then run everything already posted, so no caller
        // waiting in sur_principal is left hanging.
        std::lock_guard l(d.mutex_arret);
        d.arrete = true;
    }
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    // 0 when the last window closed, else the code given to the first quitter; boucle_finie makes
    // any later end a no-op.
    return d.code_sortie;
}

// One window operation: the hop, the lookup, then the toolkit work.
#define ZELK_SUR_FENETRE(Type, label, corps)                       \
    d_->sur_principal(                                             \
        [&]() -> std::expected<Type, Erreur> {                     \
            Fenetre* f = d_->trouver(label);                       \
            if (!f) return std::unexpected(pas_de_fenetre(label)); \
            corps                                                  \
        },                                                         \
        arrete<Type>())

// After the loop has ended the answer is false, the same as for a label that is not found.
bool HoteGtk::fenetre_existe(const std::string& label) {
    return d_->sur_principal([&] { return d_->trouver(label) != nullptr; }, false);
}

Resultat HoteGtk::creer_fenetre(const FenetreExterne& fenetre) {
    return d_->sur_principal([&] { return d_->creer_fenetre_externe(fenetre); }, arrete<void>());
}

// The address is checked on the main thread; a relative one such as "page.html" is refused and the
// view keeps its page.
Resultat HoteGtk::naviguer(const std::string& label, const std::string& url) {
    return ZELK_SUR_FENETRE(void, label, {
        if (!url_absolue(url)) return std::unexpected("invalid URL: " + url);
        webkit_web_view_load_uri(f->vue, url.c_str());
        return {};
    });
}

// The page is taken up again and the hidden window is moved back to where it last stood before it
// is shown, so that the window manager maps it there.
Resultat HoteGtk::afficher(const std::string& label) {
    return ZELK_SUR_FENETRE(void, label, {
        d_->reprendre_page(*f);
        gtk_fenetre::remettre_en_place(*f);
        gtk_widget_show(f->fenetre);
        return {};
    });
}

Resultat HoteGtk::masquer(const std::string& label) {
    return ZELK_SUR_FENETRE(void, label, {
        gtk_widget_hide(f->fenetre);
        return {};
    });
}

// gtk_window_present also maps a hidden window, so its place is given back first; the keyboard
// focus then goes to the web view.
Resultat HoteGtk::donner_focus(const std::string& label) {
    return ZELK_SUR_FENETRE(void, label, {
        gtk_fenetre::remettre_en_place(*f);
        gtk_window_present(GTK_WINDOW(f->fenetre));
        gtk_widget_grab_focus(GTK_WIDGET(f->vue));
        return {};
    });
}

Resultat HoteGtk::restaurer(const std::string& label) {
    return ZELK_SUR_FENETRE(void, label, {
        gtk_window_deiconify(GTK_WINDOW(f->fenetre));
        return {};
    });
}

namespace {
// False when the widget has no GdkWindow yet, that is before it is realized.
bool etat_fenetre(GtkWidget* w, GdkWindowState etat) {
    GdkWindow* g = gtk_widget_get_window(w);
    return g && (gdk_window_get_state(g) & etat) != 0;
}

// One property of a form on a window; the error when it cannot be made.
struct Proprietes {
    Fenetre& f;
    GtkWindow* w() const { return GTK_WINDOW(f.fenetre); }

    // Does nothing unless the window is fullscreen at this moment.
    Resultat operator()(FormeFenetre::SansPleinEcran) const {
        if (etat_fenetre(f.fenetre, GDK_WINDOW_STATE_FULLSCREEN)) gtk_window_unfullscreen(w());
        return {};
    }
    // The limit is stored on the window and both limits are sent again, because the geometry hints
    // replace the earlier ones as a whole.
    Resultat operator()(const FormeFenetre::TailleMax& p) const {
        f.taille_max = p.taille;
        gtk_fenetre::appliquer_tailles_limites(f);
        return {};
    }
    Resultat operator()(const FormeFenetre::TailleMin& p) const {
        f.taille_min = p.taille;
        gtk_fenetre::appliquer_tailles_limites(f);
        return {};
    }
    // A size below 1, or NaN (which fails both comparisons), is refused before the cast to int.
    Resultat operator()(const FormeFenetre::TailleInterieure& p) const {
        const Taille t = p.taille;
        if (!(t.largeur >= 1 && t.hauteur >= 1)) return std::unexpected("invalid size");
        gtk_window_resize(w(), static_cast<int>(t.largeur), static_cast<int>(t.hauteur));
        return {};
    }
    Resultat operator()(FormeFenetre::ToujoursDessus p) const {
        gtk_window_set_keep_above(w(), p.oui);
        return {};
    }
    Resultat operator()(FormeFenetre::Redimensionnable p) const {
        gtk_window_set_resizable(w(), p.oui);
        return {};
    }
    Resultat operator()(FormeFenetre::BarreDesTaches p) const {
        gtk_window_set_skip_taskbar_hint(w(), !p.oui);
        gtk_window_set_skip_pager_hint(w(), !p.oui);
        return {};
    }
    Resultat operator()(FormeFenetre::Decorations p) const {
        gtk_window_set_decorated(w(), p.oui);
        return {};
    }
};

}  // namespace

// Every property is applied even after one has failed. The errors are joined with "; ", so two
// invalid sizes give "invalid size; invalid size".
Resultat HoteGtk::appliquer_forme(const std::string& label, const FormeFenetre& forme) {
    return ZELK_SUR_FENETRE(void, label, {
        std::string erreurs;
        for (const auto& p : forme.proprietes()) {
            if (auto r = std::visit(Proprietes{*f}, p); !r)
                erreurs += (erreurs.empty() ? "" : "; ") + r.error().texte;
        }
        if (!erreurs.empty()) return std::unexpected(erreurs);
        return {};
    });
}

std::expected<bool, Erreur> HoteGtk::est_visible(const std::string& label) {
    return ZELK_SUR_FENETRE(bool, label,
                            { return static_cast<bool>(gtk_widget_get_visible(f->fenetre)); });
}

std::expected<bool, Erreur> HoteGtk::est_focalisee(const std::string& label) {
    return ZELK_SUR_FENETRE(
        bool, label, { return static_cast<bool>(gtk_window_is_active(GTK_WINDOW(f->fenetre))); });
}

std::expected<bool, Erreur> HoteGtk::est_minimisee(const std::string& label) {
    return ZELK_SUR_FENETRE(bool, label,
                            { return etat_fenetre(f->fenetre, GDK_WINDOW_STATE_ICONIFIED); });
}

// A window that is not realized yet has no monitor, which gives an empty optional rather than an
// error.
std::expected<std::optional<Moniteur>, Erreur> HoteGtk::moniteur_de(const std::string& label) {
    return ZELK_SUR_FENETRE(std::optional<Moniteur>, label, {
        GdkDisplay* ecran = gtk_widget_get_display(f->fenetre);
        GdkWindow* g = gtk_widget_get_window(f->fenetre);
        if (!g) return std::optional<Moniteur>();
        return gtk_fenetre::moniteur(ecran, gdk_display_get_monitor_at_window(ecran, g));
    });
}

// Needs no window; the result is empty when there is no default display or no primary monitor.
std::expected<std::optional<Moniteur>, Erreur> HoteGtk::moniteur_principal() {
    return d_->sur_principal(
        [&]() -> std::expected<std::optional<Moniteur>, Erreur> {
            GdkDisplay* ecran = gdk_display_get_default();
            if (!ecran) return std::optional<Moniteur>();
            return gtk_fenetre::moniteur(ecran, gdk_display_get_primary_monitor(ecran));
        },
        arrete<std::optional<Moniteur>>());
}

// The script is built on the calling thread. The event name goes through JSON so that its quotes
// are escaped, and invalid UTF-8 in the payload is replaced instead of throwing. The hook is
// called only if the page has defined it.
void HoteGtk::emettre(const std::string& evenement, const Json& charge) {
    std::string script = "window.__zelkHoteEvenement && window.__zelkHoteEvenement(" +
                         Json(evenement).dump() + ", " +
                         charge.dump(-1, ' ', false, Json::error_handler_t::replace) + ");";
    d_->sur_principal(
        [&] {
            // Only program windows whose current page is still on ORIGINE_PAGES get the event; one
            // that has navigated elsewhere is skipped. Once the loop has ended, nothing is sent.
            for (auto& [label, f] : d_->fenetres) {
                if (!f->programme || origine_de(webkit_web_view_get_uri(f->vue)) != ORIGINE_PAGES)
                    continue;
                webkit_web_view_evaluate_javascript(f->vue, script.c_str(), -1, nullptr, nullptr,
                                                    nullptr, nullptr, nullptr);
            }
            return true;
        },
        false);
}

Resultat HoteGtk::executer_script(const std::string& label, const std::string& script) {
    return ZELK_SUR_FENETRE(void, label, {
        webkit_web_view_evaluate_javascript(f->vue, script.c_str(), -1, nullptr, nullptr, nullptr,
                                            nullptr, nullptr);
        return {};
    });
}

Resultat HoteGtk::ouvrir_lien(const std::string& label, const std::string& url) {
    return ZELK_SUR_FENETRE(void, label, { return d_->ouvrir_dehors(*f, url); });
}

// Posts without the stop check that envoyer makes; only the first end of the loop takes effect.
void HoteGtk::quitter(int code) {
    Interne* d = d_.get();
    Interne::poster([d, code] { d->fin_de_boucle(code); });
}

// Does not wait; false means the loop has ended and `f` will never run.
bool HoteGtk::poster(std::function<void()> f) {
    return d_->envoyer(std::move(f));
}

}  // namespace zelk
