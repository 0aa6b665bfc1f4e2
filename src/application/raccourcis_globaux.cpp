/*
 * Registers the table's global shortcuts with the platform facility and maps presses back to
 * actions by parsing the table entries again at each press. The facility's handler turns a press
 * into a detached executer_action task.
 */
#include "application/raccourcis_globaux.hpp"

#include "application/application.hpp"
#include "application/executeur_actions.hpp"
#include "core/evenements.hpp"
#include "core/runtime.hpp"

namespace zelk {

void enregistrer_raccourcis_globaux(FaciliteRaccourcis& facilite) {
    for (const auto& entree : RACCOURCIS_GLOBAUX) {
        // An entry that cannot be parsed is logged and skipped, and registration moves on to the
        // next entry.
        auto r = analyser_accelerateur(entree.accelerateur);
        if (!r) {
            evt::global_shortcut_parse_failed(entree.accelerateur, r.error());
            continue;
        }
        if (auto ok = facilite.enregistrer(*r); !ok)
            evt::global_shortcut_register_failed(entree.accelerateur, ok.error());
    }
}

std::optional<Action> action_du_raccourci(const Raccourci& r) {
    for (const auto& entree : RACCOURCIS_GLOBAUX) {
        auto lu = analyser_accelerateur(entree.accelerateur);
        // The accelerators are parsed again at every lookup and the first equal one wins; entries
        // that fail to parse are skipped silently here.
        if (lu && *lu == r) return entree.action;
    }
    return std::nullopt;
}

void sur_raccourci_global(const Raccourci& r, EtatTouche etat,
                          const std::function<void(Action)>& lancer) {
    // Only releases are ignored; every other key state counts as a press.
    if (etat == EtatTouche::Relachee) return;
    if (auto a = action_du_raccourci(r)) lancer(*a);
}

FaciliteRaccourcis::Gestionnaire gestionnaire_raccourcis(Application& app) {
    return [&app](const Raccourci& r, EtatTouche etat) {
        sur_raccourci_global(
            r, etat, [&app](Action a) { Runtime::global().lancer(executer_action(app, a)); });
    };
}

void installer_raccourcis(Application& app) {
    // If there is no facility, nothing is registered and nothing is logged.
    if (app.raccourcis) enregistrer_raccourcis_globaux(*app.raccourcis);
}

}  // namespace zelk
