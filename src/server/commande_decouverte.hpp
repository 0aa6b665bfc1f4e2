#pragma once
// The page's command that lists the servers of the network.
#include "core/commandes.hpp"
#include "core/runtime.hpp"
#include "server/decouverte.hpp"

namespace zelk {

// Runs a 3-second search on the blocking pool and answers the JSON array of
// the servers found, or the search's error text.
Tache<ReponseCommande> commande_decouvrir_serveurs(ContexteCommande& ctx);

using ResultatDecouverte = std::expected<std::vector<ServeurTrouve>, std::string>;
// The 3-second search on the blocking pool, awaited without holding a worker.
Tache<ResultatDecouverte> tache_bloquante_decouverte();

}  // namespace zelk
