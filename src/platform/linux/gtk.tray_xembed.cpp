#include "platform/linux/gtk.tray_xembed.hpp"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <atomic>
#include <string>
#include <vector>

namespace zelk {

// GtkStatusIcon is deprecated in GTK 3 but is the way into an XEmbed tray;
// its warnings are silenced here only.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

struct IconeXembed::Interne : std::enable_shared_from_this<Interne> {
    ImageRgba image;
    std::string infobulle;
    std::shared_ptr<MenuTray> modele;
    std::function<void(const std::string&)> sur_menu;
    std::function<void(const EvenementIcone&)> sur_icone;
    std::function<void()> sur_integration;

    GtkStatusIcon* icone = nullptr;
    GtkMenu* menu = nullptr;
    std::vector<GtkWidget*> elements;  // one per entry, in menu order
    std::vector<GenreEntree> genres;
    std::uint64_t abonnement = 0;
    // A change seen on another thread waits for the main loop.
    std::atomic<bool> en_attente{false};
    // Set while the menu is brought in step: a check item set from the
    // model is not a choice.
    bool synchronisation = false;

    ~Interne() {
        if (abonnement) modele->desabonner(abonnement);
        lacher_icone();
        if (menu) {
            for (GtkWidget* w : elements) g_signal_handlers_disconnect_by_data(w, this);
            gtk_widget_destroy(GTK_WIDGET(menu));
            g_object_unref(menu);
        }
    }

    static void sur_activation(GtkMenuItem* item, gpointer d) {
        auto* i = static_cast<Interne*>(d);
        if (i->synchronisation) return;
        auto es = i->modele->entrees();
        std::size_t p = 0;
        while (p < i->elements.size() && i->elements[p] != GTK_WIDGET(item)) ++p;
        if (p >= es.size()) return;
        auto choisi = i->modele->choisir(es[p].id);
        // The item toggled itself; the model says what holds.
        i->synchroniser();
        if (choisi && i->sur_menu) i->sur_menu(*choisi);
    }

