#include "platform/chemins.hpp"

#include <pwd.h>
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
    std::error_code ec;
    auto t = std::filesystem::temp_directory_path(ec);
    return ec ? std::filesystem::path("/tmp") : t;
}

std::optional<std::filesystem::path> chemin_programme() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return p;
}

}  // namespace zelk
