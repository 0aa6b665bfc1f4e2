/*
 * Registers each global shortcut in RACCOURCIS_GLOBAUX and maps a pressed shortcut back to its
 * action. An accelerator that fails to parse or to register is reported and skipped.
 */
#include "windows/raccourcis_globaux.hpp"

#include "core/evenements.hpp"

namespace zelk {

void enregistrer_raccourcis_globaux(FaciliteRaccourcis& facilite) {
    for (const auto& entree : RACCOURCIS_GLOBAUX) {
        auto r = analyser_accelerateur(entree.accelerateur);
        if (!r) {
            evt::global_shortcut_parse_failed(entree.accelerateur, r.error());
            continue;
        }
        if (auto ok = facilite.enregistrer(*r); !ok)
            evt::global_shortcut_register_failed(entree.accelerateur, ok.error());
    }
}

// The table is parsed again on each lookup. The first entry equal to r wins, and an entry that
// cannot be parsed never matches.
std::optional<Action> action_du_raccourci(const Raccourci& r) {
    for (const auto& entree : RACCOURCIS_GLOBAUX) {
        auto lu = analyser_accelerateur(entree.accelerateur);
        if (lu && *lu == r) return entree.action;
    }
    return std::nullopt;
}

void sur_raccourci_global(const Raccourci& r, EtatTouche etat,
                          const std::function<void(Action)>& lancer) {
    if (etat == EtatTouche::Relachee) return;
    if (auto a = action_du_raccourci(r)) lancer(*a);
}

}  // namespace zelk
