#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "core/app_state.hpp"
#include "core/zone.hpp"
#include "outils_taches.hpp"
#include "serveur_test.hpp"

namespace zelk {
namespace {

using namespace std::chrono_literals;
using test::ReponseScriptee;
using test::ServeurTest;

std::unique_ptr<AppState> etat_vers(std::string base, std::chrono::milliseconds total = 10s) {
    return std::make_unique<AppState>(std::move(*ClientHttp::creer(total)), std::move(base));
}

TEST(Zone, ChoixDansLesDonneesDuWidget) {
    const std::pair<const char*, std::optional<std::int64_t>> cas[] = {
        // A real track beats a placeholder title; sorted, 3 comes before 5.
        {R"({"zones":[{"zone_id":5,"state":"paused"},
                      {"zone_id":2,"state":"playing","now_playing":{"title":"Recovering..."}},
                      {"zone_id":3,"state":"playing","now_playing":{"track_id":7}}]})",
         3},
        {R"({"zones":[{"zone_id":5,"state":"paused"},
                      {"zone_id":2,"state":"playing","now_playing":{"title":"Recovering..."}}]})",
         5},
        {R"({"zones":[{"zone_id":5,"state":"stopped"},
                      {"zone_id":2,"state":"playing","now_playing":{"title":"Recovering..."}}]})",
         2},
        // What counts as playing something.
        {R"({"zones":[{"zone_id":1},{"zone_id":4,"state":"playing","now_playing":{"track_id":null,"title":""}}]})",
         1},
        {R"({"zones":[{"zone_id":1},{"zone_id":4,"state":"playing","now_playing":{"track_id":0}}]})",
         4},
        {R"({"zones":[{"zone_id":1},{"zone_id":4,"state":"playing","now_playing":{"track_id":false}}]})",
         4},
        {R"({"zones":[{"zone_id":1},{"zone_id":4,"state":"playing","now_playing":{"track_id":""}}]})",
         4},
        {R"({"zones":[{"zone_id":1},{"zone_id":4,"state":"playing","now_playing":{"title":"Song"}}]})",
         4},
        {R"({"zones":[{"zone_id":1},{"zone_id":4,"state":"playing","now_playing":{"title":7}}]})",
         1},
        {R"({"zones":[{"zone_id":1},{"zone_id":4,"state":"playing","now_playing":{"title":"Recovering.."}}]})",
         4},
        {R"({"zones":[{"zone_id":1},{"zone_id":4,"state":"playing"}]})", 1},
        {R"({"zones":[{"zone_id":1},{"zone_id":4,"state":"playing","now_playing":"Song"}]})", 1},
        {R"({"zones":[{"zone_id":9},{"zone_id":4,"state":"playing","now_playing":"Song"},{"zone_id":6,"state":"paused"}]})",
         6},
        // Letter case and white space match neither pass.
        {R"({"zones":[{"zone_id":8},{"zone_id":9,"state":"Playing","now_playing":{"track_id":1}},{"zone_id":10,"state":"PAUSED"}]})",
         8},
        {R"({"zones":[{"zone_id":8},{"zone_id":9,"state":"playing ","now_playing":{"track_id":1}}]})",
         8},
        // Ids that are not integers are ignored.
        {R"({"zones":[{"zone_id":"4","state":"paused"},{"zone_id":4.0,"state":"paused"}]})",
         std::nullopt},
        {R"({"zones":[{"zone_id":"4","state":"paused"},{"zone_id":7}]})", 7},
        {R"({"zones":[{"zone_id":9223372036854775808},{"zone_id":-9223372036854775808}]})",
         INT64_MIN},
        {R"({"zones":[{"zone_id":-3},{"zone_id":0}]})", -3},
        // No usable list.
        {R"({"zones":[]})", std::nullopt},
        {R"([{"zone_id":3}])", std::nullopt},
        {R"({"zones":{"zone_id":3}})", std::nullopt},
        {R"({"zones":[3,"x",null,[]]})", std::nullopt},
        {R"("zones")", std::nullopt},
    };
    for (const auto& [json, attendu] : cas)
        EXPECT_EQ(choisir_zone_cible(Json::parse(json)), attendu) << json;
}

