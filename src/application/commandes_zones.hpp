#pragma once
// The zone list of the current server, as it sends it.
#include "application/commandes.hpp"

namespace zelk {

Tache<ReponseCommande> commande_get_zones(ContexteCommande& ctx);

}  // namespace zelk
