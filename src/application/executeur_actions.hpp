#pragma once
// The one executor of the actions that menus and global shortcuts name.
#include <string>

#include "core/actions.hpp"
#include "core/runtime.hpp"

namespace zelk {

struct Application;

// Menu events of the whole program (the tray's included): an id that names
// an action starts it as a task; any other id is left to its menu's own
// handler. Main thread; returns at once.
void sur_evenement_menu(Application& app, const std::string& id);

// Carries out one action; failures are logged.
Tache<void> executer_action(Application& app, Action action);

// The five actions that talk to the server: play or pause, previous, next,
// volume up and down.
Tache<void> executer_action_lecture(Application& app, Action action);

// Play (`jouer`) or pause for the desktop's media controls: LecturePause in
// one direction only. It sends "resume" or "pause" only when the zone is not
// already in that state, and nothing when the state cannot be read (logged
// as LecturePause).
Tache<void> executer_lecture_voulue(Application& app, bool jouer);

}  // namespace zelk
