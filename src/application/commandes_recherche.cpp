#include "application/commandes_recherche.hpp"

#include "application/application.hpp"
#include "application/envoi_commande.hpp"
#include "core/routes_serveur.hpp"

namespace zelk {

// The read lock is held until the answer is parsed: a change of server
// waits for the search, and the search never mixes two servers.
Tache<ReponseCommande> commande_search(ContexteCommande& ctx, std::string requete) {
    AppState& etat = ctx.app.etat;
    auto base = co_await etat.server_url.lire();
    co_return co_await envoyer_et_lire_json(etat, routes::requete_recherche(*base, requete));
}

}  // namespace zelk
