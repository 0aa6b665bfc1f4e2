#pragma once
// The request that the user choose a server: the mini player comes forward
// and its page is told to open the server chooser.
namespace zelk {

struct AppState;
class Hote;

inline constexpr const char* EVENEMENT_CHOISIR_SERVEUR = "choisir-serveur";

// Never fails; window and event errors are ignored. On the window loop,
// where the host's operations act at once.
void demander_choix_serveur(AppState& etat, Hote& hote);

}  // namespace zelk
