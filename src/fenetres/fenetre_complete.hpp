#pragma once
// The window "full": the server's own web interface, opened on demand and
// afterwards only hidden and shown.
#include <optional>

#include "core/runtime.hpp"
#include "description/description.hpp"
#include "platform/hote.hpp"

namespace zelk {

struct AppState;

inline constexpr const char* TITRE_FENETRE = "Zelk Client";
inline constexpr Taille TAILLE_MIN_FULL{900, 600};
inline constexpr Taille TAILLE_MAX_PREFEREE{1200, 800};

// Shows, restores and focuses "full" when it exists; otherwise creates it on
// the server address. Failures are logged.
Tache<void> ouvrir_fenetre_complete(AppState& etat, Hote& hote);

// From a task, in one hop onto the window loop: gives the window `label` a
// form, then, with `montrer`, shows and focuses it (their errors ignored).
// A form that fails is logged.
Tache<void> donner_forme(Hote& hote, const char* label, const FormeFenetre& forme,
                         bool montrer = false);

// The work area and scale of the monitor of "full", else of "main", else the
// primary monitor; nothing when none is known.
std::optional<Moniteur> moniteur_fenetre(Hote& hote);

// The inner size "full" is given: the work area in logical pixels less 48 on
// each axis, kept within 900 x 600 .. 1200 x 800.
Taille taille_preferee(const std::optional<Moniteur>& moniteur);

// A close request of "full" hides it instead; true: the close is cancelled.
bool masquer_a_la_fermeture(Hote& hote);

// "full" exists and is visible.
bool etat_fenetre_full(Hote& hote);

}  // namespace zelk
