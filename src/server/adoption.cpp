/*
 * Settles the server the program talks to at launch: the local server is started if wanted, a
 * stored address that answers is kept, else the main window is shown and the mDNS search run.
 * serveur_a_adopter decides from the results; a pick is written to etat.server_url and saved,
 * otherwise the user is asked.
 */
#include "server/adoption.hpp"

#include <exception>

#include "core/app_state.hpp"
#include "core/config.hpp"
#include "core/evenements.hpp"
#include "description/description.hpp"
#include "fenetres/modes_affichage.hpp"
#include "platform/hote.hpp"
#include "server/choix_serveur.hpp"
#include "server/decouverte.hpp"
#include "server/demarrage_serveur_local.hpp"
#include "server/sondes_serveur.hpp"

namespace zelk {

std::optional<ServeurTrouve> serveur_a_adopter(const std::vector<ServeurTrouve>& trouves,
                                               const std::optional<std::string>& cle,
                                               bool adresse_enregistree) {
    // A remembered key wins even with a stored address or several servers found.
    if (cle)
        for (const auto& s : trouves)
            if (s.cle == *cle) return s;
    // Without a key match, a lone server is adopted only if no address was saved; two servers, or
    // one with a saved address, give nullopt.
    if (!adresse_enregistree && trouves.size() == 1) return trouves.front();
    return std::nullopt;
}

Tache<void> adopter_serveur_au_lancement(AppState& etat, Hote& hote, Registre* registre) {
    co_await demarrer_serveur_local_si_voulu(etat, hote, registre, true);

    const std::string ancienne = co_await etat.server_url.copie();
    if (co_await serveur_repond(*etat.client, ancienne)) {
        co_await appliquer_mode_affichage(etat, hote, lire_full_mode());
        co_return;
    }

    co_await sur_boucle(hote, [&] {
        if (hote.fenetre_existe(LABEL_MAIN)) (void)hote.afficher(LABEL_MAIN);
    });

    std::vector<ServeurTrouve> trouves;
    ResultatDecouverte r;
    // A thrown search becomes an error text: it is logged and trouves stays empty, so
    // serveur_a_adopter finds nothing.
    try {
        r = co_await tache_bloquante_decouverte();
    } catch (const std::exception& e) {
        r = std::unexpected(std::string(e.what()));
    }
    if (r)
        trouves = std::move(*r);
    else
        evt::decouverte_impossible(r.error());

    const auto cle = lire_option_texte(CLE_SERVER_CLE);
    const bool adresse_enregistree = lire_option_texte(CLE_SERVER_URL).has_value();
    if (auto s = serveur_a_adopter(trouves, cle, adresse_enregistree)) {
        evt::serveur_adopte_au_lancement(s->nom, s->url);
        {
            auto ecriture = co_await etat.server_url.ecrire();
            *ecriture = s->url;
        }
        enregistrer_serveur(s->url, s->cle);
        co_await appliquer_mode_affichage(etat, hote, lire_full_mode());
        co_return;
    }

    evt::liste_des_serveurs_proposee(static_cast<std::int64_t>(trouves.size()), ancienne);
    co_await sur_boucle(hote, [&] { demander_choix_serveur(etat, hote); });
}

}  // namespace zelk
