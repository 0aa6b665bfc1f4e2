#pragma once
// Folders the Linux host needs, resolved by start-up and handed to it.
#include <filesystem>
#include <string>

namespace zelk {

// The web views' caches (where the start-up purge looks for them) and the
// pages' storage, apart from them; empty when the folder is unknown.
struct DossiersWeb {
    std::string cache;
    std::string donnees;
};
DossiersWeb dossiers_web();

// The program's icons: next to the program file, else the source tree's.
std::filesystem::path dossier_icones();

}  // namespace zelk
