// The media controls on a message bus of the test's own, seen by a client as
// a desktop's key daemon sees them. The bus is stopped and started again at
// the same address to take the connection away.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "core/journal.hpp"
#include "linux/boucle_glib.hpp"
#include "linux/processus_pret.hpp"
#include "platform/linux/dbus.mpris.hpp"

namespace fs = std::filesystem;
using namespace zelk;
using namespace std::chrono_literals;

namespace {

// Only a guard against a hung test, never a measure of speed.
constexpr auto GARDE = 30s;
// Interface names of the player and of the root object, given to GetAll and to method calls on
// CHEMIN_MPRIS.
constexpr const char* LECTEUR = "org.mpris.MediaPlayer2.Player";
constexpr const char* RACINE = "org.mpris.MediaPlayer2";

// Within the test's guard.
using ::attendre_que;
// Bounds the shared attendre_que by GARDE so tests pass only the predicate; the using-declaration
// keeps the two-argument version visible beside this overload.
bool attendre_que(const std::function<bool()>& p) {
    return attendre_que(p, GARDE);
}

// A message bus at a fixed socket path; stopped by its PID.
class Bus {
  public:
    explicit Bus(const fs::path& dossier) : socket_(dossier / "bus") {}
    std::string adresse() const { return "unix:path=" + socket_.string(); }

    bool demarrer() {
        std::error_code ec;
        // The socket file is removed first so that a start at the same path after a stop does not
        // find the previous daemon's file in its way; the error when there is none is ignored
        // through ec.
        fs::remove(socket_, ec);
        // Its complaints about limits it may not raise are noise here.
        return processus_
            .demarrer({"dbus-daemon", "--session", "--address=" + adresse(), "--nofork",
                       "--nopidfile", "--print-address=1"},
                      true)
            .has_value();
    }
    // Stopping the daemon takes the bus away from every connection to it, the player's included;
    // the reconnect test starts it again at the same address.
    void arreter() { processus_.arreter(); }

  private:
    fs::path socket_;
    ProcessusPret processus_;
};

// The commands that reached the program, in order.
class Recues {
  public:
    // Records under the lock and wakes any waiter in attendre.
    void ajouter(CommandeMedia c) {
        std::lock_guard l(m_);
        liste_.push_back(c);
        cv_.notify_all();
    }
    // Returns a copy of every command recorded once at least n have come or GARDE has passed, so
    // the caller compares the whole list and sees too few, or extra ones, as a mismatch.
    std::vector<CommandeMedia> attendre(std::size_t n) {
        std::unique_lock l(m_);
        cv_.wait_for(l, GARDE, [&] { return liste_.size() >= n; });
        return liste_;
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<CommandeMedia> liste_;
};

class Mpris : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string m = (fs::temp_directory_path() / "zelk-mpris-XXXXXX").string();
        dossier_ = ::mkdtemp(m.data());
        bus_.emplace(dossier_);
        if (!bus_->demarrer()) GTEST_SKIP() << "no dbus-daemon";
    }
    void TearDown() override {
        // Order matters: the player is destroyed on its loop while its connection is still held,
        // then the clients are closed and released, then bus_ is destroyed, and only then is the
        // directory holding the socket removed.
        arreter_telecommande();
        for (auto* c : clients_) {
            g_dbus_connection_close_sync(c, nullptr, nullptr);
            g_object_unref(c);
        }
        bus_.reset();
        std::error_code ec;
        fs::remove_all(dossier_, ec);
    }

    // The player on a connection of its own, as the program makes one for
    // the tray and the player.
    void demarrer_telecommande() {
        auto bus = ConnexionBus::ouvrir({.adresse = bus_->adresse(), .pause = 50ms});
        ASSERT_TRUE(bus) << bus.error();
        connexion_ = *bus;
        // The player is built, and later destroyed, only inside boucle_.executer; its callback
        // records each command in recues_, which locks because the test thread reads the list.
        boucle_.executer([&] {
            telecommande_ = std::make_unique<TelecommandeMpris>(
                connexion_, [this](CommandeMedia c) { recues_.ajouter(c); });
        });
    }
    void arreter_telecommande() {
        if (telecommande_) boucle_.executer([&] { telecommande_.reset(); });
        // Released only after the player built on it is gone.
        connexion_.reset();
    }

