/*
 * Tests CommandesProc, which answers netstat, tasklist and taskkill requests from /proc, and the
 * server search and stop built on it. The first tests use a fabricated /proc tree and refused
 * arguments. The ProcessusReels fixture then starts real listeners through Ecouteur, using a
 * program named zelk-server in a temporary folder with USERNAME unset. Against these it checks
 * trouver_pid_serveur, taskkill_pid and arreter_pid_serveur. Tests that run a process as another
 * user or choose its id skip without root.
 */
#include <gtest/gtest.h>
#include <pwd.h>

#include <fstream>

#include "platform/linux/proc.commandes.hpp"
#include "server/processus_serveur.hpp"
#include "unit/processus_test.hpp"

// The process commands answered from /proc, and the server's process search
// and stop through them against real processes.
namespace zelk {
namespace {

using test::DossierTemporaire;
using test::Ecouteur;
using test::VariableEnvironnement;

// A /proc tree of our own: sockets and processes as the kernel shows them,
// with entries that are gone or unreadable.
TEST(CommandesProc, NetstatDepuisUnProcFabrique) {
    DossierTemporaire d;
    const auto proc = d.chemin();
    std::filesystem::create_directories(proc / "net");
    const std::string entete =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
        "timeout inode\n";
    // Rows use the kernel format: ports are in hex (22B8 is 8888, 0050 is 80), state 0A means
    // listening, and the inode column (111 to 114) is what fd links name as socket:[inode]. The
    // garbage row must be skipped.
    std::ofstream(proc / "net" / "tcp")
        << entete
        << "   0: 00000000:22B8 00000000:0000 0A 00000000:00000000 00:00000000 00000000  "
           "1000        0 111 1 0000000000000000 100 0 0 10 0\n"
        << "   1: 0100007F:22B8 0100007F:C822 01 00000000:00000000 00:00000000 00000000  "
           "1000        0 112 1 0000000000000000 100 0 0 10 0\n"
        << "   2: 0100007F:0050 00000000:0000 0A 00000000:00000000 00:00000000 00000000  "
           "0        0 114 1 0000000000000000 100 0 0 10 0\n"
        << "   3: garbage\n";
    std::ofstream(proc / "net" / "tcp6")
        << entete
        << "   0: 00000000000000000000000001000000:22B8 00000000000000000000000000000000:0000 0A "
           "00000000:00000000 00:00000000 00000000  1000        0 113 1 0000000000000000 100 0 "
           "0 10 0\n";
    // Process 4242 holds inodes 111 and 113, the IPv4 and IPv6 listeners; its /dev/null link is
    // not a socket, and self is a non-numeric entry beside the process folders.
    std::filesystem::create_directories(proc / "4242" / "fd");
    std::filesystem::create_symlink("socket:[111]", proc / "4242" / "fd" / "3");
    std::filesystem::create_symlink("socket:[113]", proc / "4242" / "fd" / "4");
    std::filesystem::create_symlink("/dev/null", proc / "4242" / "fd" / "0");
    std::filesystem::create_directories(proc / "77");  // ended: no fd folder
    std::filesystem::create_directories(proc / "self");

    CommandesProc c(proc);
    auto r = c.executer("netstat", {"-ano"});
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->code, 0u);
    EXPECT_NE(r->sortie.find("TCP    0.0.0.0:8888"), std::string::npos) << r->sortie;
    EXPECT_NE(r->sortie.find("[::1]:8888"), std::string::npos) << r->sortie;
    EXPECT_EQ(r->sortie.find("127.0.0.1:8888"), std::string::npos) << r->sortie;
    // The two listeners of 4242 on port 8888 yield its id only once.
    EXPECT_EQ(pids_a_l_ecoute(r->sortie, 8888), std::vector<std::uint32_t>{4242});
    // Nobody visible holds port 80: written with the id 0, which names no
    // process but counts as a holder.
    EXPECT_NE(r->sortie.find("127.0.0.1:80 "), std::string::npos) << r->sortie;
    EXPECT_EQ(pids_a_l_ecoute(r->sortie, 80), std::vector<std::uint32_t>{0});
    // A process that vanished gives no row.
    auto t = c.executer("tasklist", {"/FI", "PID eq 77", "/FO", "CSV", "/NH"});
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(image_du_pid(t->sortie, 77), std::nullopt);
}

TEST(CommandesProc, ArgumentsRefuses) {
    CommandesProc c;
    // An unknown program is an error, while a known program with unusable arguments still gives a
    // result, with a nonzero code.
    EXPECT_FALSE(c.executer("ipconfig", {}).has_value());
    struct Cas {
        std::string programme;
        std::vector<std::string> arguments;
    };
    // Refused: a zero, negative or signed id, 2147483648 (past the signed 32-bit range), a missing
    // id, a PID 0 filter, a name filter, and any netstat option other than -ano.
    const Cas cas[] = {
        {"taskkill", {"/PID", "0"}},
        {"taskkill", {"/PID", "-1"}},
        {"taskkill", {"/F", "/PID", "2147483648"}},
        {"taskkill", {"/PID", "+5"}},
        {"taskkill", {"/F"}},
        {"tasklist", {"/FI", "PID eq 0", "/FO", "CSV", "/NH"}},
        {"tasklist", {"/FI", "IMAGENAME eq x", "/FO", "CSV", "/NH"}},
        {"netstat", {"-an"}},
    };
    for (const auto& k : cas) {
        auto r = c.executer(k.programme, k.arguments);
        ASSERT_TRUE(r.has_value());
        EXPECT_NE(r->code, 0u) << k.programme << " " << k.arguments.back();
    }
}

class ProcessusReels : public ::testing::Test {
  protected:
    // Each test gets an executable named zelk-server in its own temporary folder, and USERNAME
    // stays unset for the whole test.
    void SetUp() override { serveur_ = test::programme_nomme(d_.chemin(), "zelk-server"); }
    std::string adresse(std::uint16_t port) {
        return "http://127.0.0.1:" + std::to_string(port) + "/";
    }

