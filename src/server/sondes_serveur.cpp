/*
 * Probes the configured server. serveur_repond sends one probe request. lire_etat_serveur builds
 * an EtatServeur from the version request and, for a local server that answers, adds the listening
 * process id looked up on the blocking pool. rafraichir_menu_serveur turns that record into the
 * tray lines unless a start or stop holds them. boucle_etat_serveur repeats the refresh forever,
 * pausing after each one.
 */
#include "server/sondes_serveur.hpp"

#include <exception>
#include <optional>

#include "core/app_state.hpp"
#include "core/client_http.hpp"
#include "core/routes_serveur.hpp"
#include "core/url.hpp"
#include "server/processus_serveur.hpp"

namespace zelk {

Tache<bool> serveur_repond(const ClientHttp& client, std::string adresse) {
    // An address that does not parse is reported as silent without sending anything. Any response,
    // whatever its status, counts as an answer.
    if (!Url::analyser(adresse)) co_return false;
    RequeteHttp requete = routes::requete_sonde(adresse);
    auto r = co_await client.envoyer(std::move(requete));
    co_return r.has_value();
}

Tache<EtatServeur> lire_etat_serveur(AppState& etat, CommandesSysteme* commandes) {
    EtatServeur e;
    e.url = co_await etat.server_url.copie();
    e.local = est_serveur_local(e.url);
    RequeteHttp requete = routes::requete_version(e.url);
    auto r = co_await etat.client->envoyer(std::move(requete));
    if (r) {
        // It answered; a refusal or a body that cannot be read gives no version.
        if (!r->succes() || r->erreur_corps)
            e.version.emplace(std::nullopt);
        else
            e.version.emplace(version_utilisable(r->corps));
    }
    if (e.local && e.repond() && commandes) {
        std::string copie = e.url;
        // The lambda holds its own copy of the address, so the blocking lookup does not refer to
        // the record being built.
        auto chercher = [commandes, copie] { return trouver_pid_serveur(*commandes, copie); };
        try {
            e.pid = co_await Runtime::global().bloquant(chercher);
        } catch (const std::exception&) {
            e.pid.reset();
        }
    }
    co_return e;
}

Tache<void> rafraichir_menu_serveur(AppState& etat, CommandesSysteme* commandes,
                                    std::shared_ptr<MenuServeur> menu) {
    // occupe is read both before and after the probes, which take time. If the flag is set at
    // either moment, the menu is left as it is.
    if (!menu || menu->occupe.load()) co_return;
    EtatServeur e = co_await lire_etat_serveur(etat, commandes);
    // A start or stop that began during the probes owns the lines now.
    if (menu->occupe.load()) co_return;
    ChoixAction action = choisir_action_serveur(e);
    maj_menu_serveur(*menu, libelle_etat_serveur(e), action.texte, action.actif);
}

Tache<void> boucle_etat_serveur(AppState& etat, CommandesSysteme* commandes,
                                std::shared_ptr<MenuServeur> menu) {
    for (;;) {
        co_await rafraichir_menu_serveur(etat, commandes, menu);
        co_await Runtime::global().dormir(PAUSE_BOUCLE_ETAT);
    }
}

}  // namespace zelk
