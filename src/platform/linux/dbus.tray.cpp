#include "platform/linux/dbus.tray.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <unistd.h>

#include <atomic>

#include "core/evenements.hpp"
#include "platform/linux/dbus.menu.hpp"

namespace zelk {

namespace {

constexpr const char* INTERFACE_ITEM = "org.kde.StatusNotifierItem";
constexpr const char* NOM_VEILLEUR = "org.kde.StatusNotifierWatcher";
constexpr const char* CHEMIN_VEILLEUR = "/StatusNotifierWatcher";

constexpr const char* XML_ITEM = R"XML(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="Activate">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="SecondaryActivate">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="Scroll">
      <arg name="delta" type="i" direction="in"/>
      <arg name="orientation" type="s" direction="in"/>
    </method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus">
      <arg name="status" type="s"/>
    </signal>
  </interface>
</node>)XML";

GDBusInterfaceInfo* info_item() {
    static GDBusNodeInfo* noeud = g_dbus_node_info_new_for_xml(XML_ITEM, nullptr);
    return noeud ? g_dbus_node_info_lookup_interface(noeud, INTERFACE_ITEM) : nullptr;
}

std::string message(GError* e, const char* defaut) {
    std::string m = e ? e->message : defaut;
    g_clear_error(&e);
    return m;
}

// ARGB32 in network byte order, as the item protocol carries pixels.
std::vector<std::uint8_t> argb_gros_boutiste(const ImageRgba& image) {
    std::vector<std::uint8_t> r(image.pixels.size());
    for (std::size_t i = 0; i + 3 < image.pixels.size(); i += 4) {
        r[i] = image.pixels[i + 3];
        r[i + 1] = image.pixels[i];
        r[i + 2] = image.pixels[i + 1];
        r[i + 3] = image.pixels[i + 2];
    }
    return r;
}

GVariant* pixmaps(const ImageRgba& image, const std::vector<std::uint8_t>& argb) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
    if (!argb.empty())
        g_variant_builder_add(
            &b, "(ii@ay)", static_cast<gint32>(image.largeur), static_cast<gint32>(image.hauteur),
            g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1));
    return g_variant_builder_end(&b);
}

std::atomic<unsigned> compteur_icones{0};

struct EtatIcone {
    GDBusConnection* connexion = nullptr;
    std::string nom_bus;
    ImageRgba image;
    std::vector<std::uint8_t> argb;
    std::string infobulle;
    std::function<void(const EvenementIcone&)> sur_icone;

    ~EtatIcone() {
        if (connexion) g_object_unref(connexion);
    }

    void signaler_icone(BoutonSouris bouton) {
        if (!sur_icone) return;
        try {
            sur_icone({GenreEvenementIcone::Clic, bouton, EtatBouton::Appuye});
            sur_icone({GenreEvenementIcone::Clic, bouton, EtatBouton::Relache});
        } catch (...) {
            // A handler's fault must not unwind into the bus library.
        }
    }

    void appel(const gchar* methode, GDBusMethodInvocation* inv) {
        const std::string m = methode;
        g_dbus_method_invocation_return_value(inv, nullptr);
        // The host shows the menu itself on a right click; the icon handler
        // still hears of every click and keeps what it wants.
        if (m == "Activate")
            signaler_icone(BoutonSouris::Gauche);
        else if (m == "ContextMenu")
            signaler_icone(BoutonSouris::Droit);
        else if (m == "SecondaryActivate")
            signaler_icone(BoutonSouris::Milieu);
    }

    GVariant* propriete(const gchar* nom) {
        const std::string n = nom;
        if (n == "Category") return g_variant_new_string("ApplicationStatus");
        if (n == "Id") return g_variant_new_string("zelk-client");
        if (n == "Title") return g_variant_new_string(infobulle.c_str());
        if (n == "Status") return g_variant_new_string("Active");
        if (n == "WindowId") return g_variant_new_int32(0);
        if (n == "IconPixmap") return pixmaps(image, argb);
        if (n == "OverlayIconPixmap" || n == "AttentionIconPixmap") return pixmaps({}, {});
        if (n == "IconName" || n == "OverlayIconName" || n == "AttentionIconName" ||
            n == "AttentionMovieName" || n == "IconThemePath")
            return g_variant_new_string("");
        if (n == "ToolTip")
            return g_variant_new("(s@a(iiay)ss)", "", pixmaps({}, {}), infobulle.c_str(), "");
        if (n == "ItemIsMenu") return g_variant_new_boolean(FALSE);
        if (n == "Menu") return g_variant_new_object_path(CHEMIN_MENU_SNI);
        return nullptr;
    }
};

