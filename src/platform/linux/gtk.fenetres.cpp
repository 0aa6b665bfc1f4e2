// Windows of the GTK host: the program's own (from the description) and
// those on an outside address, their close requests and size limits.
#include <cmath>

#include "platform/linux/gtk.interne.hpp"

namespace zelk {

std::string origine_de(const char* uri) {
    if (!uri) return "";
    GUri* u = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
    if (!u) return "";
    std::string o = std::string(g_uri_get_scheme(u)) + "://";
    if (const char* h = g_uri_get_host(u)) o += h;
    if (int port = g_uri_get_port(u); port > 0) o += ":" + std::to_string(port);
    g_uri_unref(u);
    return o;
}

bool url_absolue(const std::string& url) {
    return !url.empty() && g_uri_is_valid(url.c_str(), G_URI_FLAGS_NONE, nullptr);
}

void HoteGtk::Interne::fin_de_boucle(int code) {
    if (boucle_finie) return;
    boucle_finie = true;
    code_sortie = code;
    gtk_main_quit();
}

namespace {

struct Lien {
    HoteGtk::Interne* soi;
    std::string label;
};

gboolean retenir_position(GtkWidget* w, GdkEvent*, gpointer p) {
    auto* l = static_cast<Lien*>(p);
    Fenetre* f = l->soi->trouver(l->label);
    GdkWindow* g = gtk_widget_get_window(w);
    // Until the X server has mapped it, the window manager has not placed it.
    if (!f || !gtk_widget_get_mapped(w) || !g ||
        (gdk_window_get_state(g) & GDK_WINDOW_STATE_WITHDRAWN))
        return FALSE;
    int x = 0, y = 0;
    gtk_window_get_position(GTK_WINDOW(w), &x, &y);
    if (f->place_rendue) {
        // Some window managers (i3) map a frameless window away from the
        // place it asks for, by the border and title bar they would have
        // drawn, and so walk it off the screen one showing after another;
        // a move once it is mapped they take as asked.
        if (std::pair{x, y} != *f->place_rendue && !f->replacee) {
            f->replacee = true;
            gtk_window_move(GTK_WINDOW(w), f->place_rendue->first, f->place_rendue->second);
            return FALSE;
        }
        f->place_rendue.reset();
    }
    f->position = {x, y};
    return FALSE;
}

// What a window shows before its page has painted: the mini player's own
// background for the program's pages; for outside pages, white, the colour
// a page without a background of its own is shown on, so that no server
// page looks different once it has painted.
constexpr const char* FOND_PAGES_PROGRAMME = "#111827";
constexpr const char* FOND_PAGES_EXTERNES = "#ffffff";

void donner_fond(Fenetre& f, const char* couleur) {
    GdkRGBA c{};
    gdk_rgba_parse(&c, couleur);
    webkit_web_view_set_background_color(f.vue, &c);
    // Until its web process has drawn a first frame the view draws nothing
    // at all, and the window's theme would show through.
    GtkCssProvider* css = gtk_css_provider_new();
    std::string regle = std::string("window { background-color: ") + couleur + "; }";
    gtk_css_provider_load_from_data(css, regle.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(f.fenetre), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
}

}  // namespace

GtkWidget* HoteGtk::Interne::nouvelle_fenetre_gtk(Fenetre& f, const std::string& titre) {
    GtkWidget* fenetre = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    f.fenetre = fenetre;
    gtk_window_set_title(GTK_WINDOW(fenetre), titre.c_str());

    auto liberer = [](gpointer p, GClosure*) { delete static_cast<Lien*>(p); };
    g_signal_connect_data(fenetre, "delete-event",
                          G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer p) -> gboolean {
                              auto* l = static_cast<Lien*>(p);
                              Fenetre* f = l->soi->trouver(l->label);
                              if (!f) return FALSE;
                              if (f->masquee_a_la_fermeture) {
                                  gtk_widget_hide(w);
                                  return TRUE;
                              }
                              if (f->sur_demande_fermeture)
                                  return f->sur_demande_fermeture() ? TRUE : FALSE;
                              return FALSE;
                          }),
                          new Lien{this, f.label}, liberer, GConnectFlags(0));
    g_signal_connect_data(fenetre, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer p) {
                              auto* l = static_cast<Lien*>(p);
                              Interne* soi = l->soi;
                              soi->fenetres.erase(l->label);
                              if (soi->fenetres.empty()) soi->fin_de_boucle(0);
                          }),
                          new Lien{this, f.label}, liberer, GConnectFlags(0));
    // X11 window managers place a window anew each time it is mapped: the
    // place it had is kept here while it is on screen, and given back when
    // it is shown again.
    g_signal_connect_data(fenetre, "configure-event", G_CALLBACK(retenir_position),
                          new Lien{this, f.label}, liberer, GConnectFlags(0));
    g_signal_connect_data(fenetre, "map-event", G_CALLBACK(retenir_position),
                          new Lien{this, f.label}, liberer, GConnectFlags(0));
    return fenetre;
}

