/*
 * Starts the local server when the settings ask for it, then waits for it to answer.
 * demarrer_serveur_local_si_voulu checks the option, the address and a first probe, and only then
 * calls lancer_et_attendre_serveur. That function runs the blocking start on the runtime's pool
 * and reports each outcome as an event. It may then show the main window, and alternates pauses
 * and probes until the server answers or the cycles run out.
 */
#include "server/demarrage_serveur_local.hpp"

#include <exception>
#include <expected>
#include <filesystem>

#include "core/app_state.hpp"
#include "core/config.hpp"
#include "core/evenements.hpp"
#include "description/description.hpp"
#include "platform/hote.hpp"
#include "server/etat_serveur.hpp"
#include "server/lancement_serveur.hpp"
#include "server/sondes_serveur.hpp"

namespace zelk {

Tache<bool> lancer_et_attendre_serveur(Hote& hote, Registre* registre, const ClientHttp& client,
                                       std::string adresse, bool montrer_main, PauseAttente pause) {
    auto lancer = [registre] { return lancer_serveur_local(registre); };
    std::expected<std::string, std::string> r;
    try {
        // An exception thrown by the blocking task becomes an error text, so the failure path
        // below handles it like any failed start.
        r = co_await Runtime::global().bloquant(lancer);
    } catch (const std::exception& e) {
        r = std::unexpected(std::string("tâche de lancement interrompue : ") + e.what());
    }
    if (!r) {
        evt::serveur_local_non_lance(r.error());
        co_return false;
    }
    evt::serveur_local_lance(std::filesystem::path(*r));
    if (montrer_main) {
        co_await sur_boucle(hote, [&] {
            if (hote.fenetre_existe(LABEL_MAIN)) (void)hote.afficher(LABEL_MAIN);
        });
    }
    // With 60 cycles of 500 ms the wait lasts about 30 seconds. Each cycle pauses first, so the
    // server is never probed the instant it was started.
    for (int i = 0; i < CYCLES_ATTENTE; ++i) {
        if (pause)
            co_await pause(PAUSE_ATTENTE);
        else
            co_await Runtime::global().dormir(PAUSE_ATTENTE);
        if (co_await serveur_repond(client, adresse)) {
            evt::serveur_local_pret();
            co_return true;
        }
    }
    // Running out of cycles still returns true: the program was started, only its answer is
    // missing.
    evt::serveur_local_delai_depasse();
    co_return true;
}

Tache<void> demarrer_serveur_local_si_voulu(AppState& etat, Hote& hote, Registre* registre,
                                            bool montrer_main) {
    if (!lire_option_bool(CLE_DEMARRER_SERVEUR_LOCAL, false)) co_return;
    std::string adresse = co_await etat.server_url.copie();
    if (!est_serveur_local(adresse)) {
        evt::serveur_distant_rien_a_lancer(adresse);
        co_return;
    }
    if (co_await serveur_repond(*etat.client, adresse)) co_return;
    co_await lancer_et_attendre_serveur(hote, registre, *etat.client, adresse, montrer_main);
}

}  // namespace zelk
