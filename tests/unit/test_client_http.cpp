// The shared HTTP client against loopback servers.
#include <gtest/gtest.h>

#include <set>

#include "core/client_http.hpp"
#include "core/routes_serveur.hpp"
#include "serveur_test.hpp"

namespace zelk {
namespace {

using namespace std::chrono_literals;
using test::ReponseScriptee;
using test::ServeurTest;

// --- The shared client on loopback -----------------------------------------

std::unique_ptr<ClientHttp> client(std::chrono::milliseconds total = 10s) {
    // Each call builds a fresh client with the given total limit; tests that need two limits build
    // two clients.
    return std::move(*ClientHttp::creer(total));
}

TEST(ClientHttp, AdressesInutilisables) {
    // Each address fails before any connection, with the URL quoted in the message and the reason
    // after it. For example, an empty string reads as a relative URL without a base, and a bare
    // host:port reads as a scheme.
    const std::pair<std::string, std::string> cas[] = {
        {"http://", "empty host"},
        {"http:///api/v1/widget/data", "empty host"},
        {"http:/api/v1/system/version", "empty host"},
        {"https:vue-mini.json", "empty host"},
        {"/api/v1/zones", "relative URL without a base"},
        {"", "relative URL without a base"},
        {"localhost:8888/x", "URL scheme is not allowed"},
        {"ftp://127.0.0.1/x", "URL scheme is not allowed"},
        {"file:///etc/passwd", "URL scheme is not allowed"},
        {"ws://127.0.0.1/ws", "URL scheme is not allowed"},
    };
    auto c = client();
    for (const auto& [url, raison] : cas) {
        auto r = attendre(c->envoyer(routes::requete_relais_get(url)));
        ASSERT_FALSE(r) << url;
        EXPECT_EQ(r.error(), "builder error for url (" + url + "): " + raison);
    }
}

TEST(ClientHttp, LaBoucleDEntreesSortiesNaitALaPremiereRequete) {
    // Creating the client leaves the runtime's thread count unchanged; the first answer shows
    // exactly one more thread.
    Runtime rt;
    const std::size_t ouvriers = rt.fils();
    auto c = ClientHttp::creer(10s, rt);
    ASSERT_TRUE(c) << c.error();
    EXPECT_EQ(rt.fils(), ouvriers);
    ServeurTest s(ReponseScriptee{200, "ok"});
    auto r = attendre((*c)->envoyer(routes::requete_relais_get(s.base() + "/x")));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->corps, "ok");
    EXPECT_EQ(rt.fils(), ouvriers + 1);
}

TEST(ClientHttp, PortFerme) {
    // The port refuses connections, so the error is the sending one: the URL, then a non-empty
    // cause after the colon.
    const std::string url = "http://127.0.0.1:" + std::to_string(test::port_ferme()) + "/x";
    auto r = attendre(client()->envoyer(routes::requete_relais_get(url)));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("error sending request for url (" + url + "): "))
        << r.error();
    EXPECT_GT(r.error().size(), ("error sending request for url (" + url + "): ").size());
}

TEST(ClientHttp, LimiteTotaleEtLimiteParRequete) {
    // Positional fields: status 200, body {}, JSON type, a reason phrase, and 3 s before the head,
    // well past the 200 ms limits below.
    ServeurTest lent(ReponseScriptee{200, "{}", "application/json", false, 3s});
    // The client's total limit applies when the request sets none...
    auto r = attendre(client(200ms)->envoyer(routes::requete_relais_get(lent.base() + "/a")));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("error sending request for url (" + lent.base() + "/a): "));
    EXPECT_NE(r.error().find("timed out"), std::string::npos) << r.error();
    // ...and a request's own limit replaces it.
    auto req = routes::requete_relais_get(lent.base() + "/b");
    req.delai = 200ms;
    auto r2 = attendre(client(10s)->envoyer(req));
    ASSERT_FALSE(r2);
    EXPECT_NE(r2.error().find("timed out"), std::string::npos) << r2.error();
}

