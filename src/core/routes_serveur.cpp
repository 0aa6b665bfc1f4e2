/*
 * Builds the program's requests to the music server as RequeteHttp values and reads a few members
 * of its JSON answers. The URL builders add a fixed route to the address, either as passed or
 * after base_sans_barre has stripped its trailing slashes. The requete_ functions pair those URLs
 * with a method, then adjust fields through the small helpers in the anonymous namespace. Those
 * helpers take the request by value and return it, so their calls nest. Nothing here sends
 * anything or keeps state.
 */
#include "core/routes_serveur.hpp"

#include "core/texte_utf8.hpp"

namespace zelk::routes {

namespace {

// Joins the two parts without touching either one, so every "as held" builder adds and removes no
// slash where they meet; reserving the combined size lets the appends allocate only once.
std::string concat(std::string_view base, std::string_view suite) {
    std::string s;
    s.reserve(base.size() + suite.size());
    s.append(base).append(suite);
    return s;
}

// Only method and url are set; every other field keeps the default it has in a freshly built
// RequeteHttp until a helper below changes it.
RequeteHttp requete(std::string methode, std::string url) {
    RequeteHttp r;
    r.methode = std::move(methode);
    r.url = std::move(url);
    return r;
}

// Takes the request by value so it can wrap requete(...) directly; any body set before is
// replaced.
RequeteHttp avec_corps_json(RequeteHttp r, const Json& corps) {
    r.corps = corps.dump();
    r.type_json = true;
    return r;
}

// Used by every POST and PUT built here, and by the reachability probe, which is a GET.
RequeteHttp sans_lire_corps(RequeteHttp r) {
    r.lire_corps = false;
    return r;
}

}  // namespace

std::string base_sans_barre(std::string_view base) {
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    return std::string(base);
}

// The zone goes through std::to_string, so a negative id keeps its minus sign: zone -3 with verbe
// "play" gives "/api/v1/zones/-3/play". The verbe is not encoded.
std::string chemin_zone(std::int64_t zone, std::string_view verbe) {
    return "/api/v1/zones/" + std::to_string(zone) + "/" + std::string(verbe);
}

std::string encoder_pourcent(std::string_view texte) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string s;
    // Three output bytes per input byte is the worst case, when every byte is escaped.
    s.reserve(texte.size() * 3);
    for (char ch : texte) {
        // The cast to unsigned char keeps bytes above 127 in 128-255, so both HEX indexes below
        // stay within 0-15; through a signed char they would be negative.
        auto o = static_cast<unsigned char>(ch);
        bool garde = (o >= 'A' && o <= 'Z') || (o >= 'a' && o <= 'z') || (o >= '0' && o <= '9') ||
                     o == '-' || o == '.' || o == '_' || o == '~';
        if (garde) {
            s.push_back(ch);
        } else {
            s.push_back('%');
            // High nibble first, then low: a space (0x20) gives "%20", and the byte 0xC3 gives
            // "%C3".
            s.push_back(HEX[o >> 4]);
            s.push_back(HEX[o & 0x0F]);
        }
    }
    return s;
}

std::string url_donnees_widget(std::string_view base) {
    return concat(base, "/api/v1/widget/data");
}

std::string url_donnees_widget_zone(std::string_view base, std::int64_t zone) {
    // The zone needs no encoding, since to_string gives only digits and perhaps a leading minus.
    return concat(base, "/api/v1/widget/data?zone_id=" + std::to_string(zone));
}

std::string url_zone(std::string_view base, std::int64_t zone, std::string_view verbe) {
    return concat(base, chemin_zone(zone, verbe));
}

std::string url_volume(std::string_view base, std::int64_t zone) {
    return concat(base, chemin_zone(zone, "volume"));
}

std::string url_zones(std::string_view base) {
    return concat(base, "/api/v1/zones");
}

std::string url_recherche(std::string_view base, std::string_view texte) {
    // Only the search text is encoded; limit and sources are fixed, so every search asks for local
    // results only.
    return concat(base, "/api/v1/search?q=" + encoder_pourcent(texte) + "&limit=8&sources=local");
}

std::string url_version(std::string_view base) {
    return base_sans_barre(base) + "/api/v1/system/version";
}

std::string url_arret(std::string_view base) {
    return base_sans_barre(base) + "/api/v1/system/stop";
}

std::string url_vue_mini(std::string_view base) {
    return base_sans_barre(base) + "/vue-mini.json";
}

