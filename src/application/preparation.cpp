/*
 * Connects the tray to the application. preparer_application fills a PreparationTray with
 * callbacks that store the tray's records into the Application, builds the tray, registers the
 * shortcuts and then starts the launch's background tasks. contexte_tray gives the tray handlers a
 * fresh view of those records and of the launchers at each event. Every task is started detached
 * through lancer.
 */
#include "application/preparation.hpp"

#include <memory>

#include "application/application.hpp"
#include "application/executeur_actions.hpp"
#include "application/taches_tray.hpp"
#include "core/evenements.hpp"
#include "fenetres/fenetre_complete.hpp"
#include "fenetres/ouverture_session.hpp"
#include "server/action_serveur.hpp"
#include "server/adoption.hpp"
#include "server/etat_serveur.hpp"
#include "server/sondes_serveur.hpp"

namespace zelk {

namespace {

// If there is no registry, this is false.
bool session_active(Application& app) {
    return app.registre && ouverture_session_active(*app.registre);
}

// The task is detached and its handle is discarded.
void lancer(Tache<void> t) {
    (void)Runtime::global().lancer(std::move(t));
}

}  // namespace

ContexteTray contexte_tray(Application& app) {
    // This is a snapshot taken at call time, which is why each handler builds a new context for
    // every event instead of keeping one.
    ContexteTray c{app.hote};
    // The records are never unregistered, so the raw pointers outlive the call.
    c.case_ouverture_session = app.case_ouverture_session.load().get();
    c.case_demarrer_serveur = app.case_demarrer_serveur.load().get();
    c.lancer_fenetre_complete = [&app] { lancer(tache_fenetre_complete(app)); };
    c.lancer_mini_lecteur = [&app] { lancer(tache_mini_lecteur(app)); };
    // menu_serveur is loaded when the entry is clicked, not when the context is built.
    c.lancer_action_serveur = [&app] {
        lancer(executer_action_serveur(app.etat, app.hote, app.registre, app.commandes,
                                       app.menu_serveur.load()));
    };
    c.lancer_clic_icone = [&app](bool full) { lancer(tache_clic_icone(app, full)); };
    c.etat_fenetre_full = [&app] { return etat_fenetre_full(app.hote); };
    c.ouverture_session_active = [&app] { return session_active(app); };
    c.regler_ouverture_session = [&app](bool voulu) -> Resultat {
        // Without a registry, the setting cannot be changed and the error is returned.
        if (!app.registre) return std::unexpected(std::string("registre indisponible"));
        return regler_ouverture_session(*app.registre, voulu, app.chemin_programme);
    };
    return c;
}

std::expected<TrayConstruit, Erreur> preparer_application(
    Application& app, Tray& tray, const std::function<void()>& enregistrer_raccourcis) {
    PreparationTray p{tray};
    p.ouverture_session_active = [&app] { return session_active(app); };
    // Each record is stored as a new shared object that replaces the old one whole, so a load()
    // sees either the previous record or the new one.
    p.enregistrer_menu_serveur = [&app](ElementMenu etat, ElementMenu action) {
        auto m = std::make_shared<MenuServeur>();
        m->etat_serveur = std::move(etat);
        m->action_serveur = std::move(action);
        app.menu_serveur.store(std::move(m));
    };
    p.enregistrer_case_ouverture_session = [&app](CaseOuvertureSession c) {
        app.case_ouverture_session.store(
            std::make_shared<const CaseOuvertureSession>(std::move(c)));
    };
    p.enregistrer_case_demarrer_serveur = [&app](CaseDemarrerServeur c) {
        app.case_demarrer_serveur.store(std::make_shared<const CaseDemarrerServeur>(std::move(c)));
    };
    // The application-wide menu handler sees the tray's choices too: it runs
    // the ones that name an action ("choisir_serveur").
    p.sur_menu = [&app](const std::string& id) {
        // The tray's own handler runs first, then the action handler; both see every id.
        sur_menu_tray(contexte_tray(app), id);
        sur_evenement_menu(app, id);
    };
    p.sur_icone = [&app](const EvenementIcone& e) { sur_clic_tray(contexte_tray(app), e); };

    // If building fails, nothing after it runs: no shortcuts and no background tasks.
    auto construit = construire_tray(p);
    if (!construit) return std::unexpected(construit.error());

    // Shortcuts are registered only once the tray exists, and an empty function is skipped.
    if (enregistrer_raccourcis) enregistrer_raccourcis();

    // The menu record is loaded here, after construire_tray, so it holds whatever record the build
    // registered.
    lancer(boucle_etat_serveur(app.etat, app.commandes, app.menu_serveur.load()));
    // Exactly one launch path runs: a session launch starts the login task without a window, and
    // any other launch adopts a server.
    if (ouvert_par_la_session(app.arguments)) {
        evt::ouvert_par_la_session_sans_fenetre();
        lancer(tache_demarrage_session(app));
    } else {
        lancer(adopter_serveur_au_lancement(app.etat, app.hote, app.registre));
    }
    return construit;
}

}  // namespace zelk
