#pragma once
// The search of the current server's library.
#include "application/commandes.hpp"

namespace zelk {

Tache<ReponseCommande> commande_search(ContexteCommande& ctx, std::string requete);

}  // namespace zelk
