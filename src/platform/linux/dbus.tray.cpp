/*
 * Shows a tray icon as a StatusNotifierItem on the session bus, can fall back to an XEmbed icon,
 * and decodes PNG icons into RGBA. creer_icone fills an EtatIcone, may create the XEmbed icon,
 * then follows the bus. On each connection, monter runs on the bus thread: it exports the menu and
 * the item, takes a well-known name or falls back to the unique name, and watches for a watcher,
 * registering with each one that appears. Clicks and watcher presence are posted to the main
 * context. There, evaluer_hote decides which host shows the icon and logs any change. A lost
 * connection runs demonter. Destroying the icon marks it dead, stops following the bus and
 * unmounts it with the name released.
 */
#include "platform/linux/dbus.tray.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "core/evenements.hpp"
#include "platform/linux/dbus.connexion.hpp"
#include "platform/linux/dbus.menu.hpp"
#include "platform/linux/gtk.tray_xembed.hpp"

namespace zelk {

namespace {

constexpr const char* INTERFACE_ITEM = "org.kde.StatusNotifierItem";
constexpr const char* NOM_VEILLEUR = "org.kde.StatusNotifierWatcher";
constexpr const char* CHEMIN_VEILLEUR = "/StatusNotifierWatcher";

// Parsed once by info_item. The interface name here must match INTERFACE_ITEM.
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

// The description is parsed once and never freed. A parse failure returns nullptr on every call,
// and monter reports it.
GDBusInterfaceInfo* info_item() {
    static GDBusNodeInfo* noeud = g_dbus_node_info_new_for_xml(XML_ITEM, nullptr);
    return noeud ? g_dbus_node_info_lookup_interface(noeud, INTERFACE_ITEM) : nullptr;
}

// Takes ownership of e and frees it; a null e yields defaut.
std::string message(GError* e, const char* defaut) {
    std::string m = e ? e->message : defaut;
    g_clear_error(&e);
    return m;
}

// ARGB32 in network byte order, as the item protocol carries pixels.
std::vector<std::uint8_t> argb_gros_boutiste(const ImageRgba& image) {
    // Each RGBA pixel moves its fourth byte to the front. For example, bytes 10,20,30,255 become
    // 255,10,20,30. The output has the same size as the input, and a trailing partial pixel stays
    // zero.
    std::vector<std::uint8_t> r(image.pixels.size());
    for (std::size_t i = 0; i + 3 < image.pixels.size(); i += 4) {
        r[i] = image.pixels[i + 3];
        r[i + 1] = image.pixels[i];
        r[i + 2] = image.pixels[i + 1];
        r[i + 3] = image.pixels[i + 2];
    }
    return r;
}

// An empty argb gives an empty array. Overlay, attention and tooltip pixmaps use this by passing
// empty arguments.
GVariant* pixmaps(const ImageRgba& image, const std::vector<std::uint8_t>& argb) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
    if (!argb.empty())
        g_variant_builder_add(
            &b, "(ii@ay)", static_cast<gint32>(image.largeur), static_cast<gint32>(image.hauteur),
            g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1));
    return g_variant_builder_end(&b);
}

// Combined with the process id in creer_icone, this makes each icon's wanted name distinct.
std::atomic<unsigned> compteur_icones{0};

