/*
 * Carries out the tray's server entry as a coroutine: the server's state is read once, then the
 * local server is launched and awaited, or arreter asks it to stop through its HTTP route and
 * falls back to ending its process. The atomic occupe flag on the shared MenuServeur lets one
 * action run at a time.
 */
#include "server/action_serveur.hpp"

#include <exception>
#include <expected>
#include <optional>
#include <string>

#include "core/app_state.hpp"
#include "core/evenements.hpp"
#include "core/routes_serveur.hpp"
#include "server/demarrage_serveur_local.hpp"
#include "server/etat_serveur.hpp"
#include "server/lancement_serveur.hpp"
#include "server/processus_serveur.hpp"
#include "server/sondes_serveur.hpp"

namespace zelk {

namespace {

std::string sans_barres_finales(std::string t) {
    while (!t.empty() && t.back() == '/') t.pop_back();
    return t;
}

// The stop branch: a success text (`fait`) or an error text.
Tache<std::expected<std::string, std::string>> arreter(AppState& etat, CommandesSysteme* commandes,
                                                       const std::string& libelle,
                                                       MenuServeur& menu) {
    maj_menu_serveur(menu, libelle, TEXTE_ARRET_EN_COURS, false);
    // Read again so the checks below judge the server as it is now, not as the caller saw it.
    EtatServeur e = co_await lire_etat_serveur(etat, commandes);
    // Without the process commands no process id is ever found.
    if (!e.local || !e.repond() || !e.pid || !commandes)
        co_return std::unexpected("rien à arrêter ici (" + libelle_etat_serveur(e) + ")");

    const std::uint32_t pid = *e.pid;
    RequeteHttp requete = routes::requete_arret(sans_barres_finales(e.url));
    auto r = co_await etat.client->envoyer(std::move(requete));
    std::string fait;
    if (r && r->succes()) {
        fait = "arrêté par POST /system/stop";
    } else {
        std::optional<int> statut;
        if (r) statut = r->statut;
        // statut stays empty when no HTTP reply came at all, so the log tells a refused route from
        // an unreachable server.
        evt::arret_serveur_route_refusee_repli_processus(statut, pid);
        std::string adresse = e.url;
        // Captures the pointer, address and pid by value, so the blocking job refers to nothing in
        // this coroutine's frame.
        auto arret = [commandes, adresse, pid] {
            return arreter_pid_serveur(*commandes, adresse, pid);
        };
        std::expected<std::string, std::string> issue;
        try {
            issue = co_await Runtime::global().bloquant(arret);
        } catch (const std::exception& x) {
            co_return std::unexpected(std::string("tâche interrompue : ") + x.what());
        }
        if (!issue) co_return std::unexpected(issue.error());
        fait = *issue;
    }

    // Success only once a probe finds the server silent; each probe that still gets an answer
    // waits PAUSE_ATTENTE, up to SONDES_APRES_ARRET probes.
    for (int i = 0; i < SONDES_APRES_ARRET; ++i) {
        if (!co_await serveur_repond(*etat.client, e.url)) co_return fait;
        co_await Runtime::global().dormir(PAUSE_ATTENTE);
    }
    co_return std::unexpected(fait + ", mais le serveur répond encore après 15 s");
}

}  // namespace

Tache<void> executer_action_serveur(AppState& etat, Hote& hote, Registre* registre,
                                    CommandesSysteme* commandes,
                                    std::shared_ptr<MenuServeur> menu) {
    if (!menu) co_return;
    // exchange returns the previous value: true means an action is already running, and this call
    // leaves the flag to it.
    if (menu->occupe.exchange(true)) co_return;

    // Local and silent starts it, local with a pid stops it, anything else only refreshes.
    EtatServeur premier = co_await lire_etat_serveur(etat, commandes);
    const std::string libelle = libelle_etat_serveur(premier);
    if (premier.local && !premier.repond()) {
        maj_menu_serveur(*menu, libelle, TEXTE_DEMARRAGE_EN_COURS, false);
        bool pret =
            co_await lancer_et_attendre_serveur(hote, registre, *etat.client, premier.url, false);
        evt::serveur_demarre_depuis_le_menu(pret);
    } else if (premier.local && premier.pid) {
        auto issue = co_await arreter(etat, commandes, libelle, *menu);
        if (issue)
            evt::serveur_arrete_depuis_le_menu(*issue);
        else
            evt::serveur_non_arrete(issue.error());
    }

    // Cleared in every branch, including when nothing was done, before the refresh redraws the
    // entry.
    menu->occupe.store(false);
    co_await rafraichir_menu_serveur(etat, commandes, menu);
}

}  // namespace zelk
