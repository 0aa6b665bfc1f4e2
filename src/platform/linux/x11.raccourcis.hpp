#pragma once
// Global shortcuts on X11: key grabs on the root window, made and watched on
// an X connection and a thread of their own.
#include <memory>
#include <string>

#include "platform/raccourcis.hpp"

namespace zelk {

// The handler is called on the watcher thread, for presses and releases.
// Without an X display (a Wayland session without X11, say) the facility is
// made all the same and every registration fails with the reason.
// `affichage` empty: the DISPLAY of the environment.
std::unique_ptr<FaciliteRaccourcis> creer_raccourcis_x11(FaciliteRaccourcis::Gestionnaire g,
                                                         const std::string& affichage = {});

}  // namespace zelk
