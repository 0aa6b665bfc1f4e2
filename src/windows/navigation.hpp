#pragma once
// The guards of the window "full" as the running program attaches them, and
// the widget actions that the server's pages ask for.
#include <string>

#include "core/runtime.hpp"
#include "windows/vue_mini.hpp"

namespace zelk {

struct Application;

// Every navigation of "full"; true lets it go on. Main thread, never waits.
bool garde_navigation(Application& app, const std::string& cible);
// Every request of a page of "full" to open a window: always denied.
void garde_nouvelle_fenetre(Application& app, const std::string& cible);

// Carries out one request of a server page.
Tache<void> traiter_action_widget(Application& app, ActionWidget action);

}  // namespace zelk
