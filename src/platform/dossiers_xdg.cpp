/*
 * Finds the user's home folder and XDG base folders: dossier_xdg takes an absolute path from the
 * variable, else joins the default to the home folder, and the three helpers only choose the
 * variable and the default.
 */
#include "platform/dossiers_xdg.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace zelk {

std::optional<std::filesystem::path> dossier_maison() {
    // An unset or empty HOME falls back to the account database entry for the real user id.
    if (const char* h = std::getenv("HOME"); h && *h) return std::filesystem::path(h);
    if (passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir)
        return std::filesystem::path(pw->pw_dir);
    return std::nullopt;
}

std::optional<std::filesystem::path> dossier_xdg(const char* variable, const char* defaut) {
    // A relative value is ignored, as the layout asks.
    if (const char* v = std::getenv(variable); v && *v == '/') return std::filesystem::path(v);
    auto maison = dossier_maison();
    if (!maison) return std::nullopt;
    return *maison / defaut;
}

std::optional<std::filesystem::path> dossier_config_utilisateur() {
    return dossier_xdg("XDG_CONFIG_HOME", ".config");
}

std::optional<std::filesystem::path> dossier_cache_utilisateur() {
    return dossier_xdg("XDG_CACHE_HOME", ".cache");
}

std::optional<std::filesystem::path> dossier_donnees_utilisateur() {
    return dossier_xdg("XDG_DATA_HOME", ".local/share");
}

}  // namespace zelk