TEST(ClientHttp, LaTeteSuffitQuandLeCorpsNEstPasLu) {
    // Announces 1000 body bytes and never sends them, so only a request that leaves the body
    // unread can finish inside the 1 s limit.
    ReponseScriptee bloque{200, "", "text/html"};
    bloque.corps_sans_fin = true;
    ServeurTest s(bloque);
    auto c = client(1s);

    auto tete = attendre(c->envoyer(routes::requete_relais_post(s.base() + "/x")));
    ASSERT_TRUE(tete) << tete.error();
    EXPECT_EQ(tete->statut, 200);

    // Read, the same answer runs into the time limit: still an answer, with
    // an unreadable body.
    auto corps = attendre(c->envoyer(routes::requete_relais_get(s.base() + "/x")));
    ASSERT_TRUE(corps) << corps.error();
    EXPECT_EQ(corps->statut, 200);
    ASSERT_TRUE(corps->erreur_corps);
    EXPECT_NE(corps->erreur_corps->find("timed out"), std::string::npos) << *corps->erreur_corps;
}

// Once the answer's head is in, a body that stalls, breaks off or outgrows
// the cap leaves an answer with its status and the reading error; JSON read
// from it fails with that error.
TEST(ClientHttp, CorpsIlliblesApresLaTete) {
    // One byte over the cap, so this body is refused for its size, not its content.
    const std::string gros(ClientHttp::TAILLE_MAX_CORPS + 1, ' ');
    ServeurTest s([&](const test::RequeteRecue& r) {
        ReponseScriptee p{200, R"({"version":"1.4.2"})"};
        // starts_with lets the version probe below, whose base ends in /sans-fin, get the endless
        // body too. /refus-sans-fin gives the same stall under a 404.
        if (r.chemin.starts_with("/sans-fin") || r.chemin == "/refus-sans-fin")
            p.corps_sans_fin = true;
        if (r.chemin == "/refus-sans-fin") p.statut = 404;
        if (r.chemin == "/coupe") p.corps_coupe = true;
        if (r.chemin == "/gros") p.corps = gros;
        return p;
    });
    struct Cas {
        std::string chemin;
        int statut;
        std::string debut_erreur;
        std::string dans_erreur;
        // 1 s lets the stalled bodies time out quickly.
        std::chrono::milliseconds limite = 1s;
    };
    const std::string envoi = "error sending request for url (" + s.base();
    const Cas cas[] = {
        {"/sans-fin", 200, envoi + "/sans-fin): ", "timed out"},
        {"/refus-sans-fin", 404, envoi + "/refus-sans-fin): ", "timed out"},
        {"/coupe", 200, envoi + "/coupe): ", ""},
        {"/gros", 200,
         "error decoding response body: response body larger than " +
             std::to_string(ClientHttp::TAILLE_MAX_CORPS) + " bytes",
         "", 30s},  // time enough to receive the whole cap on a busy machine
    };
    for (const auto& k : cas) {
        auto c = client(k.limite);
        auto r = attendre(c->envoyer(routes::requete_relais_get(s.base() + k.chemin)));
        ASSERT_TRUE(r) << k.chemin << ": " << r.error();
        EXPECT_EQ(r->statut, k.statut) << k.chemin;
        EXPECT_TRUE(r->corps.empty()) << k.chemin;
        ASSERT_TRUE(r->erreur_corps) << k.chemin;
        EXPECT_TRUE(r->erreur_corps->starts_with(k.debut_erreur)) << *r->erreur_corps;
        EXPECT_NE(r->erreur_corps->find(k.dans_erreur), std::string::npos) << *r->erreur_corps;
        // corps_json hands back the stored reading error instead of parsing the empty body.
        EXPECT_EQ(ClientHttp::corps_json(*r), std::unexpected(*r->erreur_corps)) << k.chemin;
    }
    // A body that is read whole has no reading error.
    auto c = client(1s);
    auto entier = attendre(c->envoyer(routes::requete_relais_get(s.base() + "/entier")));
    ASSERT_TRUE(entier) << entier.error();
    EXPECT_EQ(entier->corps, R"({"version":"1.4.2"})");
    EXPECT_FALSE(entier->erreur_corps);
    // The version probe's body (2 s) stalls after a 200: an answer.
    auto version = attendre(c->envoyer(routes::requete_version(s.base() + "/sans-fin")));
    ASSERT_TRUE(version) << version.error();
    EXPECT_EQ(version->statut, 200);
    EXPECT_TRUE(version->erreur_corps);
}

TEST(ClientHttp, CorpsLuSeulementSurSucces) {
    ReponseScriptee refus{404, ""};
    refus.corps_sans_fin = true;
    ServeurTest s(refus);
    // The 404's endless body is not read, so the answer arrives inside 1 s.
    auto r = attendre(client(1s)->envoyer(routes::requete_version(s.base())));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->statut, 404);

    ServeurTest ok(ReponseScriptee{200, R"({"version":" 2.4.1 "})"});
    auto v = attendre(client()->envoyer(routes::requete_version(ok.base() + "/")));
    ASSERT_TRUE(v);
    // The base with a trailing slash still yields the fixed version path, and the version read
    // back has its surrounding spaces stripped.
    EXPECT_EQ(ok.requetes().at(0).cible, "/api/v1/system/version");
    EXPECT_EQ(routes::lire_version(*ClientHttp::corps_json(*v)), "2.4.1");
}

