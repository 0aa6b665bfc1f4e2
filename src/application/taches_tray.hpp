#pragma once
// The short tasks that the tray's handlers and the set-up hook start.
#include "core/runtime.hpp"

namespace zelk {

struct Application;

// "Fenêtre complète": the local server started when wanted, then the full
// presentation.
Tache<void> tache_fenetre_complete(Application& app);
// "Mini-lecteur": the mini presentation.
Tache<void> tache_mini_lecteur(Application& app);
// A click on the icon: the presentation read by the click handler.
Tache<void> tache_clic_icone(Application& app, bool full_mode);
// A launch at login: the local server started when wanted, then one refresh
// of the tray's server lines; no window.
Tache<void> tache_demarrage_session(Application& app);

}  // namespace zelk
