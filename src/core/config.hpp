#pragma once
// The configuration file "config.json": one JSON object in the program
// folder, read key by key with a default and rewritten whole on each change.
// Reads never fail (they give the default). Writes are atomic (temporary
// file, then rename) and serialised within the process, so concurrent
// writers never undo each other. A write that cannot be done fails with its
// reason (also logged) and leaves the file as it was: the folder or the file
// cannot be written, a link leads to something else than a file, the file
// is beyond the program's own limits (size, nesting; it may hold anything
// the user wrote, and reads as defaults), or the result would be.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/erreur.hpp"

namespace zelk {

inline constexpr const char* NOM_FICHIER_CONFIG = "config.json";

inline constexpr std::string_view CLE_DEMARRER_SERVEUR_LOCAL = "demarrer_serveur_local";
inline constexpr std::string_view CLE_FULL_MODE = "full_mode";
inline constexpr std::string_view CLE_MINI_EPINGLE = "mini_epingle";
inline constexpr std::string_view CLE_MINI_REPLIE = "mini_replie";
inline constexpr std::string_view CLE_SERVER_CLE = "server_cle";
inline constexpr std::string_view CLE_SERVER_URL = "server_url";

inline constexpr std::string_view ADRESSE_PAR_DEFAUT = "http://localhost:8888";

// The program folder that holds config.json, set once at start; none when
// the system cannot give it (every read then gives its default and every
// write does nothing). Until it is set there is no file either.
void definir_dossier_programme(std::optional<std::filesystem::path> dossier);

// Full path of config.json; absent when the program folder is unknown.
std::optional<std::filesystem::path> chemin_config();

// The member when it is a JSON boolean, else the default.
bool lire_option_bool(std::string_view cle, bool defaut);
// "full_mode", default false.
bool lire_full_mode();
// The member when it is a JSON string, else absent.
std::optional<std::string> lire_option_texte(std::string_view cle);

// The server address at start: "server_url" exactly as stored, else
// ADRESSE_PAR_DEFAUT.
std::string lire_adresse_demarrage();

// Each writer: success, or why nothing was written.
Resultat ecrire_option_bool(std::string_view cle, bool valeur);
Resultat enregistrer_full_mode(bool valeur);
// Sets "server_url"; sets "server_cle" to the key, or removes it without one.
Resultat enregistrer_serveur(std::string_view adresse, const std::optional<std::string>& cle);

// A typed server address: Unicode white space trimmed at both ends, every
// final "/" removed, "http://" put in front unless it begins with "http".
std::string normaliser_url_serveur(std::string_view saisie);

}  // namespace zelk
