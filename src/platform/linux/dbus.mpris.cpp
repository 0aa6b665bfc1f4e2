/*
 * Publishes the program as an MPRIS media player on a shared bus connection and turns the player's
 * method calls into media commands for a handler on the main context. The constructor follows the
 * bus. On each connection, Etat::exporter registers both interfaces at CHEMIN_MPRIS and then asks
 * for the well-known name; a lost connection runs retirer. Property reads come from a fixed table
 * and writes are refused. A recognised call is answered at once on the bus thread and then posted,
 * through a weak pointer, to the main context. Failures are logged once per outage through
 * panne_signalee.
 */
#include "platform/linux/dbus.mpris.hpp"

#include <gio/gio.h>

#include <optional>
#include <string>
#include <string_view>

#include "core/evenements.hpp"

namespace zelk {

namespace {

// These must match the interface names in XML_MPRIS: exporter looks each one up there, and
// propriete and commande compare the incoming interface against the root name.
constexpr const char* INTERFACE_RACINE = "org.mpris.MediaPlayer2";
constexpr const char* INTERFACE_LECTEUR = "org.mpris.MediaPlayer2.Player";

constexpr const char* XML_MPRIS = R"XML(<node>
  <interface name="org.mpris.MediaPlayer2">
    <method name="Raise"/>
    <method name="Quit"/>
    <property name="CanQuit" type="b" access="read"/>
    <property name="CanRaise" type="b" access="read"/>
    <property name="HasTrackList" type="b" access="read"/>
    <property name="Identity" type="s" access="read"/>
    <property name="SupportedUriSchemes" type="as" access="read"/>
    <property name="SupportedMimeTypes" type="as" access="read"/>
  </interface>
  <interface name="org.mpris.MediaPlayer2.Player">
    <method name="Next"/>
    <method name="Previous"/>
    <method name="Pause"/>
    <method name="PlayPause"/>
    <method name="Stop"/>
    <method name="Play"/>
    <method name="Seek">
      <arg name="Offset" type="x" direction="in"/>
    </method>
    <method name="SetPosition">
      <arg name="TrackId" type="o" direction="in"/>
      <arg name="Position" type="x" direction="in"/>
    </method>
    <method name="OpenUri">
      <arg name="Uri" type="s" direction="in"/>
    </method>
    <signal name="Seeked">
      <arg name="Position" type="x"/>
    </signal>
    <property name="PlaybackStatus" type="s" access="read"/>
    <property name="Rate" type="d" access="readwrite"/>
    <property name="Metadata" type="a{sv}" access="read"/>
    <property name="Volume" type="d" access="readwrite"/>
    <property name="Position" type="x" access="read"/>
    <property name="MinimumRate" type="d" access="read"/>
    <property name="MaximumRate" type="d" access="read"/>
    <property name="CanGoNext" type="b" access="read"/>
    <property name="CanGoPrevious" type="b" access="read"/>
    <property name="CanPlay" type="b" access="read"/>
    <property name="CanPause" type="b" access="read"/>
    <property name="CanSeek" type="b" access="read"/>
    <property name="CanControl" type="b" access="read"/>
  </interface>
</node>)XML";

// Parsed once, on the first call, as a function-local static, and never freed. Parse errors are
// discarded, so a bad description stays nullptr for every later call and exporter reports it with
// its default text.
GDBusNodeInfo* noeud_mpris() {
    static GDBusNodeInfo* noeud = g_dbus_node_info_new_for_xml(XML_MPRIS, nullptr);
    return noeud;
}

// Takes ownership of e and frees it after copying its text; a null e yields defaut.
std::string message(GError* e, const char* defaut) {
    std::string m = e ? e->message : defaut;
    g_clear_error(&e);
    return m;
}

GVariant* liste_vide() {
    return g_variant_new_strv(nullptr, 0);
}

// What is shown of the player. The zone's state is not followed here: the
// commands read it from the server when they need it.
GVariant* propriete(std::string_view interface, std::string_view nom) {
    // Any interface other than the root is treated as the player. An unknown name returns nullptr,
    // and sur_lecture turns that into an UnknownProperty error.
    if (interface == INTERFACE_RACINE) {
        if (nom == "CanQuit" || nom == "HasTrackList") return g_variant_new_boolean(FALSE);
        if (nom == "CanRaise") return g_variant_new_boolean(TRUE);
        if (nom == "Identity") return g_variant_new_string(IDENTITE_MPRIS);
        if (nom == "SupportedUriSchemes" || nom == "SupportedMimeTypes") return liste_vide();
        return nullptr;
    }
    // These values are constants and do not follow playback: the status is always Stopped and the
    // position is always 0.
    if (nom == "PlaybackStatus") return g_variant_new_string("Stopped");
    if (nom == "Rate" || nom == "MinimumRate" || nom == "MaximumRate" || nom == "Volume")
        return g_variant_new_double(1.0);
    if (nom == "Metadata") return g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0);
    if (nom == "Position") return g_variant_new_int64(0);
    if (nom == "CanGoNext" || nom == "CanGoPrevious" || nom == "CanPlay" || nom == "CanPause" ||
        nom == "CanControl")
        return g_variant_new_boolean(TRUE);
    if (nom == "CanSeek") return g_variant_new_boolean(FALSE);
    return nullptr;
}