// A well-known name of the item's own, or the connection's unique name.
std::string prendre_nom(GDBusConnection* connexion, const std::string& voulu) {
    // Blocks the bus thread until the reply arrives, and discards errors. A failed call leaves
    // code at 0, so it falls back like any reply other than 1.
    GVariant* r = g_dbus_connection_call_sync(
        connexion, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", voulu.c_str(), 4u /* do not queue */),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    guint32 code = 0;
    if (r) {
        g_variant_get(r, "(u)", &code);
        g_variant_unref(r);
    }
    if (code == 1) return voulu;
    const char* unique = g_dbus_connection_get_unique_name(connexion);
    // With no unique name, nom_bus is empty. demonter then skips the release, and nom_bus_icone
    // returns an empty string.
    return unique ? unique : "";
}

void enregistrer_aupres(GDBusConnection* connexion, const char* veilleur, const std::string& nom) {
    // Asynchronous. The only effect of a refusal is a log line; nothing is retried until the
    // watcher appears again.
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

// Inconnu only before the first evaluation, so that first result is always logged.
enum class Hote { Inconnu, Aucun, Sni, Xembed };

struct EtatIcone : std::enable_shared_from_this<EtatIcone> {
    // Set at creation, read anywhere.
    ImageRgba image;
    // Converted once at creation from image; every IconPixmap read reuses it.
    std::vector<std::uint8_t> argb;
    std::string infobulle;
    std::shared_ptr<MenuTray> menu;
    std::function<void(const std::string&)> sur_menu;
    std::function<void(const EvenementIcone&)> sur_icone;
    GMainContext* principal = nullptr;  // where the handlers run
    std::string nom_voulu;
    // Cleared first in the IconeTrayDbus destructor. vers_principal and the XEmbed callback drop
    // their work once it is false.
    std::atomic<bool> vivant{true};

    // Bus thread.
    GDBusConnection* connexion = nullptr;
    guint enregistrement = 0;
    // Rebuilt by each monter and reset by demonter.
    std::unique_ptr<MenuDbus> menu_dbus;
    guint veille = 0;
    // Set while the icon is being created: the first export's failure is
    // the creation's; later ones are logged.
    bool creation = false;
    std::string erreur_creation;
    // Guards nom_bus: monter writes it on the bus thread, while nom_bus_icone may read it from any
    // thread.
    mutable std::mutex m_nom;
    std::string nom_bus;

    // Main context.
    std::unique_ptr<IconeXembed> xembed;
    std::optional<bool> veilleur;  // unknown until the bus says
    Hote hote = Hote::Inconnu;

    ~EtatIcone() {
        if (principal) g_main_context_unref(principal);
    }

    // Runs f where the handlers run, if the icon still exists then.
    void vers_principal(std::function<void()> f) {
        // Only a weak pointer crosses threads, so a pending post neither keeps the state alive nor
        // runs after destruction starts.
        std::weak_ptr<EtatIcone> faible = weak_from_this();
        poster_sur_contexte(principal, [faible, f = std::move(f)] {
            if (auto e = faible.lock(); e && e->vivant) f();
        });
    }

    // A single bus call becomes a press followed by a release for the same button.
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
        // Every method gets an empty reply, including Scroll, which is then ignored.
        g_dbus_method_invocation_return_value(inv, nullptr);
        // The host shows the menu itself on a right click; the icon handler
        // still hears of every click and keeps what it wants.
        BoutonSouris b;
        if (m == "Activate")
            b = BoutonSouris::Gauche;
        else if (m == "ContextMenu")
            b = BoutonSouris::Droit;
        else if (m == "SecondaryActivate")
            b = BoutonSouris::Milieu;
        else
            return;
        // Capturing this is covered by vers_principal, which re-checks that this same object is
        // still alive.
        vers_principal([this, b] { signaler_icone(b); });
    }

    // Title, ToolTip and IconPixmap come from creation data; everything else is constant. Names
    // are empty, so hosts use the pixmap. An unknown property returns nullptr.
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

    // --- Bus thread ---------------------------------------------------------

    // Exports the item and its menu on a new connection, takes the name and
    // registers with each watcher that appears.
    Resultat monter(GDBusConnection* c);
    // The connection is gone or the icon goes away.
    void demonter(bool liberer_nom);

    // --- Main context -------------------------------------------------------

    // Which host shows the icon, logged when it changes.
    void evaluer_hote() {
        // Nothing is decided until the watcher's presence is known. A watcher always wins. If an
        // XEmbed icon exists and a tray manager is present but has not yet embedded it, the
        // function returns without changing hote; the XEmbed callback calls it again later.
        if (!veilleur) return;
        Hote h;
        if (*veilleur)
            h = Hote::Sni;
        else if (xembed && xembed->integree())
            h = Hote::Xembed;
        else if (xembed && IconeXembed::gestionnaire_present())
            return;  // the tray takes the icon in a moment
        else
            h = Hote::Aucun;
        // Only changes are logged.
        if (h == hote) return;
        hote = h;
        if (h == Hote::Sni)
            evt::tray_hote_trouve("StatusNotifierItem");
        else if (h == Hote::Xembed)
            evt::tray_hote_trouve("XEmbed");
        else
            evt::tray_sans_hote();
    }

    void veilleur_vu(bool present) {
        veilleur = present;
        // The XEmbed icon is hidden while a watcher exists and shown otherwise.
        if (xembed) xembed->montrer(!present);
        evaluer_hote();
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

// No setter is given, because every item property is read-only.
const GDBusInterfaceVTable VTABLE_ITEM = {sur_appel, sur_propriete, nullptr, {}};

// The menu is exported first; if it fails, the item is never registered. Each registration holds
// its own shared_ptr through the destroy notify.
Resultat EtatIcone::monter(GDBusConnection* c) {
    connexion = c;
    std::weak_ptr<EtatIcone> faible = weak_from_this();
    // The menu's posts go through a weak pointer, so a dead state swallows them.
    menu_dbus = std::make_unique<MenuDbus>(c, menu, sur_menu, [faible](std::function<void()> f) {
        if (auto e = faible.lock()) e->vers_principal(std::move(f));
    });
    if (auto r = menu_dbus->exporter(CHEMIN_MENU_SNI); !r) return r;

    GDBusInterfaceInfo* info = info_item();
    if (!info) return std::unexpected(std::string("tray item interface description unreadable"));
    GError* err = nullptr;
    enregistrement = g_dbus_connection_register_object(
        c, CHEMIN_ITEM_SNI, info, &VTABLE_ITEM, new EtatIconePartage(shared_from_this()),
        [](gpointer p) { delete static_cast<EtatIconePartage*>(p); }, &err);
    if (!enregistrement) return std::unexpected(message(err, "tray item not exported"));

    // The name is requested only after both objects exist.
    std::string nom = prendre_nom(c, nom_voulu);
    {
        std::lock_guard l(m_nom);
        nom_bus = nom;
    }

    // Register now if a watcher runs, and again each time one appears; the
    // main context hears whether one is there.
    struct Veille {
        // Owned by the watch and freed by its destroy notify when the watch is unwatched.
        std::string nom;
        std::weak_ptr<EtatIcone> etat;
    };
    // GIO calls either the appeared handler or the vanished handler for the initial state, so the
    // main context always learns whether a watcher is present.
    veille = g_bus_watch_name_on_connection(
        c, NOM_VEILLEUR, G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection* c, const gchar*, const gchar* proprietaire, gpointer d) {
            auto* v = static_cast<Veille*>(d);
            enregistrer_aupres(c, proprietaire, v->nom);
            // A raw pointer is enough, because vers_principal re-checks the weak pointer before
            // running.
            if (auto e = v->etat.lock()) e->vers_principal([e = e.get()] { e->veilleur_vu(true); });
        },
        [](GDBusConnection*, const gchar*, gpointer d) {
            auto* v = static_cast<Veille*>(d);
            if (auto e = v->etat.lock())
                e->vers_principal([e = e.get()] { e->veilleur_vu(false); });
        },
        new Veille{nom, faible}, [](gpointer d) { delete static_cast<Veille*>(d); });
    return {};
}

void EtatIcone::demonter(bool liberer_nom) {
    // Teardown is the reverse of monter: watch, item and then menu. Unregistering frees the item's
    // EtatIconePartage.
    if (veille) g_bus_unwatch_name(veille);
    veille = 0;
    if (enregistrement) g_dbus_connection_unregister_object(connexion, enregistrement);
    enregistrement = 0;
    menu_dbus.reset();
    std::string nom;
    {
        std::lock_guard l(m_nom);
        nom = nom_bus;
    }
    // Only well-known names are released, because unique names start with ':'. The release is
    // skipped on a closed connection, and the lost-connection path passes false.
    if (liberer_nom && connexion && !nom.empty() && nom[0] != ':' &&
        !g_dbus_connection_is_closed(connexion)) {
        GVariant* r = g_dbus_connection_call_sync(
            connexion, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "ReleaseName", g_variant_new("(s)", nom.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
            nullptr, nullptr);
        if (r) g_variant_unref(r);
    }
    connexion = nullptr;
}

class IconeTrayDbus final : public IconeTray {
  public:
    std::shared_ptr<ConnexionBus> bus;
    EtatIconePartage etat = std::make_shared<EtatIcone>();
    ConnexionBus::Jeton jeton = 0;

    // vivant is cleared first so that pending posts are dropped. A jeton of 0 means the bus was
    // never followed.
    ~IconeTrayDbus() override {
        etat->vivant = false;
        if (jeton) {
            bus->oublier(jeton);
            bus->executer([this] { etat->demonter(true); });
        }
        // The XEmbed icon is destroyed on the destructor's thread, which is the main context.
        etat->xembed.reset();
    }
};

}  // namespace

std::string nom_bus_icone(const IconeTray& icone) {
    // Icons of another kind, or icons that have no name yet, yield an empty string.
    if (auto i = dynamic_cast<const IconeTrayDbus*>(&icone)) {
        std::lock_guard l(i->etat->m_nom);
        return i->etat->nom_bus;
    }
    return "";
}

std::expected<ImageRgba, Erreur> TrayDbus::decoder_png(std::span<const std::uint8_t> png) {
    GError* err = nullptr;
    GdkPixbufLoader* l = gdk_pixbuf_loader_new_with_type("png", &err);
    if (!l) return std::unexpected(message(err, "no PNG loader"));
    // The close error is collected only if the write succeeded, so err holds at most one error.
    bool ok = gdk_pixbuf_loader_write(l, png.data(), png.size(), &err);
    ok = gdk_pixbuf_loader_close(l, ok ? &err : nullptr) && ok;
    GdkPixbuf* p = ok ? gdk_pixbuf_loader_get_pixbuf(l) : nullptr;
    if (!p) {
        g_object_unref(l);
        return std::unexpected(message(err, "PNG not decoded"));
    }
    g_clear_error(&err);
    // An image without alpha gets an added channel that is fully opaque, with no colour keyed out.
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
    // Row padding is dropped. For example, with width 3 and rowstride 16, only 12 bytes of each
    // row are copied.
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

std::expected<std::unique_ptr<IconeTray>, Erreur> TrayDbus::creer_icone(
    DescriptionTray description) {
    // A menu is required because the item always advertises CHEMIN_MENU_SNI.
    if (!description.menu) return std::unexpected("tray icon without a menu");
    auto icone = std::make_unique<IconeTrayDbus>();
    if (options_.bus) {
        icone->bus = options_.bus;
    } else {
        auto bus = ConnexionBus::ouvrir({.adresse = options_.adresse_bus});
        if (!bus) return std::unexpected(bus.error());
        icone->bus = std::move(*bus);
    }

    auto& etat = *icone->etat;
    // The handlers run on the calling thread's thread-default context.
    etat.principal = g_main_context_ref_thread_default();
    etat.image = std::move(description.icone);
    etat.argb = argb_gros_boutiste(etat.image);
    etat.infobulle = description.infobulle;
    etat.menu = description.menu;
    etat.sur_menu = description.sur_menu;
    etat.sur_icone = description.sur_icone;
    // For example, with process id 4242, the second icon asks for
    // org.kde.StatusNotifierItem-4242-2.
    etat.nom_voulu = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" +
                     std::to_string(++compteur_icones);

    // Where no StatusNotifierItem host is, an XEmbed tray may show the icon.
    if (options_.xembed) {
        std::weak_ptr<EtatIcone> faible = icone->etat;
        etat.xembed = IconeXembed::creer({etat.image, etat.infobulle, description.menu,
                                          description.sur_menu, description.sur_icone, [faible] {
                                              if (auto e = faible.lock(); e && e->vivant)
                                                  e->evaluer_hote();
                                          }});
    }

    // Objects are exported again on each new connection.
    std::weak_ptr<EtatIcone> faible = icone->etat;
    // Set before suivre, so a mount during creation stores its error instead of logging it, and a
    // success is not logged as restored.
    etat.creation = true;
    icone->jeton = icone->bus->suivre({
        .connectee =
            [faible](GDBusConnection* c) {
                auto e = faible.lock();
                if (!e) return;
                auto r = e->monter(c);
                if (e->creation) {
                    if (!r) e->erreur_creation = r.error();
                } else if (!r) {
                    evt::tray_non_enregistre(r.error());
                } else {
                    evt::tray_bus_retabli();
                }
            },
        .perdue =
            [faible](const std::string& raison) {
                auto e = faible.lock();
                if (!e) return;
                evt::tray_bus_ferme(raison);
                // No name is released here, and the main context then treats the watcher as gone,
                // so the XEmbed fallback is shown.
                e->demonter(false);
                e->vers_principal([e = e.get()] { e->veilleur_vu(false); });
            },
    });
    // creation is cleared on the bus thread, and only then is a stored first-mount error returned.
    icone->bus->executer([&] { etat.creation = false; });
    if (!etat.erreur_creation.empty()) return std::unexpected(etat.erreur_creation);
    return icone;
}

}  // namespace zelk
