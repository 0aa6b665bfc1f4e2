#pragma once
// Which of the two windows is in front, and how a second start brings the
// program's window back.
#include <optional>
#include <string>

#include "core/runtime.hpp"

namespace zelk {

class Hote;
struct AppState;

// A second start: the visible window ("full" first, then "main") comes
// forward; when none is visible the saved presentation is applied.
Tache<void> ramener_fenetre(AppState& etat, Hote& hote);

// The focused window among "full" and "main", else the visible one, else
// none. On the window loop, where its queries are answered at once.
std::optional<std::string> fenetre_a_montrer(Hote& hote);

}  // namespace zelk
