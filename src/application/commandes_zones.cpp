#include "application/commandes_zones.hpp"

#include "application/application.hpp"
#include "application/envoi_commande.hpp"
#include "core/routes_serveur.hpp"

namespace zelk {

// Like the search, it holds the read lock of the address until the answer is
// parsed.
Tache<ReponseCommande> commande_get_zones(ContexteCommande& ctx) {
    AppState& etat = ctx.app.etat;
    auto base = co_await etat.server_url.lire();
    co_return co_await envoyer_et_lire_json(etat, routes::requete_zones(*base));
}

}  // namespace zelk
