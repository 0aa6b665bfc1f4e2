#pragma once
// The server the program talks to after a normal start: the local server
// started when wanted, the stored address probed, else a search of the
// network and a server adopted when the choice is plain, else the user asked.
#include <optional>
#include <string>
#include <vector>

#include "core/runtime.hpp"
#include "server/decouverte.hpp"

namespace zelk {

struct AppState;
class Hote;
class Registre;

// The server to adopt among those found: the one with the remembered key,
// else the only one when no address is stored; none: ask the user.
std::optional<ServeurTrouve> serveur_a_adopter(const std::vector<ServeurTrouve>& trouves,
                                               const std::optional<std::string>& cle,
                                               bool adresse_enregistree);

Tache<void> adopter_serveur_au_lancement(AppState& etat, Hote& hote, Registre* registre);

}  // namespace zelk