    DossierTemporaire d_;
    std::filesystem::path serveur_;
    VariableEnvironnement sans_username_{"USERNAME", std::nullopt};
    CommandesProc commandes_;
};

TEST_F(ProcessusReels, TrouveLeSeulServeurDeCetUtilisateur) {
    Ecouteur e(serveur_, {});
    ASSERT_NE(e.port(), 0);
    EXPECT_EQ(trouver_pid_serveur(commandes_, adresse(e.port())),
              static_cast<std::uint32_t>(e.pid()));
    EXPECT_EQ(trouver_pid_serveur(commandes_, "http://localhost:" + std::to_string(e.port())),
              static_cast<std::uint32_t>(e.pid()));
    // The row as the search reads it.
    auto t = commandes_.executer("tasklist", {"/FI", "PID eq " + std::to_string(e.pid()), "/FI",
                                              *filtre_utilisateur(), "/FO", "CSV", "/NH"});
    ASSERT_TRUE(t.has_value());
    // The image is the bare program name, without its folder.
    EXPECT_EQ(image_du_pid(t->sortie, e.pid()), "zelk-server");
    {
        // Another user's name filters it out.
        VariableEnvironnement autre("USERNAME", "nobody");
        EXPECT_EQ(trouver_pid_serveur(commandes_, adresse(e.port())), std::nullopt);
    }
    {
        // A name containing a quote also finds nothing.
        VariableEnvironnement guillemet("USERNAME", "ro\"ot");
        EXPECT_EQ(trouver_pid_serveur(commandes_, adresse(e.port())), std::nullopt);
    }
}

TEST_F(ProcessusReels, AucunOuPlusieursOuUnAutreProgramme) {
    Ecouteur premier(serveur_, {});
    ASSERT_NE(premier.port(), 0);
    // A port that was just freed: nobody holds it.
    std::uint16_t port_libre = 0;
    {
        Ecouteur libre(serveur_, {});
        ASSERT_NE(libre.port(), 0);
        port_libre = libre.port();
    }
    // The inner listener ended with its scope, so its port has no holder.
    EXPECT_EQ(trouver_pid_serveur(commandes_, adresse(port_libre)), std::nullopt);

    // Two listeners on one port.
    Ecouteur second(serveur_, {.port = premier.port()});
    ASSERT_EQ(second.port(), premier.port());
    // Two holders of one port make the answer ambiguous, so none is chosen.
    EXPECT_EQ(trouver_pid_serveur(commandes_, adresse(premier.port())), std::nullopt);

    // Another program's name.
    auto autre = test::programme_nomme(d_.chemin(), "zelk-serveur");
    Ecouteur e(autre, {});
    ASSERT_NE(e.port(), 0);
    // A program whose name only resembles zelk-server is not taken.
    EXPECT_EQ(trouver_pid_serveur(commandes_, adresse(e.port())), std::nullopt);
}

TEST_F(ProcessusReels, LeServeurDUnAutreUtilisateurNEstPasLeNotre) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a process as another user";
    passwd* pw = ::getpwnam("nobody");
    ASSERT_NE(pw, nullptr);
    Ecouteur e(serveur_, {.utilisateur = pw->pw_uid});
    ASSERT_NE(e.port(), 0);
    // The right name on the right port is still not ours when another user owns it.
    EXPECT_EQ(trouver_pid_serveur(commandes_, adresse(e.port())), std::nullopt);
}

// Another user's program answers at the configured address; this user's
// server listens on the same port at another loopback address. Two holders:
// neither is stopped.
TEST_F(ProcessusReels, UnDetenteurInvisibleCompte) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a process as another user";
    passwd* pw = ::getpwnam("nobody");
    ASSERT_NE(pw, nullptr);
    auto autre = test::programme_nomme(d_.chemin(), "autre-programme");
    Ecouteur etranger(autre, {.utilisateur = pw->pw_uid});
    ASSERT_NE(etranger.port(), 0);
    Ecouteur notre(serveur_, {.port = etranger.port(), .hote = "127.0.0.2"});
    ASSERT_EQ(notre.port(), etranger.port());
    EXPECT_EQ(trouver_pid_serveur(commandes_, adresse(etranger.port())), std::nullopt);
    // Without the other one, ours is found.
    ::kill(etranger.pid(), SIGKILL);
    etranger.signal_de_fin();
    EXPECT_EQ(trouver_pid_serveur(commandes_, adresse(notre.port())),
              static_cast<std::uint32_t>(notre.pid()));
}

