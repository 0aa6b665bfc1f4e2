/*
 * Maps each action to its id and its log name by indexing a table laid out in the enumeration's
 * order, finds an action from a menu id, and picks the page script for the navigation actions.
 */
#include "core/actions.hpp"

namespace zelk {

namespace {

// One entry per enumerator, at that enumerator's index: an entry added or moved out of step with
// the enumeration would shift every name after it.
struct Noms {
    std::string_view id;
    std::string_view variante;
};

// In the enumeration's order.
constexpr std::array<Noms, NOMBRE_ACTIONS> NOMS{{
    {"lecture_pause", "LecturePause"},
    {"piste_precedente", "PistePrecedente"},
    {"piste_suivante", "PisteSuivante"},
    {"volume_plus", "VolumePlus"},
    {"volume_moins", "VolumeMoins"},
    {"reculer", "Reculer"},
    {"avancer", "Avancer"},
    {"rechercher", "Rechercher"},
    {"basculer_mini", "BasculerMini"},
    {"choisir_serveur", "ChoisirServeur"},
}};

}  // namespace

std::string_view id_action(Action a) {
    return NOMS[static_cast<std::size_t>(a)].id;
}

std::string_view afficher_action(Action a) {
    return NOMS[static_cast<std::size_t>(a)].variante;
}

// Searches the menu table, not NOMS; the ids are the same but in another order, so "reculer"
// matches the seventh menu entry and gives Action::Reculer.
std::optional<Action> action_depuis_id(std::string_view id) {
    for (const auto& e : ACTIONS_DE_MENU)
        if (e.id == id) return e.action;
    return std::nullopt;
}

std::optional<std::string_view> script_de_page(Action a) {
    switch (a) {
        case Action::Reculer:
            return SCRIPT_RECULER;
        case Action::Avancer:
            return SCRIPT_AVANCER;
        case Action::Rechercher:
            return SCRIPT_RECHERCHER;
        default:
            return std::nullopt;
    }
}

}  // namespace zelk
