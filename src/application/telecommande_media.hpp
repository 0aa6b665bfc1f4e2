#pragma once
// The desktop's media controls turned into the program's actions: the same
// actions as the media keys, and the window recall of a second start.
#include "platform/telecommande.hpp"

namespace zelk {

struct Application;

// Starts the command's work as a detached task and returns at once.
void sur_commande_media(Application& app, CommandeMedia commande);

// The handler that the platform's media controls are made with.
GestionnaireTelecommande gestionnaire_telecommande(Application& app);

}  // namespace zelk
