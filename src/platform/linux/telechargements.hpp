#pragma once
// Where a download is written: a name of its own in the download folder,
// whatever name the server suggests.
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace zelk {

// A file name made from a suggested one: percent escapes decoded once; path
// separators, control characters and direction controls replaced by "_";
// bytes that are not UTF-8 replaced; no leading dot or space; at most 200
// bytes (the extension kept); "telechargement" when nothing is left. Never
// "." or "..", never a separator.
std::string nom_de_fichier_sur(std::string_view propose);

// `nom` in `dossier` when nothing is there (not even a dangling link) and it
// is not among `reservees`, else "base (1).ext", "base (2).ext"…; none after
// many tries.
std::optional<std::filesystem::path> destination_libre(const std::filesystem::path& dossier,
                                                       const std::string& nom,
                                                       const std::set<std::string>& reservees);

}  // namespace zelk
