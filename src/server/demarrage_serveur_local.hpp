#pragma once
// Starting the locally installed server from a task: the start on the
// blocking pool, then the wait for it to answer.
#include <chrono>
#include <functional>
#include <string>

#include "core/runtime.hpp"

namespace zelk {

struct AppState;
class ClientHttp;
class Hote;
class Registre;

// A pause of the wait; the run time's timer when none is given.
using PauseAttente = std::function<Tache<void>(std::chrono::milliseconds)>;

// Starts the program and waits (60 pauses of 500 ms, each followed by a
// probe of `adresse`). True when the program was started, whether or not it
// then answered. `montrer_main`: "main" is shown once the program started.
Tache<bool> lancer_et_attendre_serveur(Hote& hote, Registre* registre, const ClientHttp& client,
                                       std::string adresse, bool montrer_main,
                                       PauseAttente pause = {});

// With the option "demarrer_serveur_local" on, a local address and nothing
// answering there: starts the server and waits for it.
Tache<void> demarrer_serveur_local_si_voulu(AppState& etat, Hote& hote, Registre* registre,
                                            bool montrer_main);

}  // namespace zelk
