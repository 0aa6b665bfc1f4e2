/*
 * Short coroutines started by the tray handlers and the set-up hook, each awaiting its steps in
 * order. Results of the awaited calls are discarded, so a failed step does not stop the next one.
 */
#include "application/taches_tray.hpp"

#include "application/application.hpp"
#include "fenetres/modes_affichage.hpp"
#include "server/demarrage_serveur_local.hpp"
#include "server/sondes_serveur.hpp"

namespace zelk {

Tache<void> tache_fenetre_complete(Application& app) {
    // The local server is started, when wanted, before the full window is shown.
    co_await demarrer_serveur_local_si_voulu(app.etat, app.hote, app.registre, false);
    co_await appliquer_mode_affichage(app.etat, app.hote, true);
}

Tache<void> tache_mini_lecteur(Application& app) {
    co_await appliquer_mode_affichage(app.etat, app.hote, false);
}

Tache<void> tache_clic_icone(Application& app, bool full_mode) {
    co_await appliquer_mode_affichage(app.etat, app.hote, full_mode);
}

Tache<void> tache_demarrage_session(Application& app) {
    co_await demarrer_serveur_local_si_voulu(app.etat, app.hote, app.registre, false);
    // The menu record is loaded at this point, so a record registered before this step is the one
    // refreshed.
    co_await rafraichir_menu_serveur(app.etat, app.commandes, app.menu_serveur.load());
}

}  // namespace zelk