using EtatIconePartage = std::shared_ptr<EtatIcone>;

void sur_appel(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* methode,
               GVariant*, GDBusMethodInvocation* inv, gpointer donnees) {
    (*static_cast<EtatIconePartage*>(donnees))->appel(methode, inv);
}

GVariant* sur_propriete(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                        const gchar* nom, GError** erreur, gpointer donnees) {
    GVariant* v = (*static_cast<EtatIconePartage*>(donnees))->propriete(nom);
    if (!v) g_set_error(erreur, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", nom);
    return v;
}

const GDBusInterfaceVTable VTABLE_ITEM = {sur_appel, sur_propriete, nullptr, {}};

void enregistrer_aupres(GDBusConnection* connexion, const char* veilleur, const std::string& nom) {
    g_dbus_connection_call(
        connexion, veilleur, CHEMIN_VEILLEUR, NOM_VEILLEUR, "RegisterStatusNotifierItem",
        g_variant_new("(s)", nom.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer) {
            GError* err = nullptr;
            GVariant* r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &err);
            if (r)
                g_variant_unref(r);
            else
                evt::tray_non_enregistre(message(err, "registration refused"));
        },
        nullptr);
}

class IconeTrayDbus final : public IconeTray {
  public:
    EtatIconePartage etat = std::make_shared<EtatIcone>();
    std::unique_ptr<MenuDbus> menu;
    guint enregistrement = 0;
    guint veille = 0;
    gulong fermeture = 0;

