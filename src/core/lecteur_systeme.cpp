/*
 * Maps a transport command on one zone to a server path and, for seeking only, a JSON body. It
 * tells from a zone's widget data whether it is playing, and sends a request as a coroutine.
 * requete_transport picks the verb and builds the path with routes::chemin_zone. envoyer_transport
 * hands path and body to routes::requete_transport_zone, then awaits the client.
 */
#include "core/lecteur_systeme.hpp"

#include <algorithm>

#include "core/routes_serveur.hpp"
#include "core/statuts_http.hpp"

namespace zelk {

RequeteTransport requete_transport(CommandeTransport commande, std::int64_t zone, bool en_lecture) {
    std::string_view verbe;
    switch (commande.genre) {
        case CommandeTransport::Basculer:
            // The toggle depends on the state the caller read: playing gives "pause", anything
            // else "resume".
            verbe = en_lecture ? "pause" : "resume";
            break;
        case CommandeTransport::Reprendre:
            verbe = "resume";
            break;
        case CommandeTransport::Suspendre:
            verbe = "pause";
            break;
        case CommandeTransport::Suivante:
            verbe = "next";
            break;
        case CommandeTransport::Precedente:
            verbe = "previous";
            break;
        case CommandeTransport::Positionner:
            verbe = "seek";
            break;
    }
    RequeteTransport r{routes::chemin_zone(zone, verbe), std::nullopt};
    // A negative position is clamped, so -500 gives {"position_ms": 0}.
    if (commande.genre == CommandeTransport::Positionner)
        r.corps = Json{{"position_ms", std::max<std::int64_t>(commande.position_ms, 0)}};
    return r;
}

bool est_en_lecture(const Json& donnees) {
    const Json* etat = routes::membre(donnees, "state");
    // get_ref is only reached once is_string has been checked.
    return etat && etat->is_string() && etat->get_ref<const std::string&>() == "playing";
}

Tache<std::expected<void, std::string>> envoyer_transport(const ClientHttp& client,
                                                          std::string adresse,
                                                          RequeteTransport requete) {
    // The address and request are taken by value, so the coroutine frame keeps its own copies
    // across the suspension.
    auto reponse = co_await client.envoyer(
        routes::requete_transport_zone(adresse, requete.chemin, requete.corps));
    if (!reponse) co_return std::unexpected(reponse.error());
    // A status outside success gives an error such as the path, an arrow, then "404 Not Found".
    if (!routes::statut_reussi(reponse->statut))
        co_return std::unexpected(requete.chemin + " \u2192 " +
                                  statut_avec_phrase(reponse->statut));
    co_return std::expected<void, std::string>{};
}

}  // namespace zelk
