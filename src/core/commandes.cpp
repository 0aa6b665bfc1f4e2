/*
 * Turns a named call from the page into one reply. The fixed table gives each command its typed
 * arguments, and decoder_arguments checks a JSON payload against it. RegistreCommandes maps names
 * to bodies. installer_aiguillage stores the context under a mutex. aiguiller_commande looks up
 * the definition and body, copies that context and launches executer_appel, which decodes, runs
 * the body and replies. Until installer_aiguillage has run with a state and a registry, every call
 * is refused.
 */
#include "core/commandes.hpp"

#include <exception>
#include <memory>
#include <mutex>

#include "core/app_state.hpp"
#include "core/runtime.hpp"

namespace zelk {

namespace {

using T = TypeArgument;

// With the other helpers this yields, for set_volume given {"volume":"x"}: invalid args `volume`
// for command `set_volume`: invalid type: string "x", expected i32.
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
    // Strings are dumped with their quotes, and invalid UTF-8 is replaced instead of throwing;
    // numbers are wrapped in backticks.
    switch (v.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return v.get<bool>() ? "boolean `true`" : "boolean `false`";
        case Json::value_t::string:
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

std::expected<Arguments::Valeur, std::string> decoder_valeur(const Json& v, TypeArgument type) {
    switch (type) {
        case T::Texte:
            if (v.is_string()) return v.get<std::string>();
            return std::unexpected(type_invalide(v, "a string"));
        case T::TexteOptionnel:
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
    // Reached only by a TypeArgument value that matches none of the five cases.
    return std::unexpected(std::string("unknown argument type"));
}

// Copied whole out of aiguillage_installe, so a running call keeps the pointers it started with
// even if the context is installed again.
struct Aiguillage {
    AppState* etat = nullptr;
    Hote* hote = nullptr;
    const RegistreCommandes* registre = nullptr;
    Runtime* rt = nullptr;
    Application* app = nullptr;
};

// One call, from its arguments to its one reply.
Tache<void> executer_appel(Aiguillage a, const DefinitionCommande* def, CorpsCommande corps,
                           AppelCommande appel) {
    // Holds exactly one outcome, whether decoding fails, the body returns or anything throws.
    ReponseCommande reponse;
    try {
        auto args = decoder_arguments(*def, appel.charge);
        if (!args) {
            reponse = std::unexpected(std::move(args.error()));
        } else {
            ContexteCommande ctx{*a.etat, a.hote, appel.fenetre, a.app};
            reponse = co_await corps(ctx, *args);
        }
    } catch (const std::exception& e) {
        reponse = std::unexpected(std::string(e.what()));
    } catch (...) {
        reponse = std::unexpected(std::string("command failed"));
    }
    // A call without a reply function still runs its body; only the reply is skipped.
    if (!appel.repondre) co_return;
    try {
        appel.repondre(std::move(reponse));
    } catch (...) {
        // The page is gone; nothing else to tell.
    }
}

// Guards aiguillage_installe between installer_aiguillage and aiguiller_commande, which may run on
// different threads.
std::mutex aiguillage_mutex;
Aiguillage aiguillage_installe;

}  // namespace

const std::vector<DefinitionCommande>& table_des_commandes() {
    // Built once on first use and never changed, so the pointers that trouver_commande returns
    // stay valid for the life of the process.
    static const std::vector<DefinitionCommande> table = {
        {"get_status", {}},
        {"play_pause", {}},
        {"next_track", {}},
        {"prev_track", {}},
        {"set_volume", {{"volume", T::Entier32}}},
        {"select_zone", {{"zoneId", T::Entier64}}},
        {"search", {{"query", T::Texte}}},
        {"play_item", {{"itemType", T::Texte}, {"itemId", T::Entier64}}},
        {"set_server_url", {{"url", T::Texte}}},
        {"get_server_url", {}},
        {"http_get", {{"url", T::Texte}}},
        {"get_zones", {}},
        {"http_post", {{"url", T::Texte}}},
        {"http_put", {{"url", T::Texte}, {"body", T::Texte}}},
        {"set_display_mode", {{"full", T::Booleen}}},
        {"get_demarrer_serveur_local", {}},
        {"set_demarrer_serveur_local", {{"actif", T::Booleen}}},
        {"decouvrir_serveurs", {}},
        {"choisir_serveur", {{"url", T::Texte}, {"cle", T::TexteOptionnel}}},
        {"choix_serveur_demande", {}},
    };
    return table;
}

// Exact, case-sensitive match on the name; null for a name that is not in the table.
const DefinitionCommande* trouver_commande(std::string_view nom) {
    for (const auto& d : table_des_commandes())
        if (nom == d.nom) return &d;
    return nullptr;
}

// at() throws on a key that was never set and std::get throws on a different type; inside
// executer_appel both become the error reply.
const std::string& Arguments::texte(const std::string& cle) const {
    return std::get<std::string>(valeurs_.at(cle));
}

const std::optional<std::string>& Arguments::texte_optionnel(const std::string& cle) const {
    return std::get<std::optional<std::string>>(valeurs_.at(cle));
}

std::int64_t Arguments::entier(const std::string& cle) const {
    return std::get<std::int64_t>(valeurs_.at(cle));
}

bool Arguments::booleen(const std::string& cle) const {
    return std::get<bool>(valeurs_.at(cle));
}

// Checks the definition's arguments in order and stops at the first failure. Keys that the
// definition does not name are ignored, and a command without arguments accepts any payload, bytes
// included.
std::expected<Arguments, std::string> decoder_arguments(const DefinitionCommande& def,
                                                        const ChargeAppel& charge) {
    Arguments args;
    for (const auto& a : def.arguments) {
        if (!charge.json) {
            return std::unexpected(texte_invalide(a.cle, def.nom,
                                                  std::string("command ") + def.nom +
                                                      " expected a value for key " + a.cle +
                                                      " but the IPC call used a bytes payload"));
        }
        // Arguments that are not an object have no members.
        const Json* membre = nullptr;
        // An array or null payload has no members, so every required key is reported missing.
        if (charge.json->is_object()) {
            auto it = charge.json->find(a.cle);
            if (it != charge.json->end()) membre = &*it;
        }
        if (!membre) {
            // An absent optional text becomes an empty optional, just as an explicit null does in
            // decoder_valeur.
            if (a.type == T::TexteOptionnel) {
                args.poser(a.cle, std::optional<std::string>());
                continue;
            }
            // For play_item with {"itemType":"album"}: "command play_item missing required key
            // itemId", inside the invalid-args prefix.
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

// A second attach under the same name replaces the first body.
void RegistreCommandes::attacher(std::string_view nom, CorpsCommande corps) {
    corps_.insert_or_assign(std::string(nom), std::move(corps));
}

const CorpsCommande* RegistreCommandes::corps(std::string_view nom) const {
    auto it = corps_.find(nom);
    return it == corps_.end() ? nullptr : &it->second;
}

std::string texte_commande_inconnue(std::string_view nom) {
    return "Command " + std::string(nom) + " not found";
}

std::string texte_commande_non_demarree(std::string_view nom) {
    return "command " + std::string(nom) + " could not be started";
}

// Calls that have already copied the previous context keep it; only later calls see this one.
void installer_aiguillage(AppState* etat, Hote* hote, const RegistreCommandes* registre,
                          Runtime* rt, Application* app) {
    std::lock_guard l(aiguillage_mutex);
    aiguillage_installe = Aiguillage{etat, hote, registre, rt, app};
}

// False means the name is unknown, nothing is installed, or no body is attached. True means the
// call was taken on, even if its launch then failed.
bool aiguiller_commande(AppelCommande appel) {
    const DefinitionCommande* def = trouver_commande(appel.nom);
    if (!def) return false;
    Aiguillage a;
    CorpsCommande corps;
    {
        std::lock_guard l(aiguillage_mutex);
        a = aiguillage_installe;
        if (!a.etat || !a.registre) return false;
        const CorpsCommande* trouve = a.registre->corps(def->nom);
        if (!trouve || !*trouve) return false;
        // Copied so that the task owns its body once the lock is released.
        corps = *trouve;
    }

    Runtime& rt = a.rt ? *a.rt : Runtime::global();
    // Taken before appel is moved into the task, because a refused launch still needs to reply.
    auto repondre = appel.repondre;
    std::string nom = appel.nom;
    if (!rt.lancer(executer_appel(a, def, std::move(corps), std::move(appel)))) {
        // Answered here rather than never: the page learns that it failed.
        if (repondre) {
            try {
                repondre(std::unexpected(texte_commande_non_demarree(nom)));
            } catch (...) {
            }
        }
    }
    return true;
}

}  // namespace zelk
