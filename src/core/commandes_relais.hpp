#pragma once
// The pass-through requests: a page's own address, sent through the native
// client. They take no lock.
#include "core/commandes.hpp"

namespace zelk {

Tache<ReponseCommande> commande_http_get(ContexteCommande& ctx, const Arguments& args);
Tache<ReponseCommande> commande_http_post(ContexteCommande& ctx, const Arguments& args);
Tache<ReponseCommande> commande_http_put(ContexteCommande& ctx, const Arguments& args);

}  // namespace zelk
