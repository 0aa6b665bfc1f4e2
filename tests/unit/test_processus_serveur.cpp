#include <gtest/gtest.h>
#include <pwd.h>

#include <deque>
#include <fstream>

#include "platform/linux/proc.commandes.hpp"
#include "processus_test.hpp"
#include "server/processus_serveur.hpp"

namespace zelk {
namespace {

using test::DossierTemporaire;
using test::Ecouteur;
using test::VariableEnvironnement;

TEST(RechercheProcessus, LignesDeNetstat) {
    struct Cas {
        std::string ligne;
        std::vector<std::uint32_t> attendu;
    };
    const Cas cas[] = {
        {"TCP 0.0.0.0:8888 0.0.0.0:0 LISTENING 4242", {4242}},
        {"TCP 0.0.0.0:8888 0.0.0.0:0 LISTENING 4242\nTCP [::]:8888 [::]:0 LISTENING 4242", {4242}},
        {"TCP 127.0.0.1:8888 127.0.0.1:51234 ESTABLISHED 4242", {}},
        {"TCP 0.0.0.0:18888 0.0.0.0:0 LISTENING 77", {}},
        {"UDP 0.0.0.0:8888 *:* 4242", {}},
        // An owner that cannot be seen: a holder all the same.
        {"TCP 0.0.0.0:8888 0.0.0.0:0 LISTENING 0", {0}},
        {"TCP 127.0.0.1:8888 0.0.0.0:0 LISTENING 0\nTCP 127.0.0.2:8888 0.0.0.0:0 LISTENING 7",
         {0, 7}},
        {"  tcp\t0.0.0.0:8888   0.0.0.0:0  LISTENING  +12\r\n", {12}},
        {"TCP 0.0.0.0:8888 0.0.0.0:0 LISTENING 4294967296", {}},
        {"TCP 0.0.0.0:8888 0.0.0.0:0 LISTENING 12a", {}},
        {"TCP 0.0.0.0:8888 0.0.0.0:0 LISTENING", {}},
        {"TCP 0.0.0.0:8888 :0 LISTENING 5", {5}},
        {"TCP 0.0.0.0:8888 0 LISTENING 5", {}},
        {"TCP 0.0.0.0:8888 0.0.0.0:0 LISTENING 9\nTCP [::]:8888 [::]:0 LISTENING 3", {9, 3}},
    };
    for (const auto& c : cas) EXPECT_EQ(pids_a_l_ecoute(c.ligne, 8888), c.attendu) << c.ligne;
}

TEST(RechercheProcessus, LigneDeTasklist) {
    struct Cas {
        std::string sortie;
        std::uint32_t pid;
        std::optional<std::string> attendu;
    };
    const Cas cas[] = {
        {"\"zelk-server.exe\",\"4242\",\"Console\",\"1\",\"10 240 K\"\r\n", 4242,
         "zelk-server.exe"},
        {"\"a.exe\",\"1\",\"C\"\r\n\"zelk-server\",\"4242\",\"C\"\r\n", 4242, "zelk-server"},
        {"INFO: No tasks are running which match the specified criteria.", 4242, std::nullopt},
        {"\"zelk-server\",\"42420\",\"C\"", 4242, std::nullopt},
        {"\"zelk-server\",4242,\"C\"", 4242, std::nullopt},
        {"   \"x\",\"7\"   ", 7, "x"},
        {"\"\",\"7\"", 7, ""},
        {"\",\"7\"", 7, std::nullopt},
        {"zelk-server,\"7\"", 7, std::nullopt},
        {"\"zelk-server\"", 7, std::nullopt},
    };
    for (const auto& c : cas) EXPECT_EQ(image_du_pid(c.sortie, c.pid), c.attendu) << c.sortie;
}

TEST(RechercheProcessus, DecisionEtNomsAcceptes) {
    using C = ProcessusCandidat;
    struct Cas {
        std::vector<C> candidats;
        std::optional<std::uint32_t> attendu;
    };
    const Cas cas[] = {
        {{{"zelk-server", 5, true}}, 5},
        {{{"ZELK-SERVER.EXE", 5, true}}, 5},
        {{{"C:\\Programs\\zelk-server.exe", 5, true}}, 5},
        {{{" /opt/zelk/zelk-server ", 5, true}}, 5},
        {{{"Zelk-Server", 5, true}}, std::nullopt},
        {{{"zelk-server", 5, false}}, std::nullopt},
        {{{"", 5, false}}, std::nullopt},
        {{{"python3", 5, true}}, std::nullopt},
        {{{"zelk-server", 5, true}, {"zelk-server", 6, true}}, std::nullopt},
        // With a listener of unknown owner there are two holders.
        {{{"", 0, false}, {"zelk-server", 5, true}}, std::nullopt},
        {{{"zelk-server", 5, true}, {"", 0, false}}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cas) EXPECT_EQ(decider_pid(c.candidats), c.attendu);
}

TEST(RechercheProcessus, PortDeLAdresse) {
    struct Cas {
        std::string adresse;
        std::optional<std::uint16_t> port;
    };
    const Cas cas[] = {
        {"http://localhost:8888", 8888},
        {" http://localhost:8888/ ", 8888},
        {"http://localhost", 80},
        {"https://h", 443},
        {"ws://h", 80},
        {"wss://h", 443},
        {"ftp://h", 21},
        {"http://h:80", 80},
        {"gopher://h", std::nullopt},
        {"gopher://h:70", 70},
        {"nas local", std::nullopt},
        {"localhost:8888", std::nullopt},
    };
    for (const auto& c : cas) EXPECT_EQ(port_de_l_adresse(c.adresse), c.port) << c.adresse;
}

TEST(RechercheProcessus, TexteDuStatutDeSortie) {
    EXPECT_EQ(texte_statut_sortie(1), "exit code: 1");
    EXPECT_EQ(texte_statut_sortie(0x7fffffff), "exit code: 2147483647");
    EXPECT_EQ(texte_statut_sortie(0x80000000), "exit code: 0x80000000");
    EXPECT_EQ(texte_statut_sortie(0xC0000005), "exit code: 0xc0000005");
}

TEST(RechercheProcessus, FiltreUtilisateur) {
    {
        VariableEnvironnement u("USERNAME", "  alice ");
        EXPECT_EQ(filtre_utilisateur(), "USERNAME eq alice");
    }
    for (const char* v : {"", "   ", "a\"b"}) {
        VariableEnvironnement u("USERNAME", v);
        EXPECT_EQ(filtre_utilisateur(), std::nullopt) << v;
    }
    VariableEnvironnement u("USERNAME", std::nullopt);
    EXPECT_EQ(filtre_utilisateur(), "USERNAME eq " + std::string(getpwuid(geteuid())->pw_name));
}

// A /proc tree of our own: sockets and processes as the kernel shows them,
// with entries that are gone or unreadable.
TEST(CommandesProc, NetstatDepuisUnProcFabrique) {
    DossierTemporaire d;
    const auto proc = d.chemin();
    std::filesystem::create_directories(proc / "net");
    const std::string entete =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
        "timeout inode\n";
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
    EXPECT_FALSE(c.executer("ipconfig", {}).has_value());
    struct Cas {
        std::string programme;
        std::vector<std::string> arguments;
    };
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
    EXPECT_EQ(image_du_pid(t->sortie, e.pid()), "zelk-server");
    {
        // Another user's name filters it out.
        VariableEnvironnement autre("USERNAME", "nobody");
        EXPECT_EQ(trouver_pid_serveur(commandes_, adresse(e.port())), std::nullopt);
    }
    {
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
    EXPECT_EQ(trouver_pid_serveur(commandes_, adresse(port_libre)), std::nullopt);

    // Two listeners on one port.
    Ecouteur second(serveur_, {.port = premier.port()});
    ASSERT_EQ(second.port(), premier.port());
    EXPECT_EQ(trouver_pid_serveur(commandes_, adresse(premier.port())), std::nullopt);

    // Another program's name.
    auto autre = test::programme_nomme(d_.chemin(), "zelk-serveur");
    Ecouteur e(autre, {});
    ASSERT_NE(e.port(), 0);
    EXPECT_EQ(trouver_pid_serveur(commandes_, adresse(e.port())), std::nullopt);
}

TEST_F(ProcessusReels, LeServeurDUnAutreUtilisateurNEstPasLeNotre) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a process as another user";
    passwd* pw = ::getpwnam("nobody");
    ASSERT_NE(pw, nullptr);
    Ecouteur e(serveur_, {.utilisateur = pw->pw_uid});
    ASSERT_NE(e.port(), 0);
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
        ASSERT_EQ(trouver_pid_serveur(commandes_, adresse(port)), static_cast<std::uint32_t>(id));
        ::kill(id, SIGKILL);
        ASSERT_EQ(premier.signal_de_fin(), SIGKILL);

        auto programme = test::programme_nomme(d_.chemin(), c.nom);
        Ecouteur repreneur(
            programme,
            {.port = port, .utilisateur = c.utilisateur, .ecouter = c.ecoute, .pid = id});
        if (repreneur.pid() != id) GTEST_SKIP() << "the process id could not be chosen";
        ASSERT_TRUE(repreneur.pret()) << c.nom;
        for (bool force : {false, true}) {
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
    auto r = arreter_pid_serveur(commandes_, adresse(e.port()), pid);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "le PID " + std::to_string(pid) + " n'est plus le serveur de ce port");
    // Both still serve their ports.
    EXPECT_EQ(trouver_pid_serveur(commandes_, adresse(autre.port())), pid);
}

// The order of commands and pauses, with scripted answers.
class CommandesScriptees : public CommandesSysteme {
  public:
    std::deque<std::uint32_t> pids_netstat;  // one per search; 0: nobody
    std::expected<std::uint32_t, std::string> code_force = 0u;
    std::vector<std::string> journal;

    std::expected<SortieCommande, std::string> executer(
        const std::string& p, const std::vector<std::string>& a) override {
        std::string ligne = p;
        for (const auto& x : a) ligne += " " + x;
        journal.push_back(ligne);
        if (p == "netstat") {
            std::uint32_t pid = pids_netstat.empty() ? 0 : pids_netstat.front();
            if (pids_netstat.size() > 1) pids_netstat.pop_front();
            return SortieCommande{
                "  TCP 0.0.0.0:8888 0.0.0.0:0 LISTENING " + std::to_string(pid) + "\r\n", 0};
        }
        if (p == "tasklist") {
            auto pid = a[1].substr(7);
            return SortieCommande{"\"zelk-server.exe\",\"" + pid + "\",\"Console\"\r\n", 0};
        }
        if (a.front() == "/F") {
            if (!code_force) return std::unexpected(code_force.error());
            return SortieCommande{"", *code_force};
        }
        return SortieCommande{"", 0};
    }
};

// A listener of unknown owner beside this user's server: no "tasklist"
// for it, and no process id.
TEST(ArretScripte, UnDetenteurInvisibleSansTasklist) {
    VariableEnvironnement u("USERNAME", "alice");
    struct Commandes : CommandesSysteme {
        std::vector<std::string> journal;
        std::expected<SortieCommande, std::string> executer(
            const std::string& p, const std::vector<std::string>& a) override {
            journal.push_back(p + (a.size() > 1 ? " " + a[1] : ""));
            if (p == "netstat")
                return SortieCommande{
                    "  TCP 127.0.0.1:8888 0.0.0.0:0 LISTENING 0\r\n"
                    "  TCP 127.0.0.2:8888 0.0.0.0:0 LISTENING 4242\r\n",
                    0};
            return SortieCommande{"\"zelk-server\",\"4242\"\r\n", 0};
        }
    } c;
    EXPECT_EQ(trouver_pid_serveur(c, "http://127.0.0.1:8888"), std::nullopt);
    EXPECT_EQ(c.journal, (std::vector<std::string>{"netstat", "tasklist PID eq 4242"}));
}

TEST(ArretScripte, SuitesDeRecherchesEtDeTaskkill) {
    VariableEnvironnement u("USERNAME", "alice");
    struct Cas {
        std::deque<std::uint32_t> recherches;
        std::expected<std::uint32_t, std::string> code_force;
        std::expected<std::string, std::string> attendu;
        int pauses;
        int netstats;
    };
    using E = std::unexpected<std::string>;
    const Cas cas[] = {
        {{4242, 0}, 0u, "PID 4242 arrêté", 1, 2},
        {{4242, 4242, 4242, 77}, 0u, "PID 4242 arrêté", 3, 4},
        {{4242}, 0u, "PID 4242 arrêté (/F)", 6, 7},
        {{4242}, 1u, E("taskkill /F /PID 4242 a échoué (exit code: 1)"), 6, 7},
        {{4242}, 0xC0000005u, E("taskkill /F /PID 4242 a échoué (exit code: 0xc0000005)"), 6, 7},
        {{4242}, E("Permission denied"), E("taskkill : Permission denied"), 6, 7},
        {{77}, 0u, E("le PID 4242 n'est plus le serveur de ce port"), 0, 1},
    };
    for (const auto& c : cas) {
        CommandesScriptees s;
        s.pids_netstat = c.recherches;
        s.code_force = c.code_force;
        int pauses = 0;
        auto r =
            arreter_pid_serveur(s, "http://localhost:8888", 4242, [&](std::chrono::milliseconds d) {
                EXPECT_EQ(d, std::chrono::milliseconds(500));
                ++pauses;
            });
        EXPECT_EQ(r, c.attendu);
        EXPECT_EQ(pauses, c.pauses);
        EXPECT_EQ(std::count(s.journal.begin(), s.journal.end(), "netstat -ano"), c.netstats);
        EXPECT_EQ(s.journal.at(1), "tasklist /FI PID eq " + std::to_string(c.recherches.front()) +
                                       " /FI USERNAME eq alice /FO CSV /NH");
        const bool doux = std::count(s.journal.begin(), s.journal.end(), "taskkill /PID 4242");
        const bool force = std::count(s.journal.begin(), s.journal.end(), "taskkill /F /PID 4242");
        EXPECT_EQ(doux, c.netstats > 1);
        EXPECT_EQ(force, c.pauses == 6);
    }
}

}  // namespace
}  // namespace zelk
