/*
 * Coroutine tasks behind the tray actions, each awaiting its steps in order: for the full window
 * and for a session start, the local server is started when wanted before the display mode is
 * applied or the server menu refreshed.
 */
#include "core/taches_tray.hpp"

#include "server/demarrage_serveur_local.hpp"
#include "server/sondes_serveur.hpp"
#include "windows/modes_affichage.hpp"

namespace zelk {

Tache<void> tache_fenetre_complete(Application& app) {
    co_await demarrer_serveur_local_si_voulu(app, false);
    co_await appliquer_mode_affichage(app, true);
}

Tache<void> tache_mini_lecteur(Application& app) {
    co_await appliquer_mode_affichage(app, false);
}

Tache<void> tache_clic_icone(Application& app, bool full_mode) {
    co_await appliquer_mode_affichage(app, full_mode);
}

Tache<void> tache_demarrage_session(Application& app) {
    co_await demarrer_serveur_local_si_voulu(app, false);
    co_await rafraichir_menu_serveur(app);
}

}  // namespace zelk
