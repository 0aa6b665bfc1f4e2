/*
 * Derives what the tray shows from one server record. It decides whether an address points at this
 * machine, builds the status label, chooses what the second line offers and reads the version from
 * a JSON answer. It then updates the two menu lines, skipping a triple identical to the last one
 * shown.
 */
#include "server/etat_serveur.hpp"

#include <arpa/inet.h>

#include <cstring>

#include "core/client_http.hpp"
#include "core/texte_utf8.hpp"
#include "core/url.hpp"

namespace zelk {

bool est_serveur_local(std::string_view adresse) {
    auto u = Url::analyser(utf8::rogner(adresse));
    // Only http and https URLs with a host can be local; anything that does not parse counts as
    // remote.
    if (!u || (u->schema != "http" && u->schema != "https") || !u->hote) return false;
    const std::string& h = *u->hote;
    if (h == "localhost") return true;  // the parser gives hosts in lower case
    if (h == "[::1]") return true;
    // Other spellings of ::1 inside brackets, such as [0:0:0:0:0:0:0:1], are parsed and compared
    // byte for byte with the loopback address.
    if (h.size() > 2 && h.front() == '[') {
        in6_addr a6{};
        in6_addr un = IN6ADDR_LOOPBACK_INIT;
        return inet_pton(AF_INET6, h.substr(1, h.size() - 2).c_str(), &a6) == 1 &&
               std::memcmp(&a6, &un, sizeof a6) == 0;
    }
    in_addr a4{};
    if (inet_pton(AF_INET, h.c_str(), &a4) != 1) return false;
    return (ntohl(a4.s_addr) >> 24) == 127;
}

std::string libelle_etat_serveur(const EtatServeur& e) {
    std::string l;
    if (e.local) {
        l = "Serveur local";
    } else {
        const std::string t = std::string(utf8::rogner(e.url));
        auto u = Url::analyser(t);
        if (!u || !u->hote || u->hote->empty())
            l = "Serveur " + t;
        else if (u->port_ecrit && u->port_ecrit != port_par_defaut(u->schema))
            l = "Serveur " + *u->hote + ":" + std::to_string(*u->port_ecrit);
        else
            l = "Serveur " + *u->hote;
    }
    // A local server that does not answer reads "Serveur local : arrêté"; a silent remote one
    // reads "… : injoignable".
    if (!e.version) return l + (e.local ? " : arrêté" : " : injoignable");
    if (!*e.version) return l + " : en marche";
    return l + " : en marche (" + **e.version + ")";
}

ChoixAction choisir_action_serveur(const EtatServeur& e) {
    // A remote server is never started or stopped from here, so its item reads "Arrêter" but stays
    // disabled. A local one that answers can be stopped only when its process id was found.
    if (!e.local) return {TEXTE_ARRETER, false};
    if (!e.repond()) return {TEXTE_DEMARRER, true};
    return {TEXTE_ARRETER, e.pid.has_value()};
}

std::optional<std::string> version_utilisable(std::string_view corps) {
    // The client's reader: it refuses documents nested deep enough to hurt.
    auto lu = ClientHttp::corps_json(ReponseHttp{200, std::string(corps)});
    if (!lu || !lu->is_object()) return std::nullopt;
    const Json& j = *lu;
    auto it = j.find("version");
    if (it == j.end() || !it->is_string()) return std::nullopt;
    std::string v = std::string(utf8::rogner(it->get<std::string>()));
    if (v.empty() || v.size() > 64) return std::nullopt;
    return v;
}

void maj_menu_serveur(MenuServeur& m, std::string etat, std::string_view action, bool actif) {
    std::tuple<std::string, std::string, bool> triple{std::move(etat), std::string(action), actif};
    std::lock_guard verrou(m.dernier_mutex);
    // The comparison and the update happen under the same lock, so two refreshes cannot interleave
    // their texts. The triple is recorded even when setting a text failed.
    if (m.dernier == triple) return;
    if (m.etat_serveur) (void)m.etat_serveur.regler_texte(std::get<0>(triple));
    if (m.action_serveur) {
        (void)m.action_serveur.regler_texte(std::get<1>(triple));
        (void)m.action_serveur.regler_actif(actif);
    }
    m.dernier = std::move(triple);
}

}  // namespace zelk
