// The playback, search, zone list and pass-through commands, called through
// the dispatcher as a page calls them, against loopback servers.
#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "application/application.hpp"
#include "application/commandes.hpp"
#include "application/commandes_table.hpp"
#include "core/app_state.hpp"
#include "hote_factice.hpp"
#include "outils_taches.hpp"
#include "serveur_test.hpp"

namespace zelk {
namespace {

using namespace std::chrono_literals;
using test::ReponseScriptee;
using test::RequeteRecue;
using test::ServeurTest;

// Test bench: an AppState built from an HTTP client with an overall time limit `total` and the
// server address `base`, a fake host, the Application over both, and the command table, so each
// command reaches the dispatcher as a page would send it.
class Banc {
  public:
    // The client from ClientHttp::creer is taken as created and moved into the state; `total` is
    // the limit the time-out tests shrink to 300 ms so a slow server fails fast.
    explicit Banc(std::string base, std::chrono::milliseconds total = 10s)
        : etat_(std::make_unique<AppState>(std::move(*ClientHttp::creer(total)), std::move(base))),
          app_(*etat_, hote_) {}

    AppState& etat() { return *etat_; }

    // Starts a call; the future holds its one reply.
    std::future<ReponseCommande> lancer(const std::string& nom, Json args = Json::object()) {
        // The promise is shared because the reply callback can run after lancer returns, possibly
        // on another thread; the lambda's copy of the shared_ptr keeps it alive until set_value.
        auto promesse = std::make_shared<std::promise<ReponseCommande>>();
        auto futur = promesse->get_future();
        AppelCommande appel{nom, ChargeAppel{std::move(args)}, "main",
                            [promesse](ReponseCommande r) { promesse->set_value(std::move(r)); }};
        // When the dispatcher does not take the name, the bench fills the future itself with the
        // unknown-command text, so every caller still gets exactly one reply.
        if (!aiguiller_commande(commandes_, app_, std::move(appel)))
            promesse->set_value(std::unexpected(texte_commande_inconnue(nom)));
        return futur;
    }

    // Blocks at most 30 s; on time-out it records a test failure and returns an error instead of
    // hanging the whole test run.
    ReponseCommande appeler(const std::string& nom, Json args = Json::object()) {
        auto f = lancer(nom, std::move(args));
        if (f.wait_for(30s) != std::future_status::ready) {
            ADD_FAILURE() << nom << " did not reply";
            return std::unexpected(std::string("no reply"));
        }
        return f.get();
    }

