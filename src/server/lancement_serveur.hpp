#pragma once
// Finding and starting the server program installed for this user (the
// wait for it to answer is the task's, beside it).
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registre.hpp"

namespace zelk {

inline constexpr std::string_view CLE_DESINSTALLATION =
    R"(Software\Microsoft\Windows\CurrentVersion\Uninstall\ZelkServer)";
inline constexpr std::string_view VALEUR_DESINSTALLATION = "UninstallString";
inline constexpr std::string_view NOM_PROGRAMME_SERVEUR = "zelk-server";
inline constexpr std::string_view ARGUMENT_SANS_CONSOLE = "--sans-console";
inline constexpr const char* VARIABLE_NAVIGATEUR = "ZELK_OPEN_BROWSER";
inline constexpr int CYCLES_ATTENTE = 60;
inline constexpr auto PAUSE_ATTENTE = std::chrono::milliseconds(500);

inline constexpr std::string_view ERREUR_INTROUVABLE =
    "zelk-server introuvable (Zelk Server n'est pas installé pour cet utilisateur)";
static_assert(ERREUR_INTROUVABLE.starts_with(NOM_PROGRAMME_SERVEUR));
inline constexpr std::string_view ERREUR_DOSSIER = "dossier d'installation illisible";

// The uninstall entry's "UninstallString" as text; none when the key, the
// value or a text shape is missing.
std::optional<std::string> chaine_desinstallation(Registre& r);

// The program beside the uninstaller named in an uninstall string
// ("C:\…\uninstall.exe"), or none.
std::optional<std::string> candidat_de_desinstallation(std::string_view chaine);

// The folder the fallback candidate lies under: $XDG_DATA_HOME, else
// ~/.local/share.
std::optional<std::string> dossier_donnees_locales();

// "<base>/Programs/Zelk Server/zelk-server", trailing "/" of the base
// removed; none when nothing is left of it.
std::optional<std::string> candidat_de_secours(std::string_view base);

// At most two candidates, the second dropped when it equals the first
// ignoring ASCII case.
std::vector<std::string> candidats_programme(const std::optional<std::string>& chaine,
                                             const std::optional<std::string>& base);

// The first candidate that names a regular file.
std::optional<std::string> choisir_candidat(const std::vector<std::string>& candidats);

// Starts the program detached from this process: its own session, the
// folder it lies in as working folder, the single argument
// "--sans-console", the null device as standard streams, this environment
// less ZELK_OPEN_BROWSER. Nothing is left to reap. Error: the system's text.
std::expected<void, std::string> demarrer_detache(const std::string& programme);

// Finds and starts the program: its path, or the error text. Without a
// registry only the fallback folder is looked at. Blocking.
std::expected<std::string, std::string> lancer_serveur_local(Registre* r);

}  // namespace zelk
