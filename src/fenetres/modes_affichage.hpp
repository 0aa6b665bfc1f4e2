#pragma once
// The two presentations of the music: the server's full interface or the
// mini player, in one window ("full", when the server publishes a mini
// layout of its own) or in two ("full" and "main").
#include <string_view>

#include "core/config.hpp"
#include "core/runtime.hpp"

namespace zelk {

struct AppState;
class Hote;

// Puts the presentation asked for in front and remembers it in "full_mode".
// The windows change whatever happens; what goes wrong there is logged or
// ignored. The result is the saving's: a configuration file that cannot be
// written leaves "full_mode" unsaved.
Tache<Resultat> appliquer_mode_affichage(AppState& etat, Hote& hote, bool full);

// Whether a body of "/vue-mini.json" announces a mini layout.
bool vue_mini_disponible(std::string_view corps);

}  // namespace zelk
