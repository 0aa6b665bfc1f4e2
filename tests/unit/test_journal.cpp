/*
 * Tests the log in two parts. The first is former_ligne, which turns an instant, a level, a
 * target, an event code and fields into one line of text. The second is the file writer driven by
 * installer, emettre, vider and desinstaller, whose state is shared by the whole process. A line
 * is a UTC timestamp with six fraction digits, the level padded to five characters, the target,
 * the code, then key=value fields, each field kind with its own quoting and escaping. File tests
 * install a log, emit, call vider before reading the file back and uninstall at the end, so the
 * next test starts with no log.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "core/journal.hpp"

namespace fs = std::filesystem;
using namespace zelk::journal;
using namespace std::chrono;

namespace {

// sys_days makes the date UTC midnight; the nanoseconds are cast to the clock's own duration
// before being added.
system_clock::time_point instant(int an, unsigned mois, unsigned jour, int h, int m, int s,
                                 std::int64_t ns) {
    return sys_days{year{an} / month{mois} / day{jour}} + hours{h} + minutes{m} + seconds{s} +
           duration_cast<system_clock::duration>(nanoseconds{ns});
}

// 4,210,999 ns is 4,210.999 µs, printed as .004210: the extra digits are dropped, not rounded.
const auto T0 = instant(2026, 3, 14, 8, 5, 9, 4'210'999);

std::string ligne(Niveau n, std::string_view cible, std::string_view code,
                  std::initializer_list<Champ> champs = {}) {
    // The span points into the initializer list, which lives until the full call has returned.
    return former_ligne(T0, n, cible, code, std::span<const Champ>(champs.begin(), champs.size()));
}

struct DossierTemporaire {
    fs::path chemin;
    DossierTemporaire() {
        std::string m = (fs::temp_directory_path() / "zelk-test-XXXXXX").string();
        // mkdtemp replaces the Xs in the buffer it is given, hence the writable string.
        chemin = ::mkdtemp(m.data());
    }
    ~DossierTemporaire() {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        fs::remove_all(chemin, ec);
    }
};

std::vector<std::string> lire_lignes(const fs::path& p) {
    std::vector<std::string> r;
    // Binary mode avoids newline translation; getline drops each line end and still returns a last
    // line that has none.
    std::ifstream f(p, std::ios::binary);
    std::string l;
    while (std::getline(f, l)) r.push_back(l);
    return r;
}

}  // namespace

TEST(JournalFormat, HeureNiveauCibleEtCode) {
    // A texte field is written bare after '='; the five-character level gives INFO and WARN a
    // leading space, so two spaces follow the Z.
    EXPECT_EQ(ligne(Niveau::Info, CIBLE_PRINCIPALE, "server_url_resolved",
                    {texte("server_url", "http://localhost:8888")}),
              "2026-03-14T08:05:09.004210Z  INFO zelk_widget: server_url_resolved "
              "server_url=http://localhost:8888\n");
    EXPECT_EQ(ligne(Niveau::Warn, CIBLE_DECOUVERTE, "x"),
              "2026-03-14T08:05:09.004210Z  WARN zelk_widget::decouverte: x\n");
    EXPECT_EQ(ligne(Niveau::Error, CIBLE_RACCOURCIS, "y"),
              "2026-03-14T08:05:09.004210Z ERROR zelk_widget::raccourcis_globaux: y\n");
}

TEST(JournalFormat, MicrosecondesCoupeesEtZeros) {
    // 999,999,999 ns is cut to .999999, never rounded into the next second.
    EXPECT_EQ(
        former_ligne(instant(1999, 12, 31, 23, 59, 59, 999'999'999), Niveau::Info, "c", "e", {}),
        "1999-12-31T23:59:59.999999Z  INFO c: e\n");
    EXPECT_EQ(former_ligne(instant(2024, 2, 29, 0, 0, 0, 0), Niveau::Info, "c", "e", {}),
              "2024-02-29T00:00:00.000000Z  INFO c: e\n");
}

// One field alone on a line of event "e": written as `attendu`.
static void verifier_champ(const Champ& champ, const std::string& attendu) {
    EXPECT_EQ(
        former_ligne(T0, Niveau::Info, CIBLE_PRINCIPALE, "e", std::span<const Champ>(&champ, 1)),
        "2026-03-14T08:05:09.004210Z  INFO zelk_widget: e " + attendu + "\n");
}

// Each field kind: texte and chemin are bare, with escapes only for characters that could break or
// restyle the line. cite goes in double quotes with quote and backslash escaped. optionnel is
// Some(...) or None, with strings quoted inside. liste puts bare items between brackets joined by
// a comma and a space. statut_http adds the reason phrase.
TEST(JournalFormat, FormesDesValeurs) {
    std::vector<std::string> adresses = {"192.168.1.20", "fe80::1"};
    struct Cas {
        Champ champ;
        std::string attendu;
    };
    std::vector<Cas> cas;
    cas.push_back({texte("t", "a b=c \"q\""), "t=a b=c \"q\""});
    // The backslash is not doubled in a bare value, unlike inside cite.
    cas.push_back({texte("t", "C:\\x"), "t=C:\\x"});
    // A line end or a terminal code in a value never splits or colours the line.
    cas.push_back({texte("nom", "a\nb\r\x1b[31mc\td\x7f"), "nom=a\\nb\\r\\u{1b}[31mc\\td\\u{7f}"});
    cas.push_back({chemin("cache", fs::path("/tmp/a\nb")), "cache=/tmp/a\\nb"});
    cas.push_back({cite("version", "0.1.7"), "version=\"0.1.7\""});
    cas.push_back(
        {cite("s", "a\"b\\c\nd\re\tf\x01g\x7f"), "s=\"a\\\"b\\\\c\\nd\\re\\tf\\u{1}g\\u{7f}\""});
    cas.push_back({cite("s", "Zelk à Paris"), "s=\"Zelk à Paris\""});
    cas.push_back({chemin("journal", fs::path("/home/u/.config/zelk-widget/zelk-widget.log")),
                   "journal=/home/u/.config/zelk-widget/zelk-widget.log"});
    cas.push_back({entier("zone_id", -42), "zone_id=-42"});
    cas.push_back({booleen("actif", true), "actif=true"});
    cas.push_back({booleen("actif", false), "actif=false"});
    cas.push_back({optionnel("cle", std::optional<std::string>("Salon._zelk-server._tcp.local.")),
                   "cle=Some(\"Salon._zelk-server._tcp.local.\")"});
    cas.push_back({optionnel("cle", std::optional<std::string>("a\"b")), "cle=Some(\"a\\\"b\")"});
    cas.push_back({optionnel("cle", std::optional<std::string>()), "cle=None"});
    cas.push_back({optionnel("statut", std::optional<std::int64_t>(405)), "statut=Some(405)"});
    cas.push_back({optionnel("statut", std::optional<std::int64_t>()), "statut=None"});
    cas.push_back({liste("adresses", adresses), "adresses=[192.168.1.20, fe80::1]"});
    cas.push_back({liste("adresses", std::span<const std::string>()), "adresses=[]"});
    cas.push_back({statut_http("status", 404), "status=404 Not Found"});
    // Characters that other readers take for a line end (U+0085, U+2028,
    // U+2029) or a terminal code (C1) are escaped in every form; a list's
    // items as well.
    cas.push_back({texte("t",
                         "a\xC2\x85"
                         "b\xE2\x80\xA8"
                         "c\xE2\x80\xA9"
                         "d\xC2\x9B"
                         "1m\xC2\x80"),
                   "t=a\\u{85}b\\u{2028}c\\u{2029}d\\u{9b}1m\\u{80}"});
    // Multi-byte characters outside the escaped set are copied byte for byte.
    cas.push_back({texte("t", "\xC2\xA0\xE2\x80\xAF\xC3\xA9\xF0\x9F\x8E\xB5"),
                   "t=\xC2\xA0\xE2\x80\xAF\xC3\xA9\xF0\x9F\x8E\xB5"});
    cas.push_back(
        {cite("service", "Salon\xE2\x80\xA8x\xC2\x85"), "service=\"Salon\\u{2028}x\\u{85}\""});
    cas.push_back({optionnel("cle", std::optional<std::string>("a\xE2\x80\xA9")),
                   "cle=Some(\"a\\u{2029}\")"});
    cas.push_back({chemin("cache", fs::path("/tmp/a\xC2\x85")), "cache=/tmp/a\\u{85}"});
    std::vector<std::string> forgees = {"10.0.0.1\n2026-01-01T00:00:00.000000Z ERROR x: y",
                                        "fe80::1\xE2\x80\xA8"
                                        "z",
                                        "a\x1b[2Jb"};
    // The first item holds a line end followed by text shaped like a whole log line; escaped, it
    // stays inside the brackets of this one line.
    cas.push_back(
        {liste("adresses", forgees),
         "adresses=[10.0.0.1\\n2026-01-01T00:00:00.000000Z ERROR x: y, fe80::1\\u{2028}z, "
         "a\\u{1b}[2Jb]"});
    for (const auto& c : cas) verifier_champ(c.champ, c.attendu);
}

TEST(JournalFormat, OctetsNonUtf8RemplacesEtSensDuTexteEchappe) {
    // A name from the network may carry bytes that are not UTF-8 and
    // characters that turn the rest of the line around when it is shown.
    const std::vector<std::string> adresses = {
        "a\xE2\x80\xAE"
        "b",
        "c\xFF"};
    struct Cas {
        Champ champ;
        std::string attendu;
    };
    std::vector<Cas> cas;
    cas.push_back({texte("nom",
                         "Pi\xC3\xA8ge\xE2\x80\xAE"
                         "evil\xFF\xC3("),
                   "nom=Pi\xC3\xA8ge\\u{202e}evil\xEF\xBF\xBD\xEF\xBF\xBD("});
    // Every embedding, override and isolate; the marks and the characters
    // around the ranges stay.
    cas.push_back({texte("t",
                         "\xE2\x80\xA9\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD"
                         "\xE2\x80\xAE\xE2\x80\xAF"),
                   "t=\\u{2029}\\u{202a}\\u{202b}\\u{202c}\\u{202d}\\u{202e}\xE2\x80\xAF"});
    cas.push_back({texte("t",
                         "\xE2\x81\xA5\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9"
                         "\xE2\x81\xAA\xE2\x80\x8E\xE2\x80\x8F"),
                   "t=\xE2\x81\xA5\\u{2066}\\u{2067}\\u{2068}\\u{2069}\xE2\x81\xAA"
                   "\xE2\x80\x8E\xE2\x80\x8F"});
    // Each byte that does not start a well-formed sequence is one U+FFFD: a
    // lone continuation byte, a cut sequence, an overlong form, a surrogate,
    // past U+10FFFF.
    cas.push_back({texte("t", "\x80|\xC3|\xE2\x80|\xC0\xAF|\xED\xA0\x80|\xF4\x90\x80\x80|\xE2\x82"),
                   "t=\xEF\xBF\xBD|\xEF\xBF\xBD|\xEF\xBF\xBD\xEF\xBF\xBD|\xEF\xBF\xBD\xEF\xBF\xBD|"
                   "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD|"
                   "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD|\xEF\xBF\xBD\xEF\xBF\xBD"});
    // Inside cite the hex escape and the quote escape combine, and the bad byte is replaced within
    // the quotes.
    cas.push_back(
        {cite("service", "a\xE2\x81\xA6\"b\xFE"), "service=\"a\\u{2066}\\\"b\xEF\xBF\xBD\""});
    cas.push_back({optionnel("cle", std::optional<std::string>("\xE2\x80\xAB\xFF")),
                   "cle=Some(\"\\u{202b}\xEF\xBF\xBD\")"});
    // List items and, in the next case, paths get the same replacement and escaping.
    cas.push_back({liste("adresses", adresses), "adresses=[a\\u{202e}b, c\xEF\xBF\xBD]"});
    cas.push_back({chemin("cache", fs::path("/tmp/\xE2\x80\xAEgol.\xFF")),
                   "cache=/tmp/\\u{202e}gol.\xEF\xBF\xBD"});
    for (const auto& c : cas) verifier_champ(c.champ, c.attendu);
}

TEST(JournalFichier, LignesEcritesDansLOrdre) {
    JournalTemporaire j;
    // Fields come as an initializer list; an event without fields ends right after its code.
    emettre(Niveau::Info, CIBLE_PRINCIPALE, "un", {entier("n", 1)});
    emettre(Niveau::Warn, CIBLE_PRINCIPALE, "deux", {texte("error", "x")});
    emettre(Niveau::Error, CIBLE_DECOUVERTE, "trois");
    auto lignes = j.lignes();
    ASSERT_EQ(lignes.size(), 3u);
    std::regex heure(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{6}Z $)");
    // The first 28 characters are the 27-character timestamp and one space; the expected lines
    // below are what remains after them, so INFO and WARN keep their padding space.
    EXPECT_TRUE(std::regex_match(lignes[0].substr(0, 28), heure)) << lignes[0];
    EXPECT_EQ(
        j.lignes_sans_heure(),
        (std::vector<std::string>{" INFO zelk_widget: un n=1", " WARN zelk_widget: deux error=x",
                                  "ERROR zelk_widget::decouverte: trois"}));
}

TEST(JournalFichier, AjouteAUnFichierExistant) {
    DossierTemporaire d;
    auto f = d.chemin / NOM_FICHIER;
    { std::ofstream(f) << "ancienne ligne\n"; }
    // The stream in the braces above is destroyed first, so the old line is on disk before
    // installer opens the file.
    ASSERT_TRUE(installer(f));
    emettre(Niveau::Info, CIBLE_PRINCIPALE, "nouvelle");
    // After emettre the line is only queued; vider is asserted before the file is read back.
    ASSERT_TRUE(vider(seconds(10)));
    desinstaller();
    auto l = lire_lignes(f);
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(l[0], "ancienne ligne");
    // The old content is kept: opening appends rather than truncating.
    EXPECT_TRUE(l[1].ends_with(" INFO zelk_widget: nouvelle"));
}

TEST(JournalFichier, RegleDeTaille) {
    DossierTemporaire d;
    struct Cas {
        std::uintmax_t taille;
        bool garde;
    };
    // An existing file of up to 1,000,000 bytes is appended to; at 1,000,001 it is started afresh
    // and only the new line remains.
    for (Cas c : {Cas{999'999, true}, Cas{1'000'000, true}, Cas{1'000'001, false}}) {
        auto f = d.chemin / NOM_FICHIER;
        fs::remove(f);
        {
            std::ofstream o(f, std::ios::binary);
            // taille - 1 bytes plus the line end make the file exactly taille bytes long.
            o << std::string(c.taille - 1, 'x') << '\n';
        }
        ASSERT_TRUE(installer(f));
        emettre(Niveau::Info, CIBLE_PRINCIPALE, "zelk_client_starting");
        ASSERT_TRUE(vider(seconds(10)));
        desinstaller();
        auto l = lire_lignes(f);
        if (c.garde) {
            ASSERT_EQ(l.size(), 2u) << c.taille;
            EXPECT_EQ(l[0].size(), c.taille - 1);
        } else {
            ASSERT_EQ(l.size(), 1u) << c.taille;
            EXPECT_TRUE(l[0].ends_with("zelk_widget: zelk_client_starting"));
        }
    }
}

TEST(JournalFichier, OuvertureImpossibleEstUneErreur) {
    DossierTemporaire d;
    auto r = installer(d.chemin / "absent" / NOM_FICHIER);
    ASSERT_FALSE(r);
    // The system's text for the failed open is carried in the error.
    EXPECT_NE(r.error().find("No such file or directory"), std::string::npos) << r.error();
    // A folder in place of the file: the size rule fails silently, the opening fails.
    fs::create_directory(d.chemin / NOM_FICHIER);
    EXPECT_FALSE(installer(d.chemin / NOM_FICHIER));
}

TEST(JournalFichier, SansJournalLesEvenementsSontPerdus) {
    DossierTemporaire d;
    auto f = d.chemin / NOM_FICHIER;
    ASSERT_TRUE(installer(f));
    desinstaller();
    EXPECT_FALSE(installe());
    // With no log installed, emettre drops the event and vider still reports success.
    emettre(Niveau::Info, CIBLE_PRINCIPALE, "perdu");
    EXPECT_TRUE(vider(seconds(1)));
    EXPECT_TRUE(lire_lignes(f).empty());
}

TEST(JournalFichier, FilsConcurrentsSansMelange) {
    JournalTemporaire j;
    constexpr int FILS = 8, PAR_FIL = 2000;
    std::vector<std::thread> fils;
    for (int t = 0; t < FILS; ++t)
        fils.emplace_back([t] {
            std::string long_texte(100, static_cast<char>('a' + t));
            for (int i = 0; i < PAR_FIL; ++i)
                emettre(Niveau::Info, CIBLE_PRINCIPALE, "e",
                        {entier("fil", t), entier("i", i), texte("t", long_texte)});
        });
    for (auto& f : fils) f.join();
    auto lignes = j.lignes_sans_heure();
    ASSERT_EQ(lignes.size(), static_cast<std::size_t>(FILS * PAR_FIL));
    std::vector<int> suivant(FILS, 0);
    // The backreference requires the 99 characters after the first to repeat it, so a line mixing
    // bytes of two threads cannot match; fil is one digit because there are 8 threads.
    std::regex forme(R"( INFO zelk_widget: e fil=(\d) i=(\d+) t=([a-h])\3{99})");
    for (const auto& l : lignes) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(l, m, forme)) << l;
        int t = std::stoi(m[1]);
        // Each thread's lines keep their order.
        EXPECT_EQ(std::stoi(m[2]), suivant[t]++);
    }
}

// A writer stuck on a pipe that nobody reads lets the queue fill up; lines
// beyond 128,000 waiting are dropped and the others all arrive.
TEST(JournalFichier, FilePleineLaissePerdreLesLignesEnTrop) {
    int tube[2];
    // Nobody reads during emission, so the pipe fills, the writer blocks and the queue overflows;
    // the read end is made non-blocking so the drain loop below can poll it.
    ASSERT_EQ(::pipe2(tube, O_CLOEXEC), 0);
    int lecteur = tube[0];
    ASSERT_EQ(::fcntl(lecteur, F_SETFL, O_NONBLOCK), 0);
    ASSERT_TRUE(installer_sur(tube[1]));

    // lignes_perdues counts for the whole process, so the difference is taken.
    auto perdues_avant = lignes_perdues();
    // Twice the queue's capacity plus 50,000, far more than the queue can hold while the writer is
    // blocked.
    constexpr std::size_t TOTAL = CAPACITE_FILE * 2 + 50'000;
    for (std::size_t i = 0; i < TOTAL; ++i)
        emettre(Niveau::Info, CIBLE_PRINCIPALE, "e", {entier("i", static_cast<std::int64_t>(i))});
    auto perdues = lignes_perdues() - perdues_avant;
    EXPECT_GT(perdues, 0u);

    // Drain the pipe until the writer has written everything it kept.
    std::string recu;
    // vider waits for the writer, which cannot finish until this thread reads the pipe, so it runs
    // on its own thread.
    std::thread videur([&] { EXPECT_TRUE(vider(seconds(30))); });
    char tampon[65536];
    auto fin = steady_clock::now() + seconds(30);
    bool fini = false;
    std::atomic<bool> vide{false};
    // attente turns the end of videur into a flag the read loop can test without blocking in join.
    std::thread attente([&] {
        videur.join();
        vide = true;
    });
    while (!fini && steady_clock::now() < fin) {
        ssize_t n = ::read(lecteur, tampon, sizeof tampon);
        if (n > 0) {
            recu.append(tampon, static_cast<std::size_t>(n));
        } else {
            // The loop ends only on an empty read after vide is set, within the 30 s limit.
            if (vide) fini = true;
            std::this_thread::sleep_for(milliseconds(1));
        }
    }
    attente.join();
    desinstaller();
    ::close(lecteur);

    std::size_t lignes = static_cast<std::size_t>(std::count(recu.begin(), recu.end(), '\n'));
    // Every emitted line either arrives or is counted as lost.
    EXPECT_EQ(lignes + perdues, TOTAL);
    EXPECT_GE(lignes, CAPACITE_FILE);
    ASSERT_FALSE(recu.empty());
    // The last byte is a line end: no line arrives cut.
    EXPECT_EQ(recu.back(), '\n');
}

// A FIFO at the log's path, read by someone or not, is not a log: start-up
// gets its error at once instead of waiting for a reader.
TEST(JournalFichier, FifoRefuseeSansAttendre) {
    DossierTemporaire d;
    auto f = d.chemin / NOM_FICHIER;
    ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0);
    // With a reader present the FIFO could take writes; installer refuses it all the same.
    int lecteur = ::open(f.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(lecteur, 0);
    auto r = installer(f);
    ::close(lecteur);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("not a regular file"), std::string::npos) << r.error();
    EXPECT_FALSE(installe());
    // A second attempt gives the same error: the refusal left no log installed.
    r = installer(f);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("not a regular file"), std::string::npos) << r.error();
}

namespace {

// The file size limit of this process, lowered to make the disk "full" and
// put back at the end; writes past it fail (SIGXFSZ ignored meanwhile).
struct LimiteDeTaille {
    rlimit ancienne{};
    void (*ancien_signal)(int) = nullptr;
    LimiteDeTaille() {
        ::getrlimit(RLIMIT_FSIZE, &ancienne);
        // With SIGXFSZ ignored, a write past the limit fails with an error instead of ending the
        // process.
        ancien_signal = std::signal(SIGXFSZ, SIG_IGN);
    }
    bool limiter(rlim_t octets) {
        // Only the soft limit is lowered; the hard limit stays, so lever can restore the old
        // value.
        rlimit r = ancienne;
        r.rlim_cur = octets;
        return ::setrlimit(RLIMIT_FSIZE, &r) == 0;
    }
    void lever() { ::setrlimit(RLIMIT_FSIZE, &ancienne); }
    ~LimiteDeTaille() {
        lever();
        std::signal(SIGXFSZ, ancien_signal);
    }
};

}  // namespace

// A full disk cuts a line short; once there is room again, the next line
// starts on a line of its own instead of being glued to the cut one. The
// same holds across runs: a log that ends inside a line gets a line end
// before the first line of the next run.
TEST(JournalFichier, ApresUneEcritureCoupeeLaLigneSuivanteEstEntiere) {
    DossierTemporaire d;
    auto f = d.chemin / NOM_FICHIER;
    ASSERT_TRUE(installer(f));
    emettre(Niveau::Info, CIBLE_PRINCIPALE, "avant");
    ASSERT_TRUE(vider(seconds(10)));
    {
        LimiteDeTaille limite;
        // 40 bytes of room: the cut line in the file is exactly 40 bytes, as checked below.
        ASSERT_TRUE(limite.limiter(fs::file_size(f) + 40));
        emettre(Niveau::Info, CIBLE_PRINCIPALE, "coupee", {texte("t", std::string(200, 'x'))});
        ASSERT_TRUE(vider(seconds(10)));
        // With the limit reached, this line is missing entirely from the result.
        emettre(Niveau::Info, CIBLE_PRINCIPALE, "perdue");  // no room for it either
        ASSERT_TRUE(vider(seconds(10)));
        limite.lever();
        emettre(Niveau::Info, CIBLE_PRINCIPALE, "apres");
        ASSERT_TRUE(vider(seconds(10)));
    }
    desinstaller();
    { std::ofstream(f, std::ios::app) << "moitie d'une ligne"; }
    // The file now ends inside a line, as a run cut short leaves it; installer must add a line end
    // or run_suivant would be glued to it.
    ASSERT_TRUE(installer(f));
    emettre(Niveau::Info, CIBLE_PRINCIPALE, "run_suivant");
    ASSERT_TRUE(vider(seconds(10)));
    desinstaller();

    auto l = lire_lignes(f);
    // Five lines: avant, the 40-byte cut line, apres on its own line, the partial line and
    // run_suivant; perdue appears nowhere.
    ASSERT_EQ(l.size(), 5u) << ::testing::PrintToString(l);
    EXPECT_TRUE(l[0].ends_with(" INFO zelk_widget: avant")) << l[0];
    EXPECT_EQ(l[1].size(), 40u) << l[1];
    EXPECT_EQ(l[3], "moitie d'une ligne");
    // The whole line must match, so a line glued to the cut text or to the partial one fails.
    std::regex entiere(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{6}Z  INFO zelk_widget: (\w+)$)");
    for (auto [i, code] : {std::pair{2, "apres"}, std::pair{4, "run_suivant"}}) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(l[i], m, entiere)) << l[i];
        EXPECT_EQ(m[1], code);
    }
}
