/*
 * Picks the zone a command targets from the server's zones data: zones with an integer "zone_id"
 * are kept and ordered by id, then the first that really plays wins, else the first paused one,
 * else the lowest id. resoudre_zone first uses the zone already set in the application state, and
 * otherwise asks the server, falling back to zone 1 when the request or its JSON fails.
 */
#include "core/zone.hpp"

#include <algorithm>
#include <string>

#include "core/app_state.hpp"
#include "core/routes_serveur.hpp"

namespace zelk {

namespace {

std::int64_t id_de(const Json* zone) {
    // Only called on zones kept by zones_avec_id, whose "zone_id" is present and an integer, so
    // both dereferences hold.
    return *entier_i64(*routes::membre(*zone, "zone_id"));
}

bool etat_est(const Json& zone, std::string_view attendu) {
    const Json* etat = routes::membre(zone, "state");
    return etat && etat->is_string() && etat->get_ref<const std::string&>() == attendu;
}

// Playing, with something that really plays: a track id, or a title other
// than the placeholder shown while the server recovers.
bool joue_vraiment(const Json& zone) {
    if (!etat_est(zone, "playing")) return false;
    const Json* en_cours = routes::membre(zone, "now_playing");
    if (!en_cours || !en_cours->is_object()) return false;
    const Json* piste = routes::membre(*en_cours, "track_id");
    if (piste && !piste->is_null()) return true;
    const Json* titre = routes::membre(*en_cours, "title");
    if (!titre || !titre->is_string()) return false;
    const auto& t = titre->get_ref<const std::string&>();
    // An empty title counts as not playing.
    return !t.empty() && t != "Recovering...";
}

}  // namespace

std::vector<const Json*> zones_avec_id(const Json& zones) {
    std::vector<const Json*> gardees;
    if (!zones.is_array()) return gardees;
    for (const Json& z : zones) {
        const Json* id = routes::membre(z, "zone_id");
        if (id && entier_i64(*id)) gardees.push_back(&z);
    }
    return gardees;
}

void trier_zones(std::vector<const Json*>& zones) {
    // Stable, so zones with the same id keep their order in the answer and the first listed one is
    // chosen.
    std::stable_sort(zones.begin(), zones.end(),
                     [](const Json* a, const Json* b) { return id_de(a) < id_de(b); });
}

std::optional<std::int64_t> choisir_zone_cible(const Json& reponse) {
    const Json* zones = routes::membre(reponse, "zones");
    if (!zones || !zones->is_array()) return std::nullopt;
    auto liste = zones_avec_id(*zones);
    if (liste.empty()) return std::nullopt;
    trier_zones(liste);
    for (const Json* z : liste)
        if (joue_vraiment(*z)) return id_de(z);
    for (const Json* z : liste)
        if (etat_est(*z, "paused")) return id_de(z);
    // Nothing plays or is paused: the lowest id, the list being non-empty here.
    return id_de(liste.front());
}

Tache<std::int64_t> resoudre_zone(AppState& etat) {
    // A zone already set in the state wins without any request.
    if (auto choisie = co_await etat.zone_visee.copie()) co_return *choisie;
    // Copied and released: the request below runs without any lock.
    std::string base = co_await etat.server_url.copie();
    auto reponse = co_await etat.client->envoyer(routes::requete_donnees_widget(base));
    if (!reponse) co_return 1;
    auto json = ClientHttp::corps_json(*reponse);
    if (!json) co_return 1;
    // An answer with no zone that has an integer id also gives 1.
    co_return choisir_zone_cible(*json).value_or(1);
}

}  // namespace zelk
