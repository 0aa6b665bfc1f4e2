#pragma once
// The tray's start-or-stop entry: starts the local server when it is silent,
// stops it when it answers.
#include <string_view>

#include "core/runtime.hpp"

namespace zelk {

struct Application;

inline constexpr std::string_view TEXTE_DEMARRAGE_EN_COURS = "Démarrage du serveur…";
inline constexpr std::string_view TEXTE_ARRET_EN_COURS = "Arrêt du serveur…";
inline constexpr int SONDES_APRES_ARRET = 30;

// One start or stop; a second one while the first runs does nothing.
Tache<void> executer_action_serveur(Application& app);

}  // namespace zelk
