#pragma once
// Commands that send one request without addressing a zone: the search and
// the zone list of the current server, and the pass-through requests to an
// address that the page gives.
#include "core/commandes.hpp"

namespace zelk {

ReponseCommande commande_search(ContexteCommande& ctx, const Arguments& args);
ReponseCommande commande_get_zones(ContexteCommande& ctx, const Arguments& args);
ReponseCommande commande_http_get(ContexteCommande& ctx, const Arguments& args);
ReponseCommande commande_http_post(ContexteCommande& ctx, const Arguments& args);
ReponseCommande commande_http_put(ContexteCommande& ctx, const Arguments& args);

}  // namespace zelk
