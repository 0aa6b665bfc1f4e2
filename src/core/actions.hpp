#pragma once
// The actions that menus and global shortcuts name, their ids, and the small
// scripts that the navigation actions run in the page in front.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace zelk {

enum class Action : std::uint8_t {
    LecturePause,
    PistePrecedente,
    PisteSuivante,
    VolumePlus,
    VolumeMoins,
    Reculer,
    Avancer,
    Rechercher,
    BasculerMini,
    ChoisirServeur,
};

inline constexpr std::size_t NOMBRE_ACTIONS = 10;

// "lecture_pause", "piste_precedente", …
std::string_view id_action(Action a);
// The variant's name as log fields write it: "LecturePause", …
std::string_view afficher_action(Action a);

struct EntreeMenuAction {
    std::string_view id;
    std::string_view libelle;
    std::optional<std::string_view> raccourci;
    Action action;
    std::uint8_t groupe;
};

inline constexpr std::array<EntreeMenuAction, NOMBRE_ACTIONS> ACTIONS_DE_MENU{{
    {"choisir_serveur", "Choisir un serveur…", std::nullopt, Action::ChoisirServeur, 0},
    {"lecture_pause", "Lecture / Pause (Espace)", std::nullopt, Action::LecturePause, 1},
    {"piste_precedente", "Piste précédente", "CmdOrCtrl+J", Action::PistePrecedente, 1},
    {"piste_suivante", "Piste suivante", "CmdOrCtrl+K", Action::PisteSuivante, 1},
    {"volume_plus", "Monter le volume", "CmdOrCtrl+Up", Action::VolumePlus, 1},
    {"volume_moins", "Baisser le volume", "CmdOrCtrl+Down", Action::VolumeMoins, 1},
    {"reculer", "Précédent", "CmdOrCtrl+[", Action::Reculer, 2},
    {"avancer", "Suivant", "CmdOrCtrl+]", Action::Avancer, 2},
    {"rechercher", "Rechercher", "CmdOrCtrl+F", Action::Rechercher, 2},
    {"basculer_mini", "Mini-lecteur / fenêtre complète", "CmdOrCtrl+Shift+M", Action::BasculerMini,
     3},
}};

// The action of the first entry whose id is exactly `id` (case-sensitive,
// nothing trimmed).
std::optional<Action> action_depuis_id(std::string_view id);

inline constexpr std::string_view SCRIPT_RECULER = "history.back()";
inline constexpr std::string_view SCRIPT_AVANCER = "history.forward()";
// Focuses the search field of the page, opening the search first when the
// page has a button for it.
inline constexpr std::string_view SCRIPT_RECHERCHER =
    R"JS((function(){var champ=function(){return document.querySelector('.search-overlay input,input[type="search"],#search-input');};var c=champ();if(c){c.focus();if(c.select)c.select();return;}var b=document.querySelector('[data-onglet="recherche"],.search-icon-btn');if(!b)return;b.click();setTimeout(function(){var c=champ();if(c)c.focus();},150);})())JS";

// The page script of Reculer, Avancer and Rechercher; none for the others.
std::optional<std::string_view> script_de_page(Action a);

}  // namespace zelk
