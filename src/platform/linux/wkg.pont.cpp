// The bridge between the program's own pages and the program.
//
// The wire format is English throughout. A page posts
//   {type: "invoke", name, args}   a command, answered with its JSON value
//   {type: "listen", event}        leave to hear an event
//   {type: "hide"}                 hide the page's own window
//   {type: "drag", x, y}           start moving the page's own window
// and every answer is one JSON text {ok: true, value} or {ok: false, error}.
#include <malloc.h>

#include "core/json_ecrit.hpp"
#include "core/runtime.hpp"
#include "platform/linux/gtk.interne.hpp"
#include "platform/linux/scripts_page.hpp"

namespace zelk {

namespace {

constexpr bool ESCAPER_HORS_ASCII = true;
// From this size on, a reply's memory is handed back to the system once it
// is sent.
constexpr std::size_t REPONSE_VOLUMINEUSE = 1 << 20;

// Replies travel as one JSON text that the page side unwraps, so an error
// text reaches the page as the rejection value itself.
std::string texte_reponse(const ReponseCommande& r) {
    if (!r) return ecrire_json(Json{{"ok", false}, {"error", r.error().texte}});
    // Written by hand around the value, so that a value written as text
    // keeps its own key order. Invalid UTF-8 from a server must not break
    // the reply. Characters beyond ASCII go as escapes, which the page reads
    // back to the same value: the script engine then keeps the text at one
    // byte per character rather than two.
    std::string texte = "{\"ok\":true,\"value\":";
    ecrire_json_dans(texte, *r, ESCAPER_HORS_ASCII);
    texte += '}';
    return texte;
}

void rendre(WebKitScriptMessageReply* reponse, JSCContext* ctx, const std::string& texte) {
    JSCValue* v = jsc_value_new_string(ctx, texte.c_str());
    webkit_script_message_reply_return_value(reponse, v);
    g_object_unref(v);
}

Tache<void> rendre_memoire(std::string texte) {
    std::string().swap(texte);
    malloc_trim(0);
    co_return;
}

void repondre(WebKitScriptMessageReply* reponse, JSCContext* ctx, const ReponseCommande& r) {
    rendre(reponse, ctx, texte_reponse(r));
}

struct Lien {
    HoteGtk::Interne* soi;
    std::string label;
};

}  // namespace

void HoteGtk::Interne::installer_pont(WebKitUserContentManager* contenu, const std::string& label) {
    const gchar* pages_programme[] = {"zelk://localhost/*", nullptr};
    WebKitUserScript* interface = webkit_user_script_new(
        scripts_page::INTERFACE, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, pages_programme, nullptr);
    webkit_user_content_manager_add_script(contenu, interface);
    webkit_user_script_unref(interface);
    webkit_user_content_manager_register_script_message_handler_with_reply(contenu, "zelk",
                                                                           nullptr);
    g_signal_connect_data(
        contenu, "script-message-with-reply-received::zelk",
        G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* v, WebKitScriptMessageReply* r,
                       gpointer p) -> gboolean {
            auto* l = static_cast<Lien*>(p);
            return l->soi->sur_message(l->label, v, r);
        }),
        new Lien{this, label}, [](gpointer p, GClosure*) { delete static_cast<Lien*>(p); },
        GConnectFlags(0));
}

gboolean HoteGtk::Interne::sur_message(const std::string& label, JSCValue* valeur,
                                       WebKitScriptMessageReply* reponse) {
    JSCContext* ctx = jsc_value_get_context(valeur);
    Fenetre* f = trouver(label);
    const std::string origine = f ? origine_de(webkit_web_view_get_uri(f->vue)) : "";
    // Only the program's own pages may use the bridge.
    if (!f || !f->programme || origine != ORIGINE_PAGES) {
        webkit_script_message_reply_return_error_message(reponse, "not allowed");
        return TRUE;
    }
    std::optional<Json> message;
    if (char* json = jsc_value_to_json(valeur, 0)) {
        message = lire_json(json);
        g_free(json);
    }
    if (!message || !message->is_object() || !(*message)["type"].is_string()) {
        repondre(reponse, ctx, std::unexpected("malformed message"));
        return TRUE;
    }
    const std::string type = (*message)["type"];

    auto refuser = [&] {
        repondre(reponse, ctx, std::unexpected(std::string("not allowed on window ") + label));
        return TRUE;
    };

    if (type == "invoke") {
        AppelCommande appel;
        // Read without throwing: a page may post any shape.
        if (auto it = message->find("name"); it != message->end() && it->is_string())
            appel.nom = it->get<std::string>();
        if (message->contains("args")) appel.charge.json = (*message)["args"];
        appel.fenetre = label;
        // Kept alive until the task replies; the reply goes back on the main
        // loop, where the page's script context lives.
        webkit_script_message_reply_ref(reponse);
        g_object_ref(ctx);
        appel.repondre = [reponse, ctx](ReponseCommande r) {
            // Written on the task's thread, and the value freed before the
            // text goes to the main loop: a large answer is never held
            // twice over there.
            std::string texte = texte_reponse(r);
            r = ReponseCommande();
            poster([reponse, ctx, texte = std::move(texte)]() mutable {
                rendre(reponse, ctx, texte);
                webkit_script_message_reply_unref(reponse);
                g_object_unref(ctx);
                // The answer's body and value are freed by now; its text
                // goes too, off the main loop, and with it the pages that
                // glibc would keep for later.
                if (texte.size() >= REPONSE_VOLUMINEUSE)
                    Runtime::global().lancer(rendre_memoire(std::move(texte)));
            });
        };
        std::string nom = appel.nom;
        auto repondre_inconnu = appel.repondre;
        bool trouve =
            options.gestionnaire_commandes && options.gestionnaire_commandes(std::move(appel));
        if (!trouve) repondre_inconnu(std::unexpected(texte_commande_inconnue(nom)));
        return TRUE;
    }
    if (type == "listen") {
        if (!description.autorisations.autorise(OperationHote::EcouterEvenement, label, origine))
            return refuser();
        repondre(reponse, ctx, Json(nullptr));
        return TRUE;
    }
    if (type == "hide") {
        if (!description.autorisations.autorise(OperationHote::MasquerFenetre, label, origine))
            return refuser();
        gtk_widget_hide(f->fenetre);
        repondre(reponse, ctx, Json(nullptr));
        return TRUE;
    }
    if (type == "drag") {
        if (!description.autorisations.autorise(OperationHote::DeplacerFenetre, label, origine))
            return refuser();
        // A hidden window cannot be moved; asking GTK would only warn.
        if (gtk_widget_get_visible(f->fenetre) && gtk_widget_get_mapped(f->fenetre)) {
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
    repondre(reponse, ctx, std::unexpected("unknown host operation " + type));
    return TRUE;
}

}  // namespace zelk
