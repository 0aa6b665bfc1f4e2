#include "core/journal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/client_http.hpp"
#include "core/fichiers.hpp"
#include "core/texte_utf8.hpp"

namespace zelk::journal {

namespace {

void ecrire_chiffres(char* p, unsigned v, int n) {
    for (int i = n - 1; i >= 0; --i) {
        p[i] = static_cast<char>('0' + v % 10);
        v /= 10;
    }
}

// "2026-03-14T08:05:09.004210Z": 27 characters, microseconds cut.
constexpr std::size_t LONGUEUR_HEURE = 27;

void former_heure(std::chrono::system_clock::time_point quand, char* p) {
    using namespace std::chrono;
    auto us = time_point_cast<microseconds>(quand);
    if (us > quand) us -= microseconds(1);  // cut, also before 1970
    auto jours = floor<days>(us);
    year_month_day date{jours};
    auto reste = us - jours;
    auto h = duration_cast<hours>(reste);
    reste -= h;
    auto m = duration_cast<minutes>(reste);
    reste -= m;
    auto s = duration_cast<seconds>(reste);
    reste -= s;
    int an = static_cast<int>(date.year());
    ecrire_chiffres(p, static_cast<unsigned>(an < 0 ? 0 : an), 4);
    p[4] = '-';
    ecrire_chiffres(p + 5, static_cast<unsigned>(date.month()), 2);
    p[7] = '-';
    ecrire_chiffres(p + 8, static_cast<unsigned>(date.day()), 2);
    p[10] = 'T';
    ecrire_chiffres(p + 11, static_cast<unsigned>(h.count()), 2);
    p[13] = ':';
    ecrire_chiffres(p + 14, static_cast<unsigned>(m.count()), 2);
    p[16] = ':';
    ecrire_chiffres(p + 17, static_cast<unsigned>(s.count()), 2);
    p[19] = '.';
    ecrire_chiffres(p + 20, static_cast<unsigned>(reste.count()), 6);
    p[26] = 'Z';
}

std::string_view texte_niveau(Niveau n) {
    switch (n) {
        case Niveau::Info:
            return " INFO";
        case Niveau::Warn:
            return " WARN";
        case Niveau::Error:
            return "ERROR";
    }
    return " INFO";
}

// The writer: one per process, never destroyed, so that a thread still
// emitting while the process ends finds it alive. The queue is one byte
// buffer of whole lines: an emitter only appends its line under the lock,
// and the writer swaps the buffer out and writes it with one system call, so
// no line is allocated or freed on its way to the file.
class Ecrivain {
  public:
    std::expected<void, std::string> installer(int fd, bool ligne_entamee);
    void desinstaller();
    void deposer(std::string_view ligne);
    bool vider(std::chrono::milliseconds delai);
    bool actif() const { return actif_.load(std::memory_order_acquire); }
    std::uint64_t perdues() const { return perdues_.load(std::memory_order_relaxed); }

  private:
    void boucle();
    void ecrire_lot(std::string_view lot);

    std::atomic<bool> actif_{false};
    std::atomic<std::uint64_t> perdues_{0};

    // Queue: held only to append a line or to swap the whole queue out.
    std::mutex file_mutex_;
    std::condition_variable cv_travail_;
    std::condition_variable cv_vide_;
    std::string entree_;
    std::size_t lignes_en_file_ = 0;
    bool ecrivain_attend_ = false;
    bool sommeil_ = false;  // waiting without a period: only an emitter wakes it
    std::uint64_t deposees_ = 0;
    std::uint64_t traitees_ = 0;
    bool fil_demarre_ = false;

