#pragma once
// The page's command that lists the servers of the network.
#include "core/commandes.hpp"

namespace zelk {

// Runs a 3-second search on the blocking pool and answers the JSON array of
// the servers found, or the search's error text.
ReponseCommande commande_decouvrir_serveurs(ContexteCommande& ctx, const Arguments& args);

void attacher_commande_decouverte(RegistreCommandes& registre);

}  // namespace zelk
