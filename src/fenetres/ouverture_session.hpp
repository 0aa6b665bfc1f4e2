#pragma once
// Opening at login: the Run value "Zelk Client", and the value of the same
// name that the system's start-up settings keep to switch it off.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/registre.hpp"

namespace zelk {

inline constexpr std::string_view CLE_RUN = R"(Software\Microsoft\Windows\CurrentVersion\Run)";
inline constexpr std::string_view CLE_APPROBATION =
    R"(Software\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\Run)";
inline constexpr std::string_view VALEUR_OUVERTURE_SESSION = "Zelk Client";
inline constexpr std::string_view ARGUMENT_SESSION = "--session";

// The Run value's data: the program's path between double quotes, a space,
// "--session".
std::string ligne_ouverture_session(std::string_view programme);

// Never fails: errors read as off (Run value) or are ignored (approval).
bool ouverture_session_active(Registre& r);

// `programme` is the running program's path (or why it is unknown), resolved
// by start-up; only needed when `voulu`. A failure is the registry's error,
// which names where the entry is kept, or "exécutable : {}".
using CheminProgramme = std::expected<std::filesystem::path, std::string>;
Resultat regler_ouverture_session(Registre& r, bool voulu, const CheminProgramme& programme);

}  // namespace zelk
