#include "application/commandes_decouverte.hpp"

#include "core/json_ecrit.hpp"
#include "server/decouverte.hpp"

namespace zelk {

Tache<ReponseCommande> commande_decouvrir_serveurs(ContexteCommande&) {
    auto r = co_await tache_bloquante_decouverte();
    if (!r) co_return std::unexpected(std::move(r.error()));
    // Written as text: the page reads the keys of each server in their own
    // order (nom, url, hote, version, cle).
    co_return json_ecrit(serialiser_serveurs(*r));
}

}  // namespace zelk
