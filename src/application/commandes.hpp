#pragma once
// The commands offered to the pages: each one declared once, with its name,
// the JSON keys of its arguments and its body (whose parameters give the
// arguments' types); the decoding of the arguments; and the dispatch of a
// page's call to its command.
#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/erreur.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "platform/appel_commande.hpp"

namespace zelk {

struct Application;

enum class TypeArgument { Texte, TexteOptionnel, Entier64, Entier32, Booleen };

struct DefinitionArgument {
    const char* cle;
    TypeArgument type;
};

// Decoded arguments, by key.
class Arguments {
  public:
    using Valeur = std::variant<std::string, std::optional<std::string>, std::int64_t, bool>;
    void poser(std::string cle, Valeur v) { valeurs_[std::move(cle)] = std::move(v); }
    const std::string& texte(std::string_view cle) const;
    const std::optional<std::string>& texte_optionnel(std::string_view cle) const;
    std::int64_t entier(std::string_view cle) const;  // 32- and 64-bit alike
    bool booleen(std::string_view cle) const;

    // The value of a key as the body's parameter of type T takes it.
    template <class T>
    T lire(std::string_view cle) const {
        if constexpr (std::is_same_v<T, std::int32_t>)
            return static_cast<std::int32_t>(entier(cle));  // decoded within range
        else
            return std::get<T>(valeur(cle));
    }

  private:
    const Valeur& valeur(std::string_view cle) const;
    std::map<std::string, Valeur, std::less<>> valeurs_;
};

// What a body is given besides its arguments.
struct ContexteCommande {
    Application& app;     // the running program: its state, its host, its tray
    std::string fenetre;  // label of the calling window
};

// A body is a task: it runs on the run time and holds no thread while it
// waits. The context and the arguments outlive it.
using CorpsCommande = std::function<Tache<ReponseCommande>(ContexteCommande&, const Arguments&)>;

struct DefinitionCommande {
    const char* nom;
    std::vector<DefinitionArgument> arguments;  // in decoding order
    CorpsCommande corps;
};

namespace detail {
template <class T>
struct TypeDe;
template <>
struct TypeDe<std::string> {
    static constexpr TypeArgument valeur = TypeArgument::Texte;
};
template <>
struct TypeDe<std::optional<std::string>> {
    static constexpr TypeArgument valeur = TypeArgument::TexteOptionnel;
};
template <>
struct TypeDe<std::int64_t> {
    static constexpr TypeArgument valeur = TypeArgument::Entier64;
};
template <>
struct TypeDe<std::int32_t> {
    static constexpr TypeArgument valeur = TypeArgument::Entier32;
};
template <>
struct TypeDe<bool> {
    static constexpr TypeArgument valeur = TypeArgument::Booleen;
};
}  // namespace detail

// The commands that a dispatch can reach, in the order of their declaration.
class RegistreCommandes {
  public:
    // Declares a command: its exact name, its body, then the JSON key of
    // each of the body's arguments, in decoding order. The body's parameter
    // types say how each is decoded: std::string (text),
    // std::optional<std::string> (optional text), std::int64_t, std::int32_t,
    // bool. A name declared again replaces the earlier command.
    template <class F, class... Cles>
    void declarer(const char* nom, F corps, Cles... cles) {
        lier(nom, std::function(std::move(corps)),
             std::array<const char*, sizeof...(Cles)>{cles...});
    }

    // The command of that exact name, or none.
    const DefinitionCommande* trouver(std::string_view nom) const;

    auto begin() const { return commandes_.begin(); }
    auto end() const { return commandes_.end(); }

  private:
    template <class... A, std::size_t N>
    void lier(const char* nom, std::function<Tache<ReponseCommande>(ContexteCommande&, A...)> corps,
              std::array<const char*, N> cles) {
        static_assert(N == sizeof...(A), "one key for each argument of the body");
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            ajouter(
                {nom,
                 {DefinitionArgument{cles[I], detail::TypeDe<std::remove_cvref_t<A>>::valeur}...},
                 [corps = std::move(corps), cles](ContexteCommande& ctx, const Arguments& args) {
                     return corps(ctx, args.lire<std::remove_cvref_t<A>>(cles[I])...);
                 }});
        }
        (std::index_sequence_for<A...>{});
    }
    void ajouter(DefinitionCommande commande);

    std::vector<DefinitionCommande> commandes_;
};

// Decodes the arguments of a command in its order. The error is the whole
// reply text ("invalid args `…` for command `…`: …").
std::expected<Arguments, std::string> decoder_arguments(const DefinitionCommande& def,
                                                        const ChargeAppel& charge);

// Finds the command by its exact name among `commandes` and starts its task
// on the run time, for the program `app`. False when the name is unknown:
// the host then answers texte_commande_inconnue(nom). A task that cannot be
// started is answered at once with texte_commande_non_demarree(nom).
bool aiguiller_commande(const RegistreCommandes& commandes, Application& app, AppelCommande appel,
                        Runtime& rt = Runtime::global());

}  // namespace zelk
