/*
 * Turns each desktop media-control command into a detached task and returns at once.
 */
#include "application/telecommande_media.hpp"

#include "application/application.hpp"
#include "application/executeur_actions.hpp"
#include "core/runtime.hpp"
#include "fenetres/rappel_fenetre.hpp"

namespace zelk {

void sur_commande_media(Application& app, CommandeMedia commande) {
    auto& runtime = Runtime::global();
    switch (commande) {
        // The toggle reads the zone's state and flips it, while Lecture and Pause go through
        // executer_lecture_voulue, which sends only when the state differs.
        case CommandeMedia::LecturePause:
            runtime.lancer(executer_action(app, Action::LecturePause));
            break;
        case CommandeMedia::Lecture:
            runtime.lancer(executer_lecture_voulue(app, true));
            break;
        case CommandeMedia::Pause:
            runtime.lancer(executer_lecture_voulue(app, false));
            break;
        case CommandeMedia::Suivante:
            runtime.lancer(executer_action(app, Action::PisteSuivante));
            break;
        case CommandeMedia::Precedente:
            runtime.lancer(executer_action(app, Action::PistePrecedente));
            break;
        case CommandeMedia::Ramener:
            // Ramener is not an action: it brings the window back through ramener_fenetre.
            runtime.lancer(ramener_fenetre(app.etat, app.hote));
            break;
    }
}

GestionnaireTelecommande gestionnaire_telecommande(Application& app) {
    // The handler captures `app` by reference, so the Application must outlive it.
    return [&app](CommandeMedia c) { sur_commande_media(app, c); };
}

}  // namespace zelk
