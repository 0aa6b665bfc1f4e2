/*
 * Tests how commands are decoded and dispatched. The helpers in the anonymous namespace decode
 * JSON arguments against the program's own command table, looked up by exact name. The
 * AiguillageTest fixture builds an AppState, a fake host and an Application. It declares its own
 * bodies in an empty RegistreCommandes and sends calls through aiguiller_commande on a Runtime.
 * Each reply reaches a callback, possibly on another thread. Each call therefore hands a shared
 * promise to that callback and waits on its future with a ten-second limit. The last test gives
 * two programs separate states and tables and checks that calls never cross between them.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "application/application.hpp"
#include "application/commandes.hpp"
#include "application/commandes_table.hpp"
#include "core/app_state.hpp"
#include "hote_factice.hpp"

using namespace zelk;
using namespace std::chrono_literals;

namespace {

// The program's own commands.
const RegistreCommandes& table() {
    // Built once, on first use, and shared by every test in this file. Initialisation of a
    // function-local static is thread-safe in C++11.
    static const RegistreCommandes t = table_des_commandes();
    return t;
}

// Yields null for any name that is not an exact match, as NomExactSeulement checks.
const DefinitionCommande* trouver_commande(std::string_view nom) {
    return table().trouver(nom);
}

// An unknown name throws instead of returning an error, so a misspelt name in a test fails loudly
// rather than passing for a decoding error. Malformed JSON text throws from Json::parse before
// decoding starts.
std::expected<Arguments, std::string> decoder(std::string_view nom, const std::string& json) {
    const DefinitionCommande* d = trouver_commande(nom);
    if (!d) throw std::logic_error("unknown command in test");
    return decoder_arguments(*d, ChargeAppel{Json::parse(json)});
}

// Flattens the result to one string so error cases can sit in a single table. A successful decode
// gives "<ok>", which never equals an expected message.
std::string erreur(std::string_view nom, const std::string& json) {
    auto r = decoder(nom, json);
    return r ? std::string("<ok>") : r.error();
}

}  // namespace

// Pins the order of the commands and the order of each command's argument keys. The decoder
// reports the first failing argument in this key order, so reordering keys changes error texts.
TEST(TableDesCommandes, NomsEtArgumentsDansLOrdre) {
    std::vector<std::string> noms;
    for (const auto& d : table()) {
        std::string s = d.nom;
        for (const auto& a : d.arguments) s += std::string(" ") + a.cle;
        noms.push_back(s);
    }
    EXPECT_EQ(noms, (std::vector<std::string>{"get_status",
                                              "play_pause",
                                              "next_track",
                                              "prev_track",
                                              "set_volume volume",
                                              "select_zone zoneId",
                                              "search query",
                                              "play_item itemType itemId",
                                              "set_server_url url",
                                              "get_server_url",
                                              "http_get url",
                                              "get_zones",
                                              "http_post url",
                                              "http_put url body",
                                              "set_display_mode full",
                                              "get_demarrer_serveur_local",
                                              "set_demarrer_serveur_local actif",
                                              "decouvrir_serveurs",
                                              "choisir_serveur url cle",
                                              "choix_serveur_demande"}));
}

TEST(TableDesCommandes, NomExactSeulement) {
    EXPECT_NE(trouver_commande("select_zone"), nullptr);
    // Case, leading or trailing whitespace, a trailing newline, a prefix, a camelCase spelling and
    // the empty name must all miss.
    for (auto nom : {"Select_zone", "select_zone ", " select_zone", "selectZone", "select",
                     "select_zone\n", ""})
        EXPECT_EQ(trouver_commande(nom), nullptr) << nom;
    // The reply text for an unknown name embeds the name exactly as it was sent.
    EXPECT_EQ(texte_commande_inconnue("selectZone"), "Command selectZone not found");
}

// Undeclared keys such as "autre" are ignored. i64 arguments accept the whole range down to
// INT64_MIN and up to INT64_MAX. The i32 volume takes 150, so decoding checks only type and width,
// not a volume range.
TEST(DecodageArguments, ValeursAcceptees) {
    auto a = decoder("select_zone", R"({"zoneId": 3, "autre": "ignoré"})");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->entier("zoneId"), 3);
    EXPECT_EQ(decoder("select_zone", R"({"zoneId": -9223372036854775808})")->entier("zoneId"),
              INT64_MIN);
    EXPECT_EQ(decoder("select_zone", R"({"zoneId": 9223372036854775807})")->entier("zoneId"),
              INT64_MAX);
    EXPECT_EQ(decoder("set_volume", R"({"volume": 150})")->entier("volume"), 150);
    EXPECT_EQ(decoder("set_volume", R"({"volume": -2147483648})")->entier("volume"), INT32_MIN);
    EXPECT_EQ(decoder("search", R"({"query": ""})")->texte("query"), "");
    EXPECT_EQ(decoder("search", R"({"query": "  a b "})")->texte("query"), "  a b ");
    EXPECT_FALSE(decoder("set_display_mode", R"({"full": false})")->booleen("full"));
    auto p = decoder("play_item", R"({"itemType": "album", "itemId": 12})");
    EXPECT_EQ(p->texte("itemType"), "album");
    EXPECT_EQ(p->entier("itemId"), 12);
    // For an optional string, an absent key and an explicit null both give nullopt.
    EXPECT_EQ(decoder("choisir_serveur", R"({"url": "u"})")->texte_optionnel("cle"), std::nullopt);
    EXPECT_EQ(decoder("choisir_serveur", R"({"url": "u", "cle": null})")->texte_optionnel("cle"),
              std::nullopt);
    EXPECT_EQ(decoder("choisir_serveur", R"({"url": "u", "cle": "k"})")->texte_optionnel("cle"),
              "k");
    // A command with no declared arguments accepts any payload, even an array.
    EXPECT_TRUE(decoder("get_status", R"({})"));
    EXPECT_TRUE(decoder("get_status", R"([1, 2])"));
}

// Each case pairs a payload with the full error text: a prefix naming the argument and the
// command, then the decoder's message. Floats are refused even when integral: 1e2 is reported as
// `100.0`. An integer that does not fit gives "invalid value" rather than "invalid type", e.g.
// 9223372036854775808, which is one above INT64_MAX.
TEST(DecodageArguments, Erreurs) {
    struct Cas {
        const char* nom;
        const char* json;
        std::string attendu;
    };
    const std::vector<Cas> cas = {
        {"select_zone", R"({"zone_id": 3})",
         "invalid args `zoneId` for command `select_zone`: command select_zone missing required "
         "key zoneId"},
        {"select_zone", R"({"zoneId": "3"})",
         "invalid args `zoneId` for command `select_zone`: invalid type: string \"3\", expected "
         "i64"},
        {"select_zone", R"({"zoneId": 3.0})",
         "invalid args `zoneId` for command `select_zone`: invalid type: floating point `3.0`, "
         "expected i64"},
        {"select_zone", R"({"zoneId": 1e2})",
         "invalid args `zoneId` for command `select_zone`: invalid type: floating point `100.0`, "
         "expected i64"},
        {"select_zone", R"({"zoneId": 9223372036854775808})",
         "invalid args `zoneId` for command `select_zone`: invalid value: integer "
         "`9223372036854775808`, expected i64"},
        {"select_zone", R"({"zoneId": null})",
         "invalid args `zoneId` for command `select_zone`: invalid type: null, expected i64"},
        {"set_volume", R"({"volume": 3000000000})",
         "invalid args `volume` for command `set_volume`: invalid value: integer `3000000000`, "
         "expected i32"},
        {"set_volume", R"({"volume": -2147483649})",
         "invalid args `volume` for command `set_volume`: invalid value: integer `-2147483649`, "
         "expected i32"},
        {"set_display_mode", R"({"full": 1})",
         "invalid args `full` for command `set_display_mode`: invalid type: integer `1`, expected "
         "a boolean"},
        {"set_demarrer_serveur_local", R"({"actif": "true"})",
         "invalid args `actif` for command `set_demarrer_serveur_local`: invalid type: string "
         "\"true\", expected a boolean"},
        {"search", R"({"query": ["a"]})",
         "invalid args `query` for command `search`: invalid type: sequence, expected a string"},
        {"search", R"({"query": {}})",
         "invalid args `query` for command `search`: invalid type: map, expected a string"},
        {"choisir_serveur", R"({"url": "u", "cle": 5})",
         "invalid args `cle` for command `choisir_serveur`: invalid type: integer `5`, expected a "
         "string"},
        {"choisir_serveur", R"({"cle": "k"})",
         "invalid args `url` for command `choisir_serveur`: command choisir_serveur missing "
         "required key url"},
        // The first argument in decoding order is reported.
        {"play_item", R"({})",
         "invalid args `itemType` for command `play_item`: command play_item missing required key "
         "itemType"},
        {"http_put", R"({"url": "u", "body": false})",
         "invalid args `body` for command `http_put`: invalid type: boolean `false`, expected a "
         "string"},
        // Arguments that are not an object have no members.
        {"select_zone", R"([3])",
         "invalid args `zoneId` for command `select_zone`: command select_zone missing required "
         "key zoneId"},
        {"search", R"("q")",
         "invalid args `query` for command `search`: command search missing required key query"},
    };
    // The payload is streamed on failure so the failing case can be identified.
    for (const auto& c : cas) EXPECT_EQ(erreur(c.nom, c.json), c.attendu) << c.json;
}

// A ChargeAppel built from nullopt holds no JSON. Decoding reports it as a bytes payload at the
// first declared argument.
TEST(DecodageArguments, ChargeEnOctets) {
    ChargeAppel octets{std::nullopt};
    auto r = decoder_arguments(*trouver_commande("play_item"), octets);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "invalid args `itemType` for command `play_item`: command play_item expected a value "
              "for key itemType but the IPC call used a bytes payload");
    // A command without arguments does not look at the payload.
    EXPECT_TRUE(decoder_arguments(*trouver_commande("get_status"), octets));
}

// The registry starts empty, so only the commands a test declares are known. rt points to the
// global Runtime unless a test swaps it before calling.
class AiguillageTest : public ::testing::Test {
  protected:
    AppState etat{nullptr, "http://localhost:8888"};
    test::HoteFactice hote;
    Application app{etat, hote};
    RegistreCommandes registre;
    Runtime* rt = &Runtime::global();

    // Calls a command and waits for its one reply.
    ReponseCommande appeler(std::string nom, Json args, bool* demarre = nullptr) {
        // The callback captures the shared_ptr, so the promise stays alive as long as the callback
        // does, even after the wait below has timed out.
        auto promesse = std::make_shared<std::promise<ReponseCommande>>();
        auto futur = promesse->get_future();
        AppelCommande appel{std::move(nom), ChargeAppel{std::move(args)}, "main",
                            [promesse](ReponseCommande r) { promesse->set_value(std::move(r)); }};
        // A false return means no body was started. Waiting on the future would then only run into
        // the time limit, hence the early return.
        bool ok = aiguiller_commande(registre, app, std::move(appel), *rt);
        if (demarre) *demarre = ok;
        if (!ok) return std::unexpected(std::string("<not started>"));
        // The ten-second bound keeps a lost reply from hanging the whole run.
        if (futur.wait_for(10s) != std::future_status::ready)
            return std::unexpected(std::string("<no reply>"));
        return futur.get();
    }

    // "select_zone" with a body that only counts its runs.
    void declarer_compteur(std::atomic<int>& appels) {
        // The strings after the body name the JSON keys for the body's parameters, in order. Here
        // "zoneId" feeds the int64_t.
        registre.declarer(
            "select_zone",
            [&appels](ContexteCommande&, std::int64_t) -> Tache<ReponseCommande> {
                // The counter shows whether the body ran at all.
                ++appels;
                co_return Json(nullptr);
            },
            "zoneId");
    }
};

TEST_F(AiguillageTest, CorpsAppeleAvecSesArguments) {
    registre.declarer(
        "select_zone",
        [](ContexteCommande& ctx, std::int64_t zone) -> Tache<ReponseCommande> {
            *(co_await ctx.app.etat.zone_visee.ecrire()) = zone;
            // ctx.fenetre carries the window name given in AppelCommande, "main" in this fixture.
            EXPECT_EQ(ctx.fenetre, "main");
            co_return Json(nullptr);
        },
        "zoneId");
    auto r = appeler("select_zone", Json{{"zoneId", 3}});
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->is_null());
    // The write made inside the body is visible through the state once the reply has arrived.
    EXPECT_EQ(attendre(etat.zone_visee.copie()), 3);
}

// Arguments are decoded before the body runs. A refused payload returns the decoding error and
// leaves the counter at 0.
TEST_F(AiguillageTest, ArgumentsRefusesLeCorpsNeTournePas) {
    std::atomic<int> appels{0};
    declarer_compteur(appels);
    auto r = appeler("select_zone", Json{{"zone_id", 3}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "invalid args `zoneId` for command `select_zone`: command select_zone missing "
              "required key zoneId");
    EXPECT_EQ(appels, 0);
}

TEST_F(AiguillageTest, NomsInconnusEtCommandesSansCorps) {
    registre.declarer(
        "select_zone",
        [](ContexteCommande&, std::int64_t) -> Tache<ReponseCommande> { co_return Json(); },
        "zoneId");
    // Lookup within this registry is exact, as in the program's table.
    for (auto nom : {"Select_zone", "select_zone ", "selectZone", "inconnue"}) {
        bool demarre = true;
        appeler(nom, Json::object(), &demarre);
        EXPECT_FALSE(demarre) << nom;
    }
    // A command of the program that these commands do not hold: unknown as
    // well.
    bool demarre = true;
    // get_status is in the program's table but was never declared here. Dispatch therefore refuses
    // it, showing that lookup uses only the registry passed in.
    appeler("get_status", Json::object(), &demarre);
    EXPECT_FALSE(demarre);
}

// An unexpected value from a body becomes the error reply unchanged. An exception thrown inside
// the coroutine becomes an error reply carrying its what() text.
TEST_F(AiguillageTest, ErreurEtExceptionDuCorps) {
    registre.declarer(
        "choisir_serveur",
        [](ContexteCommande&, std::string url, std::optional<std::string>)
            -> Tache<ReponseCommande> { co_return std::unexpected("adresse illisible : " + url); },
        "url", "cle");
    registre.declarer("get_status", [](ContexteCommande&) -> Tache<ReponseCommande> {
        throw std::runtime_error("boom");
        // Never reached. The co_return makes the lambda a coroutine returning Tache.
        co_return Json();
    });
    auto r = appeler("choisir_serveur", Json{{"url", "x y"}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "adresse illisible : x y");
    auto e = appeler("get_status", Json::object());
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error(), "boom");
}

// Two calls at once run side by side; the quicker one answers first.
TEST_F(AiguillageTest, AppelsConcurrents) {
    std::promise<void> lent_peut_finir;
    // The future is shared so the lambda below can hold a copy of it.
    auto signal = lent_peut_finir.get_future().share();
    registre.declarer("get_status", [signal](ContexteCommande&) -> Tache<ReponseCommande> {
        auto attente = [signal] { signal.wait_for(10s); };
        // The wait is handed to the runtime through bloquant and awaited. get_status stays
        // unfinished until lent_peut_finir is set or ten seconds pass.
        co_await Runtime::global().bloquant(attente);
        co_return Json{{"lent", true}};
    });
    registre.declarer("get_zones", [](ContexteCommande&) -> Tache<ReponseCommande> {
        co_return Json{{"rapide", true}};
    });

    std::mutex m;
    std::vector<std::string> ordre;
    std::promise<void> deux_reponses;
    // Guarded by m. The second reply to arrive fulfils deux_reponses.
    int restantes = 2;
    auto repondre = [&](std::string qui) {
        // qui is copied into each callback. The other locals are captured by reference and must
        // outlive both replies.
        return [&, qui](ReponseCommande r) {
            EXPECT_TRUE(r);
            std::lock_guard l(m);
            ordre.push_back(qui);
            if (--restantes == 0) deux_reponses.set_value();
        };
    };
    ASSERT_TRUE(aiguiller_commande(
        registre, app,
        {"get_status", ChargeAppel{Json::object()}, "main", repondre("get_status")}));
    ASSERT_TRUE(aiguiller_commande(
        registre, app, {"get_zones", ChargeAppel{Json::object()}, "main", repondre("get_zones")}));
    // The quick one answers while the slow one still runs.
    for (int i = 0; i < 1000; ++i) {
        {
            // Polls up to 1000 times at 5 ms, about 5 s in all, until the first reply is recorded.
            // Breaking early keeps the test quick.
            std::lock_guard l(m);
            if (!ordre.empty()) break;
        }
        std::this_thread::sleep_for(5ms);
    }
    // The slow body is released only now. If dispatch ran calls one after another, get_status
    // would answer first and the expected order would fail.
    lent_peut_finir.set_value();
    ASSERT_EQ(deux_reponses.get_future().wait_for(10s), std::future_status::ready);
    EXPECT_EQ(ordre, (std::vector<std::string>{"get_zones", "get_status"}));
}

// When no thread can be started the call is still answered, with an error,
// and nothing aborts.
TEST_F(AiguillageTest, TacheQuiNePeutDemarrerRecoitUneErreur) {
    Runtime::Reglages r;
    // Every attempt by this runtime to start a thread fails.
    r.demarrer_fil = [](Runtime::Travail) { return false; };
    Runtime sans_fils(r);
    std::atomic<int> appels{0};
    declarer_compteur(appels);
    rt = &sans_fils;
    bool demarre = false;
    auto rep = appeler("select_zone", Json{{"zoneId", 1}}, &demarre);
    // Dispatch still reports the call as started, because the name was found. The reply is the
    // not-started text and the body never runs.
    EXPECT_TRUE(demarre);
    ASSERT_FALSE(rep);
    EXPECT_EQ(rep.error(), texte_commande_non_demarree("select_zone"));
    EXPECT_EQ(appels, 0);
}

// Nothing of a dispatch is kept between calls: two programs side by side,
// each with its own commands, each call reaching its own program.
TEST(Aiguillage, DeuxProgrammesCoteACote) {
    // Each program owns its state, host, application and its own copy of the command table.
    struct Programme {
        explicit Programme(std::string adresse) : etat(nullptr, std::move(adresse)) {}
        AppState etat;
        test::HoteFactice hote;
        Application app{etat, hote};
        RegistreCommandes commandes = table_des_commandes();
    };
    Programme a("http://a"), b("http://b");
    // Only b answers this command in its own way.
    b.commandes.declarer("get_server_url", [](ContexteCommande& ctx) -> Tache<ReponseCommande> {
        co_return Json("b, from " + ctx.fenetre);
    });
    // Same wait-for-one-reply pattern as the fixture, but sent from the "full" window.
    auto appeler = [](Programme& p, std::string nom, Json args) {
        auto promesse = std::make_shared<std::promise<ReponseCommande>>();
        auto futur = promesse->get_future();
        bool ok = aiguiller_commande(
            p.commandes, p.app,
            {std::move(nom), ChargeAppel{std::move(args)}, "full",
             [promesse](ReponseCommande r) { promesse->set_value(std::move(r)); }});
        if (!ok) return ReponseCommande(std::unexpected(std::string("<not started>")));
        if (futur.wait_for(10s) != std::future_status::ready)
            return ReponseCommande(std::unexpected(std::string("<no reply>")));
        return futur.get();
    };
    EXPECT_EQ(appeler(a, "select_zone", Json{{"zoneId", 1}}), Json(nullptr));
    EXPECT_EQ(appeler(b, "select_zone", Json{{"zoneId", 2}}), Json(nullptr));
    // Each select_zone landed in its own program's state.
    EXPECT_EQ(attendre(a.etat.zone_visee.copie()), 1);
    EXPECT_EQ(attendre(b.etat.zone_visee.copie()), 2);
    EXPECT_EQ(appeler(a, "get_server_url", Json::object()), Json("http://a"));
    // The reply shows both b's own body and the window name "full" passed through the context.
    EXPECT_EQ(appeler(b, "get_server_url", Json::object()), Json("b, from full"));
}