Resultat HoteGtk::Interne::creer_fenetre_programme(const DescriptionFenetre& desc) {
    if (trouver(desc.label)) return std::unexpected("a window labelled " + desc.label + " exists");
    auto f = std::make_unique<Fenetre>();
    f->label = desc.label;
    f->programme = true;
    f->masquee_a_la_fermeture = desc.masquee_a_la_fermeture;
    Fenetre& w = *f;
    fenetres[desc.label] = std::move(f);

    GtkWidget* fenetre = nouvelle_fenetre_gtk(w, desc.titre);
    WebKitWebView* vue = nouvelle_vue(w);
    donner_fond(w, FOND_PAGES_PROGRAMME);
    GtkWidget* vue_w = GTK_WIDGET(vue);
    gtk_window_set_decorated(GTK_WINDOW(fenetre), desc.decorations);
    gtk_window_set_keep_above(GTK_WINDOW(fenetre), desc.toujours_dessus);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(fenetre), !desc.bouton_barre_taches);
    gtk_window_set_skip_pager_hint(GTK_WINDOW(fenetre), !desc.bouton_barre_taches);
    gtk_window_set_default_size(GTK_WINDOW(fenetre), desc.largeur, desc.hauteur);
    if (!desc.redimensionnable) {
        gtk_widget_set_size_request(vue_w, desc.largeur, desc.hauteur);
        gtk_window_set_resizable(GTK_WINDOW(fenetre), FALSE);
        if (!desc.maximisable) {
            w.taille_min = w.taille_max = Taille{double(desc.largeur), double(desc.hauteur)};
            gtk_fenetre::appliquer_tailles_limites(w);
        }
    }
    gtk_container_add(GTK_CONTAINER(fenetre), vue_w);
    gtk_widget_show(vue_w);

    std::string url = std::string(ORIGINE_PAGES) + "/" + desc.page;
    webkit_web_view_load_uri(vue, url.c_str());
    gtk_widget_realize(fenetre);
    if (desc.visible) gtk_widget_show(fenetre);
    return {};
}

Resultat HoteGtk::Interne::creer_fenetre_externe(const FenetreExterne& desc) {
    if (desc.label.empty()) return std::unexpected(std::string("a window needs a label"));
    if (trouver(desc.label))
        return std::unexpected("a window labelled " + desc.label + " already exists");
    if (!url_absolue(desc.url)) return std::unexpected("invalid URL: " + desc.url);
    if (!(desc.taille.largeur >= 1 && desc.taille.hauteur >= 1))
        return std::unexpected(std::string("invalid size"));

    auto f = std::make_unique<Fenetre>();
    f->label = desc.label;
    f->taille_min = desc.taille_min;
    f->zoom_utilisateur = desc.zoom_utilisateur;
    f->garde_navigation = desc.garde_navigation;
    f->garde_nouvelle_fenetre = desc.garde_nouvelle_fenetre;
    f->sur_demande_fermeture = desc.sur_demande_fermeture;
    Fenetre& w = *f;
    fenetres[desc.label] = std::move(f);

    GtkWidget* fenetre = nouvelle_fenetre_gtk(w, desc.titre);
    WebKitWebView* vue = nouvelle_vue(w);
    donner_fond(w, FOND_PAGES_EXTERNES);
    gtk_window_set_decorated(GTK_WINDOW(fenetre), desc.decorations);
    gtk_window_set_resizable(GTK_WINDOW(fenetre), desc.redimensionnable);
    gtk_window_set_default_size(GTK_WINDOW(fenetre), static_cast<int>(desc.taille.largeur),
                                static_cast<int>(desc.taille.hauteur));
    gtk_fenetre::appliquer_tailles_limites(w);
    gtk_container_add(GTK_CONTAINER(fenetre), GTK_WIDGET(vue));
    gtk_widget_show(GTK_WIDGET(vue));
    webkit_web_view_load_uri(vue, desc.url.c_str());
    gtk_widget_realize(fenetre);
    if (desc.visible) gtk_widget_show(fenetre);
    return {};
}

namespace gtk_fenetre {

void appliquer_tailles_limites(Fenetre& f) {
    GdkGeometry g{};
    int indices = 0;
    if (f.taille_min) {
        g.min_width = static_cast<int>(f.taille_min->largeur);
        g.min_height = static_cast<int>(f.taille_min->hauteur);
        indices |= GDK_HINT_MIN_SIZE;
    }
    if (f.taille_max) {
        g.max_width = static_cast<int>(f.taille_max->largeur);
        g.max_height = static_cast<int>(f.taille_max->hauteur);
        indices |= GDK_HINT_MAX_SIZE;
    }
    gtk_window_set_geometry_hints(GTK_WINDOW(f.fenetre), nullptr, &g, GdkWindowHints(indices));
}

void remettre_en_place(Fenetre& f) {
    if (!f.position || gtk_widget_get_visible(f.fenetre)) return;
    f.place_rendue = f.position;
    f.replacee = false;
    gtk_window_move(GTK_WINDOW(f.fenetre), f.position->first, f.position->second);
}

std::optional<Moniteur> moniteur(GdkDisplay*, GdkMonitor* m) {
    if (!m) return std::nullopt;
    GdkRectangle zone{};
    gdk_monitor_get_workarea(m, &zone);
    int echelle = gdk_monitor_get_scale_factor(m);
    if (zone.width < 0 || zone.height < 0) return std::nullopt;
    return Moniteur{static_cast<std::uint32_t>(zone.width) * static_cast<std::uint32_t>(echelle),
                    static_cast<std::uint32_t>(zone.height) * static_cast<std::uint32_t>(echelle),
                    static_cast<double>(echelle)};
}

}  // namespace gtk_fenetre

}  // namespace zelk
