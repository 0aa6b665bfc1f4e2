#pragma once
// The user's base folders as the XDG layout names them: a variable that
// holds an absolute path, else a default under the home folder.
#include <filesystem>
#include <optional>

namespace zelk {

// $HOME, else the account's home folder; none when neither is known.
std::optional<std::filesystem::path> dossier_maison();

// The folder named by `variable` when it holds an absolute path, else
// `defaut` under the home folder; none without a home folder.
std::optional<std::filesystem::path> dossier_xdg(const char* variable, const char* defaut);

// $XDG_CONFIG_HOME (~/.config), $XDG_CACHE_HOME (~/.cache) and
// $XDG_DATA_HOME (~/.local/share).
std::optional<std::filesystem::path> dossier_config_utilisateur();
std::optional<std::filesystem::path> dossier_cache_utilisateur();
std::optional<std::filesystem::path> dossier_donnees_utilisateur();

}  // namespace zelk
