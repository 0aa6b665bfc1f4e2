// Web views of the GTK host: scripts, the navigation and new-window guards,
// the user's zoom, and a new start of a web process that died.
#include <gdk/gdkkeysyms.h>

#include <algorithm>
#include <cstdio>

#include "core/evenements.hpp"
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

const char* raison_fin(WebKitWebProcessTerminationReason r) {
    switch (r) {
        case WEBKIT_WEB_PROCESS_CRASHED:
            return "crashed";
        case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
            return "exceeded memory limit";
        case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
            return "terminated by API";
    }
    return "unknown";
}

gboolean sur_decision(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                      gpointer p) {
    auto* l = static_cast<Lien*>(p);
    Fenetre* f = l->soi->trouver(l->label);
    if (!f) return FALSE;
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* requete = webkit_navigation_action_get_request(action);
    const char* uri = requete ? webkit_uri_request_get_uri(requete) : nullptr;
    std::string url = uri ? uri : "";

    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        // No page ever gets a new window; the guard decides what happens instead.
        if (f->garde_nouvelle_fenetre) f->garde_nouvelle_fenetre(url);
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    // Asked for every frame of the page, the top one and those inside it.
    if (f->garde_navigation && !f->garde_navigation(url)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
}

// window.open() asks for a new view here rather than through a policy
// decision: the same guard decides, and no view is ever made.
GtkWidget* sur_creation(WebKitWebView*, WebKitNavigationAction* action, gpointer p) {
    auto* l = static_cast<Lien*>(p);
    Fenetre* f = l->soi->trouver(l->label);
    if (!f || !f->garde_nouvelle_fenetre) return nullptr;
    WebKitURIRequest* requete = webkit_navigation_action_get_request(action);
    const char* uri = requete ? webkit_uri_request_get_uri(requete) : nullptr;
    f->garde_nouvelle_fenetre(uri ? uri : "");
    return nullptr;
}

}  // namespace

WebKitWebView* HoteGtk::Interne::nouvelle_vue(Fenetre& f) {
    WebKitUserContentManager* contenu = webkit_user_content_manager_new();
    if (f.programme) installer_pont(contenu, f.label);

    WebKitUserScript* ouvreur =
        webkit_user_script_new(scripts_page::OUVREUR_LIENS, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(contenu, ouvreur);
    webkit_user_script_unref(ouvreur);
    webkit_user_content_manager_register_script_message_handler(contenu, "zelkLien");
    g_signal_connect(
        contenu, "script-message-received::zelkLien",
        G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* r, gpointer) {
            JSCValue* v = webkit_javascript_result_get_js_value(r);
            if (!jsc_value_is_string(v)) return;
            char* url = jsc_value_to_string(v);
            // Checked again here: the page could post anything.
            std::string s = url ? url : "";
            g_free(url);
            std::string schema = s.substr(0, s.find(':'));
            if (schema != "http" && schema != "https" && schema != "mailto" && schema != "tel")
                return;
            g_app_info_launch_default_for_uri(s.c_str(), nullptr, nullptr);
        }),
        nullptr);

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
    // A web process that died would leave a blank window for good.
    g_signal_connect_data(
        vue, "web-process-terminated",
        G_CALLBACK(+[](WebKitWebView* v, WebKitWebProcessTerminationReason r, gpointer p) {
            auto* l = static_cast<Lien*>(p);
            evt::web_process_terminated(l->label, raison_fin(r));
            if (r != WEBKIT_WEB_PROCESS_TERMINATED_BY_API) webkit_web_view_reload(v);
        }),
        new Lien{this, f.label}, liberer_lien, GConnectFlags(0));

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
