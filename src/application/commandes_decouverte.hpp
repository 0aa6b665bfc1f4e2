#pragma once
// The page's command that lists the servers of the network.
#include "application/commandes.hpp"
#include "core/runtime.hpp"

namespace zelk {

// Runs a 3-second search on the blocking pool and answers the JSON array of
// the servers found, or the search's error text.
Tache<ReponseCommande> commande_decouvrir_serveurs(ContexteCommande& ctx);

}  // namespace zelk
