#include "server/commande_decouverte.hpp"

#include "core/runtime.hpp"
#include "server/decouverte.hpp"

namespace zelk {

namespace {

using ResultatDecouverte = std::expected<std::vector<ServeurTrouve>, std::string>;

// The search on the blocking pool; a search that ended without a result
// comes back as the text of its failure.
ResultatDecouverte tache_bloquante_decouverte() {
    try {
        return Runtime::global().run_blocking(
            [] { return decouvrir_mdns(std::chrono::milliseconds(DUREE_DECOUVERTE)); });
    } catch (const std::exception& e) {
        return std::unexpected(std::string("la tâche de découverte a échoué : ") + e.what());
    } catch (...) {
        return std::unexpected(std::string("la tâche de découverte a échoué"));
    }
}

}  // namespace

ReponseCommande commande_decouvrir_serveurs(ContexteCommande&, const Arguments&) {
    auto r = tache_bloquante_decouverte();
    if (!r) return std::unexpected(std::move(r.error()));
    return json_serveurs(*r);
}

void attacher_commande_decouverte(RegistreCommandes& registre) {
    registre.attacher("decouvrir_serveurs", commande_decouvrir_serveurs);
}

}  // namespace zelk
