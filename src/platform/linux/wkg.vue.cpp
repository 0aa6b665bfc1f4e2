// Web views of the GTK host: scripts, the link opener, the navigation and
// new-window guards, the user's gestures and what they open outside, the
// user's zoom; downloads and a web process that died are in
// wkg.telechargements.cpp and wkg.reprise.cpp.
#include <gdk/gdkkeysyms.h>

#include <algorithm>
#include <cstdio>

#include "core/evenements.hpp"
#include "core/url.hpp"
#include "platform/linux/gtk.interne.hpp"
#include "platform/linux/scripts_page.hpp"

namespace zelk {

namespace {

struct Lien {
    HoteGtk::Interne* soi;
    std::string label;
};

void liberer_lien(gpointer p, GClosure*) {
    delete static_cast<Lien*>(p);
}

constexpr double ZOOM_PAS = 1.1, ZOOM_MIN = 0.3, ZOOM_MAX = 5.0;

void zoomer(WebKitWebView* vue, int sens) {
    double z = webkit_web_view_get_zoom_level(vue);
    z = sens == 0 ? 1.0 : (sens > 0 ? z * ZOOM_PAS : z / ZOOM_PAS);
    webkit_web_view_set_zoom_level(vue, std::clamp(z, ZOOM_MIN, ZOOM_MAX));
}

gboolean sur_touche(GtkWidget*, GdkEventKey* e, gpointer p) {
    auto* vue = static_cast<WebKitWebView*>(p);
    if (!(e->state & GDK_CONTROL_MASK)) return FALSE;
    switch (e->keyval) {
        case GDK_KEY_plus:
        case GDK_KEY_equal:
        case GDK_KEY_KP_Add:
            zoomer(vue, 1);
            return TRUE;
        case GDK_KEY_minus:
        case GDK_KEY_KP_Subtract:
            zoomer(vue, -1);
            return TRUE;
        case GDK_KEY_0:
        case GDK_KEY_KP_0:
            zoomer(vue, 0);
            return TRUE;
        default:
            return FALSE;
    }
}

gboolean sur_molette(GtkWidget* w, GdkEventScroll* e, gpointer) {
    if (!(e->state & GDK_CONTROL_MASK)) return FALSE;
    auto* vue = WEBKIT_WEB_VIEW(w);
    double dx = 0, dy = 0;
    if (e->direction == GDK_SCROLL_UP)
        dy = -1;
    else if (e->direction == GDK_SCROLL_DOWN)
        dy = 1;
    else if (e->direction == GDK_SCROLL_SMOOTH)
        gdk_event_get_scroll_deltas(reinterpret_cast<GdkEvent*>(e), &dx, &dy);
    if (dy < 0)
        zoomer(vue, 1);
    else if (dy > 0)
        zoomer(vue, -1);
    return TRUE;
}

// A press of a button or a key on the page, as the toolkit hands it over
// before the page sees it, is the user's gesture: it allows one address to
// be opened outside, whatever the page does with it. Escape is no gesture,
// as in browsers; nor is a key press that WebKit hands back unhandled after
// the page has seen it. Never handled here: the page gets the event all the
// same.
gboolean sur_appui(GtkWidget*, GdkEvent* e, gpointer p) {
    auto* l = static_cast<Lien*>(p);
    Fenetre* f = l->soi->trouver(l->label);
    if (!f) return FALSE;
    auto& g = f->gestes;
    if (e->type == GDK_BUTTON_PRESS) {
        g.libre = true;
    } else if (e->type == GDK_KEY_PRESS && e->key.keyval != GDK_KEY_Escape) {
        if (e->key.time == g.temps_touche && e->key.hardware_keycode == g.code_touche) return FALSE;
        g.temps_touche = e->key.time;
        g.code_touche = e->key.hardware_keycode;
        g.libre = true;
    }
    return FALSE;
}

void suivre_gestes(HoteGtk::Interne* soi, Fenetre& f, WebKitWebView* vue) {
    for (const char* signal : {"button-press-event", "key-press-event"})
        g_signal_connect_data(vue, signal, G_CALLBACK(sur_appui), new Lien{soi, f.label},
                              liberer_lien, GConnectFlags(0));
}

// WebKit says "started by the user" for every navigation made while a
// gesture is handled, however many the page makes; only the first outside
// opening gets the gesture.
bool geste_restant(const Fenetre& f, bool geste_webkit) {
    return geste_webkit && f.gestes.libre;
}

// The link opener and its message handler live in a script world of their
// own: the pages' scripts cannot post to it.
constexpr const char* MONDE_OUVREUR = "zelk-ouvreur";

constexpr std::size_t POUR_UN_CADRE_MAX = 32;

std::deque<Fenetre::PourUnCadre>::iterator pour_un_cadre(Fenetre& f, const std::string& cle) {
    for (auto it = f.pour_un_cadre.end(); it != f.pour_un_cadre.begin();)
        if ((--it)->cle == cle) return it;
    return f.pour_un_cadre.end();
}

// Asks the guard again about a navigation now known to be the top frame's;
// true when it keeps the window out of it.
bool refusee_au_cadre_principal(Fenetre& f, const std::string& url, bool geste) {
    if (!f.garde_navigation) return false;
    return f.garde_navigation({url, NavigationDemandee::Principal, geste_restant(f, geste)}) !=
           DecisionNavigation::Autoriser;
}

// Every answer for the top frame's page passes here before it is shown:
// whatever the top frame reached, it shows only what its guard allows.
gboolean decider_reponse(Fenetre& f, WebKitResponsePolicyDecision* decision) {
    if (!f.garde_navigation) return FALSE;
    WebKitURIRequest* requete = webkit_response_policy_decision_get_request(decision);
    const char* uri = requete ? webkit_uri_request_get_uri(requete) : nullptr;
    const std::string cle = sans_fragment(uri);
    const bool principal = webkit_response_policy_decision_is_main_frame_main_resource(decision);
    auto it = pour_un_cadre(f, cle);
    if (!principal) {
        if (it != f.pour_un_cadre.end() && !it->arretee) f.pour_un_cadre.erase(it);
        return FALSE;
    }
    std::string url = uri ? uri : "";
    bool geste = false;
    if (it != f.pour_un_cadre.end()) {
        const bool arretee = it->arretee;
        url = it->url;
        geste = it->geste;
        f.pour_un_cadre.erase(it);
        if (arretee) {
            webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
            return TRUE;
        }
    }
    if (!refusee_au_cadre_principal(f, url, geste)) return FALSE;
    webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
    return TRUE;
}

gboolean sur_decision(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                      gpointer p) {
    auto* l = static_cast<Lien*>(p);
    Fenetre* f = l->soi->trouver(l->label);
    if (!f) return FALSE;
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
        return decider_reponse(*f, WEBKIT_RESPONSE_POLICY_DECISION(decision));
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* requete = webkit_navigation_action_get_request(action);
    const char* uri = requete ? webkit_uri_request_get_uri(requete) : nullptr;
    // WebKit tells whether the user started it, not which frame moves.
    const bool geste_webkit = webkit_navigation_action_is_user_gesture(action) != FALSE;
    NavigationDemandee demande{uri ? uri : "", NavigationDemandee::Inconnu,
                               geste_restant(*f, geste_webkit)};

    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        // No page ever gets a new window; the guard decides what happens instead.
        if (f->garde_nouvelle_fenetre) f->garde_nouvelle_fenetre(demande);
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (f->programme) {
        // The program's own pages never leave their origin; web links go
        // through the link opener.
        if (origine_de(uri) == ORIGINE_PAGES) return FALSE;
        evt::navigation_refusee(demande.url);
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (!f->garde_navigation) return FALSE;
    switch (f->garde_navigation(demande)) {
        case DecisionNavigation::Autoriser:
            return FALSE;
        case DecisionNavigation::Refuser:
            webkit_policy_decision_ignore(decision);
            return TRUE;
        case DecisionNavigation::DansUnCadreSeulement:
            // Let through; the top frame is stopped as soon as it is seen
            // taking it (load start, redirect or answer).
            if (f->pour_un_cadre.size() >= POUR_UN_CADRE_MAX) f->pour_un_cadre.pop_front();
            f->pour_un_cadre.push_back({sans_fragment(uri), demande.url, geste_webkit, false});
            return FALSE;
    }
    return FALSE;
}

// The top frame starts loading (or is redirected to) an address that was let
// through for a frame inside the page only: stopped before it shows.
void sur_chargement(WebKitWebView* vue, WebKitLoadEvent e, gpointer p) {
    if (e != WEBKIT_LOAD_STARTED && e != WEBKIT_LOAD_REDIRECTED) return;
    auto* l = static_cast<Lien*>(p);
    Fenetre* f = l->soi->trouver(l->label);
    if (!f) return;
    auto it = pour_un_cadre(*f, sans_fragment(webkit_web_view_get_uri(vue)));
    if (it == f->pour_un_cadre.end() || it->arretee) return;
    it->arretee = true;
    const std::string url = it->url;
    const bool geste = it->geste;
    if (refusee_au_cadre_principal(*f, url, geste)) {
        webkit_web_view_stop_loading(vue);
    } else if (auto encore = pour_un_cadre(*f, sans_fragment(url.c_str()));
               encore != f->pour_un_cadre.end()) {
        f->pour_un_cadre.erase(encore);
    }
}

// A load of the top frame that was stopped, or that failed on its way to an
// address it may not show, leaves the page as it was, without an error page.
gboolean sur_echec(WebKitWebView*, WebKitLoadEvent, const char* uri, GError*, gpointer p) {
    auto* l = static_cast<Lien*>(p);
    Fenetre* f = l->soi->trouver(l->label);
    if (!f) return FALSE;
    auto it = pour_un_cadre(*f, sans_fragment(uri));
    if (it == f->pour_un_cadre.end()) return FALSE;
    const Fenetre::PourUnCadre attente = *it;
    f->pour_un_cadre.erase(it);
    if (attente.arretee) return TRUE;
    return refusee_au_cadre_principal(*f, attente.url, attente.geste) ? TRUE : FALSE;
}

// window.open() asks for a new view here rather than through a policy
// decision: the same guard decides, and no view is ever made.
GtkWidget* sur_creation(WebKitWebView*, WebKitNavigationAction* action, gpointer p) {
    auto* l = static_cast<Lien*>(p);
    Fenetre* f = l->soi->trouver(l->label);
    if (!f || !f->garde_nouvelle_fenetre) return nullptr;
    WebKitURIRequest* requete = webkit_navigation_action_get_request(action);
    const char* uri = requete ? webkit_uri_request_get_uri(requete) : nullptr;
    f->garde_nouvelle_fenetre(
        {uri ? uri : "", NavigationDemandee::Inconnu,
         geste_restant(*f, webkit_navigation_action_is_user_gesture(action) != FALSE)});
    return nullptr;
}

// A link that the user clicked, handed over by the link opener's script.
void sur_lien_clique(WebKitUserContentManager*, WebKitJavascriptResult* r, gpointer p) {
    auto* l = static_cast<Lien*>(p);
    Fenetre* f = l->soi->trouver(l->label);
    if (!f) return;
    JSCValue* v = webkit_javascript_result_get_js_value(r);
    if (!jsc_value_is_string(v)) return;
    char* texte = jsc_value_to_string(v);
    std::string url = texte ? texte : "";
    g_free(texte);
    // Checked again here: the script only ever sends these. The click's
    // gesture may have opened something already (the page's own handler).
    const std::string schema = url.substr(0, url.find(':'));
    if ((schema != "http" && schema != "https" && schema != "mailto" && schema != "tel") ||
        !f->gestes.libre) {
        evt::lien_externe_refuse(url);
        return;
    }
    if (auto ok = l->soi->ouvrir_dehors(*f, url); !ok)
        evt::lien_externe_non_ouvert(url, ok.error());
}

}  // namespace

Resultat HoteGtk::Interne::ouvrir_dehors(Fenetre& f, const std::string& url) {
    if (!f.gestes.libre) return std::unexpected("no gesture of the user left to open " + url);
    f.gestes.libre = false;
    const std::string adresse = sans_pieces_jointes(url);
    if (adresse != url) evt::pieces_jointes_retirees(f.label, url);
    evt::lien_ouvert_au_clic(f.label, adresse);
    GError* err = nullptr;
    if (!g_app_info_launch_default_for_uri(adresse.c_str(), nullptr, &err)) {
        std::string texte = err ? err->message : "cannot open " + adresse;
        g_clear_error(&err);
        return std::unexpected(texte);
    }
    return {};
}

WebKitWebView* HoteGtk::Interne::nouvelle_vue(Fenetre& f) {
    WebKitUserContentManager* contenu = webkit_user_content_manager_new();
    if (f.programme) installer_pont(contenu, f.label);

    WebKitUserScript* ouvreur = webkit_user_script_new_for_world(
        scripts_page::OUVREUR_LIENS, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, MONDE_OUVREUR, nullptr, nullptr);
    webkit_user_content_manager_add_script(contenu, ouvreur);
    webkit_user_script_unref(ouvreur);
    webkit_user_content_manager_register_script_message_handler_in_world(contenu, "zelkLien",
                                                                         MONDE_OUVREUR);
    g_signal_connect_data(contenu, "script-message-received::zelkLien", G_CALLBACK(sur_lien_clique),
                          new Lien{this, f.label}, liberer_lien, GConnectFlags(0));

    GtkWidget* vue_w = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", contexte,
                                               "user-content-manager", contenu, nullptr));
    g_object_unref(contenu);
    auto* vue = WEBKIT_WEB_VIEW(vue_w);
    f.vue = vue;
    WebKitSettings* reglages = webkit_web_view_get_settings(vue);
    if (g_getenv("WEBKIT_INSPECTOR_HTTP_SERVER") || g_getenv("WEBKIT_INSPECTOR_SERVER"))
        webkit_settings_set_enable_developer_extras(reglages, TRUE);

