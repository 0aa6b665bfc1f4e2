#include "core/config.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <system_error>

#include "core/json.hpp"
#include "platform/chemins.hpp"

namespace zelk {

namespace {

// Far beyond any real configuration; a larger file is treated as unreadable
// rather than loaded whole into memory.
constexpr off_t TAILLE_LECTURE_MAX = 16 * 1024 * 1024;
// Deeper documents are refused as not JSON: writing them back would recurse
// that deep.
constexpr int PROFONDEUR_MAX = 128;

// Every writer of the file in this process takes this lock for its whole
// read-modify-write.
std::mutex& mutex_ecriture() {
    static std::mutex m;
    return m;
}

bool utf8_valide(std::string_view s) {
    std::size_t i = 0, n = s.size();
    while (i < n) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t longueur;
        std::uint32_t cp;
        if (c >= 0xC2 && c <= 0xDF) {
            longueur = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            longueur = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            longueur = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + longueur > n) return false;
        for (std::size_t k = 1; k < longueur; ++k) {
            auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        if ((longueur == 3 && cp < 0x800) || (longueur == 4 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += longueur;
    }
    return true;
}

bool profondeur_acceptable(std::string_view s) {
    int profondeur = 0;
    bool dans_texte = false, echappe = false;
    for (char c : s) {
        if (dans_texte) {
            if (echappe)
                echappe = false;
            else if (c == '\\')
                echappe = true;
            else if (c == '"')
                dans_texte = false;
            continue;
        }
        if (c == '"') {
            dans_texte = true;
        } else if (c == '[' || c == '{') {
            if (++profondeur > PROFONDEUR_MAX) return false;
        } else if (c == ']' || c == '}') {
            --profondeur;
        }
    }
    return true;
}

// The whole file as text; none when missing, not a regular file, too large
// or unreadable.
std::optional<std::string> lire_fichier(const std::filesystem::path& p) {
    // O_NONBLOCK: a FIFO in place of the file must not hold the caller.
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct Fermeture {
        int fd;
        ~Fermeture() { ::close(fd); }
    } fermeture{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > TAILLE_LECTURE_MAX)
        return std::nullopt;
    std::string texte;
    char tampon[16384];
    for (;;) {
        ssize_t n = ::read(fd, tampon, sizeof tampon);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        texte.append(tampon, static_cast<std::size_t>(n));
        if (texte.size() > static_cast<std::size_t>(TAILLE_LECTURE_MAX)) return std::nullopt;
    }
    return texte;
}

// The file's top-level object; none when the file is missing, unreadable,
// not UTF-8, not JSON, or not an object.
std::optional<Json> lire_objet(const std::optional<std::filesystem::path>& chemin) {
    if (!chemin) return std::nullopt;
    auto texte = lire_fichier(*chemin);
    if (!texte || !utf8_valide(*texte)) return std::nullopt;
    // A byte order mark is not JSON white space.
    if (texte->starts_with("\xEF\xBB\xBF")) return std::nullopt;
    if (!profondeur_acceptable(*texte)) return std::nullopt;
    auto valeur = lire_json(*texte);
    if (!valeur || !valeur->is_object()) return std::nullopt;
    return valeur;
}

std::optional<Json> lire_membre(std::string_view cle) {
    auto objet = lire_objet(chemin_config());
    if (!objet) return std::nullopt;
    auto it = objet->find(cle);
    if (it == objet->end()) return std::nullopt;
    return *it;
}

bool ecrire_tout(int fd, std::string_view texte) {
    const char* p = texte.data();
    std::size_t reste = texte.size();
    while (reste > 0) {
        ssize_t n = ::write(fd, p, reste);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        reste -= static_cast<std::size_t>(n);
    }
    return true;
}

// Writes the text into a new file beside the target, then renames it over
// the target: a reader sees the old content or the new one, never a part.
void remplacer_fichier(const std::filesystem::path& cible, std::string_view texte) {
    static std::atomic<unsigned> compteur{0};
    auto dossier = cible.parent_path();
    auto temporaire =
        dossier / ("." + cible.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" +
                   std::to_string(compteur.fetch_add(1)));
    int fd = ::open(temporaire.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return;
    // Keep the permissions that the user gave the file.
    struct stat ancien {};
    if (::stat(cible.c_str(), &ancien) == 0 && S_ISREG(ancien.st_mode))
        ::fchmod(fd, ancien.st_mode & 07777);
    bool ok = ecrire_tout(fd, texte) && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (!ok || ::rename(temporaire.c_str(), cible.c_str()) != 0) {
        ::unlink(temporaire.c_str());
        return;
    }
    int fd_dossier = ::open(dossier.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_dossier >= 0) {
        ::fsync(fd_dossier);
        ::close(fd_dossier);
    }
}

template <typename Modification>
void modifier(Modification&& modification) {
    auto chemin = chemin_config();
    if (!chemin) return;
    std::lock_guard verrou(mutex_ecriture());
    Json objet = lire_objet(chemin).value_or(Json::object());
    modification(objet);
    std::error_code ec;
    std::filesystem::create_directories(chemin->parent_path(), ec);
    if (ec) return;
    remplacer_fichier(*chemin, objet.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// Decodes one code point ending at `fin` (exclusive); 0 bytes when the text
// there is not valid UTF-8.
std::pair<std::uint32_t, std::size_t> point_avant(std::string_view s, std::size_t fin) {
    std::size_t debut = fin;
    for (int k = 0; k < 4 && debut > 0; ++k) {
        --debut;
        if ((static_cast<unsigned char>(s[debut]) & 0xC0) != 0x80) break;
    }
    auto morceau = s.substr(debut, fin - debut);
    if (morceau.empty() || !utf8_valide(morceau)) return {0, 0};
    auto c = static_cast<unsigned char>(morceau[0]);
    std::uint32_t cp = c < 0x80 ? c : c < 0xE0 ? (c & 0x1F) : c < 0xF0 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k < morceau.size(); ++k)
        cp = (cp << 6) | (static_cast<unsigned char>(morceau[k]) & 0x3F);
    return {cp, morceau.size()};
}

std::pair<std::uint32_t, std::size_t> point_apres(std::string_view s, std::size_t debut) {
    auto c = static_cast<unsigned char>(s[debut]);
    std::size_t longueur = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    if (debut + longueur > s.size()) return {0, 0};
    auto morceau = s.substr(debut, longueur);
    if (!utf8_valide(morceau)) return {0, 0};
    std::uint32_t cp = c < 0x80 ? c : c < 0xE0 ? (c & 0x1F) : c < 0xF0 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k < longueur; ++k)
        cp = (cp << 6) | (static_cast<unsigned char>(morceau[k]) & 0x3F);
    return {cp, longueur};
}

// Characters with the Unicode White_Space property.
bool espace_unicode(std::uint32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

}  // namespace

std::optional<std::filesystem::path> chemin_config() {
    auto dossier = dossier_programme();
    if (!dossier) return std::nullopt;
    return *dossier / NOM_FICHIER_CONFIG;
}

bool lire_option_bool(std::string_view cle, bool defaut) {
    auto v = lire_membre(cle);
    return v && v->is_boolean() ? v->get<bool>() : defaut;
}

bool lire_full_mode() {
    return lire_option_bool(CLE_FULL_MODE, false);
}

std::optional<std::string> lire_option_texte(std::string_view cle) {
    auto v = lire_membre(cle);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

std::string lire_adresse_demarrage() {
    return lire_option_texte(CLE_SERVER_URL).value_or(std::string(ADRESSE_PAR_DEFAUT));
}

void ecrire_option_bool(std::string_view cle, bool valeur) {
    modifier([&](Json& o) { o[std::string(cle)] = valeur; });
}

void enregistrer_full_mode(bool valeur) {
    ecrire_option_bool(CLE_FULL_MODE, valeur);
}

void enregistrer_serveur(std::string_view adresse, const std::optional<std::string>& cle) {
    modifier([&](Json& o) {
        o[std::string(CLE_SERVER_URL)] = std::string(adresse);
        if (cle)
            o[std::string(CLE_SERVER_CLE)] = *cle;
        else
            o.erase(std::string(CLE_SERVER_CLE));
    });
}

std::string normaliser_url_serveur(std::string_view saisie) {
    std::size_t debut = 0, fin = saisie.size();
    while (debut < fin) {
        auto [cp, n] = point_apres(saisie, debut);
        if (n == 0 || !espace_unicode(cp)) break;
        debut += n;
    }
    while (fin > debut) {
        auto [cp, n] = point_avant(saisie.substr(0, fin), fin);
        if (n == 0 || !espace_unicode(cp)) break;
        fin -= n;
    }
    auto reste = saisie.substr(debut, fin - debut);
    while (!reste.empty() && reste.back() == '/') reste.remove_suffix(1);
    if (reste.size() >= 4 && reste.starts_with("http")) return std::string(reste);
    return "http://" + std::string(reste);
}

}  // namespace zelk
