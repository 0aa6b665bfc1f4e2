#pragma once
// The text that a second start hands to the running instance:
// "cwd|arg0|arg1…".
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace zelk {

std::string texte_seconde_instance(const std::filesystem::path& cwd,
                                   const std::vector<std::string>& args);
// Splits at "|": the working folder, then the arguments.
std::pair<std::string, std::vector<std::string>> lire_texte_seconde_instance(
    const std::string& texte);

}  // namespace zelk
