/*
 * Tests for finding and stopping the local server that holds a port. Pure parsers are checked
 * against sample text: netstat listening lines, tasklist CSV rows, the choice of a single
 * candidate, the port taken from an address, exit-code text and the user filter. The stop sequence
 * is then driven through CommandesSysteme fakes that log every command line and return scripted
 * output. The tests check the exact commands issued, how many searches and 500 ms pauses occur,
 * and the result text for each script.
 */
#include <gtest/gtest.h>
#include <pwd.h>

#include <deque>

#include "processus_test.hpp"
#include "server/processus_serveur.hpp"

namespace zelk {
namespace {

using test::VariableEnvironnement;

// Only TCP rows in LISTENING state whose local port is exactly 8888 count (18888 does not). The
// same pid on IPv4 and IPv6 is listed once, first appearances keep their order, and pid 0 is kept.
// Case, extra blanks, tabs, CRLF and a leading "+" are tolerated. A pid above 32 bits, trailing
// letters, a missing pid, or a remote address without a colon reject the row.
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

// The image name is the first field of the row whose second field equals the pid exactly. Both
// fields must be quoted, surrounding spaces are allowed and an empty name is valid. An unmatched
// quote or the "INFO:" message gives nullopt.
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

// A pid comes back only when there is exactly one candidate, its flag is true and its name is
// among the accepted spellings shown. Two server rows, or a pid-0 listener beside one, leave it
// undecided.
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

// An explicit port wins. Otherwise http and ws give 80, https and wss give 443 and ftp gives 21.
// An unknown scheme without a port, or text without a scheme, gives nullopt. Blanks and a trailing
// slash are ignored.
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

// Codes up to 0x7fffffff are written in decimal, and codes with the top bit set in lowercase hex.
TEST(RechercheProcessus, TexteDuStatutDeSortie) {
    EXPECT_EQ(texte_statut_sortie(1), "exit code: 1");
    EXPECT_EQ(texte_statut_sortie(0x7fffffff), "exit code: 2147483647");
    EXPECT_EQ(texte_statut_sortie(0x80000000), "exit code: 0x80000000");
    EXPECT_EQ(texte_statut_sortie(0xC0000005), "exit code: 0xc0000005");
}

// USERNAME is trimmed. A blank value, or one containing a quote, gives no filter. When it is
// unset, the effective user's passwd name is used instead.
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

// The order of commands and pauses, with scripted answers.
class CommandesScriptees : public CommandesSysteme {
  public:
    // Each netstat call takes the front pid, but the last one is never popped, so it repeats for
    // every later search. The pid is written into the row as is.
    std::deque<std::uint32_t> pids_netstat;  // one per search; 0: nobody
    // Used only for "taskkill /F": an exit code to report, or an error to return in place of any
    // output.
    std::expected<std::uint32_t, std::string> code_force = 0u;
    std::vector<std::string> journal;

    std::expected<SortieCommande, Erreur> executer(const std::string& p,
                                                   const std::vector<std::string>& a) override {
        // The journal line is the program and its arguments joined by single spaces, which is what
        // the tests count.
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
            // a[1] is "PID eq N", and its first seven characters are skipped to keep N. Whatever
            // pid is asked for is reported as zelk-server.exe.
            auto pid = a[1].substr(7);
            return SortieCommande{"\"zelk-server.exe\",\"" + pid + "\",\"Console\"\r\n", 0};
        }
        // Only the forced kill is scripted. The gentle kill and any other command succeed with
        // code 0.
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
        std::expected<SortieCommande, Erreur> executer(const std::string& p,
                                                       const std::vector<std::string>& a) override {
            // Logs the program and, when present, its second argument, which is enough to tell
            // which pid was queried.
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
    // Only the visible pid is queried. The pid-0 row counts as a second holder, so no pid is
    // returned.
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
    // Fields: successive search results, forced-kill outcome, expected result, pause count and
    // netstat count. With {4242, 0}, one pause and a second search end it. With {4242}, the pid
    // never leaves: six pauses, seven searches, then the forced kill. With {77}, the port has
    // another owner, so nothing is killed.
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
        // The second command is always the ownership check on the pid found by the first search,
        // with both filters, CSV output and no header.
        EXPECT_EQ(s.journal.at(1), "tasklist /FI PID eq " + std::to_string(c.recherches.front()) +
                                       " /FI USERNAME eq alice /FO CSV /NH");
        const bool doux = std::count(s.journal.begin(), s.journal.end(), "taskkill /PID 4242");
        const bool force = std::count(s.journal.begin(), s.journal.end(), "taskkill /F /PID 4242");
        // The gentle kill runs exactly when more than one search happens, and the forced kill only
        // in the six-pause cases.
        EXPECT_EQ(doux, c.netstats > 1);
        EXPECT_EQ(force, c.pauses == 6);
    }
}

}  // namespace
}  // namespace zelk