  private:
    std::unique_ptr<AppState> etat_;
    test::HoteFactice hote_;
    // Members are built in declaration order, so etat_ and hote_ exist before app_, whose
    // constructor receives references to both.
    Application app_;
    const RegistreCommandes commandes_ = table_des_commandes();
};

// The value that commands which only act on the server reply with on success, as the tests below
// expect.
const Json NUL = Json(nullptr);

// Loopback address on the port given by test::port_ferme; the tests use it where a connection must
// fail with "error sending request".
std::string ferme() {
    return "http://127.0.0.1:" + std::to_string(test::port_ferme());
}

// With no zone chosen, get_status first asks widget/data without a query, takes the zone whose
// state is "playing" (3, not the paused 5), then asks again with zone_id=3; that second reply's
// 404 status is not an error, its body is the answer.
TEST(CommandesServeur, GetStatusSansZoneChoisie) {
    ServeurTest s([](const RequeteRecue& r) {
        // An empty query string marks the first, zone-less lookup.
        if (r.requete.empty())
            return ReponseScriptee{
                200,
                R"({"zones":[{"zone_id":5,"state":"paused"},{"zone_id":3,"state":"playing","now_playing":{"track_id":1}}]})"};
        return ReponseScriptee{404, R"({"b":1,"a":{"d":[3,{"z":1,"y":2}],"c":null}})"};
    });
    // The trailing slash is kept, and the path is appended to the base as is, which is why the
    // targets below start with "//".
    Banc banc(s.base() + "/");
    auto r = banc.appeler("get_status");
    ASSERT_TRUE(r) << r.error();
    // The answer as parsed, written back with its keys sorted.
    EXPECT_EQ(r->dump(), R"({"a":{"c":null,"d":[3,{"y":2,"z":1}]},"b":1})");
    auto recues = s.requetes();
    ASSERT_EQ(recues.size(), 2u);
    EXPECT_EQ(recues[0].methode, "GET");
    EXPECT_EQ(recues[0].cible, "//api/v1/widget/data");
    EXPECT_EQ(recues[1].methode, "GET");
    EXPECT_EQ(recues[1].cible, "//api/v1/widget/data?zone_id=3");
}

// Bodies that are HTML, empty or cut short all give the decoding error even under status 500; with
// zone 2 already chosen only one request is made.
TEST(CommandesServeur, GetStatusCorpsIllisibles) {
    for (const char* corps : {"<html><body>500</body></html>", "", "{\"zones\":"}) {
        ServeurTest s(ReponseScriptee{500, corps, "text/html"});
        Banc banc(s.base());
        test::poser(banc.etat().zone_visee, 2);
        auto r = banc.appeler("get_status");
        ASSERT_FALSE(r) << corps;
        EXPECT_TRUE(r.error().texte.starts_with("error decoding response body: ")) << r.error();
        EXPECT_EQ(s.requetes().size(), 1u);
    }
}

// play_pause reads the zone's state and posts "pause" only when the top-level "state" is exactly
// the string "playing"; any other case (status ignored, a state nested in "zones", other capitals,
// a number, missing, an array body) posts "resume".
TEST(CommandesServeur, PlayPauseChoisitLeVerbe) {
    struct Cas {
        int statut;
        const char* donnees;
        const char* verbe;
    };
    const Cas cas[] = {
        {200, R"({"state":"playing"})", "pause"},
        {500, R"({"state":"playing","zones":[]})", "pause"},
        {200, R"({"zones":[{"state":"playing"}]})", "resume"},
        {200, R"({"state":"Playing"})", "resume"},
        {200, R"({"state":"paused"})", "resume"},
        {200, R"({"state":1})", "resume"},
        {200, R"({})", "resume"},
        {200, R"(["playing"])", "resume"},
    };
    for (const auto& c : cas) {
        ServeurTest s([&](const RequeteRecue& r) {
            // The POST is answered 503 with HTML, yet the command still succeeds with null: the
            // reply to the POST is not read.
            if (r.methode == "GET") return ReponseScriptee{c.statut, c.donnees};
            return ReponseScriptee{503, "<html>", "text/html"};
        });
        Banc banc(s.base());
        test::poser(banc.etat().zone_visee, 4);
        auto r = banc.appeler("play_pause");
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(*r, NUL);
        auto recues = s.requetes();
        ASSERT_EQ(recues.size(), 2u) << c.donnees;
        EXPECT_EQ(recues[0].cible, "/api/v1/widget/data?zone_id=4");
        EXPECT_EQ(recues[1].methode, "POST");
        EXPECT_EQ(recues[1].cible, std::string("/api/v1/zones/4/") + c.verbe) << c.donnees;
        // The POST carries no body and no content type.
        EXPECT_EQ(recues[1].corps, "");
        EXPECT_EQ(recues[1].type_contenu(), std::nullopt);
    }
}

// When reading the state fails, no POST is made: once because HTML is not JSON, once because the
// server answers after 3 s against a 300 ms client limit.
TEST(CommandesServeur, PlayPauseSansPostQuandLaLectureEchoue) {
    ServeurTest html(ReponseScriptee{200, "<html>", "text/html"});
    ServeurTest lent(ReponseScriptee{200, R"({"state":"playing"})", "application/json", false, 3s});
    for (auto* s : {&html, &lent}) {
        Banc banc(s->base(), 300ms);
        test::poser(banc.etat().zone_visee, 1);
        auto r = banc.appeler("play_pause");
        ASSERT_FALSE(r);
        EXPECT_EQ(s->requetes().size(), 1u) << r.error();
    }
}

// next_track and prev_track send the zone id as stored, negative too, and ignore the reply: a 500
// with HTML still yields null.
TEST(CommandesServeur, PisteSuivanteEtPrecedente) {
    ServeurTest s(ReponseScriptee{500, "<html>", "text/html"});
    Banc banc(s.base());
    test::poser(banc.etat().zone_visee, -3);
    EXPECT_EQ(banc.appeler("next_track").value_or(Json("erreur")), NUL);
    EXPECT_EQ(banc.appeler("prev_track").value_or(Json("erreur")), NUL);
    auto recues = s.requetes();
    ASSERT_EQ(recues.size(), 2u);
    EXPECT_EQ(recues[0].methode, "POST");
    EXPECT_EQ(recues[0].cible, "/api/v1/zones/-3/next");
    EXPECT_EQ(recues[1].cible, "/api/v1/zones/-3/previous");
    EXPECT_EQ(recues[1].type_contenu(), std::nullopt);

    // A refused connection is reported with the full URL, the base followed by the zone route.
    const std::string base = ferme();
    Banc injoignable(base);
    test::poser(injoignable.etat().zone_visee, 2);
    auto r = injoignable.appeler("next_track");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().texte.starts_with("error sending request for url (" + base +
                                            "/api/v1/zones/2/next): "))
        << r.error();
}

// The percentage becomes a gain clamped to [0, 1]: 50→0.5, 150→1.0, -5→0.0, 37→0.37, sent by PUT
// as a JSON float under "volume"; a 404 with an empty body still counts as success.
TEST(CommandesServeur, SetVolume) {
    const std::pair<std::int64_t, double> cas[] = {{50, 0.5}, {150, 1.0}, {-5, 0.0}, {37, 0.37}};
    for (auto [pourcentage, gain] : cas) {
        ServeurTest s(ReponseScriptee{404, ""});
        Banc banc(s.base());
        test::poser(banc.etat().zone_visee, 2);
        auto r = banc.appeler("set_volume", Json{{"volume", pourcentage}});
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(*r, NUL);
        auto recue = s.requetes().at(0);
        EXPECT_EQ(recue.methode, "PUT");
        EXPECT_EQ(recue.cible, "/api/v1/zones/2/volume");
        EXPECT_EQ(recue.type_contenu(), "application/json");
        Json corps = Json::parse(recue.corps);
        ASSERT_EQ(corps.size(), 1u);
        EXPECT_TRUE(corps.at("volume").is_number_float()) << recue.corps;
        // Compared exactly, so the computed gain must be the very double that the literal 0.37
        // denotes.
        EXPECT_EQ(corps.at("volume").get<double>(), gain) << recue.corps;
    }
}

// Each refused argument makes an error starting "invalid args `key` for command `name`: ", with no
// request sent and the zone selection still unset. The cases are: 3000000000 refused even though
// it is an integer, a float or a string for a volume, a missing itemType, an itemId of 42.0, a
// zoneId given as a string or float, a null query, and an http_put body that is an object.
TEST(CommandesServeur, ArgumentsRefusesRienNEstEnvoye) {
    struct Cas {
        const char* commande;
        Json args;
        const char* cle;
    };
    const Cas cas[] = {
        {"set_volume", Json{{"volume", 3000000000LL}}, "volume"},
        {"set_volume", Json{{"volume", 2.5}}, "volume"},
        {"set_volume", Json{{"volume", "50"}}, "volume"},
        {"play_item", Json::object(), "itemType"},
        {"play_item", Json{{"itemType", "album"}, {"itemId", 42.0}}, "itemId"},
        {"select_zone", Json{{"zoneId", "3"}}, "zoneId"},
        {"select_zone", Json{{"zoneId", 3.0}}, "zoneId"},
        {"search", Json{{"query", nullptr}}, "query"},
        {"http_put", Json{{"url", "http://127.0.0.1:1/"}, {"body", Json{{"a", 1}}}}, "body"},
    };
    for (const auto& c : cas) {
        ServeurTest s;
        Banc banc(s.base());
        auto r = banc.appeler(c.commande, c.args);
        ASSERT_FALSE(r) << c.commande;
        EXPECT_TRUE(r.error().texte.starts_with(std::string("invalid args `") + c.cle +
                                                "` for command `" + c.commande + "`: "))
            << r.error();
        EXPECT_TRUE(s.requetes().empty()) << c.commande;
        // No zone was set beforehand, and the refused select_zone set none.
        EXPECT_FALSE(attendre(banc.etat().zone_visee.copie())) << c.commande;
    }
}

// Only the exact string "album" sends album_id; a capital, a trailing space or an empty type all
// send track_id. Ids keep their full 64-bit range and sign, and a 500 reply still counts as
// success.
TEST(CommandesServeur, PlayItem) {
    struct Cas {
        const char* genre;
        std::int64_t id;
        const char* corps;
    };
    const Cas cas[] = {
        {"album", 42, R"({"album_id":42})"},
        {"Album", 42, R"({"track_id":42})"},
        {"album ", 42, R"({"track_id":42})"},
        {"", 42, R"({"track_id":42})"},
        {"track", -7, R"({"track_id":-7})"},
        {"album", INT64_MAX, R"({"album_id":9223372036854775807})"},
    };
    for (const auto& c : cas) {
        ServeurTest s(ReponseScriptee{500, ""});
        Banc banc(s.base());
        test::poser(banc.etat().zone_visee, 6);
        auto r = banc.appeler("play_item", Json{{"itemType", c.genre}, {"itemId", c.id}});
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(*r, NUL);
        auto recue = s.requetes().at(0);
        EXPECT_EQ(recue.methode, "POST");
        EXPECT_EQ(recue.cible, "/api/v1/zones/6/play");
        EXPECT_EQ(recue.type_contenu(), "application/json");
        EXPECT_EQ(recue.corps, c.corps);
    }
}

// One bench for the whole test: zone 0 and a negative zone are both stored. The refused 3.0 must
// leave -3, which the single next_track request proves; it also shows select_zone itself sends
// nothing.
TEST(CommandesServeur, SelectZone) {
    ServeurTest s(ReponseScriptee{204, ""});
    Banc banc(s.base());
    for (std::int64_t zone : {0, -3}) {
        auto r = banc.appeler("select_zone", Json{{"zoneId", zone}});
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(*r, NUL);
        EXPECT_EQ(attendre(banc.etat().zone_visee.copie()), zone);
    }
    // A refused call leaves the selection as it was.
    EXPECT_FALSE(banc.appeler("select_zone", Json{{"zoneId", 3.0}}));
    ASSERT_TRUE(banc.appeler("next_track"));
    auto recues = s.requetes();
    ASSERT_EQ(recues.size(), 1u);
    EXPECT_EQ(recues[0].cible, "/api/v1/zones/-3/next");
}

// With an address that has no host and no zone chosen, every zone command fails, and its exact
// error names a route for zone 1.
TEST(CommandesServeur, AdresseVideEchoueSurLaZoneUn) {
    Banc banc("http://");
    const std::pair<const char*, Json> cas[] = {
        {"get_status", Json::object()},
        {"play_pause", Json::object()},
        {"next_track", Json::object()},
        {"prev_track", Json::object()},
        {"set_volume", Json{{"volume", 10}}},
        {"play_item", Json{{"itemType", "album"}, {"itemId", 1}}},
    };
    const char* routes[] = {"/api/v1/widget/data?zone_id=1", "/api/v1/widget/data?zone_id=1",
                            "/api/v1/zones/1/next",          "/api/v1/zones/1/previous",
                            "/api/v1/zones/1/volume",        "/api/v1/zones/1/play"};
    for (std::size_t i = 0; i < std::size(cas); ++i) {
        auto r = banc.appeler(cas[i].first, cas[i].second);
        ASSERT_FALSE(r) << cas[i].first;
        EXPECT_EQ(r.error(),
                  std::string("builder error for url (http://") + routes[i] + "): empty host");
    }
}

// The query is percent-encoded byte by byte: space %20, & %26, / %2F, + %2B, é as its two UTF-8
// bytes, while ~-._ stay as they are; limit=8 and sources=local always follow. A 404 JSON body is
// still the answer, and an empty query is allowed.
TEST(CommandesServeur, Search) {
    ServeurTest s([](const RequeteRecue& r) {
        // The handler tells the third search apart by its query, answering it with an HTML page.
        if (r.requete.starts_with("q=html"))
            return ReponseScriptee{200, "<!doctype html>", "text/html"};
        return ReponseScriptee{404, R"({"error":"introuvable","code":4})"};
    });
    Banc banc(s.base() + "/");
    auto r = banc.appeler("search", Json{{"query", "a b&c/d+e \xC3\xA9~-._"}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->dump(), R"({"code":4,"error":"introuvable"})");
    EXPECT_TRUE(banc.appeler("search", Json{{"query", ""}}));
    auto html = banc.appeler("search", Json{{"query", "html"}});
    ASSERT_FALSE(html);
    EXPECT_TRUE(html.error().texte.starts_with("error decoding response body: ")) << html.error();

    auto recues = s.requetes();
    ASSERT_EQ(recues.size(), 3u);
    EXPECT_EQ(recues[0].methode, "GET");
    EXPECT_EQ(recues[0].cible,
              "//api/v1/search?q=a%20b%26c%2Fd%2Be%20%C3%A9~-._&limit=8&sources=local");
    EXPECT_EQ(recues[1].cible, "//api/v1/search?q=&limit=8&sources=local");
}

// get_zones returns the body parsed, whatever its JSON shape (array, object or bare string),
// re-dumped with sorted keys.
TEST(CommandesServeur, GetZones) {
    const std::pair<const char*, const char*> cas[] = {
        {R"([{"name":"Salon","id":2},{"id":1}])", R"([{"id":2,"name":"Salon"},{"id":1}])"},
        {R"({"zones":[{"volume":0.5,"id":1}],"count":1})",
         R"({"count":1,"zones":[{"id":1,"volume":0.5}]})"},
        {R"("rien")", R"("rien")"},
    };
    for (const auto& [corps, attendu] : cas) {
        ServeurTest s(ReponseScriptee{200, corps});
        Banc banc(s.base());
        auto r = banc.appeler("get_zones");
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->dump(), attendu);
        EXPECT_EQ(s.requetes().at(0).cible, "/api/v1/zones");
        // The zone list addresses no zone: nothing resolved first.
        EXPECT_EQ(s.requetes().size(), 1u);
    }
}

// http_get goes to the URL given, not the configured server, keeps its query as written, and
// returns a 500 reply's JSON body. A relative URL, an empty host or a non-HTTP scheme is refused
// with an exact builder error, and an empty 200 body fails to decode.
TEST(CommandesServeur, HttpGet) {
    ServeurTest autre(ReponseScriptee{500, R"({"z":true,"a":[]})"});
    Banc banc(ferme());  // the current server is not asked
    auto r = banc.appeler("http_get", Json{{"url", autre.base() + "/chemin?x=%20y"}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->dump(), R"({"a":[],"z":true})");
    EXPECT_EQ(autre.requetes().at(0).cible, "/chemin?x=%20y");

    const std::pair<std::string, std::string> refus[] = {
        {"/api/v1/zones", "builder error for url (/api/v1/zones): relative URL without a base"},
        {"http://", "builder error for url (http://): empty host"},
        {"file:///etc/hostname",
         "builder error for url (file:///etc/hostname): URL scheme is not allowed"},
    };
    for (const auto& [url, erreur] : refus) {
        auto e = banc.appeler("http_get", Json{{"url", url}});
        ASSERT_FALSE(e) << url;
        EXPECT_EQ(e.error(), erreur);
    }

    ServeurTest vide(ReponseScriptee{200, ""});
    auto v = banc.appeler("http_get", Json{{"url", vide.base()}});
    ASSERT_FALSE(v);
    EXPECT_TRUE(v.error().texte.starts_with("error decoding response body: ")) << v.error();
}

// http_post sends an empty body with Content-Length 0 and no content type. http_put sends the body
// string verbatim, labelled application/json even when it is not JSON. Both ignore the reply and
// give null.
TEST(CommandesServeur, HttpPostEtPut) {
    ServeurTest s(ReponseScriptee{500, "<html>", "text/html"});
    Banc banc(ferme());
    EXPECT_EQ(banc.appeler("http_post", Json{{"url", s.base() + "/a"}}).value_or(Json(1)), NUL);
    EXPECT_EQ(banc.appeler("http_put", Json{{"url", s.base() + "//b"}, {"body", "pas du JSON"}})
                  .value_or(Json(1)),
              NUL);
    auto recues = s.requetes();
    ASSERT_EQ(recues.size(), 2u);
    EXPECT_EQ(recues[0].methode, "POST");
    EXPECT_EQ(recues[0].cible, "/a");
    EXPECT_EQ(recues[0].corps, "");
    EXPECT_EQ(recues[0].entete("content-length"), "0");
    EXPECT_EQ(recues[0].type_contenu(), std::nullopt);
    EXPECT_EQ(recues[1].methode, "PUT");
    EXPECT_EQ(recues[1].cible, "//b");
    EXPECT_EQ(recues[1].corps, "pas du JSON");
    EXPECT_EQ(recues[1].type_contenu(), "application/json");

    const std::string base = ferme();
    auto e = banc.appeler("http_post", Json{{"url", base}});
    ASSERT_FALSE(e);
    EXPECT_TRUE(e.error().texte.starts_with("error sending request for url (" + base + "): "))
        << e.error();
}

// The server waits 5 s and the client's limit is 300 ms, so each command, with or without a zone
// lookup, fails with an error containing "timed out".
TEST(CommandesServeur, LimiteDeTempsDuClient) {
    ServeurTest lent(ReponseScriptee{200, "{}", "application/json", false, 5s});
    Banc banc(lent.base(), 300ms);
    test::poser(banc.etat().zone_visee, 1);
    for (const char* commande : {"get_status", "next_track", "get_zones"}) {
        auto r = banc.appeler(commande);
        ASSERT_FALSE(r) << commande;
        EXPECT_NE(r.error().texte.find("timed out"), std::string::npos) << r.error();
    }
}

// A change of address waits for the commands in flight, and every request of
// a command goes to the address it started with.
TEST(CommandesServeur, UnChangementDAdresseAttendLesCommandesEnCours) {
    const std::pair<const char*, Json> cas[] = {
        {"get_status", Json::object()},
        {"play_pause", Json::object()},
        {"next_track", Json::object()},
        {"set_volume", Json{{"volume", 20}}},
        {"play_item", Json{{"itemType", "album"}, {"itemId", 5}}},
        {"search", Json{{"query", "x"}}},
        {"get_zones", Json::object()},
    };
    // For each command: the old server holds its replies, the command is started, and once its
    // first request has arrived a second thread writes the new address. That write must still be
    // blocked 200 ms later, and it completes only after the command ends. play_pause's POST also
    // goes to the old server (2 requests there). The next call then reaches the new one.
    for (const auto& [commande, args] : cas) {
        ServeurTest ancien(ReponseScriptee{200, R"({"state":"playing"})"});
        ServeurTest nouveau(ReponseScriptee{200, R"({"state":"playing"})"});
        ancien.retenir();
        Banc banc(ancien.base());
        test::poser(banc.etat().zone_visee, 1);

        auto reponse = banc.lancer(commande, args);
        ASSERT_TRUE(ancien.attendre_requetes(1)) << commande;
        auto ecriture = std::async(std::launch::async,
                                   [&] { test::poser(banc.etat().server_url, nouveau.base()); });
        bool ecrite_trop_tot = ecriture.wait_for(200ms) == std::future_status::ready;
        ancien.liberer();
        ASSERT_EQ(reponse.wait_for(10s), std::future_status::ready) << commande;
        ecriture.wait();
        EXPECT_FALSE(ecrite_trop_tot) << commande;
        EXPECT_TRUE(reponse.get()) << commande;
        EXPECT_EQ(ancien.requetes().size(), std::string(commande) == "play_pause" ? 2u : 1u)
            << commande;
        EXPECT_TRUE(nouveau.requetes().empty()) << commande;

        ASSERT_TRUE(banc.appeler(commande, args)) << commande;
        EXPECT_FALSE(nouveau.requetes().empty()) << commande;
    }
}

// http_get does not hold what a change of address waits for: the write finishes while its request
// is still held by the server.
TEST(CommandesServeur, PassThroughSansVerrou) {
    ServeurTest s(ReponseScriptee{200, "{}"});
    s.retenir();
    Banc banc(s.base());
    auto reponse = banc.lancer("http_get", Json{{"url", s.base()}});
    ASSERT_TRUE(s.attendre_requetes(1));
    auto ecriture = std::async(std::launch::async,
                               [&] { test::poser(banc.etat().server_url, "http://autre"); });
    bool sans_attente = ecriture.wait_for(5s) == std::future_status::ready;
    s.liberer();
    ASSERT_EQ(reponse.wait_for(10s), std::future_status::ready);
    ecriture.wait();
    EXPECT_TRUE(sans_attente);
}

}  // namespace
}  // namespace zelk

