#pragma once
// The probes of the current server and the refresh of the tray's two server
// lines: at once, then 5 s after the end of each refresh.
#include <chrono>
#include <memory>
#include <string>

#include "core/runtime.hpp"
#include "server/etat_serveur.hpp"

namespace zelk {

struct AppState;
class ClientHttp;
class CommandesSysteme;

inline constexpr auto PAUSE_BOUCLE_ETAT = std::chrono::seconds(5);

// Any HTTP answer to a GET of the address (2 s); an address that does not
// parse is not sent.
Tache<bool> serveur_repond(const ClientHttp& client, std::string adresse);

// The version probe of the current address; for a local server that
// answers, the process serving its port (searched on the blocking pool;
// no search without `commandes`).
Tache<EtatServeur> lire_etat_serveur(AppState& etat, CommandesSysteme* commandes);

// One refresh of the tray's server lines; nothing without them or while a
// start or stop from the tray runs.
Tache<void> rafraichir_menu_serveur(AppState& etat, CommandesSysteme* commandes,
                                    std::shared_ptr<MenuServeur> menu);

// Refreshes for ever.
Tache<void> boucle_etat_serveur(AppState& etat, CommandesSysteme* commandes,
                                std::shared_ptr<MenuServeur> menu);

}  // namespace zelk
