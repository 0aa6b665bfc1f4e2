#pragma once
// Every request that the program sends to the music server, in one place:
// the routes and their format, which form of the server address each one is
// built on, its time limit, which answers count, and how the members of an
// answer are read. Senders elsewhere build their requests from here.
//
// The address is used in two forms. "As held": the route is appended to the
// text exactly as stored, so an address ending in "/" gives "//" before the
// route (the address read from the configuration file at start may end in
// "/"). "Trimmed": every trailing "/" is removed first.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/client_http.hpp"
#include "core/json.hpp"

namespace zelk::routes {

// Time limits. DELAI_CLIENT is the shared client's total limit, which
// requests that set none get.
inline constexpr std::chrono::milliseconds DELAI_CLIENT{10'000};
inline constexpr std::chrono::milliseconds DELAI_SONDE{2'000};     // reachability, version
inline constexpr std::chrono::milliseconds DELAI_ARRET{3'000};     // stop route
inline constexpr std::chrono::milliseconds DELAI_VUE_MINI{3'000};  // mini layout probe

// --- Address forms and format strings -------------------------------------

// The address without any trailing "/".
std::string base_sans_barre(std::string_view base);

// "/api/v1/zones/{zone}/{verbe}", the zone in signed decimal.
std::string chemin_zone(std::int64_t zone, std::string_view verbe);

// Percent-encoding of query text: the bytes of A-Z, a-z, 0-9 and "-._~" stay,
// every other byte becomes "%" and two upper-case hexadecimal digits.
std::string encoder_pourcent(std::string_view texte);

// As held.
// GET of the widget data, without a zone (zone choice) and for one zone.
std::string url_donnees_widget(std::string_view base);
std::string url_donnees_widget_zone(std::string_view base, std::int64_t zone);
// POST to a zone: "pause", "resume", "next", "previous", "play".
std::string url_zone(std::string_view base, std::int64_t zone, std::string_view verbe);
std::string url_volume(std::string_view base, std::int64_t zone);  // PUT {"volume": g}
std::string url_zones(std::string_view base);                      // GET of the zone list
// GET of a search of the library: the text percent-encoded, 8 results.
std::string url_recherche(std::string_view base, std::string_view texte);
// Trimmed.
std::string url_version(std::string_view base);   // GET, version probe
std::string url_arret(std::string_view base);     // POST, stop of the server
std::string url_vue_mini(std::string_view base);  // GET, mini layout probe
// The server's own pages in the unified window.
std::string url_page_complete(std::string_view base);  // "{}/?hote=widget"
std::string url_page_mini(std::string_view base);      // "{}/?vue=mini&hote=widget"

// --- Requests, ready for the shared client --------------------------------
// Bodies are written compactly with "Content-Type: application/json".
// Requests whose answer is not read end as soon as the answer's head is in.

RequeteHttp requete_donnees_widget(std::string_view base);
RequeteHttp requete_donnees_widget_zone(std::string_view base, std::int64_t zone);
// POST to the base followed by a transport path ("/api/v1/zones/{}/{}"),
// with its body when it has one.
RequeteHttp requete_transport_zone(std::string_view base, std::string_view chemin,
                                   const std::optional<Json>& corps);
RequeteHttp requete_volume(std::string_view base, std::int64_t zone, const Json& corps);
RequeteHttp requete_lecture(std::string_view base, std::int64_t zone, const Json& corps);
RequeteHttp requete_zones(std::string_view base);
RequeteHttp requete_recherche(std::string_view base, std::string_view texte);
// Reachability: GET of the address itself, as held; any answer, 2 s.
RequeteHttp requete_sonde(std::string_view base);
// 2 s; the body is read only from an answer in 200-299.
RequeteHttp requete_version(std::string_view base);
// 3 s; the answer's body is not read.
RequeteHttp requete_arret(std::string_view base);
// 3 s; the body is read only from an answer in 200-299.
RequeteHttp requete_vue_mini(std::string_view base);
// Pass-through requests of the pages: their address unchanged, the PUT's
// text sent as it came.
RequeteHttp requete_relais_get(std::string_view url);
RequeteHttp requete_relais_post(std::string_view url);
RequeteHttp requete_relais_put(std::string_view url, std::string_view corps);

// --- Status rule ------------------------------------------------------------
// Only the transport requests of the actions, the version probe, the stop
// request and the mini layout probe require it; the commands of the pages
// never look at the status, and the zone choice and the action executor
// read a JSON body of any status.
inline bool statut_reussi(int statut) {
    return statut >= 200 && statut <= 299;
}

// --- Reading answers --------------------------------------------------------

// A member of an object; null when the value is not an object or lacks it.
inline const Json* membre(const Json& valeur, std::string_view cle) {
    return zelk::membre(valeur, cle);
}

// The zone list of a GET of the zones: the answer when it is an array, else
// its member "zones" when that is an array; null otherwise.
const Json* liste_des_zones(const Json& reponse);

// Version probe: "version", a text trimmed of white space, kept when 1 to 64 bytes.
std::optional<std::string> lire_version(const Json& reponse);

// Mini layout probe: "vue_mini" is a positive integer (up to 2^64 - 1).
bool lire_vue_mini(const Json& reponse);

}  // namespace zelk::routes
