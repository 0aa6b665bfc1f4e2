/*
 * Offers the mDNS search to the page as the decouvrir_serveurs command, running the blocking
 * search on the runtime's blocking pool.
 */
#include "server/commande_decouverte.hpp"

#include "core/runtime.hpp"
#include "server/decouverte.hpp"

namespace zelk {

Tache<ResultatDecouverte> tache_bloquante_decouverte() {
    // Named outside the await (see runtime.hpp).
    auto chercher = [] { return decouvrir_mdns(std::chrono::milliseconds(DUREE_DECOUVERTE)); };
    co_return co_await Runtime::global().bloquant(chercher);
}

Tache<ReponseCommande> commande_decouvrir_serveurs(ContexteCommande&, const Arguments&) {
    auto r = co_await tache_bloquante_decouverte();
    // The search's error text becomes the command's error reply.
    if (!r) co_return std::unexpected(std::move(r.error()));
    co_return json_serveurs(*r);
}

void attacher_commande_decouverte(RegistreCommandes& registre) {
    registre.attacher("decouvrir_serveurs", commande_decouvrir_serveurs);
}

}  // namespace zelk