    // The file: held by the writer while it writes, and to switch files.
    std::mutex fichier_mutex_;
    int fd_ = -1;
    // The file ends inside a line (a write stopped half-way): the next write
    // starts with a line end, so that its first line stands on its own.
    bool ligne_entamee_ = false;
};

constexpr std::size_t RESERVE_FILE = 1 << 20;
// While events come, the writer comes by every period; after this many empty
// periods it sleeps until the next event wakes it.
constexpr auto PERIODE_ECRITURE = std::chrono::milliseconds(20);
constexpr int ATTENTES_AVANT_SOMMEIL = 50;
// A queue this long wakes the writer before its period ends.
constexpr std::size_t SEUIL_REVEIL = 4096;

Ecrivain& ecrivain() {
    static Ecrivain* e = new Ecrivain();
    return *e;
}

std::expected<void, std::string> Ecrivain::installer(int fd, bool ligne_entamee) {
    {
        std::unique_lock l(file_mutex_);
        if (!fil_demarre_) {
            entree_.reserve(RESERVE_FILE);
            try {
                std::thread([this] { boucle(); }).detach();
            } catch (const std::system_error& e) {
                ::close(fd);
                return std::unexpected(std::string("failed to start the log writer thread: ") +
                                       e.what());
            }
            fil_demarre_ = true;
        }
    }
    // Lines of an earlier installation go to their own file first.
    vider(std::chrono::seconds(5));
    {
        std::lock_guard lf(fichier_mutex_);
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
        ligne_entamee_ = ligne_entamee;
    }
    actif_.store(true, std::memory_order_release);
    return {};
}

void Ecrivain::desinstaller() {
    actif_.store(false, std::memory_order_release);
    vider(std::chrono::seconds(5));
    std::lock_guard lf(fichier_mutex_);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void Ecrivain::deposer(std::string_view ligne) {
    bool reveiller = false;
    {
        std::lock_guard l(file_mutex_);
        if (lignes_en_file_ >= CAPACITE_FILE) {
            perdues_.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        entree_.append(ligne);
        ++lignes_en_file_;
        ++deposees_;
        // While the writer comes by on its own, a waking call would cost the
        // emitter more than its whole line; only a deep sleep or a filling
        // queue is worth one.
        if (ecrivain_attend_ && (sommeil_ || lignes_en_file_ >= SEUIL_REVEIL)) {
            ecrivain_attend_ = false;
            reveiller = true;
        }
    }
    if (reveiller) cv_travail_.notify_one();
}

bool Ecrivain::vider(std::chrono::milliseconds delai) {
    std::unique_lock l(file_mutex_);
    if (!fil_demarre_) return true;
    auto cible = deposees_;
    if (lignes_en_file_ > 0 && ecrivain_attend_) {
        ecrivain_attend_ = false;
        cv_travail_.notify_one();
    }
    return cv_vide_.wait_for(l, delai, [&] { return traitees_ >= cible; });
}

void Ecrivain::boucle() {
    std::string lot;
    lot.reserve(RESERVE_FILE);
    int attentes_vides = ATTENTES_AVANT_SOMMEIL;
    for (;;) {
        std::size_t lignes;
        {
            std::unique_lock l(file_mutex_);
            while (lignes_en_file_ == 0) {
                ecrivain_attend_ = true;
                if (attentes_vides >= ATTENTES_AVANT_SOMMEIL) {
                    sommeil_ = true;
                    cv_travail_.wait(l);
                    sommeil_ = false;
                    attentes_vides = 0;
                } else {
                    cv_travail_.wait_for(l, PERIODE_ECRITURE);
                    if (lignes_en_file_ == 0) ++attentes_vides;
                }
                ecrivain_attend_ = false;
            }
            lot.swap(entree_);
            lignes = lignes_en_file_;
            lignes_en_file_ = 0;
        }
        attentes_vides = 0;
        {
            std::lock_guard lf(fichier_mutex_);
            if (fd_ >= 0) ecrire_lot(lot);
        }
        {
            std::lock_guard l(file_mutex_);
            traitees_ += lignes;
        }
        cv_vide_.notify_all();
        lot.clear();
        // A burst leaves no lasting memory behind.
        if (lot.capacity() > 4 * RESERVE_FILE) {
            std::string().swap(lot);
            lot.reserve(RESERVE_FILE);
        }
    }
}

// What a failed write does not get to the file is lost, as a single line
// would be; a line cut short is closed by the next write.
void Ecrivain::ecrire_lot(std::string_view lot) {
    if (ligne_entamee_) {
        if (fichiers::ecrire_au_plus(fd_, "\n") != 1)
            return;  // still no room: the batch would glue on
        ligne_entamee_ = false;
    }
    auto ecrits = fichiers::ecrire_au_plus(fd_, lot);
    if (ecrits > 0 && ecrits < lot.size() && lot[ecrits - 1] != '\n') ligne_entamee_ = true;
}

}  // namespace

namespace {

// Characters that could end or split a line for some reader, drive a
// terminal or turn the text around it: C0 controls, DEL, C1 controls (U+0085
// among them), the line and paragraph separators, and the bidirectional
// embeddings, overrides and isolates.
bool a_echapper(std::uint32_t c) {
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029 ||
           (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}

constexpr std::string_view REMPLACEMENT = "\xEF\xBF\xBD";  // U+FFFD

void ajouter_echappe(std::string& s, std::uint32_t c) {
    static constexpr char HEX[] = "0123456789abcdef";
    switch (c) {
        case '\n':
            s += "\\n";
            return;
        case '\r':
            s += "\\r";
            return;
        case '\t':
            s += "\\t";
            return;
        case '\0':
            s += "\\0";
            return;
    }
    s += "\\u{";
    bool chiffre = false;
    for (int decalage = 20; decalage >= 0; decalage -= 4) {
        unsigned n = (c >> decalage) & 0xf;
        if (n || chiffre || decalage == 0) {
            s += HEX[n];
            chiffre = true;
        }
    }
    s += '}';
}

// Walks the text and hands each piece on: runs of bytes to copy, the
// characters to escape, and each byte that does not start a well-formed
// UTF-8 sequence, which becomes U+FFFD (names and error texts come from the
// network; the file stays UTF-8).
template <typename Copie, typename Echappe>
void parcourir(std::string_view v, bool guillemets, Copie&& copie, Echappe&& echappe) {
    std::size_t debut = 0, i = 0;
    while (i < v.size()) {
        auto u = static_cast<unsigned char>(v[i]);
        std::uint32_t c = u;
        std::size_t n = 1;
        if (u >= 0x80) {
            auto p = utf8::point_a(v, i);
            if (!p) {
                copie(v.substr(debut, i - debut));
                echappe(std::nullopt);
                debut = ++i;
                continue;
            }
            c = p->valeur;
            n = p->longueur;
        }
        if (a_echapper(c) || (guillemets && (c == '"' || c == '\\'))) {
            copie(v.substr(debut, i - debut));
            echappe(c);
            debut = i + n;
        }
        i += n;
    }
    copie(v.substr(debut));
}

// The escape of `c`, or U+FFFD for a byte that is not UTF-8.
void ajouter(std::string& s, std::optional<std::uint32_t> c) {
    if (c)
        ajouter_echappe(s, *c);
    else
        s += REMPLACEMENT;
}

bool a_retoucher(std::string_view v) {
    bool trouve = false;
    parcourir(
        v, false, [](std::string_view) {}, [&](std::optional<std::uint32_t>) { trouve = true; });
    return trouve;
}

// Text values are written as they are, except the characters above: a line
// end, a terminal code or a direction override coming from the network (a
// service name, an error text) must not split the event, forge another line
// or change how the line reads.
std::string sans_controles(std::string_view v) {
    std::string s;
    s.reserve(v.size() + 8);
    parcourir(
        v, false, [&](std::string_view morceau) { s.append(morceau); },
        [&](std::optional<std::uint32_t> c) { ajouter(s, c); });
    return s;
}

}  // namespace

Champ texte(std::string_view nom, std::string_view v) {
    if (a_retoucher(v)) return Champ(nom, sans_controles(v));
    return Champ::vue(nom, v);
}

Champ cite(std::string_view nom, std::string_view v) {
    return Champ(nom, entre_guillemets(v));
}

Champ chemin(std::string_view nom, const std::filesystem::path& p) {
    return Champ(nom, sans_controles(p.native()));
}

Champ entier(std::string_view nom, std::int64_t v) {
    return Champ(nom, std::to_string(v));
}

Champ booleen(std::string_view nom, bool v) {
    return Champ::vue(nom, v ? std::string_view("true") : std::string_view("false"));
}

Champ optionnel(std::string_view nom, const std::optional<std::string>& v) {
    if (!v) return Champ::vue(nom, "None");
    return Champ(nom, "Some(" + entre_guillemets(*v) + ")");
}

Champ optionnel(std::string_view nom, std::optional<std::int64_t> v) {
    if (!v) return Champ::vue(nom, "None");
    return Champ(nom, "Some(" + std::to_string(*v) + ")");
}

Champ liste(std::string_view nom, std::span<const std::string> elements) {
    std::string s = "[";
    for (std::size_t i = 0; i < elements.size(); ++i) {
        if (i) s += ", ";
        s += sans_controles(elements[i]);
    }
    s += ']';
    return Champ(nom, std::move(s));
}

Champ statut_http(std::string_view nom, int statut) {
    return Champ(nom, statut_avec_phrase(statut));
}

std::string entre_guillemets(std::string_view v) {
    std::string s;
    s.reserve(v.size() + 2);
    s += '"';
    parcourir(
        v, true, [&](std::string_view morceau) { s.append(morceau); },
        [&](std::optional<std::uint32_t> c) {
            if (c == '"' || c == '\\') {
                s += '\\';
                s += static_cast<char>(*c);
            } else {
                ajouter(s, c);
            }
        });
    s += '"';
    return s;
}

namespace {

// Overwrites `ligne` with the whole line; its capacity is reused.
void former_dans(std::string& ligne, std::chrono::system_clock::time_point quand, Niveau niveau,
                 std::string_view cible, std::string_view code, std::span<const Champ> champs) {
    std::size_t taille = LONGUEUR_HEURE + 1 + 5 + 1 + cible.size() + 2 + code.size() + 1;
    for (const auto& c : champs) taille += 2 + c.nom().size() + c.valeur().size();
    ligne.resize_and_overwrite(taille, [&](char* p, std::size_t) {
        char* d = p;
        former_heure(quand, d);
        d += LONGUEUR_HEURE;
        *d++ = ' ';
        auto n = texte_niveau(niveau);
        d = std::copy(n.begin(), n.end(), d);
        *d++ = ' ';
        d = std::copy(cible.begin(), cible.end(), d);
        *d++ = ':';
        *d++ = ' ';
        d = std::copy(code.begin(), code.end(), d);
        for (const auto& c : champs) {
            *d++ = ' ';
            d = std::copy(c.nom().begin(), c.nom().end(), d);
            *d++ = '=';
            auto v = c.valeur();
            d = std::copy(v.begin(), v.end(), d);
        }
        *d++ = '\n';
        return static_cast<std::size_t>(d - p);
    });
}

}  // namespace

std::string former_ligne(std::chrono::system_clock::time_point quand, Niveau niveau,
                         std::string_view cible, std::string_view code,
                         std::span<const Champ> champs) {
    std::string ligne;
    former_dans(ligne, quand, niveau, cible, code, champs);
    return ligne;
}

void emettre(Niveau niveau, std::string_view cible, std::string_view code,
             std::span<const Champ> champs) {
    auto& e = ecrivain();
    if (!e.actif()) return;
    // Formatted here, on the emitting thread, into a buffer that the thread
    // keeps from one event to the next.
    thread_local std::string ligne;
    former_dans(ligne, std::chrono::system_clock::now(), niveau, cible, code, champs);
    e.deposer(ligne);
}

void appliquer_regle_de_taille(const std::filesystem::path& fichier) {
    std::error_code ec;
    auto taille = std::filesystem::file_size(fichier, ec);
    if (!ec && taille > TAILLE_MAX) std::filesystem::remove(fichier, ec);
}

std::expected<void, std::string> installer(const std::filesystem::path& fichier) {
    appliquer_regle_de_taille(fichier);
    auto erreur = [&](std::string_view raison) {
        return std::unexpected("failed to open log file " + fichier.string() + ": " +
                               std::string(raison));
    };
    // Non-blocking: a FIFO in place of the log must not hold start-up; it is
    // refused below like anything else that is not a plain file.
    int fd = ::open(fichier.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0) {
        if (errno == ENXIO) return erreur("not a regular file");
        return erreur(std::strerror(errno));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return erreur("not a regular file");
    }
    ::fcntl(fd, F_SETFL, O_APPEND);
    // A run that ended on a full disk may have left half a line.
    char dernier = '\n';
    if (st.st_size > 0) {
        int lecture = ::open(fichier.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (lecture >= 0) {
            if (::pread(lecture, &dernier, 1, st.st_size - 1) != 1) dernier = '\n';
            ::close(lecture);
        }
    }
    return installer_sur(fd, dernier != '\n');
}

std::expected<void, std::string> installer_sur(int fd, bool ligne_entamee) {
    return ecrivain().installer(fd, ligne_entamee);
}

bool installe() {
    return ecrivain().actif();
}

bool vider(std::chrono::milliseconds delai) {
    return ecrivain().vider(delai);
}

void desinstaller() {
    ecrivain().desinstaller();
}

std::uint64_t lignes_perdues() {
    return ecrivain().perdues();
}

JournalTemporaire::JournalTemporaire() {
    std::string modele = (std::filesystem::temp_directory_path() / "zelk-journal-XXXXXX").string();
    if (!::mkdtemp(modele.data())) throw std::runtime_error("mkdtemp failed");
    dossier_ = modele;
    fichier_ = dossier_ / NOM_FICHIER;
    if (auto r = installer(fichier_); !r) throw std::runtime_error(r.error());
}

JournalTemporaire::~JournalTemporaire() {
    desinstaller();
    std::error_code ec;
    std::filesystem::remove_all(dossier_, ec);
}

std::vector<std::string> JournalTemporaire::lignes() const {
    vider(std::chrono::seconds(10));
    std::vector<std::string> r;
    std::ifstream f(fichier_, std::ios::binary);
    std::string l;
    while (std::getline(f, l)) r.push_back(l);
    return r;
}

std::vector<std::string> JournalTemporaire::lignes_sans_heure() const {
    auto r = lignes();
    for (auto& l : r) l = l.size() > LONGUEUR_HEURE + 1 ? l.substr(LONGUEUR_HEURE + 1) : "";
    return r;
}

}  // namespace zelk::journal
