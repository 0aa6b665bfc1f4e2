#include "core/fichiers.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <system_error>

namespace zelk::fichiers {

namespace fs = std::filesystem;

namespace {

struct Descripteur {
    int fd;
    ~Descripteur() {
        if (fd >= 0) ::close(fd);
    }
};

// Longer chains than this are loops (the system's own limit is 40).
constexpr int LIENS_MAX = 40;

// The file that `chemin` names once every link is followed; `chemin` itself
// when it is no link (or missing). None for a loop of links.
std::optional<fs::path> resoudre_liens(fs::path chemin) {
    for (int i = 0; i < LIENS_MAX; ++i) {
        struct stat st {};
        if (::lstat(chemin.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return chemin;
        std::error_code ec;
        auto cible = fs::read_symlink(chemin, ec);
        if (ec) return std::nullopt;
        chemin = cible.is_absolute() ? cible : chemin.parent_path() / cible;
    }
    return std::nullopt;
}

// ".<name>.tmp-<pid>-<n>": the pid when the name is one of ours for `nom`.
std::optional<pid_t> pid_du_temporaire(std::string_view entree, std::string_view nom) {
    std::string prefixe = "." + std::string(nom) + ".tmp-";
    if (!entree.starts_with(prefixe)) return std::nullopt;
    entree.remove_prefix(prefixe.size());
    auto tiret = entree.find('-');
    if (tiret == 0 || tiret == entree.npos || tiret + 1 == entree.size()) return std::nullopt;
    auto chiffres = [](std::string_view s) { return s.find_first_not_of("0123456789") == s.npos; };
    if (!chiffres(entree.substr(0, tiret)) || !chiffres(entree.substr(tiret + 1)))
        return std::nullopt;
    pid_t pid = 0;
    auto [fin, ec] = std::from_chars(entree.data(), entree.data() + tiret, pid);
    if (ec != std::errc() || pid <= 0) return std::nullopt;
    return pid;
}

// A writer that was killed leaves its temporary file for ever; one whose
// process is gone is removed. A live writer's file is left alone.
void retirer_temporaires_orphelins(const fs::path& dossier, std::string_view nom) {
    std::error_code ec;
    fs::directory_iterator it(dossier, ec);
    if (ec) return;
    const pid_t moi = ::getpid();
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        auto pid = pid_du_temporaire(it->path().filename().native(), nom);
        if (!pid || *pid == moi) continue;
        if (::kill(*pid, 0) == 0 || errno != ESRCH) continue;
        std::error_code ec2;
        if (it->is_regular_file(ec2)) fs::remove(it->path(), ec2);
    }
}

class CategorieFichiers : public std::error_category {
  public:
    const char* name() const noexcept override { return "zelk-fichiers"; }
    std::string message(int) const override {
        return "lien vers autre chose qu'un fichier ordinaire";
    }
};

}  // namespace

std::error_code lien_vers_autre_chose() {
    static const CategorieFichiers categorie;
    return std::error_code(1, categorie);
}

std::expected<std::string, EchecLecture> lire_ou_motif(const fs::path& chemin,
                                                       std::size_t taille_max) {
    const auto illisible = std::unexpected(EchecLecture::Illisible);
    const auto trop_grand = std::unexpected(EchecLecture::TropGrand);
    // O_NONBLOCK: a FIFO in place of the file must not hold the caller.
    Descripteur d{::open(chemin.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    if (d.fd < 0) return illisible;
    struct stat st {};
    if (::fstat(d.fd, &st) != 0 || !S_ISREG(st.st_mode)) return illisible;
    if (static_cast<std::uintmax_t>(st.st_size) > taille_max) return trop_grand;
    std::string texte;
    char tampon[16384];
    for (;;) {
        ssize_t n = ::read(d.fd, tampon, sizeof tampon);
        if (n < 0) {
            if (errno == EINTR) continue;
            return illisible;
        }
        if (n == 0) break;
        texte.append(tampon, static_cast<std::size_t>(n));
        if (texte.size() > taille_max) return trop_grand;
    }
    return texte;
}

std::optional<std::string> lire(const fs::path& chemin, std::size_t taille_max) {
    auto texte = lire_ou_motif(chemin, taille_max);
    if (!texte) return std::nullopt;
    return std::move(*texte);
}

std::size_t ecrire_au_plus(int fd, std::string_view octets) {
    std::size_t ecrits = 0;
    while (ecrits < octets.size()) {
        ssize_t n = ::write(fd, octets.data() + ecrits, octets.size() - ecrits);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        ecrits += static_cast<std::size_t>(n);
    }
    return ecrits;
}

std::string nom_temporaire(const fs::path& cible, unsigned numero) {
    return "." + cible.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" +
           std::to_string(numero);
}

std::expected<void, std::error_code> remplacer(const fs::path& chemin, std::string_view contenu) {
    static std::atomic<unsigned> compteur{0};
    auto erreur = [](int e) {
        return std::unexpected(std::error_code(e, std::generic_category()));
    };
    auto cible = resoudre_liens(chemin);
    if (!cible) return erreur(ELOOP);
    if (cible->filename().empty()) return erreur(EISDIR);
    // Renaming over what a link leads to would replace a device or a FIFO
    // (as root, a system one) with a plain file.
    if (*cible != chemin) {
        struct stat st {};
        if (::lstat(cible->c_str(), &st) == 0) {
            if (!S_ISREG(st.st_mode)) return std::unexpected(lien_vers_autre_chose());
        } else if (errno != ENOENT) {
            return erreur(errno);
        }
    }
    auto dossier = cible->parent_path();
    retirer_temporaires_orphelins(dossier, cible->filename().native());
    auto temporaire = dossier / nom_temporaire(*cible, compteur.fetch_add(1));
    int fd = ::open(temporaire.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return erreur(errno);
    // Keep the permissions that the user gave the file.
    struct stat ancien {};
    if (::stat(cible->c_str(), &ancien) == 0 && S_ISREG(ancien.st_mode))
        ::fchmod(fd, ancien.st_mode & 07777);
    int e = 0;
    errno = 0;
    // A write that stops short without an error ran out of room.
    if (ecrire_au_plus(fd, contenu) != contenu.size())
        e = errno ? errno : ENOSPC;
    else if (::fsync(fd) != 0)
        e = errno;
    if (::close(fd) != 0 && !e) e = errno;
    if (!e && ::rename(temporaire.c_str(), cible->c_str()) != 0) e = errno;
    if (e) {
        ::unlink(temporaire.c_str());
        return erreur(e);
    }
    Descripteur d{::open(dossier.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (d.fd >= 0) ::fsync(d.fd);
    return {};
}

}  // namespace zelk::fichiers
