#include "core/commandes_zones.hpp"

#include "core/envoi_commande.hpp"
#include "core/routes_serveur.hpp"

namespace zelk {

// Like the search, it holds the read lock of the address until the answer is
// parsed.
Tache<ReponseCommande> commande_get_zones(ContexteCommande& ctx, const Arguments&) {
    auto base = co_await ctx.etat.server_url.lire();
    co_return co_await envoyer_et_lire_json(ctx.etat, routes::requete_zones(*base));
}

}  // namespace zelk