    g_signal_connect_data(vue, "decide-policy", G_CALLBACK(sur_decision), new Lien{this, f.label},
                          liberer_lien, GConnectFlags(0));
    g_signal_connect_data(vue, "create", G_CALLBACK(sur_creation), new Lien{this, f.label},
                          liberer_lien, GConnectFlags(0));
    g_signal_connect_data(vue, "load-changed", G_CALLBACK(sur_chargement), new Lien{this, f.label},
                          liberer_lien, GConnectFlags(0));
    g_signal_connect_data(vue, "load-failed", G_CALLBACK(sur_echec), new Lien{this, f.label},
                          liberer_lien, GConnectFlags(0));
    // Connected after the guards: notes the navigations they let through,
    // which downloads are matched to.
    suivre_navigations(vue);
    suivre_gestes(this, f, vue);
    // A web process that died would leave a blank window for good.
    installer_reprise(f);

    if (f.zoom_utilisateur) {
        g_signal_connect(f.fenetre, "key-press-event", G_CALLBACK(sur_touche), vue);
        g_signal_connect(vue, "scroll-event", G_CALLBACK(sur_molette), nullptr);
    }

    // For the start-up benchmark: says when a window's page has loaded.
    if (g_getenv("ZELK_TRACE_CHARGEMENT"))
        g_signal_connect(vue, "load-changed",
                         G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent e, gpointer) {
                             if (e != WEBKIT_LOAD_FINISHED) return;
                             std::fprintf(stderr, "zelk: loaded %s\n", webkit_web_view_get_uri(v));
                             std::fflush(stderr);
                         }),
                         nullptr);
    return vue;
}

}  // namespace zelk
