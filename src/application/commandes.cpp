/*
 * Turns a page's call into a run of its command: the registry maps exact names to definitions, and
 * aiguiller_commande starts executer_appel as a task on the run time. That task decodes the JSON
 * payload key by key with decoder_arguments and decoder_valeur, awaits the body, and hands the
 * result to the call's callback if it has one. Decoding errors and exceptions from the body become
 * the reply's error text instead of escaping the task. Arguments keeps the decoded values in a map
 * by key; its typed readers throw when a key is absent or holds another type.
 */
#include "application/commandes.hpp"

#include <exception>
#include <stdexcept>

namespace zelk {

namespace {

using T = TypeArgument;

// For key "zoneId" of command "select_zone", this gives "invalid args `zoneId` for command
// `select_zone`: " followed by the reason.
std::string texte_invalide(std::string_view cle, std::string_view nom, std::string_view raison) {
    std::string s = "invalid args `";
    s += cle;
    s += "` for command `";
    s += nom;
    s += "`: ";
    s += raison;
    return s;
}

// What the JSON reader says it found, in its usual words.
std::string valeur_inattendue(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return v.get<bool>() ? "boolean `true`" : "boolean `false`";
        case Json::value_t::string:
            // The replace handler keeps dump from throwing on invalid UTF-8; the string comes out
            // quoted, as in string "abc".
            return "string " + v.dump(-1, ' ', false, Json::error_handler_t::replace);
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
            return "integer `" + v.dump() + "`";
        case Json::value_t::number_float:
            return "floating point `" + v.dump() + "`";
        case Json::value_t::array:
            return "sequence";
        case Json::value_t::object:
            return "map";
        default:
            return "value";
    }
}

std::string type_invalide(const Json& v, std::string_view attendu) {
    return "invalid type: " + valeur_inattendue(v) + ", expected " + std::string(attendu);
}

std::string valeur_invalide(const Json& v, std::string_view attendu) {
    return "invalid value: " + valeur_inattendue(v) + ", expected " + std::string(attendu);
}

// Integer checks accept signed and unsigned JSON integers but reject floats such as 1.0 as a type
// error. For i32, 3000000000 passes the type check and then fails the range check, giving "invalid
// value: integer `3000000000`, expected i32".
std::expected<Arguments::Valeur, std::string> decoder_valeur(const Json& v, TypeArgument type) {
    switch (type) {
        case T::Texte:
            if (v.is_string()) return v.get<std::string>();
            return std::unexpected(type_invalide(v, "a string"));
        case T::TexteOptionnel:
            // An explicit null is an empty optional, the same result that decoder_arguments gives
            // for an absent key.
            if (v.is_null()) return std::optional<std::string>();
            if (v.is_string()) return std::optional<std::string>(v.get<std::string>());
            return std::unexpected(type_invalide(v, "a string"));
        case T::Entier64:
        case T::Entier32: {
            auto attendu = type == T::Entier64 ? "i64" : "i32";
            if (!v.is_number_integer()) return std::unexpected(type_invalide(v, attendu));
            auto n = entier_i64(v);
            if (!n || (type == T::Entier32 && (*n < INT32_MIN || *n > INT32_MAX)))
                return std::unexpected(valeur_invalide(v, attendu));
            return *n;
        }
        case T::Booleen:
            if (v.is_boolean()) return v.get<bool>();
            return std::unexpected(type_invalide(v, "a boolean"));
    }
    // Reached only for a type value outside the enum's listed ones.
    return std::unexpected(std::string("unknown argument type"));
}

// One call, from its arguments to its one reply. The command is the task's
// own copy; the program outlives the task.
Tache<void> executer_appel(Application* app, DefinitionCommande def, AppelCommande appel) {
    ReponseCommande reponse;
    // The try covers both decoding and the awaited body; any exception that is not a
    // std::exception gets the generic text.
    try {
        auto args = decoder_arguments(def, appel.charge);
        if (!args) {
            reponse = std::unexpected(std::move(args.error()));
        } else {
            ContexteCommande ctx{*app, appel.fenetre};
            reponse = co_await def.corps(ctx, *args);
        }
    } catch (const std::exception& e) {
        reponse = std::unexpected(std::string(e.what()));
    } catch (...) {
        reponse = std::unexpected(std::string("command failed"));
    }
    // Without a callback, the result is dropped.
    if (!appel.repondre) co_return;
    try {
        appel.repondre(std::move(reponse));
    } catch (...) {
        // The page is gone; nothing else to tell.
    }
}

}  // namespace