// Only Raise on the root and five player methods map to a command. For example, Raise asked on the
// player interface yields nullopt, as do Quit, Stop, Seek and SetPosition.
std::optional<CommandeMedia> commande(std::string_view interface, std::string_view methode) {
    if (interface == INTERFACE_RACINE) {
        if (methode == "Raise") return CommandeMedia::Ramener;
        return std::nullopt;
    }
    if (methode == "PlayPause") return CommandeMedia::LecturePause;
    if (methode == "Play") return CommandeMedia::Lecture;
    if (methode == "Pause") return CommandeMedia::Pause;
    if (methode == "Next") return CommandeMedia::Suivante;
    if (methode == "Previous") return CommandeMedia::Precedente;
    return std::nullopt;
}

}  // namespace

// Held by the wrapper and by one heap EtatPartage per registered object, so it lives as long as
// the bus keeps a registration. enable_shared_from_this provides those copies and the weak pointer
// used in appel.
class TelecommandeMpris::Etat : public std::enable_shared_from_this<TelecommandeMpris::Etat> {
  public:
    // Main context: where the handler runs, and where it is dropped.
    GestionnaireTelecommande gestionnaire;
    GMainContext* principal = nullptr;

    // Bus thread.
    GDBusConnection* connexion = nullptr;
    // Index 0 is the root object and index 1 is the player, in the same order as the interfaces
    // array in exporter; 0 means not registered.
    guint objets[2] = {0, 0};
    // Owner id returned by g_bus_own_name_on_connection; 0 when no name is held.
    guint nom = 0;
    // One line per outage, not one per attempt.
    bool panne_signalee = false;

    ~Etat() {
        if (principal) g_main_context_unref(principal);
    }

    void signaler_panne(const std::string& raison) {
        // The flag is cleared only when the name is acquired, so repeated failures across
        // reconnections log one line until the next success.
        if (panne_signalee) return;
        panne_signalee = true;
        evt::touches_media_sans_bus(raison);
    }

    void appel(const gchar* interface, const gchar* methode, GDBusMethodInvocation* inv) {
        // OpenUri gets an error reply; every other method gets an empty reply before it is mapped.
        if (std::string_view(methode) == "OpenUri") {
            g_dbus_method_invocation_return_dbus_error(
                inv, "org.freedesktop.DBus.Error.NotSupported", "no address can be opened here");
            return;
        }
        // Quit, Stop, Seek and SetPosition are offered as the interface
        // requires and do nothing: CanQuit and CanSeek say so.
        g_dbus_method_invocation_return_value(inv, nullptr);
        // The reply has already been sent, so the caller never waits on the main context and never
        // learns what the handler did.
        auto c = commande(interface, methode);
        if (!c) return;
        // By the time the main context runs, Etat may be gone or the destructor may have cleared
        // gestionnaire; both cases are checked.
        std::weak_ptr<Etat> faible = weak_from_this();
        poster_sur_contexte(principal, [faible, c = *c] {
            auto e = faible.lock();
            if (!e || !e->gestionnaire) return;
            try {
                e->gestionnaire(c);
            } catch (...) {
                // A handler's fault must not unwind into the main loop.
            }
        });
    }

    // On a new connection: the objects, then the name.
    void exporter(GDBusConnection* c);
    // Drops what was made on the connection.
    void retirer() {
        // Safe to call twice, because each field is zeroed. Unregistering an object frees its
        // EtatPartage through the destroy notify given in exporter.
        if (nom) g_bus_unown_name(nom);
        nom = 0;
        if (!connexion) return;
        for (auto& o : objets) {
            if (o) g_dbus_connection_unregister_object(connexion, o);
            o = 0;
        }
        // Drops the reference taken in exporter and nulls connexion, which also tells the next
        // call that nothing is registered.
        g_clear_object(&connexion);
    }
};

