#include "platform/chemins.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace zelk {

namespace {

std::optional<std::filesystem::path> dossier_maison() {
    if (const char* h = std::getenv("HOME"); h && *h) return std::filesystem::path(h);
    if (passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir)
        return std::filesystem::path(pw->pw_dir);
    return std::nullopt;
}

// An XDG variable counts only when it holds an absolute path.
std::optional<std::filesystem::path> dossier_xdg(const char* variable, const char* defaut) {
    if (const char* v = std::getenv(variable); v && *v == '/') return std::filesystem::path(v);
    auto maison = dossier_maison();
    if (!maison) return std::nullopt;
    return *maison / defaut;
}

}  // namespace

std::optional<std::filesystem::path> dossier_roaming() {
    return dossier_xdg("XDG_CONFIG_HOME", ".config");
}

std::optional<std::filesystem::path> dossier_programme() {
    auto r = dossier_roaming();
    if (!r) return std::nullopt;
    return *r / NOM_DOSSIER_PROGRAMME;
}

std::optional<std::filesystem::path> dossier_cache() {
    auto c = dossier_xdg("XDG_CACHE_HOME", ".cache");
    if (!c) return std::nullopt;
    return *c / NOM_DOSSIER_PROGRAMME;
}

std::filesystem::path dossier_execution() {
    if (const char* v = std::getenv("XDG_RUNTIME_DIR"); v && *v == '/') return v;
    // Without a runtime folder, a private one in the temporary folder: the
    // lock and the socket must not be reachable by other users.
    std::error_code ec;
    auto t = std::filesystem::temp_directory_path(ec);
    if (ec) t = "/tmp";
    auto prive = t / ("zelk-widget-" + std::to_string(getuid()));
    ::mkdir(prive.c_str(), 0700);
    struct stat st {};
    if (::lstat(prive.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() &&
        (st.st_mode & 077) != 0)
        ::chmod(prive.c_str(), 0700);
    // A folder of that name that is not ours is used all the same: the guard
    // then fails to open its lock there rather than trust a shared place.
    return prive;
}

std::optional<std::filesystem::path> chemin_programme() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return p;
}

std::expected<std::filesystem::path, std::string> chemin_programme_ou_erreur() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::unexpected(ec.message());
    return p;
}

}  // namespace zelk
