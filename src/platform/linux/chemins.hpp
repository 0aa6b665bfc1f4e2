#pragma once
// Where the program keeps its files. On this system the roaming
// application-data folder is $XDG_CONFIG_HOME (default ~/.config).
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace zelk {

inline constexpr const char* NOM_DOSSIER_PROGRAMME = "zelk-widget";

// The roaming application-data folder, or none when it cannot be known
// (no $XDG_CONFIG_HOME and no home folder).
std::optional<std::filesystem::path> dossier_roaming();
// The program folder inside it ("zelk-widget").
std::optional<std::filesystem::path> dossier_programme();
// $XDG_CACHE_HOME/zelk-widget (default ~/.cache/zelk-widget).
std::optional<std::filesystem::path> dossier_cache();
// $XDG_RUNTIME_DIR, else a folder of this user's own (mode 0700, not a link)
// in the system's temporary folder, else "run" in the cache folder.
std::filesystem::path dossier_execution();
// The user's download folder: the desktop's own (XDG user dirs), else
// "Downloads" in the home folder; none without a home folder.
std::optional<std::filesystem::path> dossier_telechargements();
// Full path of the running program file.
std::optional<std::filesystem::path> chemin_programme();
// The same, or the system's error text.
std::expected<std::filesystem::path, std::string> chemin_programme_ou_erreur();

}  // namespace zelk