TEST(ClientHttp, StatutSansPhrase) {
    // A status line with no reason phrase still gives its code. The probe targets the base's root.
    ReponseScriptee r{499, ""};
    r.sans_phrase = true;
    ServeurTest s(r);
    auto rep = attendre(client()->envoyer(routes::requete_sonde(s.base())));
    ASSERT_TRUE(rep) << rep.error();
    EXPECT_EQ(rep->statut, 499);
    EXPECT_EQ(s.requetes().at(0).cible, "/");
}

TEST(ClientHttp, RedirectionSuivieAvantLaTete) {
    ServeurTest s([](const test::RequeteRecue& r) {
        if (r.chemin == "/ancien") {
            ReponseScriptee p{302, ""};
            p.entetes = {{"Location", "/nouveau"}};
            return p;
        }
        return ReponseScriptee{204, ""};
    });
    auto rep = attendre(client()->envoyer(routes::requete_sonde(s.base() + "/ancien")));
    ASSERT_TRUE(rep) << rep.error();
    EXPECT_EQ(rep->statut, 204);
    // The server sees two requests: the redirect is followed inside envoyer, and the answer
    // returned is the final 204.
    ASSERT_EQ(s.requetes().size(), 2u);
    EXPECT_EQ(s.requetes()[1].chemin, "/nouveau");
}

TEST(ClientHttp, CorpsEnormesEtImbriques) {
    // Exactly the cap plus two brackets, so it is refused for size. /moyen, 4 << 20 = 4 194 304
    // spaces plus "1]", is under the cap and parses.
    const std::string gros = "[" + std::string(ClientHttp::TAILLE_MAX_CORPS, ' ') + "]";
    ServeurTest s([&](const test::RequeteRecue& r) {
        if (r.chemin == "/gros") return ReponseScriptee{200, gros};
        if (r.chemin == "/moyen")
            return ReponseScriptee{200, "[" + std::string(4 << 20, ' ') + "1]"};
        // 100000 levels exceed the 128-level limit, while the default path's 128 levels parse.
        // Brackets inside a string do not count as nesting.
        if (r.chemin == "/profond")
            return ReponseScriptee{200, std::string(100000, '[') + std::string(100000, ']')};
        if (r.chemin == "/chaine")  // brackets inside strings do not nest
            return ReponseScriptee{200, "[\"" + std::string(1000, '[') + "\\\"[\"]"};
        return ReponseScriptee{200, std::string(128, '[') + std::string(128, ']')};
    });
    auto c = client();
    auto lire = [&](const std::string& chemin) -> std::expected<Json, std::string> {
        auto r = attendre(c->envoyer(routes::requete_relais_get(s.base() + chemin)));
        if (!r) return std::unexpected(r.error());
        return ClientHttp::corps_json(*r);
    };
    auto gros_lu = lire("/gros");
    ASSERT_FALSE(gros_lu);
    EXPECT_EQ(gros_lu.error(), "error decoding response body: response body larger than " +
                                   std::to_string(ClientHttp::TAILLE_MAX_CORPS) + " bytes");
    EXPECT_EQ(lire("/moyen").value_or(Json()), Json::parse("[1]"));
    auto profond = lire("/profond");
    ASSERT_FALSE(profond);
    EXPECT_EQ(profond.error(), "error decoding response body: JSON nested deeper than 128 levels");
    EXPECT_TRUE(lire("/chaine"));
    EXPECT_TRUE(lire("/limite"));
}

TEST(ClientHttp, CorpsTenuEnUnePlaceEtRenduApresLecture) {
    // A large body is held in the one allocation its Content-Length asks
    // for, not in a text that doubled its way there; once read as JSON, the
    // text is freed.
    const std::string corps = "[" + std::string(3'000'000, ' ') + "1]";
    ServeurTest s(ReponseScriptee{200, corps});
    auto c = client();
    auto r = attendre(c->envoyer(routes::requete_relais_get(s.base())));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->corps, corps);
    EXPECT_EQ(r->corps.capacity(), corps.size());

    EXPECT_EQ(ClientHttp::corps_json(std::move(*r)).value_or(Json()), Json::parse("[1]"));
    // Moving the answer into corps_json leaves r->corps with a default string's capacity.
    EXPECT_EQ(r->corps.capacity(), std::string().capacity());
}

