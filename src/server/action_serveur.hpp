#pragma once
// The tray's start-or-stop entry: starts the local server when it is silent,
// stops it when it answers.
#include <memory>
#include <string_view>

#include "core/runtime.hpp"

namespace zelk {

struct AppState;
struct MenuServeur;
class CommandesSysteme;
class Hote;
class Registre;

inline constexpr std::string_view TEXTE_DEMARRAGE_EN_COURS = "Démarrage du serveur…";
inline constexpr std::string_view TEXTE_ARRET_EN_COURS = "Arrêt du serveur…";
inline constexpr int SONDES_APRES_ARRET = 30;

// One start or stop through the tray's server lines `menu`; a second one
// while the first runs does nothing, and nothing without the lines.
Tache<void> executer_action_serveur(AppState& etat, Hote& hote, Registre* registre,
                                    CommandesSysteme* commandes, std::shared_ptr<MenuServeur> menu);

}  // namespace zelk
