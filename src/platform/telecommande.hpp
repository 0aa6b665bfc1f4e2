#pragma once
// The desktop's media controls: on desktops whose key daemon keeps the media
// keys for itself, they reach players as commands over the session bus. The
// platform offers the program as such a player and reports each command.
#include <functional>

namespace zelk {

enum class CommandeMedia {
    LecturePause,  // play or pause, whichever the zone needs
    Lecture,       // play, unless the zone already plays
    Pause,         // pause, only when the zone plays
    Suivante,
    Precedente,
    Ramener,  // bring the program's window forward
};

// Called on the thread that runs the platform's loop; must only start work
// and return.
using GestionnaireTelecommande = std::function<void(CommandeMedia)>;

}  // namespace zelk
