#include "platform/linux/chemins.hpp"

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "platform/dossiers_xdg.hpp"

namespace zelk {

std::optional<std::filesystem::path> dossier_roaming() {
    return dossier_config_utilisateur();
}

std::optional<std::filesystem::path> dossier_programme() {
    auto r = dossier_roaming();
    if (!r) return std::nullopt;
    return *r / NOM_DOSSIER_PROGRAMME;
}

std::optional<std::filesystem::path> dossier_cache() {
    auto c = dossier_cache_utilisateur();
    if (!c) return std::nullopt;
    return *c / NOM_DOSSIER_PROGRAMME;
}

namespace {

// A folder of this user's own that nobody else can reach: created with mode
// 0700 when missing, then checked without following links.
bool dossier_prive(const std::filesystem::path& p) {
    ::mkdir(p.c_str(), 0700);
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() &&
           (st.st_mode & 07777) == 0700;
}

}  // namespace

std::filesystem::path dossier_execution() {
    if (const char* v = std::getenv("XDG_RUNTIME_DIR"); v && *v == '/') return v;
    // Without a runtime folder, a private one in the temporary folder: the
    // lock and the socket must not be reachable by other users. A folder of
    // that name that someone else made, or opened to others, is not used.
    std::error_code ec;
    auto t = std::filesystem::temp_directory_path(ec);
    if (ec) t = "/tmp";
    auto prive = t / ("zelk-widget-" + std::to_string(getuid()));
    if (dossier_prive(prive)) return prive;
    if (auto c = dossier_cache()) {
        std::filesystem::create_directories(*c, ec);
        auto repli = *c / "run";
        if (dossier_prive(repli)) return repli;
        return repli;  // the guard then fails to open its lock there, and says so
    }
    return prive;
}

std::optional<std::filesystem::path> dossier_telechargements() {
    // GLib reads the user's user-dirs.dirs; a relative entry is not used.
    if (const char* d = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); d && *d == '/')
        return std::filesystem::path(d);
    auto maison = dossier_maison();
    if (!maison) return std::nullopt;
    return *maison / "Downloads";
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
