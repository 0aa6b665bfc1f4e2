#pragma once
// A page's call of a command as the host hands it over, and the texts the
// host answers on its own.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/erreur.hpp"
#include "core/json.hpp"

namespace zelk {

// What a page's call carries: the arguments as a JSON object, or raw bytes.
struct ChargeAppel {
    std::optional<Json> json;  // empty: the call used a bytes payload
};

using ReponseCommande = std::expected<Json, Erreur>;

// `repondre` is used exactly once.
struct AppelCommande {
    std::string nom;
    ChargeAppel charge;
    std::string fenetre;
    std::function<void(ReponseCommande)> repondre;
};

// The answer to a call of a name that no command has.
std::string texte_commande_inconnue(std::string_view nom);
// The answer to a call whose task could not be started.
std::string texte_commande_non_demarree(std::string_view nom);

}  // namespace zelk