namespace zelk {
namespace {

using namespace std::chrono_literals;

// Threads of this process, from /proc/self/status.
int fils_du_processus() {
    // Reads the "Threads:" line; std::stoi skips the whitespace after the 8-character prefix.
    // Returns -1 if the file cannot be read or has no such line.
    std::ifstream f("/proc/self/status");
    std::string ligne;
    while (std::getline(f, ligne))
        if (ligne.starts_with("Threads:")) return std::stoi(ligne.substr(8));
    return -1;
}

// A server that takes connections into its queue and never answers.
class ServeurMuet {
  public:
    // The port in `a` is zero, so the system picks a free loopback port, read back with
    // getsockname. No connection is ever accepted, so with a backlog of 1024 the 200 connections
    // below wait in the queue and never get a reply.
    ServeurMuet() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 1024);
        socklen_t n = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
        port_ = ntohs(a.sin_port);
    }
    // Closing the listening socket ends the connections still queued.
    ~ServeurMuet() { ::close(fd_); }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

  private:
    int fd_;
    int port_;
};

// Requests pending on a server that never answers hold no thread each: the
// thread count stays bounded, a command without network still answers, and
// every request ends with the time-limit error.
TEST(CommandesServeur, RequetesEnAttenteSansUnFilChacune) {
    ServeurMuet muet;
    // Each request waits out the client's 5 s limit.
    Banc banc(muet.base(), 5s);
    const int avant = fils_du_processus();
    ASSERT_GT(avant, 0);

    constexpr int N = 200;
    std::vector<std::future<ReponseCommande>> reponses;
    // Odd i launches get_zones and even i launches http_get, so the first future belongs to an
    // http_get.
    for (int i = 0; i < N; ++i)
        reponses.push_back(i % 2 ? banc.lancer("get_zones")
                                 : banc.lancer("http_get", Json{{"url", muet.base() + "/x"}}));
    // Sampled right after all 200 are launched, and again once select_zone has answered; the
    // higher of the two is kept.
    int pendant = fils_du_processus();

    // select_zone needs no network, so it must answer while all 200 requests are pending.
    auto choix = banc.lancer("select_zone", Json{{"zoneId", 4}});
    ASSERT_EQ(choix.wait_for(30s), std::future_status::ready);
    auto r = choix.get();
    ASSERT_TRUE(r) << r.error();
    // Answered while the others still wait.
    EXPECT_EQ(reponses.front().wait_for(0s), std::future_status::timeout);
    EXPECT_EQ(attendre(banc.etat().zone_visee.copie()), 4);
    pendant = std::max(pendant, fils_du_processus());

    // Every pending request ends with the time-limit error; none stays unanswered.
    for (auto& f : reponses) {
        ASSERT_EQ(f.wait_for(60s), std::future_status::ready);
        auto rep = f.get();
        ASSERT_FALSE(rep);
        EXPECT_NE(rep.error().texte.find("timed out"), std::string::npos) << rep.error();
    }
    // 200 requests with a thread each would far exceed this margin of 16 threads over the count
    // taken before.
    EXPECT_LE(pendant, avant + 16) << "threads before: " << avant;
}

}  // namespace
}  // namespace zelk
