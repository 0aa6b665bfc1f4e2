/*
 * Tests the transport commands. requete_transport maps a command, a zone id and whether the zone
 * is playing to an API path and an optional JSON body, and est_en_lecture reads the playing state
 * from JSON. envoyer_transport posts the request through ClientHttp, here to a scripted local
 * ServeurTest. attendre waits for the send's result. That result is empty on a 2xx answer and
 * otherwise an error string naming the path and status, or the transport failure.
 */
#include <gtest/gtest.h>

#include "core/lecteur_systeme.hpp"
#include "serveur_test.hpp"

namespace zelk {
namespace {

using namespace std::chrono_literals;
using test::ReponseScriptee;
using test::ServeurTest;

TEST(Transport, Routes) {
    struct Cas {
        CommandeTransport commande;
        std::int64_t zone;
        bool en_lecture;
        const char* chemin;
        std::optional<Json> corps;
    };
    // Basculer pauses a playing zone and resumes any other; Reprendre and Suspendre ignore the
    // state; zone ids, negative ones too, are written as given; a negative seek position,
    // INT64_MIN included, is sent as 0.
    const Cas cas[] = {
        {CommandeTransport::Basculer, 3, true, "/api/v1/zones/3/pause", std::nullopt},
        {CommandeTransport::Basculer, 3, false, "/api/v1/zones/3/resume", std::nullopt},
        {CommandeTransport::Reprendre, 3, true, "/api/v1/zones/3/resume", std::nullopt},
        {CommandeTransport::Suspendre, 3, false, "/api/v1/zones/3/pause", std::nullopt},
        {CommandeTransport::Suivante, -1, true, "/api/v1/zones/-1/next", std::nullopt},
        {CommandeTransport::Suivante, -1, false, "/api/v1/zones/-1/next", std::nullopt},
        {CommandeTransport::Precedente, 12, false, "/api/v1/zones/12/previous", std::nullopt},
        {CommandeTransport::positionner(-500), 2, false, "/api/v1/zones/2/seek",
         Json{{"position_ms", 0}}},
        {CommandeTransport::positionner(0), 2, true, "/api/v1/zones/2/seek",
         Json{{"position_ms", 0}}},
        {CommandeTransport::positionner(90000), 2, false, "/api/v1/zones/2/seek",
         Json{{"position_ms", 90000}}},
        {CommandeTransport::positionner(INT64_MIN), 0, false, "/api/v1/zones/0/seek",
         Json{{"position_ms", 0}}},
    };
    for (const auto& c : cas) {
        auto r = requete_transport(c.commande, c.zone, c.en_lecture);
        EXPECT_EQ(r.chemin, c.chemin);
        EXPECT_EQ(r.corps, c.corps) << c.chemin;
        if (r.corps) {
            // The position must be a JSON integer, not a floating-point number.
            EXPECT_TRUE(r.corps->at("position_ms").is_number_integer());
        }
    }
}

TEST(Transport, EstEnLecture) {
    // Only the exact lowercase string playing under a top-level state key counts; nested zones,
    // other types and non-objects give false.
    const std::pair<const char*, bool> cas[] = {
        {R"({"state":"playing"})", true},
        {R"({"state":"playing","zones":[]})", true},
        {R"({"state":"Playing"})", false},
        {R"({"state":"paused"})", false},
        {R"({"state":1})", false},
        {R"({"state":null})", false},
        {R"({"zones":[{"state":"playing"}]})", false},
        {R"([{"state":"playing"}])", false},
        {R"("playing")", false},
    };
    for (const auto& [json, attendu] : cas)
        EXPECT_EQ(est_en_lecture(Json::parse(json)), attendu) << json;
}

std::unique_ptr<ClientHttp> client(std::chrono::milliseconds total = 10s) {
    return std::move(*ClientHttp::creer(total));
}

std::expected<void, std::string> attendre_transport(const ClientHttp& c, std::string adresse,
                                                    const RequeteTransport& r) {
    return attendre(envoyer_transport(c, std::move(adresse), r));
}

TEST(Transport, StatutsDeLaReponse) {
    struct Cas {
        ReponseScriptee reponse;
        std::optional<std::string> erreur;
    };
    ReponseScriptee sans_phrase{499, ""};
    sans_phrase.sans_phrase = true;
    // Statuses 200, 204 and 299 succeed whatever the body or type; 304, 404, 500 and 499 fail with
    // path, arrow, code and reason phrase, or <unknown status code> when the server sends no
    // phrase.
    const Cas cas[] = {
        {{204, ""}, std::nullopt},
        {{200, "<html>", "text/html"}, std::nullopt},
        {{299, ""}, std::nullopt},
        {{304, ""}, "/api/v1/zones/3/next \u2192 304 Not Modified"},
        {{404, R"({"error":"x"})"}, "/api/v1/zones/3/next \u2192 404 Not Found"},
        {{500, ""}, "/api/v1/zones/3/next \u2192 500 Internal Server Error"},
        {sans_phrase, "/api/v1/zones/3/next \u2192 499 <unknown status code>"},
    };
    auto requete = requete_transport(CommandeTransport::Suivante, 3, false);
    for (const auto& c : cas) {
        ServeurTest s(c.reponse);
        // The base ends in a slash and the received target starts with two: the path is appended
        // as is.
        auto r = attendre_transport(*client(), s.base() + "/", requete);
        if (c.erreur) {
            ASSERT_FALSE(r) << c.reponse.statut;
            EXPECT_EQ(r.error(), *c.erreur);
        } else {
            EXPECT_TRUE(r) << c.reponse.statut;
        }
        ASSERT_EQ(s.requetes().size(), 1u);
        const auto recue = s.requetes()[0];
        EXPECT_EQ(recue.methode, "POST");
        EXPECT_EQ(recue.cible, "//api/v1/zones/3/next");
        EXPECT_EQ(recue.corps, "");
        // A command without a body sends no Content-Type.
        EXPECT_EQ(recue.type_contenu(), std::nullopt);
    }
}

TEST(Transport, CorpsJsonEtCorpsDeReponseJamaisLu) {
    ReponseScriptee bloque{200, ""};
    bloque.corps_sans_fin = true;
    ServeurTest s(bloque);
    // The answer's body never comes: the head is enough.
    auto r = attendre_transport(*client(1s), s.base(),
                                requete_transport(CommandeTransport::positionner(90000), 2, false));
    ASSERT_TRUE(r) << r.error();
    const auto recue = s.requetes().at(0);
    EXPECT_EQ(recue.cible, "/api/v1/zones/2/seek");
    // The body is compact JSON sent as application/json.
    EXPECT_EQ(recue.corps, R"({"position_ms":90000})");
    EXPECT_EQ(recue.type_contenu(), "application/json");
}

TEST(Transport, EchecsDuTransport) {
    auto requete = requete_transport(CommandeTransport::Precedente, 1, false);
    const std::string ferme = "http://127.0.0.1:" + std::to_string(test::port_ferme());
    auto r = attendre_transport(*client(), ferme, requete);
    ASSERT_FALSE(r);
    // The error starts with the full URL the request was sent to.
    EXPECT_TRUE(r.error().starts_with("error sending request for url (" + ferme +
                                      "/api/v1/zones/1/previous): "))
        << r.error();

    auto vide = attendre_transport(*client(), "http://", requete);
    ASSERT_FALSE(vide);
    // An address with no host gives a builder error naming the URL.
    EXPECT_EQ(vide.error(), "builder error for url (http:///api/v1/zones/1/previous): empty host");

    ServeurTest lent(ReponseScriptee{204, "", "", false, 3s});
    // A reply delayed 3 s exceeds the client's 200 ms budget, and the error mentions the timeout.
    auto expire = attendre_transport(*client(200ms), lent.base(), requete);
    ASSERT_FALSE(expire);
    EXPECT_NE(expire.error().find("timed out"), std::string::npos) << expire.error();
}

}  // namespace
}  // namespace zelk
