/*
 * Builds the web folders from the XDG cache and user data folders, and finds the icons folder by
 * looking next to the program before falling back on the source tree's.
 */
#include "platform/dossiers_xdg.hpp"
#include "platform/linux/chemins.hpp"
#include "platform/linux/dossiers.hpp"

namespace zelk {

namespace {
constexpr const char* PROFIL_WEB = "default";
}

DossiersWeb dossiers_web() {
    DossiersWeb d;
    if (auto c = dossier_cache()) d.cache = (*c / "web" / PROFIL_WEB / "Cache").string();
    if (auto base = dossier_donnees_utilisateur())
        d.donnees = (*base / NOM_DOSSIER_PROGRAMME / "web" / PROFIL_WEB).string();
    return d;
}

std::filesystem::path dossier_icones() {
    if (auto exe = chemin_programme()) {
        // Looks in the program's folder, then its parent: /usr/bin/zelk gives /usr/bin/icons, then
        // /usr/icons; a failed check counts as no folder.
        for (auto p : {exe->parent_path() / "icons", exe->parent_path().parent_path() / "icons"}) {
            std::error_code ec;
            if (std::filesystem::is_directory(p, ec)) return p;
        }
    }
    return ZELK_ICONS_DIR;
}

}  // namespace zelk
