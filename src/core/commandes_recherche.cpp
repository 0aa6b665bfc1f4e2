#include "core/commandes_recherche.hpp"

#include "core/app_state.hpp"
#include "core/routes_serveur.hpp"

namespace zelk {

namespace {

ReponseCommande demander_json(const AppState& etat, const RequeteHttp& requete) {
    auto reponse = etat.client->envoyer(requete);
    if (!reponse) return std::unexpected(reponse.error());
    return ClientHttp::corps_json(*reponse);
}

ReponseCommande sans_reponse(const AppState& etat, const RequeteHttp& requete) {
    auto reponse = etat.client->envoyer(requete);
    if (!reponse) return std::unexpected(reponse.error());
    return Json(nullptr);
}

}  // namespace

// The read lock is held until the answer is parsed: a change of server
// waits for the search, and the search never mixes two servers.
ReponseCommande commande_search(ContexteCommande& ctx, const Arguments& args) {
    auto base = ctx.etat.server_url.lire();
    return demander_json(ctx.etat, routes::requete_recherche(*base, args.texte("query")));
}

ReponseCommande commande_get_zones(ContexteCommande& ctx, const Arguments&) {
    auto base = ctx.etat.server_url.lire();
    return demander_json(ctx.etat, routes::requete_zones(*base));
}

// The pass-through commands send to the page's address as it came: no
// trimming, no check that it belongs to the current server.
ReponseCommande commande_http_get(ContexteCommande& ctx, const Arguments& args) {
    return demander_json(ctx.etat, routes::requete_relais_get(args.texte("url")));
}

ReponseCommande commande_http_post(ContexteCommande& ctx, const Arguments& args) {
    return sans_reponse(ctx.etat, routes::requete_relais_post(args.texte("url")));
}

ReponseCommande commande_http_put(ContexteCommande& ctx, const Arguments& args) {
    return sans_reponse(ctx.etat,
                        routes::requete_relais_put(args.texte("url"), args.texte("body")));
}

}  // namespace zelk
