#pragma once
// The nine system-wide shortcuts and media keys, their registration and the
// handler that turns a press into an action.
#include <array>
#include <functional>
#include <optional>
#include <string_view>

#include "core/actions.hpp"
#include "platform/raccourcis.hpp"

namespace zelk {

struct Application;

struct RaccourciGlobal {
    std::string_view accelerateur;
    Action action;
};

// Registration order and lookup order.
inline constexpr std::array<RaccourciGlobal, 9> RACCOURCIS_GLOBAUX{{
    {"CmdOrCtrl+Shift+Space", Action::LecturePause},
    {"CmdOrCtrl+Shift+Right", Action::PisteSuivante},
    {"CmdOrCtrl+Shift+Left", Action::PistePrecedente},
    {"CmdOrCtrl+Shift+Up", Action::VolumePlus},
    {"CmdOrCtrl+Shift+Down", Action::VolumeMoins},
    {"CmdOrCtrl+Shift+M", Action::BasculerMini},
    {"MediaPlayPause", Action::LecturePause},
    {"MediaTrackNext", Action::PisteSuivante},
    {"MediaTrackPrevious", Action::PistePrecedente},
}};

// Registers each entry in table order; an entry that cannot be parsed or
// registered is logged and skipped, the others are registered all the same.
void enregistrer_raccourcis_globaux(FaciliteRaccourcis& facilite);

// The action of the first entry whose accelerator, parsed, is `r`.
std::optional<Action> action_du_raccourci(const Raccourci& r);

// The facility's handler: a press of a known shortcut starts its action
// through `lancer` (which must only start a task and return); releases and
// unknown combinations start nothing.
void sur_raccourci_global(const Raccourci& r, EtatTouche etat,
                          const std::function<void(Action)>& lancer);

// The handler that the facility is made with: a press starts the action's
// executor as a detached task. Any thread; returns at once.
FaciliteRaccourcis::Gestionnaire gestionnaire_raccourcis(Application& app);

// The set-up hook's part: registers the nine shortcuts with the program's
// facility (nothing when there is none).
void installer_raccourcis(Application& app);

}  // namespace zelk
