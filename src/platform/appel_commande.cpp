/*
 * Formats the texts the host answers on its own for an unknown command and for a task that could
 * not start.
 */
#include "platform/appel_commande.hpp"

namespace zelk {

std::string texte_commande_inconnue(std::string_view nom) {
    return "Command " + std::string(nom) + " not found";
}

std::string texte_commande_non_demarree(std::string_view nom) {
    return "command " + std::string(nom) + " could not be started";
}

}  // namespace zelk