TEST(Zone, EgalitesGardentLOrdreDeLaReponse) {
    Json zones = Json::parse(R"([
        {"zone_id":2,"n":"a","state":"playing","now_playing":{"title":"x"}},
        {"zone_id":1,"n":"b"},
        {"zone_id":2,"n":"c","state":"playing","now_playing":{"title":"y"}},
        {"zone_id":"2","n":"d"},
        {"zone_id":1,"n":"e"}])");
    auto liste = zones_avec_id(zones);
    ASSERT_EQ(liste.size(), 4u);
    trier_zones(liste);
    std::string ordre;
    for (const Json* z : liste) ordre += z->at("n").get<std::string>();
    EXPECT_EQ(ordre, "beac");
    EXPECT_EQ(choisir_zone_cible(Json{{"zones", zones}}), 2);
}

TEST(Zone, ZoneChoisieSansRequete) {
    ServeurTest s;
    auto etat = etat_vers(s.base());
    for (std::int64_t z : {7, 0, -2}) {
        test::poser(etat->zone_visee, z);
        EXPECT_EQ(attendre(resoudre_zone(*etat)), z);
    }
    EXPECT_TRUE(s.requetes().empty());
}

TEST(Zone, DonneesDuWidgetSansZone) {
    struct Cas {
        ReponseScriptee reponse;
        std::int64_t attendu;
    };
    const Cas cas[] = {
        {{500, R"({"zones":[{"zone_id":4,"state":"paused"},{"zone_id":2}]})"}, 4},
        {{404, R"({"error":"not found"})"}, 1},
        {{200, "<html><body>Erreur</body></html>", "text/html"}, 1},
        {{200, ""}, 1},
        {{200, R"([{"zone_id":3,"state":"paused"}])"}, 1},
        {{200, R"({"zones":[{"zone_id":"4"},{"zone_id":4.0}]})"}, 1},
    };
    for (const auto& c : cas) {
        ServeurTest serveur(c.reponse);
        auto etat = etat_vers(serveur.base() + "/");
        EXPECT_EQ(attendre(resoudre_zone(*etat)), c.attendu) << c.reponse.corps;
        ASSERT_EQ(serveur.requetes().size(), 1u);
        const auto r = serveur.requetes()[0];
        EXPECT_EQ(r.methode, "GET");
        // The address as held: its "/" and the route's make two.
        EXPECT_EQ(r.cible, "//api/v1/widget/data");
    }
}

TEST(Zone, ServeurInjoignableOuAdresseInutilisable) {
    for (std::string base : {"http://127.0.0.1:" + std::to_string(test::port_ferme()),
                             std::string("http://"), std::string("pas une adresse")}) {
        auto etat = etat_vers(base);
        EXPECT_EQ(attendre(resoudre_zone(*etat)), 1) << base;
    }
    ServeurTest lent(
        ReponseScriptee{200, R"({"zones":[{"zone_id":5}]})", "application/json", false, 3s});
    auto etat = etat_vers(lent.base(), 200ms);
    EXPECT_EQ(attendre(resoudre_zone(*etat)), 1);
}

// No lock is held across the network: the address can change while the
// widget data request is in flight.
TEST(Zone, AucunVerrouPendantLaRequete) {
    ServeurTest s(ReponseScriptee{200, R"({"zones":[{"zone_id":6}]})"});
    s.retenir();
    auto etat = etat_vers(s.base());
    std::int64_t zone = 0;
    std::thread resolution([&] { zone = attendre(resoudre_zone(*etat)); });
    ASSERT_TRUE(s.attendre_requetes(1));
    auto ecriture = std::async(std::launch::async, [&] {
        test::poser(etat->server_url, "http://127.0.0.1:1");
        test::poser(etat->zone_visee, 9);
    });
    // Would wait for the answer if a read lock were held.
    bool sans_attente = ecriture.wait_for(5s) == std::future_status::ready;
    s.liberer();
    resolution.join();
    ecriture.wait();
    EXPECT_TRUE(sans_attente);
    // The selection that landed meanwhile does not change this resolution.
    EXPECT_EQ(zone, 6);
    EXPECT_EQ(attendre(resoudre_zone(*etat)), 9);
}

}  // namespace
}  // namespace zelk
