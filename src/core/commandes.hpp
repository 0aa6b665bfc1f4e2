#pragma once
// The commands offered to the pages: the fixed table of names and arguments,
// their decoding, and the registry of the bodies that the program's modules
// attach to them.
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/json.hpp"
#include "core/runtime.hpp"

namespace zelk {

struct AppState;
struct Application;
class Hote;

enum class TypeArgument { Texte, TexteOptionnel, Entier64, Entier32, Booleen };

struct DefinitionArgument {
    const char* cle;
    TypeArgument type;
};

struct DefinitionCommande {
    const char* nom;
    std::vector<DefinitionArgument> arguments;  // in decoding order
};

// The twenty commands, in table order.
const std::vector<DefinitionCommande>& table_des_commandes();
const DefinitionCommande* trouver_commande(std::string_view nom);

// Decoded arguments, by key.
class Arguments {
  public:
    using Valeur = std::variant<std::string, std::optional<std::string>, std::int64_t, bool>;
    void poser(std::string cle, Valeur v) { valeurs_[std::move(cle)] = std::move(v); }
    const std::string& texte(const std::string& cle) const;
    const std::optional<std::string>& texte_optionnel(const std::string& cle) const;
    std::int64_t entier(const std::string& cle) const;  // 32- and 64-bit alike
    bool booleen(const std::string& cle) const;

  private:
    std::map<std::string, Valeur> valeurs_;
};

// What a page's call carries: the arguments as a JSON object, or raw bytes.
struct ChargeAppel {
    std::optional<Json> json;  // empty: the call used a bytes payload
};

// Decodes the arguments of a command in table order. The error is the whole
// reply text ("invalid args `…` for command `…`: …").
std::expected<Arguments, std::string> decoder_arguments(const DefinitionCommande& def,
                                                        const ChargeAppel& charge);

using ReponseCommande = std::expected<Json, std::string>;

// What a body is given.
struct ContexteCommande {
    AppState& etat;
    Hote* hote;                  // the application handle; null in tests that need none
    std::string fenetre;         // label of the calling window
    Application* app = nullptr;  // the running program; null in tests that need none
};

// A body is a task: it runs on the run time and holds no thread while it
// waits. The context and the arguments outlive it.
using CorpsCommande = std::function<Tache<ReponseCommande>(ContexteCommande&, const Arguments&)>;

// Bodies attached by the modules. A command of the table without a body is
// answered as unknown.
class RegistreCommandes {
  public:
    void attacher(std::string_view nom, CorpsCommande corps);
    const CorpsCommande* corps(std::string_view nom) const;

  private:
    std::map<std::string, CorpsCommande, std::less<>> corps_;
};

// A call as the host hands it over; `repondre` is used exactly once.
struct AppelCommande {
    std::string nom;
    ChargeAppel charge;
    std::string fenetre;
    std::function<void(ReponseCommande)> repondre;
};

// Finds the command by its exact name and starts its task on the run time.
// False when the name is unknown: the host then answers
// texte_commande_inconnue(nom). A task that cannot be started is answered at
// once with texte_commande_non_demarree(nom).
bool aiguiller_commande(AppelCommande appel);

std::string texte_commande_inconnue(std::string_view nom);
std::string texte_commande_non_demarree(std::string_view nom);

// Set once at start-up, before the host runs. Without a run time, the
// program's own.
// `app` is the running program for the commands that reach its windows and
// its tray; null in tests of the others.
void installer_aiguillage(AppState* etat, Hote* hote, const RegistreCommandes* registre,
                          Runtime* rt = nullptr, Application* app = nullptr);

}  // namespace zelk