TEST(ClientHttp, CorpsQuiNeSontPasDuJson) {
    // Empty text, HTML, a truncated object and two top-level values each fail with the decoding
    // prefix. The status plays no part: the 500 below parses despite its surrounding spaces, and
    // key order does not matter.
    for (const char* corps : {"", "<html><body>Erreur</body></html>", "{\"a\":", "1 2"}) {
        ReponseHttp r{200, corps};
        auto j = ClientHttp::corps_json(r);
        ASSERT_FALSE(j) << corps;
        EXPECT_TRUE(j.error().starts_with("error decoding response body: ")) << j.error();
    }
    EXPECT_EQ(*ClientHttp::corps_json(ReponseHttp{500, " {\"b\":1,\"a\":2} "}),
              Json::parse(R"({"a":2,"b":1})"));
}

}  // namespace
}  // namespace zelk

namespace zelk {
namespace {

using namespace std::chrono_literals;
using test::ReponseScriptee;
using test::RequeteRecue;
using test::ServeurTest;

// A server whose "/r" redirects with the given status to "/fin".
ReponseScriptee rediriger(const RequeteRecue& r, int statut) {
    // Any other path, /fin included, gets 200 with {}.
    if (r.chemin == "/r") {
        ReponseScriptee p{statut, ""};
        p.entetes = {{"Location", "/fin"}};
        return p;
    }
    return ReponseScriptee{200, "{}"};
}

TEST(ClientHttp, RedirectionsSuiviesEtMethodes) {
    struct Cas {
        int statut;
        std::string methode;
        std::size_t requetes;     // 1: not followed
        std::string methode_fin;  // of the request to "/fin"
        bool corps_garde;
    };
    // 301, 302 and 303 turn the follow-up into a GET with no body, no type and no non-zero length,
    // even for PUT. 307 and 308 keep method, body and type. 300, 304, 305 and 306 come back as
    // they are, with no second request.
    const Cas cas[] = {
        {301, "PUT", 2, "GET", false}, {302, "PUT", 2, "GET", false},
        {303, "PUT", 2, "GET", false}, {303, "POST", 2, "GET", false},
        {302, "GET", 2, "GET", false}, {307, "PUT", 2, "PUT", true},
        {308, "PUT", 2, "PUT", true},  {307, "POST", 2, "POST", true},
        {300, "GET", 1, "", false},    {304, "GET", 1, "", false},
        {305, "GET", 1, "", false},    {306, "PUT", 1, "", false},
    };
    auto c = client();
    for (const auto& k : cas) {
        // A new server per case, so each request list holds only that case's requests.
        ServeurTest s([&](const RequeteRecue& r) { return rediriger(r, k.statut); });
        RequeteHttp req;
        req.methode = k.methode;
        req.url = s.base() + "/r";
        if (k.methode != "GET") {
            req.corps = R"({"volume":0.5})";
            req.type_json = true;
        }
        auto rep = attendre(c->envoyer(req));
        ASSERT_TRUE(rep) << k.statut << " " << rep.error();
        auto recues = s.requetes();
        ASSERT_EQ(recues.size(), k.requetes) << k.statut << " " << k.methode;
        if (k.requetes == 1) {
            EXPECT_EQ(rep->statut, k.statut);
            continue;
        }
        EXPECT_EQ(rep->statut, 200);
        const auto& fin = recues[1];
        EXPECT_EQ(fin.chemin, "/fin");
        EXPECT_EQ(fin.methode, k.methode_fin) << k.statut << " " << k.methode;
        if (k.corps_garde) {
            EXPECT_EQ(fin.corps, R"({"volume":0.5})") << k.statut;
            EXPECT_EQ(fin.type_contenu(), "application/json") << k.statut;
        } else {
            EXPECT_EQ(fin.corps, "") << k.statut;
            EXPECT_FALSE(fin.type_contenu()) << k.statut << " " << k.methode;
            // Passes when Content-Length is absent or 0.
            EXPECT_FALSE(fin.entete("content-length").value_or("0") != "0") << k.statut;
        }
    }
}

TEST(ClientHttp, RedirectionsLimiteesEtSchemasRefuses) {
    // "/n" sends to "/n-1" until "/0".
    ServeurTest s([](const RequeteRecue& r) {
        int n = std::stoi(r.chemin.substr(1));
        if (n == 0) return ReponseScriptee{204, ""};
        ReponseScriptee p{302, ""};
        p.entetes = {{"Location", "/" + std::to_string(n - 1)}};
        return p;
    });
    auto c = client();
    // /10 takes ten redirects to reach /0 and succeeds; /11 needs eleven and fails, so at most ten
    // are followed.
    auto dix = attendre(c->envoyer(routes::requete_relais_get(s.base() + "/10")));
    ASSERT_TRUE(dix) << dix.error();
    EXPECT_EQ(dix->statut, 204);
    auto onze = attendre(c->envoyer(routes::requete_relais_get(s.base() + "/11")));
    ASSERT_FALSE(onze);
    EXPECT_NE(onze.error().find("too many redirects"), std::string::npos) << onze.error();

    // A redirect to a scheme other than HTTP fails, and the server sees only the first request.
    for (const char* ailleurs : {"ftp://127.0.0.1/x", "file:///etc/passwd"}) {
        ServeurTest f([&](const RequeteRecue&) {
            ReponseScriptee p{301, ""};
            p.entetes = {{"Location", ailleurs}};
            return p;
        });
        auto r = attendre(c->envoyer(routes::requete_relais_get(f.base() + "/x")));
        ASSERT_FALSE(r) << ailleurs;
        EXPECT_TRUE(r.error().starts_with("error following redirect for url (")) << r.error();
        EXPECT_EQ(f.requetes().size(), 1u);
    }
}

// Of its own the client sends no header but the content type.
TEST(ClientHttp, AucunEnteteDuClientSaufLeType) {
    ServeurTest s(ReponseScriptee{200, "{}"});
    auto c = client();
    ASSERT_TRUE(attendre(c->envoyer(routes::requete_relais_get(s.base() + "/a"))));
    ASSERT_TRUE(attendre(c->envoyer(routes::requete_relais_put(s.base() + "/b", "x"))));
    ASSERT_TRUE(attendre(c->envoyer(routes::requete_relais_post(s.base() + "/c"))));
    // No request may carry other header names. The GET relay has no content type, the PUT with a
    // body has JSON, and the POST relay has none.
    const std::set<std::string> permis = {"host", "content-type", "content-length"};
    for (const auto& r : s.requetes())
        for (const auto& [nom, valeur] : r.entetes)
            EXPECT_TRUE(permis.contains(nom)) << r.methode << " " << nom << ": " << valeur;
    auto recues = s.requetes();
    EXPECT_FALSE(recues[0].type_contenu());
    EXPECT_EQ(recues[1].type_contenu(), "application/json");
    EXPECT_FALSE(recues[2].type_contenu());
}

// Addresses are sent as a browser sends them.
TEST(ClientHttp, AdressesCommeUnNavigateur) {
    // The spaces around the whole URL are dropped. Spaces, quotes and angle brackets are
    // percent-encoded, as is each byte outside ASCII. Braces and backtick are encoded in the path
    // but kept in the query. Existing escapes stay, the fragment is not sent, and tab and newline
    // are removed.
    const std::pair<std::string, std::string> cas[] = {
        {"/pg?x=a b", "/pg?x=a%20b"},
        {"/a b/c", "/a%20b/c"},
        {"/caf\xC3\xA9?q=\xC3\xA9", "/caf%C3%A9?q=%C3%A9"},
        {"/p?q=\"<x>'", "/p?q=%22%3Cx%3E%27"},
        {"/p{`}?q={`}", "/p%7B%60%7D?q={`}"},
        {"/deja%20code?a=%41", "/deja%20code?a=%41"},
        {"/p?a=1#fragment", "/p?a=1"},
        {"/l\tig\nne", "/ligne"},
    };
    ServeurTest s(ReponseScriptee{200, "{}"});
    auto c = client();
    for (const auto& [chemin, attendu] : cas) {
        auto r = attendre(c->envoyer(routes::requete_relais_get(" " + s.base() + chemin + " ")));
        ASSERT_TRUE(r) << chemin << " " << r.error();
        EXPECT_EQ(s.requetes().back().cible, attendu) << chemin;
    }
    // The host part is left to the parser.
    EXPECT_EQ(adresse_comme_navigateur("http://h:1"), "http://h:1");
    // Only the path's space is encoded; the space in the host is left as it is.
    EXPECT_EQ(adresse_comme_navigateur("http://a b/x y"), "http://a b/x%20y");
}

}  // namespace
}  // namespace zelk
