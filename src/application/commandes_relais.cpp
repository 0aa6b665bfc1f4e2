#include "application/commandes_relais.hpp"

#include "application/application.hpp"
#include "application/envoi_commande.hpp"
#include "core/routes_serveur.hpp"

namespace zelk {

// The page's address is sent as it came: no trimming, no check that it
// belongs to the current server (the client only escapes what a browser
// escapes).
Tache<ReponseCommande> commande_http_get(ContexteCommande& ctx, std::string url) {
    co_return co_await envoyer_et_lire_json(ctx.app.etat, routes::requete_relais_get(url));
}

Tache<ReponseCommande> commande_http_post(ContexteCommande& ctx, std::string url) {
    co_return co_await envoyer_sans_reponse(ctx.app.etat, routes::requete_relais_post(url));
}

Tache<ReponseCommande> commande_http_put(ContexteCommande& ctx, std::string url,
                                         std::string corps) {
    co_return co_await envoyer_sans_reponse(ctx.app.etat, routes::requete_relais_put(url, corps));
}

}  // namespace zelk
