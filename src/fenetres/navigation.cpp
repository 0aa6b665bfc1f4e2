/*
 * Binds the navigation guards of "full" to a running host and carries out the widget actions they
 * start. Each guard call builds a fresh SortiesGardes around the host and passes it to the
 * host-independent guard. A reserved path then comes back through lancer_action_widget, which
 * starts traiter_action_widget as a task on the global runtime. Window changes run on the host's
 * loop through sur_boucle; the option is written and the event sent only after that.
 */
#include "fenetres/navigation.hpp"

#include "core/app_state.hpp"
#include "core/config.hpp"
#include "core/evenements.hpp"
#include "fenetres/fenetre_complete.hpp"
#include "fenetres/modes_affichage.hpp"
#include "platform/hote.hpp"

namespace zelk {

namespace {

constexpr Taille TAILLE_REPLIEE{360, 140};
constexpr Taille TAILLE_DEPLIEE{360, 560};

// The lambdas keep the addresses of etat and hote, so both must outlive any task started from
// them. The guard returns at once while the action runs on Runtime::global().
SortiesGardes sorties(AppState& etat, Hote& hote) {
    return SortiesGardes{
        .lancer_action_widget =
            [e = &etat, h = &hote](ActionWidget a) {
                Runtime::global().lancer(traiter_action_widget(*e, *h, a));
            },
        .ouvrir_lien =
            [h = &hote](const std::string& url) { return h->ouvrir_lien(LABEL_FULL, url); },
    };
}

// A widget action's change of "full"; its error is ignored: the option is
// written and the line logged all the same.
Tache<void> changer_full(Hote& hote, const FormeFenetre& forme) {
    co_await sur_boucle(hote, [&] { (void)hote.appliquer_forme(LABEL_FULL, forme); });
}

}  // namespace

DecisionNavigation garde_navigation(AppState& etat, Hote& hote, const NavigationDemandee& nav) {
    return garde_navigation(etat, nav, sorties(etat, hote));
}

void garde_nouvelle_fenetre(AppState& etat, Hote& hote, const NavigationDemandee& nav) {
    garde_nouvelle_fenetre(etat, nav, sorties(etat, hote));
}

Tache<void> traiter_action_widget(AppState& etat, Hote& hote, ActionWidget action) {
    // A zone request only records the target zone in shared state and reports it. It does not
    // touch "full", so it is handled before the existence check.
    if (action.genre == ActionWidget::Zone) {
        {
            auto ecriture = co_await etat.zone_visee.ecrire();
            *ecriture = action.zone;
        }
        evt::zone_visee_signalee(action.zone);
        co_return;
    }
    // Every other action works on "full". If that window is gone, the action is dropped and no
    // option is written.
    if (!co_await sur_boucle(hote, [&] { return hote.fenetre_existe(LABEL_FULL); })) co_return;
    switch (action.genre) {
        // A toggle: with no stored value the option reads true, so the first press gives epingle
        // false and the window stops staying on top.
        case ActionWidget::Epingle: {
            // From the stored option, not from the window's present state.
            const bool epingle = !lire_option_bool(CLE_MINI_EPINGLE, true);
            FormeFenetre forme;
            forme.toujours_dessus(epingle);
            co_await changer_full(hote, forme);
            // Written after the window change has completed, whatever that change returned, then
            // announced.
            ecrire_option_bool(CLE_MINI_EPINGLE, epingle);
            evt::mini_epingle(epingle);
            break;
        }
        case ActionWidget::Replier:
        case ActionWidget::Deplier: {
            // Replier and Deplier share one path. The flag picks 360x140 or 360x560, and the same
            // flag is saved under CLE_MINI_REPLIE.
            const bool replie = action.genre == ActionWidget::Replier;
            FormeFenetre forme;
            forme.taille(replie ? TAILLE_REPLIEE : TAILLE_DEPLIEE);
            co_await changer_full(hote, forme);
            ecrire_option_bool(CLE_MINI_REPLIE, replie);
            evt::mini_replie(replie);
            break;
        }
        case ActionWidget::Complet:
            // Switches to the full presentation, which also saves full_mode; its result is ignored
            // here.
            co_await appliquer_mode_affichage(etat, hote, true);
            break;
        // Zone returned above, so this case only completes the switch.
        case ActionWidget::Zone:
            break;
    }
}

}  // namespace zelk
