/*
 * Checks the server route helpers by feeding each one fixed inputs and comparing with an expected
 * string, flag or pointer. The helpers covered build URLs, percent-encode text, shape requests and
 * read replies. The cases pin down behaviour that could change without notice: how trailing
 * slashes on the base are kept or cut, how signed and extreme zone ids are printed, and which JSON
 * values count as a version or as a mini-view flag.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "core/client_http.hpp"
#include "core/routes_serveur.hpp"
#include "serveur_test.hpp"

namespace zelk {
namespace {

using namespace std::chrono_literals;
using test::ReponseScriptee;
using test::ServeurTest;

TEST(Routes, AdresseTelleQuelleOuSansBarre) {
    struct Cas {
        std::string obtenu, attendu;
    };
    for (std::string b : {"http://h:8888", "http://h:8888/", "http://h:8888//"}) {
        const std::string t = "http://h:8888";
        const Cas cas[] = {
            {routes::url_donnees_widget(b), b + "/api/v1/widget/data"},
            {routes::url_donnees_widget_zone(b, 3), b + "/api/v1/widget/data?zone_id=3"},
            {routes::url_donnees_widget_zone(b, -4), b + "/api/v1/widget/data?zone_id=-4"},
            {routes::url_zone(b, 3, "pause"), b + "/api/v1/zones/3/pause"},
            {routes::url_zone(b, -1, "next"), b + "/api/v1/zones/-1/next"},
            {routes::url_zone(b, 12, "play"), b + "/api/v1/zones/12/play"},
            {routes::url_volume(b, INT64_MIN), b + "/api/v1/zones/-9223372036854775808/volume"},
            {routes::url_zones(b), b + "/api/v1/zones"},
            {routes::url_recherche(b, "a b"), b + "/api/v1/search?q=a%20b&limit=8&sources=local"},
            {routes::url_recherche(b, ""), b + "/api/v1/search?q=&limit=8&sources=local"},
            {routes::requete_sonde(b).url, b},
            {routes::url_version(b), t + "/api/v1/system/version"},
            {routes::url_arret(b), t + "/api/v1/system/stop"},
            {routes::url_vue_mini(b), t + "/vue-mini.json"},
            {routes::url_page_complete(b), t + "/?hote=widget"},
            {routes::url_page_mini(b), t + "/?vue=mini&hote=widget"},
        };
        for (const auto& c : cas) EXPECT_EQ(c.obtenu, c.attendu);
    }
    EXPECT_EQ(routes::base_sans_barre("http://"), "http:");
    // chemin_zone gives only the path, with no base in front of it.
    EXPECT_EQ(routes::chemin_zone(0, "seek"), "/api/v1/zones/0/seek");
}

TEST(Routes, EncodagePourcent) {
    // Letters, digits and "-._~" pass through unchanged. Every other byte becomes "%" plus two
    // uppercase hex digits, including NUL, 0x7F, 0xFF and each byte of a multi-byte UTF-8
    // sequence. A space is %20, never "+".
    const std::pair<std::string, std::string> cas[] = {
        {"a b", "a%20b"},
        {"&", "%26"},
        {"/", "%2F"},
        {"+", "%2B"},
        {"=", "%3D"},
        {"%", "%25"},
        {"?#", "%3F%23"},
        {"\xC3\xA9", "%C3%A9"},  // é
        {"AZaz09-._~", "AZaz09-._~"},
        {" lead", "%20lead"},
        {std::string("\0\x7F\xFF", 3), "%00%7F%FF"},
        {"", ""},
    };
    for (const auto& [texte, attendu] : cas) EXPECT_EQ(routes::encoder_pourcent(texte), attendu);
}

TEST(Routes, FormeDesRequetes) {
    const std::string b = "http://h";
    auto n1 = routes::requete_donnees_widget(b);
    EXPECT_EQ(n1.methode, "GET");
    EXPECT_TRUE(n1.lire_corps);
    EXPECT_FALSE(n1.delai);

    // A transport command with no JSON argument sends no body and no JSON content type, and its
    // reply body is not read.
    auto n3 = routes::requete_transport_zone(b, "/api/v1/zones/3/pause", std::nullopt);
    EXPECT_EQ(n3.methode, "POST");
    EXPECT_FALSE(n3.corps);
    EXPECT_FALSE(n3.type_json);
    EXPECT_FALSE(n3.lire_corps);

    // The JSON argument is written compactly as the body and marks the request as JSON.
    auto n5 = routes::requete_volume(b, 2, Json{{"volume", 0.5}});
    EXPECT_EQ(n5.methode, "PUT");
    EXPECT_EQ(n5.corps, R"({"volume":0.5})");
    EXPECT_TRUE(n5.type_json);
    EXPECT_FALSE(n5.lire_corps);

    auto n6 = routes::requete_lecture(b, 2, Json{{"track_id", -4}});
    EXPECT_EQ(n6.methode, "POST");
    EXPECT_EQ(n6.url, "http://h/api/v1/zones/2/play");
    EXPECT_EQ(n6.corps, R"({"track_id":-4})");

    struct Limite {
        RequeteHttp r;
        const char* methode;
        std::chrono::milliseconds delai;
        bool lire_corps;
    };
    // Probe, version, stop and mini-view requests each carry their own timeout, while the widget
    // data request has none. Of these four, only the two whose reply is parsed read the body.
    const Limite limites[] = {
        {routes::requete_sonde(b), "GET", 2s, false},
        {routes::requete_version(b), "GET", 2s, true},
        {routes::requete_arret(b), "POST", 3s, false},
        {routes::requete_vue_mini(b), "GET", 3s, true},
    };
    for (const auto& l : limites) {
        EXPECT_EQ(l.r.methode, l.methode) << l.r.url;
        EXPECT_EQ(l.r.delai, l.delai) << l.r.url;
        EXPECT_EQ(l.r.lire_corps, l.lire_corps) << l.r.url;
    }

    // Relay requests keep the URL and body exactly as given, with no check, and the PUT is still
    // marked as JSON.
    auto put = routes::requete_relais_put("  pas une adresse ", "pas du JSON");
    EXPECT_EQ(put.url, "  pas une adresse ");
    EXPECT_EQ(put.corps, "pas du JSON");
    EXPECT_TRUE(put.type_json);
    EXPECT_FALSE(routes::requete_relais_post("http://x").corps);
}

TEST(Routes, LectureDesReponses) {
    // The version must be a string member of an object. Surrounding white space is trimmed,
    // including NBSP and U+3000, and an empty result after trimming is refused.
    const std::pair<const char*, std::optional<std::string>> versions[] = {
        {R"({"version":"  2.4.1 "})", "2.4.1"},
        {R"({"version":"  1.4.2\n"})", "1.4.2"},
        {R"({"version":"\u00a02.0\u3000"})", "2.0"},
        {R"({"version":""})", std::nullopt},
        {R"({"version":" \t "})", std::nullopt},
        {R"({"version":2})", std::nullopt},
        {R"({"version":null})", std::nullopt},
        {R"(["version"])", std::nullopt},
        {R"({})", std::nullopt},
    };
    for (const auto& [json, attendu] : versions)
        EXPECT_EQ(routes::lire_version(Json::parse(json)), attendu) << json;
    // The padded value is 66 bytes but trims to 64 and is accepted, while an unpadded 65-byte
    // value is refused, so the length limit of 64 applies after trimming.
    const std::string v64(64, 'v');
    EXPECT_EQ(routes::lire_version(Json{{"version", " " + v64 + " "}}), v64);
    EXPECT_EQ(routes::lire_version(Json{{"version", v64 + "v"}}), std::nullopt);

    // Only a positive value stored as an integer counts, up to 18446744073709551615. One more no
    // longer fits an unsigned 64-bit integer and is refused, as are 1.0, 1e0, strings, booleans
    // and non-objects.
    const std::pair<const char*, bool> minis[] = {
        {R"({"vue_mini":1})", true},
        {R"({"vue_mini":7})", true},
        {R"({"vue_mini":9223372036854775808})", true},
        {R"({"vue_mini":18446744073709551615})", true},
        {R"({"vue_mini":18446744073709551616})", false},
        {R"({"vue_mini":0})", false},
        {R"({"vue_mini":-1})", false},
        {R"({"vue_mini":1.0})", false},
        {R"({"vue_mini":1e0})", false},
        {R"({"vue_mini":"1"})", false},
        {R"({"vue_mini":true})", false},
        {R"({})", false},
        {R"([1])", false},
    };
    for (const auto& [json, attendu] : minis)
        EXPECT_EQ(routes::lire_vue_mini(Json::parse(json)), attendu) << json;

    // liste_des_zones returns a pointer into its argument: the document itself when it is an
    // array, its "zones" member when that is an array, and null otherwise.
    Json tableau = Json::parse(R"([{"id":1}])");
    Json objet = Json::parse(R"({"zones":[{"id":2}]})");
    EXPECT_EQ(routes::liste_des_zones(tableau), &tableau);
    EXPECT_EQ(routes::liste_des_zones(objet), &objet["zones"]);
    EXPECT_EQ(routes::liste_des_zones(Json::parse(R"({"zones":{}})")), nullptr);
    EXPECT_EQ(routes::liste_des_zones(Json::parse("3")), nullptr);
}

}  // namespace
}  // namespace zelk
