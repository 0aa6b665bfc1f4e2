#pragma once
// The set-up hook: the tray menu and icon, the records that other parts
// update later, the global shortcuts, and the background work of a launch.
#include <expected>
#include <functional>
#include <string>

#include "fenetres/menu_tray.hpp"

namespace zelk {

struct Application;

// Builds the tray and starts the launch's tasks. The tray lives as long as
// the returned object. `enregistrer_raccourcis` registers the global
// shortcuts (its failures are its own). The first error of a menu or tray
// step ends the hook.
std::expected<TrayConstruit, Erreur> preparer_application(
    Application& app, Tray& tray, const std::function<void()>& enregistrer_raccourcis);

// The handlers' view of the application, with the records registered so far.
ContexteTray contexte_tray(Application& app);

}  // namespace zelk