namespace {

using EtatPartage = std::shared_ptr<TelecommandeMpris::Etat>;

// d is the heap EtatPartage passed at registration.
void sur_appel(GDBusConnection*, const gchar*, const gchar*, const gchar* interface,
               const gchar* methode, GVariant*, GDBusMethodInvocation* inv, gpointer d) {
    (*static_cast<EtatPartage*>(d))->appel(interface, methode, inv);
}

// The user data is ignored because every property is a constant.
GVariant* sur_lecture(GDBusConnection*, const gchar*, const gchar*, const gchar* interface,
                      const gchar* nom, GError** erreur, gpointer) {
    GVariant* v = propriete(interface, nom);
    if (!v) g_set_error(erreur, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", nom);
    return v;
}

// Rate and Volume are writable by the interface's definition; the rate is
// always 1 and the volume stays the server's business.
gboolean sur_ecriture(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* nom,
                      GVariant*, GError** erreur, gpointer) {
    // Every write is refused with NotSupported and FALSE.
    g_set_error(erreur, G_DBUS_ERROR, G_DBUS_ERROR_NOT_SUPPORTED, "%s cannot be changed here", nom);
    return FALSE;
}

// The same vtable serves both interfaces.
const GDBusInterfaceVTable VTABLE_MPRIS = {sur_appel, sur_lecture, sur_ecriture, {}};

}  // namespace

// Takes its own reference to the connection before registering anything, so retirer can always
// release it.
void TelecommandeMpris::Etat::exporter(GDBusConnection* c) {
    connexion = G_DBUS_CONNECTION(g_object_ref(c));
    GDBusNodeInfo* noeud = noeud_mpris();
    const char* interfaces[] = {INTERFACE_RACINE, INTERFACE_LECTEUR};
    for (int i = 0; i < 2; ++i) {
        GError* err = nullptr;
        GDBusInterfaceInfo* info =
            noeud ? g_dbus_node_info_lookup_interface(noeud, interfaces[i]) : nullptr;
        if (info)
            objets[i] = g_dbus_connection_register_object(
                connexion, CHEMIN_MPRIS, info, &VTABLE_MPRIS, new EtatPartage(shared_from_this()),
                [](gpointer p) { delete static_cast<EtatPartage*>(p); }, &err);
        // When the description is missing, err stays null and the default text is logged. retirer
        // also drops the root object if the player object is the one that failed.
        if (!objets[i]) {
            // Not a bus failure: a new connection would not help.
            signaler_panne(message(err, "player interface description unreadable"));
            retirer();
            return;
        }
    }

    // Queued behind another owner when the name is taken; ours once it
    // leaves.
    nom = g_bus_own_name_on_connection(
        connexion, NOM_BUS_MPRIS, G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar* n, gpointer d) {
            // The user data here is the raw Etat pointer, with no destroy notify. Acquiring the
            // name re-arms panne_signalee.
            static_cast<Etat*>(d)->panne_signalee = false;
            evt::touches_media_par_le_bus(n);
        },
        [](GDBusConnection* c, const gchar* n, gpointer d) {
            // Without a connection the loss of the bus speaks.
            if (c)
                static_cast<Etat*>(d)->signaler_panne(std::string(n) +
                                                      " is owned by another program");
        },
        this, nullptr);
}

// The thread-default context is captured here, so the handler runs on the constructing thread.
TelecommandeMpris::TelecommandeMpris(std::shared_ptr<ConnexionBus> bus,
                                     GestionnaireTelecommande gestionnaire)
    : bus_(std::move(bus)), etat_(std::make_shared<Etat>()) {
    etat_->gestionnaire = std::move(gestionnaire);
    etat_->principal = g_main_context_ref_thread_default();
    // Objects and name again on each new connection; both go with a lost one.
    std::weak_ptr<Etat> faible = etat_;
    // The callbacks hold only weak pointers, so following the bus does not keep Etat alive.
    jeton_ = bus_->suivre({
        .connectee =
            [faible](GDBusConnection* c) {
                if (auto e = faible.lock()) e->exporter(c);
            },
        .perdue =
            [faible](const std::string& raison) {
                auto e = faible.lock();
                if (!e) return;
                // The reason is logged before the registrations and the name are dropped.
                e->signaler_panne(raison);
                e->retirer();
            },
    });
}

TelecommandeMpris::~TelecommandeMpris() {
    // A call already on its way finds no one to tell.
    etat_->gestionnaire = nullptr;
    // The lambda copies etat_, so Etat lives until retirer has run on the bus thread.
    bus_->oublier(jeton_);
    bus_->executer([e = etat_] { e->retirer(); });
}

}  // namespace zelk