    ~IconeTrayDbus() override {
        if (veille) g_bus_unwatch_name(veille);
        if (fermeture) g_signal_handler_disconnect(etat->connexion, fermeture);
        if (enregistrement) g_dbus_connection_unregister_object(etat->connexion, enregistrement);
        menu.reset();
        if (!etat->nom_bus.empty() && etat->nom_bus[0] != ':' &&
            !g_dbus_connection_is_closed(etat->connexion)) {
            GVariant* r = g_dbus_connection_call_sync(
                etat->connexion, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                "org.freedesktop.DBus", "ReleaseName", g_variant_new("(s)", etat->nom_bus.c_str()),
                nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
            if (r) g_variant_unref(r);
        }
    }
};

// A well-known name of the item's own, or the connection's unique name.
std::string prendre_nom(GDBusConnection* connexion) {
    std::string nom = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" +
                      std::to_string(++compteur_icones);
    GVariant* r = g_dbus_connection_call_sync(
        connexion, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", nom.c_str(), 4u /* do not queue */),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    guint32 code = 0;
    if (r) {
        g_variant_get(r, "(u)", &code);
        g_variant_unref(r);
    }
    if (code == 1) return nom;
    const char* unique = g_dbus_connection_get_unique_name(connexion);
    return unique ? unique : "";
}

}  // namespace

std::string nom_bus_icone(const IconeTray& icone) {
    if (auto i = dynamic_cast<const IconeTrayDbus*>(&icone)) return i->etat->nom_bus;
    return "";
}

std::expected<ImageRgba, std::string> TrayDbus::decoder_png(std::span<const std::uint8_t> png) {
    GError* err = nullptr;
    GdkPixbufLoader* l = gdk_pixbuf_loader_new_with_type("png", &err);
    if (!l) return std::unexpected(message(err, "no PNG loader"));
    bool ok = gdk_pixbuf_loader_write(l, png.data(), png.size(), &err);
    ok = gdk_pixbuf_loader_close(l, ok ? &err : nullptr) && ok;
    GdkPixbuf* p = ok ? gdk_pixbuf_loader_get_pixbuf(l) : nullptr;
    if (!p) {
        g_object_unref(l);
        return std::unexpected(message(err, "PNG not decoded"));
    }
    g_clear_error(&err);
    GdkPixbuf* rgba = gdk_pixbuf_get_has_alpha(p) ? GDK_PIXBUF(g_object_ref(p))
                                                  : gdk_pixbuf_add_alpha(p, FALSE, 0, 0, 0);
    g_object_unref(l);
    if (!rgba || gdk_pixbuf_get_bits_per_sample(rgba) != 8 ||
        gdk_pixbuf_get_n_channels(rgba) != 4) {
        if (rgba) g_object_unref(rgba);
        return std::unexpected("PNG not in 8-bit RGBA");
    }
    ImageRgba image;
    image.largeur = static_cast<std::uint32_t>(gdk_pixbuf_get_width(rgba));
    image.hauteur = static_cast<std::uint32_t>(gdk_pixbuf_get_height(rgba));
    const int pas = gdk_pixbuf_get_rowstride(rgba);
    const guint8* src = gdk_pixbuf_read_pixels(rgba);
    image.pixels.reserve(std::size_t{image.largeur} * image.hauteur * 4);
    for (std::uint32_t y = 0; y < image.hauteur; ++y) {
        const guint8* ligne = src + static_cast<std::ptrdiff_t>(y) * pas;
        image.pixels.insert(image.pixels.end(), ligne, ligne + std::size_t{image.largeur} * 4);
    }
    g_object_unref(rgba);
    return image;
}

std::expected<std::unique_ptr<IconeTray>, std::string> TrayDbus::creer_icone(
    DescriptionTray description) {
    if (!description.menu) return std::unexpected("tray icon without a menu");
    GError* err = nullptr;
    GDBusConnection* connexion;
    if (options_.adresse_bus)
        connexion = g_dbus_connection_new_for_address_sync(
            options_.adresse_bus->c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &err);
    else
        connexion = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (!connexion) return std::unexpected("no session bus: " + message(err, "unknown error"));
    // A bus that goes away is logged; the program goes on without its tray.
    g_dbus_connection_set_exit_on_close(connexion, FALSE);

    auto icone = std::make_unique<IconeTrayDbus>();
    auto& etat = *icone->etat;
    etat.connexion = connexion;
    etat.image = std::move(description.icone);
    etat.argb = argb_gros_boutiste(etat.image);
    etat.infobulle = description.infobulle;
    etat.sur_icone = std::move(description.sur_icone);

    icone->fermeture = g_signal_connect(
        connexion, "closed", G_CALLBACK(+[](GDBusConnection*, gboolean, GError* e, gpointer) {
            evt::tray_bus_ferme(e ? e->message : "session bus closed");
        }),
        nullptr);

    icone->menu = std::make_unique<MenuDbus>(connexion, std::move(description.menu),
                                             std::move(description.sur_menu));
    if (auto r = icone->menu->exporter(CHEMIN_MENU_SNI); !r) return std::unexpected(r.error());

    GDBusInterfaceInfo* info = info_item();
    if (!info) return std::unexpected("tray item interface description unreadable");
    icone->enregistrement = g_dbus_connection_register_object(
        connexion, CHEMIN_ITEM_SNI, info, &VTABLE_ITEM, new EtatIconePartage(icone->etat),
        [](gpointer p) { delete static_cast<EtatIconePartage*>(p); }, &err);
    if (!icone->enregistrement) return std::unexpected(message(err, "tray item not exported"));

    etat.nom_bus = prendre_nom(connexion);

    // Register now if a watcher runs, and again each time one appears.
    icone->veille = g_bus_watch_name_on_connection(
        connexion, NOM_VEILLEUR, G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection* c, const gchar*, const gchar* proprietaire, gpointer d) {
            enregistrer_aupres(c, proprietaire, *static_cast<std::string*>(d));
        },
        nullptr, new std::string(etat.nom_bus),
        [](gpointer d) { delete static_cast<std::string*>(d); });
    return icone;
}

}  // namespace zelk