// The server found ends and its id goes to another process before the stop
// signals it: that process is not signalled, whatever the id.
TEST_F(ProcessusReels, UnIdRepriNEstPasSignale) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to choose a process id";
    passwd* pw = ::getpwnam("nobody");
    ASSERT_NE(pw, nullptr);
    struct Cas {
        std::string nom;
        bool ecoute;
        std::optional<uid_t> utilisateur;
    };
    const Cas cas[] = {
        {"zelk-server", false, std::nullopt},  // the program, not listening
        {"zelk-serveur", true, std::nullopt},  // another program on the port
        {"zelk-server", true, pw->pw_uid},     // another user's server on the port
    };
    for (const auto& c : cas) {
        Ecouteur premier(serveur_, {});
        ASSERT_NE(premier.port(), 0);
        const pid_t id = premier.pid();
        const auto port = premier.port();
        // Each case first confirms that the original server is found, then kills and reaps it so
        // its id can be given to the replacement.
        ASSERT_EQ(trouver_pid_serveur(commandes_, adresse(port)), static_cast<std::uint32_t>(id));
        ::kill(id, SIGKILL);
        ASSERT_EQ(premier.signal_de_fin(), SIGKILL);

        auto programme = test::programme_nomme(d_.chemin(), c.nom);
        Ecouteur repreneur(
            programme,
            {.port = port, .utilisateur = c.utilisateur, .ecouter = c.ecoute, .pid = id});
        // If the id cannot be placed, the case proves nothing, so the test is skipped.
        if (repreneur.pid() != id) GTEST_SKIP() << "the process id could not be chosen";
        ASSERT_TRUE(repreneur.pret()) << c.nom;
        for (bool force : {false, true}) {
            // Both the graceful and the forced stop must answer 128, the code for a process not
            // found, and leave the replacement alive.
            auto r = taskkill_pid(commandes_, static_cast<std::uint32_t>(id), port, force);
            ASSERT_TRUE(r.has_value()) << r.error();
            EXPECT_EQ(*r, 128u) << c.nom;
        }
        EXPECT_TRUE(repreneur.vivant()) << c.nom;
    }
}

// Signals go to the process held: one that ends between the search and the
// signal is reported not found.
TEST_F(ProcessusReels, ProcessusFiniIntrouvable) {
    Ecouteur e(serveur_, {});
    ASSERT_NE(e.port(), 0);
    const auto pid = static_cast<std::uint32_t>(e.pid());
    ::kill(e.pid(), SIGKILL);
    e.signal_de_fin();
    // The target carries the id, the port and the image check. For a process already dead the
    // answer is code 128 and a not-found line ending in CR LF.
    auto r = commandes_.taskkill({pid, e.port(), image_acceptee}, true);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->code, 128u);
    EXPECT_EQ(r->sortie, "ERROR: The process \"" + std::to_string(pid) + "\" not found.\r\n");
}

TEST_F(ProcessusReels, ArretGracieuxPuisForce) {
    struct Cas {
        bool ignorer_term;
        std::string suffixe;
        int signal;
    };
    // A server that ends on SIGTERM is reported as stopped. One that ignores SIGTERM is then
    // killed with SIGKILL and reported with the /F suffix.
    const Cas cas[] = {{false, " arrêté", SIGTERM}, {true, " arrêté (/F)", SIGKILL}};
    for (const auto& c : cas) {
        Ecouteur e(serveur_, {.ignorer_term = c.ignorer_term});
        ASSERT_NE(e.port(), 0);
        const auto pid = static_cast<std::uint32_t>(e.pid());
        auto r = arreter_pid_serveur(commandes_, adresse(e.port()), pid);
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_EQ(*r, "PID " + std::to_string(pid) + c.suffixe);
        EXPECT_EQ(e.signal_de_fin(), c.signal);
    }
}

TEST_F(ProcessusReels, NArretePasUnProcessusQuiNeSertPlusLePort) {
    Ecouteur e(serveur_, {});
    Ecouteur autre(serveur_, {});
    ASSERT_NE(e.port(), 0);
    ASSERT_NE(autre.port(), 0);
    const auto pid = static_cast<std::uint32_t>(autre.pid());
    // The id belongs to a server on another port, so the stop is refused and that server keeps
    // running.
    auto r = arreter_pid_serveur(commandes_, adresse(e.port()), pid);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "le PID " + std::to_string(pid) + " n'est plus le serveur de ce port");
    // Both still serve their ports.
    EXPECT_EQ(trouver_pid_serveur(commandes_, adresse(autre.port())), pid);
}

}  // namespace
}  // namespace zelk
