#pragma once
// The pass-through requests: a page's own address, sent through the native
// client. They take no lock.
#include "application/commandes.hpp"

namespace zelk {

Tache<ReponseCommande> commande_http_get(ContexteCommande& ctx, std::string url);
Tache<ReponseCommande> commande_http_post(ContexteCommande& ctx, std::string url);
Tache<ReponseCommande> commande_http_put(ContexteCommande& ctx, std::string url, std::string corps);

}  // namespace zelk
