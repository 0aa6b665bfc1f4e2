#pragma once
// The two ways a command sends a request: its answer read as JSON, or only
// its head awaited and the command answering null. The HTTP status is never
// looked at.
#include "application/commandes.hpp"
#include "core/app_state.hpp"

namespace zelk {

inline Tache<ReponseCommande> envoyer_et_lire_json(const AppState& etat, RequeteHttp requete) {
    auto reponse = co_await etat.client->envoyer(std::move(requete));
    if (!reponse) co_return std::unexpected(reponse.error());
    co_return ClientHttp::corps_json(std::move(*reponse));
}

inline Tache<ReponseCommande> envoyer_sans_reponse(const AppState& etat, RequeteHttp requete) {
    auto reponse = co_await etat.client->envoyer(std::move(requete));
    if (!reponse) co_return std::unexpected(reponse.error());
    co_return Json(nullptr);
}

}  // namespace zelk