const Arguments::Valeur& Arguments::valeur(std::string_view cle) const {
    // The transparent comparator lets a string_view look up the map without building a string.
    auto it = valeurs_.find(cle);
    if (it == valeurs_.end()) throw std::out_of_range("no argument " + std::string(cle));
    return it->second;
}

const std::string& Arguments::texte(std::string_view cle) const {
    // std::get throws bad_variant_access when the key holds another type, for example texte on an
    // integer key.
    return std::get<std::string>(valeur(cle));
}

const std::optional<std::string>& Arguments::texte_optionnel(std::string_view cle) const {
    return std::get<std::optional<std::string>>(valeur(cle));
}

// 32- and 64-bit arguments are both stored as int64_t.
std::int64_t Arguments::entier(std::string_view cle) const {
    return std::get<std::int64_t>(valeur(cle));
}

bool Arguments::booleen(std::string_view cle) const {
    return std::get<bool>(valeur(cle));
}

std::expected<Arguments, std::string> decoder_arguments(const DefinitionCommande& def,
                                                        const ChargeAppel& charge) {
    Arguments args;
    for (const auto& a : def.arguments) {
        // A bytes payload fails only for commands that declare at least one argument; a command
        // with none accepts any payload.
        if (!charge.json) {
            return std::unexpected(texte_invalide(a.cle, def.nom,
                                                  std::string("command ") + def.nom +
                                                      " expected a value for key " + a.cle +
                                                      " but the IPC call used a bytes payload"));
        }
        // Arguments that are not an object have no members.
        const Json* membre = nullptr;
        // For a payload that is not an object, such as an array, every key counts as missing.
        if (charge.json->is_object()) {
            auto it = charge.json->find(a.cle);
            if (it != charge.json->end()) membre = &*it;
        }
        // Decoding stops at the first failing key, in the order of the declaration.
        if (!membre) {
            if (a.type == T::TexteOptionnel) {
                args.poser(a.cle, std::optional<std::string>());
                continue;
            }
            return std::unexpected(texte_invalide(
                a.cle, def.nom,
                std::string("command ") + def.nom + " missing required key " + a.cle));
        }
        auto v = decoder_valeur(*membre, a.type);
        if (!v) return std::unexpected(texte_invalide(a.cle, def.nom, v.error()));
        args.poser(a.cle, std::move(*v));
    }
    return args;
}

// A repeated name replaces the earlier definition in its original position; a new name is
// appended, so iteration keeps the order of first declaration.
void RegistreCommandes::ajouter(DefinitionCommande commande) {
    for (auto& c : commandes_) {
        if (std::string_view(c.nom) == commande.nom) {
            c = std::move(commande);
            return;
        }
    }
    commandes_.push_back(std::move(commande));
}

const DefinitionCommande* RegistreCommandes::trouver(std::string_view nom) const {
    // The whole name, byte for byte.
    for (const auto& c : commandes_)
        if (nom == c.nom) return &c;
    return nullptr;
}

bool aiguiller_commande(const RegistreCommandes& commandes, Application& app, AppelCommande appel,
                        Runtime& rt) {
    const DefinitionCommande* def = commandes.trouver(appel.nom);
    // An unknown name or an empty body returns false without answering; per the header, the host
    // then replies.
    if (!def || !def->corps) return false;

    // The callback and the name are copied before appel is moved into the task, so the failure
    // path below can still use them.
    auto repondre = appel.repondre;
    std::string nom = appel.nom;
    if (!rt.lancer(executer_appel(&app, *def, std::move(appel)))) {
        // Answered here rather than never: the page learns that it failed.
        if (repondre) {
            try {
                repondre(std::unexpected(texte_commande_non_demarree(nom)));
            } catch (...) {
            }
        }
    }
    // True even when the task could not start, because the call has already been answered above.
    return true;
}

}  // namespace zelk