    void construire() {
        auto es = modele->entrees();
        if (!menu) menu = GTK_MENU(g_object_ref_sink(gtk_menu_new()));
        for (GtkWidget* w : elements) {
            g_signal_handlers_disconnect_by_data(w, this);
            gtk_widget_destroy(w);
        }
        elements.clear();
        genres.clear();
        for (const auto& e : es) {
            GtkWidget* w;
            if (e.genre == GenreEntree::Separateur)
                w = gtk_separator_menu_item_new();
            else if (e.genre == GenreEntree::Case)
                w = gtk_check_menu_item_new_with_label(e.texte.c_str());
            else
                w = gtk_menu_item_new_with_label(e.texte.c_str());
            if (e.genre != GenreEntree::Separateur)
                g_signal_connect(w, "activate", G_CALLBACK(sur_activation), this);
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), w);
            elements.push_back(w);
            genres.push_back(e.genre);
        }
        synchroniser();
    }

    // Texts, states and marks from the model; the entries themselves are
    // built again only when they changed.
    void synchroniser() {
        auto es = modele->entrees();
        bool memes = es.size() == genres.size();
        for (std::size_t p = 0; memes && p < es.size(); ++p) memes = es[p].genre == genres[p];
        if (!memes) {
            construire();
            return;
        }
        synchronisation = true;
        for (std::size_t p = 0; p < es.size(); ++p) {
            const auto& e = es[p];
            GtkWidget* w = elements[p];
            gtk_widget_set_visible(w, e.visible);
            if (e.genre == GenreEntree::Separateur) continue;
            if (e.texte != gtk_menu_item_get_label(GTK_MENU_ITEM(w)))
                gtk_menu_item_set_label(GTK_MENU_ITEM(w), e.texte.c_str());
            gtk_widget_set_sensitive(w, e.actif);
            if (e.genre == GenreEntree::Case &&
                gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(w)) != e.coche)
                gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(w), e.coche);
        }
        synchronisation = false;
    }

    void suivre_le_modele() {
        std::weak_ptr<Interne> faible = weak_from_this();
        abonnement = modele->abonner([faible](const ChangementMenu&) {
            auto i = faible.lock();
            if (!i || i->en_attente.exchange(true)) return;
            // Changes come from any thread; the menu is changed on the main
            // loop, once for a burst of changes.
            g_idle_add_full(
                G_PRIORITY_DEFAULT,
                [](gpointer d) {
                    auto* f = static_cast<std::weak_ptr<Interne>*>(d);
                    if (auto i = f->lock()) {
                        i->en_attente = false;
                        i->synchroniser();
                    }
                    return G_SOURCE_REMOVE;
                },
                new std::weak_ptr<Interne>(faible),
                [](gpointer d) { delete static_cast<std::weak_ptr<Interne>*>(d); });
        });
    }

    void signaler(const EvenementIcone& e) {
        if (!sur_icone) return;
        try {
            sur_icone(e);
        } catch (...) {
            // A handler's fault must not unwind into GTK.
        }
    }

    static BoutonSouris bouton(guint b) {
        switch (b) {
            case 1:
                return BoutonSouris::Gauche;
            case 2:
                return BoutonSouris::Milieu;
            case 3:
                return BoutonSouris::Droit;
            default:
                return BoutonSouris::Aucun;
        }
    }

    static gboolean sur_appui(GtkStatusIcon*, GdkEventButton* ev, gpointer d) {
        auto* i = static_cast<Interne*>(d);
        auto genre = ev->type == GDK_BUTTON_PRESS ? GenreEvenementIcone::Clic
                                                  : GenreEvenementIcone::DoubleClic;
        i->signaler({genre, bouton(ev->button), EtatBouton::Appuye});
        return FALSE;  // the status icon goes on: a right press opens the menu
    }

    static gboolean sur_relachement(GtkStatusIcon*, GdkEventButton* ev, gpointer d) {
        static_cast<Interne*>(d)->signaler(
            {GenreEvenementIcone::Clic, bouton(ev->button), EtatBouton::Relache});
        return FALSE;
    }

    static void sur_menu_contextuel(GtkStatusIcon* icone, guint b, guint temps, gpointer d) {
        auto* i = static_cast<Interne*>(d);
        i->synchroniser();
        gtk_menu_popup(i->menu, nullptr, nullptr, gtk_status_icon_position_menu, icone, b, temps);
    }

    static void sur_integree(GObject*, GParamSpec*, gpointer d) {
        auto* i = static_cast<Interne*>(d);
        if (i->sur_integration) i->sur_integration();
    }

    void creer_icone() {
        GBytes* octets = g_bytes_new(image.pixels.data(), image.pixels.size());
        GdkPixbuf* pixbuf = nullptr;
        if (image.largeur > 0 && image.hauteur > 0 &&
            image.pixels.size() == std::size_t{image.largeur} * image.hauteur * 4)
            pixbuf = gdk_pixbuf_new_from_bytes(
                octets, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.largeur),
                static_cast<int>(image.hauteur), static_cast<int>(image.largeur) * 4);
        g_bytes_unref(octets);
        icone = pixbuf ? gtk_status_icon_new_from_pixbuf(pixbuf) : gtk_status_icon_new();
        if (pixbuf) g_object_unref(pixbuf);
        nommer(gtk_status_icon_get_x11_window_id(icone));
        gtk_status_icon_set_title(icone, infobulle.c_str());
        gtk_status_icon_set_tooltip_text(icone, infobulle.c_str());
        g_signal_connect(icone, "button-press-event", G_CALLBACK(sur_appui), this);
        g_signal_connect(icone, "button-release-event", G_CALLBACK(sur_relachement), this);
        g_signal_connect(icone, "popup-menu", G_CALLBACK(sur_menu_contextuel), this);
        g_signal_connect(icone, "notify::embedded", G_CALLBACK(sur_integree), this);
    }

    // The status icon's window is shown, and on its way into the tray, as
    // soon as it is created. The toolkit's way of naming it takes that
    // window down and shows it again, and a tray that takes in a window
    // shown a second time gets GDK's freezing of its updates out of step (a
    // critical in the log). The class is put on the window directly.
    static void nommer(guint32 xid) {
        GdkDisplay* affichage = gdk_display_get_default();
        if (!xid || !affichage) return;
        char nom[] = "zelk-client";
        XClassHint classe{nom, nom};
        XSetClassHint(GDK_DISPLAY_XDISPLAY(affichage), xid, &classe);
    }

    void lacher_icone() {
        if (!icone) return;
        g_signal_handlers_disconnect_by_data(icone, this);
        gtk_status_icon_set_visible(icone, FALSE);
        g_object_unref(icone);
        icone = nullptr;
    }
};

std::unique_ptr<IconeXembed> IconeXembed::creer(Description d) {
    GdkDisplay* affichage = gdk_display_get_default();
    if (!affichage || !GDK_IS_X11_DISPLAY(affichage)) return nullptr;
    if (!g_main_context_is_owner(g_main_context_default())) return nullptr;
    auto i = std::make_shared<Interne>();
    i->image = std::move(d.icone);
    i->infobulle = std::move(d.infobulle);
    i->modele = std::move(d.menu);
    i->sur_menu = std::move(d.sur_menu);
    i->sur_icone = std::move(d.sur_icone);
    i->sur_integration = std::move(d.sur_integration);
    i->construire();
    i->suivre_le_modele();
    return std::unique_ptr<IconeXembed>(new IconeXembed(std::move(i)));
}

IconeXembed::~IconeXembed() = default;

void IconeXembed::montrer(bool oui) {
    // Hidden, the icon is let go and comes back as a new one: a status icon
    // hidden and shown again trips the same critical as above.
    if (oui && !i_->icone)
        i_->creer_icone();
    else if (!oui)
        i_->lacher_icone();
}

bool IconeXembed::integree() const {
    return i_->icone && gtk_status_icon_is_embedded(i_->icone);
}

bool IconeXembed::gestionnaire_present() {
    GdkDisplay* affichage = gdk_display_get_default();
    if (!affichage || !GDK_IS_X11_DISPLAY(affichage)) return false;
    const int ecran = gdk_x11_screen_get_screen_number(gdk_display_get_default_screen(affichage));
    const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(ecran);
    Atom a = gdk_x11_get_xatom_by_name_for_display(affichage, selection.c_str());
    return XGetSelectionOwner(GDK_DISPLAY_XDISPLAY(affichage), a) != None;
}

GtkMenu* IconeXembed::menu_gtk() const {
    return i_->menu;
}

G_GNUC_END_IGNORE_DEPRECATIONS

}  // namespace zelk