    // A client of the bus, as the desktop's key daemon.
    GDBusConnection* client() {
        // A separate synchronous connection that authenticates as a client and registers with the
        // bus, so it has a unique name and calls the daemon and the player as an outside program
        // would; null on failure.
        GDBusConnection* c = g_dbus_connection_new_for_address_sync(
            bus_->adresse().c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        // Kept so that TearDown closes and releases it; a null connection is not kept.
        if (c) clients_.push_back(c);
        return c;
    }

    // The unique name of the connection that owns the player's name, or "".
    static std::string proprietaire(GDBusConnection* c) {
        // GetNameOwner fails while nobody owns the name, which gives the empty string; the
        // borrowed &s string is copied before the reply is released.
        GVariant* r = g_dbus_connection_call_sync(
            c, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "GetNameOwner", g_variant_new("(s)", NOM_BUS_MPRIS), G_VARIANT_TYPE("(s)"),
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        if (!r) return "";
        const gchar* nom = nullptr;
        g_variant_get(r, "(&s)", &nom);
        std::string n = nom;
        g_variant_unref(r);
        return n;
    }

    // A failed call counts as absent, so attendre_que simply polls again.
    static bool nom_present(GDBusConnection* c) {
        GVariant* r = g_dbus_connection_call_sync(
            c, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "NameHasOwner", g_variant_new("(s)", NOM_BUS_MPRIS), G_VARIANT_TYPE("(b)"),
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        gboolean present = FALSE;
        if (r) {
            g_variant_get(r, "(b)", &present);
            g_variant_unref(r);
        }
        return present;
    }

    // Calls a method of the player; the error's D-Bus name, or "" on success.
    static std::string appeler(GDBusConnection* c, const char* interface, const char* methode,
                               GVariant* params = nullptr) {
        // Each call waits at most 5000 ms; on failure the peer's D-Bus error name is returned, or
        // the local message when the error did not come from the peer, as on a timeout.
        GError* err = nullptr;
        GVariant* r =
            g_dbus_connection_call_sync(c, NOM_BUS_MPRIS, CHEMIN_MPRIS, interface, methode, params,
                                        nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
        if (r) {
            g_variant_unref(r);
            return "";
        }
        gchar* nom = g_dbus_error_get_remote_error(err);
        std::string n = nom ? nom : err->message;
        g_free(nom);
        g_error_free(err);
        return n;
    }

    // Every property of an interface, each printed in GVariant text form.
    static std::map<std::string, std::string> proprietes(GDBusConnection* c,
                                                         const char* interface) {
        std::map<std::string, std::string> r;
        // A failed GetAll gives an empty map. Values are printed with their type annotations,
        // which is why the expected texts read "@as []" and "int64 0".
        GVariant* v = g_dbus_connection_call_sync(
            c, NOM_BUS_MPRIS, CHEMIN_MPRIS, "org.freedesktop.DBus.Properties", "GetAll",
            g_variant_new("(s)", interface), G_VARIANT_TYPE("(a{sv})"), G_DBUS_CALL_FLAGS_NONE,
            5000, nullptr, nullptr);
        if (!v) return r;
        GVariantIter* it;
        g_variant_get(v, "(a{sv})", &it);
        const gchar* cle;
        GVariant* valeur;
        // Each value is a new reference released on every turn; the borrowed key is copied into
        // the map.
        while (g_variant_iter_next(it, "{&sv}", &cle, &valeur)) {
            gchar* t = g_variant_print(valeur, TRUE);
            r[cle] = t;
            g_free(t);
            g_variant_unref(valeur);
        }
        g_variant_iter_free(it);
        g_variant_unref(v);
        return r;
    }

    // Keeps the logged lines, time stripped, that contain fragment; tests use it to count lines of
    // one target or one event.
    std::vector<std::string> lignes_sans(const char* fragment) const {
        std::vector<std::string> r;
        for (auto& l : journal_.lignes_sans_heure())
            if (l.find(fragment) != std::string::npos) r.push_back(l);
        return r;
    }

    // Declared first, so it outlives every member that may log while being destroyed.
    journal::JournalTemporaire journal_;
    fs::path dossier_;
    std::optional<Bus> bus_;
    Boucle boucle_;
    Recues recues_;
    std::shared_ptr<ConnexionBus> connexion_;
    std::unique_ptr<TelecommandeMpris> telecommande_;
    std::vector<GDBusConnection*> clients_;
};

// Logged each time the player holds its name on a bus; tests count it to see how often that
// happened.
const std::string LIGNE_PRET =
    " INFO zelk_widget::raccourcis_globaux: touches_media_par_le_bus "
    "service=\"org.mpris.MediaPlayer2.zelk_client\"";

}  // namespace

TEST_F(Mpris, ProprietesDuLecteur) {
    demarrer_telecommande();
    auto* c = client();
    ASSERT_TRUE(c);
    // The name is taken after the player is built, not during, so the test polls until the daemon
    // reports an owner before reading properties.
    ASSERT_TRUE(attendre_que([&] { return nom_present(c); }));
    EXPECT_EQ(proprietes(c, RACINE), (std::map<std::string, std::string>{
                                         {"CanQuit", "false"},
                                         {"CanRaise", "true"},
                                         {"HasTrackList", "false"},
                                         {"Identity", "'Zelk Client'"},
                                         {"SupportedMimeTypes", "@as []"},
                                         {"SupportedUriSchemes", "@as []"},
                                     }));
    EXPECT_EQ(proprietes(c, LECTEUR), (std::map<std::string, std::string>{
                                          {"CanControl", "true"},
                                          {"CanGoNext", "true"},
                                          {"CanGoPrevious", "true"},
                                          {"CanPause", "true"},
                                          {"CanPlay", "true"},
                                          {"CanSeek", "false"},
                                          {"MaximumRate", "1.0"},
                                          {"Metadata", "@a{sv} {}"},
                                          {"MinimumRate", "1.0"},
                                          {"PlaybackStatus", "'Stopped'"},
                                          {"Position", "int64 0"},
                                          {"Rate", "1.0"},
                                          {"Volume", "1.0"},
                                      }));
    // Nothing of the player can be set from outside.
    EXPECT_EQ(appeler(c, "org.freedesktop.DBus.Properties", "Set",
                      g_variant_new("(ssv)", LECTEUR, "Volume", g_variant_new_double(0.2))),
              "org.freedesktop.DBus.Error.NotSupported");
    // Exactly one ready line, and nothing else under this target, after the reads and the refused
    // write.
    EXPECT_EQ(lignes_sans("raccourcis_globaux"), std::vector<std::string>{LIGNE_PRET});
}

TEST_F(Mpris, ChaqueMethodeEtSaCommande) {
    demarrer_telecommande();
    auto* c = client();
    ASSERT_TRUE(c);
    ASSERT_TRUE(attendre_que([&] { return nom_present(c); }));
    struct Cas {
        const char* interface;
        const char* methode;
        GVariant* params;
        std::string erreur;
    };
    // Stop, Seek, SetPosition and Quit succeed without a command, and OpenUri fails with
    // NotSupported, so only six of the eleven calls reach recues_ and six are awaited below.
    const Cas cas[] = {
        {LECTEUR, "PlayPause", nullptr, ""},
        {LECTEUR, "Play", nullptr, ""},
        {LECTEUR, "Pause", nullptr, ""},
        {LECTEUR, "Next", nullptr, ""},
        {LECTEUR, "Previous", nullptr, ""},
        // Offered as the interface requires; they start nothing.
        {LECTEUR, "Stop", nullptr, ""},
        {LECTEUR, "Seek", g_variant_new("(x)", gint64{5'000'000}), ""},
        {LECTEUR, "SetPosition",
         g_variant_new("(ox)", "/org/mpris/MediaPlayer2/TrackList/NoTrack", gint64{0}), ""},
        {RACINE, "Quit", nullptr, ""},
        {LECTEUR, "OpenUri", g_variant_new("(s)", "file:///tmp/x.flac"),
         "org.freedesktop.DBus.Error.NotSupported"},
        {RACINE, "Raise", nullptr, ""},
    };
    for (const auto& k : cas)
        EXPECT_EQ(appeler(c, k.interface, k.methode, k.params), k.erreur) << k.methode;
    // The calls of one client are handled in order: Raise comes last.
    EXPECT_EQ(recues_.attendre(6),
              (std::vector<CommandeMedia>{CommandeMedia::LecturePause, CommandeMedia::Lecture,
                                          CommandeMedia::Pause, CommandeMedia::Suivante,
                                          CommandeMedia::Precedente, CommandeMedia::Ramener}));
}

TEST_F(Mpris, LeNomRevientQuandLeBusRevient) {
    demarrer_telecommande();
    {
        auto* c = client();
        ASSERT_TRUE(c);
        ASSERT_TRUE(attendre_que([&] { return nom_present(c); }));
    }
    // Stopping the daemon cuts the player's connection; the warning that tells of it is awaited
    // before the bus is started again.
    bus_->arreter();
    ASSERT_TRUE(attendre_que([&] { return !lignes_sans("touches_media_sans_bus").empty(); }));
    // A few attempts fail while the bus is away; one line tells of it.
    std::this_thread::sleep_for(300ms);
    // The same socket path, so the player's connection finds the new daemon at its old address.
    ASSERT_TRUE(bus_->demarrer());
    // A fresh client, since the earlier one's connection went with the old daemon.
    auto* c = client();
    ASSERT_TRUE(c);
    ASSERT_TRUE(attendre_que([&] { return nom_present(c); }));
    EXPECT_EQ(appeler(c, LECTEUR, "PlayPause"), "");
    EXPECT_EQ(recues_.attendre(1), std::vector<CommandeMedia>{CommandeMedia::LecturePause});
    auto l = lignes_sans("raccourcis_globaux");
    // Exactly three lines: ready, a single warning however many attempts failed meanwhile, then
    // ready again.
    ASSERT_EQ(l.size(), 3u);
    EXPECT_EQ(l[0], LIGNE_PRET);
    EXPECT_TRUE(
        l[1].starts_with(" WARN zelk_widget::raccourcis_globaux: touches_media_sans_bus "
                         "error="))
        << l[1];
    EXPECT_EQ(l[2], LIGNE_PRET);
}

TEST_F(Mpris, UnNomDejaPrisEstANousQuandLAutrePart) {
    auto* autre = client();
    ASSERT_TRUE(autre);
    GVariant* r = g_dbus_connection_call_sync(
        autre, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", NOM_BUS_MPRIS, 4u), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    // The other client owns the name before the player starts, so the player's request fails and
    // it logs who holds it.
    ASSERT_TRUE(r);
    g_variant_unref(r);
    demarrer_telecommande();
    ASSERT_TRUE(attendre_que([&] { return !lignes_sans("touches_media_sans_bus").empty(); }));
    EXPECT_EQ(lignes_sans("touches_media_sans_bus"),
              std::vector<std::string>{
                  " WARN zelk_widget::raccourcis_globaux: touches_media_sans_bus "
                  "error=org.mpris.MediaPlayer2.zelk_client is owned by another program"});
    // The other leaves: the name comes to us.
    g_dbus_connection_close_sync(autre, nullptr, nullptr);
    // Closing the other's connection frees the name on the daemon, and the player ends up with it,
    // logging its ready line.
    ASSERT_TRUE(attendre_que([&] { return !lignes_sans("touches_media_par_le_bus").empty(); }));
    // A new client, since the one that held the name is now closed.
    auto* c = client();
    ASSERT_TRUE(c);
    EXPECT_EQ(appeler(c, LECTEUR, "Next"), "");
    EXPECT_EQ(recues_.attendre(1), std::vector<CommandeMedia>{CommandeMedia::Suivante});
}

// The player answers on the connection it is given, beside its other users
// (the tray in the program), and comes back on each new connection made
// after one is lost.
TEST_F(Mpris, SurLaConnexionPartageeEtSurChaqueNouvelle) {
    demarrer_telecommande();
    struct Connexions {
        std::mutex m;
        std::vector<std::string> uniques;
        std::string derniere() {
            std::lock_guard l(m);
            return uniques.empty() ? "" : uniques.back();
        }
        std::size_t nombre() {
            std::lock_guard l(m);
            return uniques.size();
        }
    };
    auto vues = std::make_shared<Connexions>();
    // The callback runs for each connection made; the count of 1 checked right after shows it also
    // runs for the connection already open, and the token removes it later through oublier.
    auto jeton = connexion_->suivre({.connectee = [vues](GDBusConnection* c) {
        std::lock_guard l(vues->m);
        vues->uniques.push_back(g_dbus_connection_get_unique_name(c));
    }});
    auto* c = client();
    ASSERT_TRUE(c);
    ASSERT_EQ(vues->nombre(), 1u);
    // The owner of the player's name must match the last unique name seen, which shows the player
    // answers on the shared connection rather than on one of its own.
    ASSERT_TRUE(attendre_que([&] { return proprietaire(c) == vues->derniere(); }));
    for (std::size_t fois = 1; fois <= 2; ++fois) {
        SCOPED_TRACE(fois);
        // Closing the shared connection makes it connect again: each round must add one unique
        // name, move the player's name onto it and still deliver Next.
        connexion_->fermer();
        ASSERT_TRUE(attendre_que([&] { return vues->nombre() == fois + 1; }));
        ASSERT_TRUE(attendre_que([&] { return proprietaire(c) == vues->derniere(); }));
        EXPECT_EQ(appeler(c, LECTEUR, "Next"), "");
        // recues_ keeps every command, so after round n it holds n Suivante.
        EXPECT_EQ(recues_.attendre(fois),
                  std::vector<CommandeMedia>(fois, CommandeMedia::Suivante));
    }
    connexion_->oublier(jeton);
    // Each close logs one loss line and each new connection a ready line, so two rounds give
    // ready, lost, ready, lost, ready.
    const std::string perdue =
        " WARN zelk_widget::raccourcis_globaux: touches_media_sans_bus error=session bus closed";
    EXPECT_EQ(lignes_sans("raccourcis_globaux"),
              (std::vector<std::string>{LIGNE_PRET, perdue, LIGNE_PRET, perdue, LIGNE_PRET}));
}
