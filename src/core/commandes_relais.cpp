#include "core/commandes_relais.hpp"

#include "core/envoi_commande.hpp"
#include "core/routes_serveur.hpp"

namespace zelk {

// The page's address is sent as it came: no trimming, no check that it
// belongs to the current server (the client only escapes what a browser
// escapes).
Tache<ReponseCommande> commande_http_get(ContexteCommande& ctx, const Arguments& args) {
    co_return co_await envoyer_et_lire_json(ctx.etat,
                                            routes::requete_relais_get(args.texte("url")));
}

Tache<ReponseCommande> commande_http_post(ContexteCommande& ctx, const Arguments& args) {
    co_return co_await envoyer_sans_reponse(ctx.etat,
                                            routes::requete_relais_post(args.texte("url")));
}

Tache<ReponseCommande> commande_http_put(ContexteCommande& ctx, const Arguments& args) {
    co_return co_await envoyer_sans_reponse(
        ctx.etat, routes::requete_relais_put(args.texte("url"), args.texte("body")));
}

}  // namespace zelk
