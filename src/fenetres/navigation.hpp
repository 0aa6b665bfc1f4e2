#pragma once
// The guards of the window "full" as the running program attaches them, and
// the widget actions that the server's pages ask for.
#include <string>

#include "core/runtime.hpp"
#include "fenetres/vue_mini.hpp"

namespace zelk {

struct AppState;
class Hote;

// Every navigation of "full", in any frame. Main thread, never waits.
DecisionNavigation garde_navigation(AppState& etat, Hote& hote, const NavigationDemandee& nav);
// Every request of a page of "full" to open a window: always denied.
void garde_nouvelle_fenetre(AppState& etat, Hote& hote, const NavigationDemandee& nav);

// Carries out one request of a server page.
Tache<void> traiter_action_widget(AppState& etat, Hote& hote, ActionWidget action);

}  // namespace zelk