std::string url_page_complete(std::string_view base) {
    return base_sans_barre(base) + "/?hote=widget";
}

std::string url_page_mini(std::string_view base) {
    return base_sans_barre(base) + "/?vue=mini&hote=widget";
}

RequeteHttp requete_donnees_widget(std::string_view base) {
    return requete("GET", url_donnees_widget(base));
}

RequeteHttp requete_donnees_widget_zone(std::string_view base, std::int64_t zone) {
    return requete("GET", url_donnees_widget_zone(base, zone));
}

RequeteHttp requete_transport_zone(std::string_view base, std::string_view chemin,
                                   const std::optional<Json>& corps) {
    // The path is appended to the base as given, neither checked nor encoded. Without a body,
    // avec_corps_json is skipped and the request carries none.
    auto r = sans_lire_corps(requete("POST", concat(base, chemin)));
    return corps ? avec_corps_json(std::move(r), *corps) : r;
}

RequeteHttp requete_volume(std::string_view base, std::int64_t zone, const Json& corps) {
    return avec_corps_json(sans_lire_corps(requete("PUT", url_volume(base, zone))), corps);
}

RequeteHttp requete_lecture(std::string_view base, std::int64_t zone, const Json& corps) {
    return avec_corps_json(sans_lire_corps(requete("POST", url_zone(base, zone, "play"))), corps);
}

RequeteHttp requete_zones(std::string_view base) {
    return requete("GET", url_zones(base));
}

RequeteHttp requete_recherche(std::string_view base, std::string_view texte) {
    return requete("GET", url_recherche(base, texte));
}

RequeteHttp requete_sonde(std::string_view base) {
    auto r = sans_lire_corps(requete("GET", std::string(base)));
    // Setting delai replaces the shared client's DELAI_CLIENT of ten seconds for this request
    // only.
    r.delai = DELAI_SONDE;
    return r;
}

RequeteHttp requete_version(std::string_view base) {
    auto r = requete("GET", url_version(base));
    r.delai = DELAI_SONDE;
    // With corps_si_reussi set, the body is kept only when the status is in 200-299.
    r.corps_si_reussi = true;
    return r;
}

RequeteHttp requete_arret(std::string_view base) {
    auto r = sans_lire_corps(requete("POST", url_arret(base)));
    r.delai = DELAI_ARRET;
    return r;
}

RequeteHttp requete_vue_mini(std::string_view base) {
    auto r = requete("GET", url_vue_mini(base));
    r.delai = DELAI_VUE_MINI;
    r.corps_si_reussi = true;
    return r;
}

RequeteHttp requete_relais_get(std::string_view url) {
    return requete("GET", std::string(url));
}

RequeteHttp requete_relais_post(std::string_view url) {
    return sans_lire_corps(requete("POST", std::string(url)));
}

RequeteHttp requete_relais_put(std::string_view url, std::string_view corps) {
    auto r = sans_lire_corps(requete("PUT", std::string(url)));
    // The text is stored as received, neither parsed nor re-serialised, so it need not be valid
    // JSON; type_json still marks it as JSON.
    r.corps = std::string(corps);
    r.type_json = true;
    return r;
}

const Json* liste_des_zones(const Json& reponse) {
    // A top-level array is taken as the list itself. For any other answer, membre gives null when
    // it is not an object, so a number or text answer also ends in null.
    if (reponse.is_array()) return &reponse;
    const Json* zones = membre(reponse, "zones");
    return zones && zones->is_array() ? zones : nullptr;
}

std::optional<std::string> lire_version(const Json& reponse) {
    const Json* v = membre(reponse, "version");
    if (!v || !v->is_string()) return std::nullopt;
    // The 64-byte limit is checked after trimming and counts bytes, so " 1.2 " counts 3. A version
    // made only of white space is dropped.
    auto texte = utf8::rogner(v->get_ref<const std::string&>());
    if (texte.empty() || texte.size() > 64) return std::nullopt;
    return std::string(texte);
}

bool lire_vue_mini(const Json& reponse) {
    const Json* v = membre(reponse, "vue_mini");
    if (!v) return false;
    // Any whole number from 1 up to the largest unsigned 64-bit value.
    if (v->is_number_unsigned()) return v->get<std::uint64_t>() > 0;
    // Other numbers go through entier_i64: the result is false when it yields nothing, or a value
    // of zero or below.
    auto n = entier_i64(*v);
    return n && *n > 0;
}

}  // namespace zelk::routes
