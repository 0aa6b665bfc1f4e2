// The server, option and display commands, called through the dispatcher as
// a page calls them, with the recording host and loopback servers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "application/application.hpp"
#include "application/commandes.hpp"
#include "application/commandes_table.hpp"
#include "core/app_state.hpp"
#include "core/config.hpp"
#include "core/journal.hpp"
#include "dossier_programme.hpp"
#include "fenetres/menu_tray.hpp"
#include "hote_factice.hpp"
#include "outils_taches.hpp"
#include "platform/tray.hpp"
#include "serveur_test.hpp"

namespace fs = std::filesystem;

namespace zelk {
namespace {

using namespace std::chrono_literals;
using test::HoteFactice;
using test::ReponseScriptee;
using test::RequeteRecue;
using test::ServeurTest;
using Ops = std::vector<std::string>;

// Each test gets a recording host, a temporary log, a temporary program folder with its config
// file, and the program's full command table. SetUp builds the state on a fixed loopback address
// that tests may replace through demarrer.
class CommandesChoix : public ::testing::Test {
  protected:
    void SetUp() override { demarrer("http://127.0.0.1:9"); }

    // The state is built first because the Application is constructed from *etat_. Calling
    // demarrer again replaces both with an HTTP client that has a ten-second limit.
    void demarrer(const std::string& adresse) {
        etat_ = std::make_unique<AppState>(std::move(*ClientHttp::creer(10s)), adresse);
        app_ = std::make_unique<Application>(*etat_, hote);
    }

    ReponseCommande appeler(const std::string& nom, Json args = Json::object()) {
        auto promesse = std::make_shared<std::promise<ReponseCommande>>();
        auto futur = promesse->get_future();
        AppelCommande appel{nom, ChargeAppel{std::move(args)}, "main",
                            [promesse](ReponseCommande r) { promesse->set_value(std::move(r)); }};
        // Uses the dispatcher's default runtime. An unstarted call is turned into the
        // unknown-command text, so tests can compare it like any other error.
        if (!aiguiller_commande(commandes_, *app_, std::move(appel)))
            return std::unexpected(texte_commande_inconnue(nom));
        if (futur.wait_for(30s) != std::future_status::ready) {
            ADD_FAILURE() << nom << " did not reply";
            return std::unexpected(std::string("no reply"));
        }
        return futur.get();
    }

    void config(const Json& j) { dossier_.ecrire_config(j); }
    std::string config_texte() { return dossier_.config_texte(); }
    Json config_lue() { return dossier_.config_lue(); }
    std::string adresse() { return attendre(etat_->server_url.copie()); }
    // Keeps log lines whose text contains ": code ", so only lines where the code stands alone as
    // the event word match.
    std::vector<std::string> evenements(const std::string& code) {
        std::vector<std::string> r;
        for (auto& l : journal_.lignes_sans_heure())
            if (l.find(": " + code + " ") != std::string::npos) r.push_back(l);
        return r;
    }

    HoteFactice hote;
    journal::JournalTemporaire journal_;
    test::DossierProgramme dossier_;
    const RegistreCommandes commandes_ = table_des_commandes();
    std::unique_ptr<AppState> etat_;
    std::unique_ptr<Application> app_;
};

TEST_F(CommandesChoix, SetServerUrlNormaliseSansValiderNiAfficher) {
    struct Cas {
        const char* saisie;
        const char* attendu;
    };
    const std::vector<Cas> cas = {
        {"  192.168.1.20:8888/  ", "http://192.168.1.20:8888"},
        {"https://192.168.1.30/", "https://192.168.1.30"},
        {"http://salon.local:8888///", "http://salon.local:8888"},
        {"\t10.0.0.2\n", "http://10.0.0.2"},
        {"", "http://"},
        {"httpserveur", "httpserveur"},
    };
    for (const auto& c : cas) {
        // The config is rewritten for each case, so the removal of server_cle is checked every
        // time.
        config({{"server_url", "http://avant"},
                {"server_cle", "Avant._zelk-server._tcp.local."},
                {"full_mode", true}});
        auto r = appeler("set_server_url", {{"url", c.saisie}});
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(*r, Json(c.attendu));
        EXPECT_EQ(adresse(), c.attendu);
        auto f = config_lue();
        EXPECT_EQ(f["server_url"], c.attendu);
        EXPECT_FALSE(f.contains("server_cle")) << c.saisie;
        EXPECT_EQ(f["full_mode"], true);
        EXPECT_EQ(appeler("get_server_url"), Json(c.attendu));
    }
    EXPECT_EQ(hote.journal(), Ops{});
    EXPECT_TRUE(evenements("serveur_choisi").empty());
    // A non-string url fails decoding before anything is saved.
    auto e = appeler("set_server_url", {{"url", 5}});
    ASSERT_FALSE(e);
    EXPECT_TRUE(e.error().texte.starts_with("invalid args `url` for command `set_server_url`: "));
}

// Each unreadable address is refused with "adresse illisible : " plus the input exactly as typed.
// The address, the config bytes, the windows and the log all stay untouched.
TEST_F(CommandesChoix, ChoisirServeurRefuseCeQuiNeSeLitPas) {
    const std::string avant =
        R"({"full_mode":false,"server_cle":"k","server_url":"http://127.0.0.1:9"})";
    // Written as raw text so the later comparison can be byte for byte.
    std::ofstream(dossier_.config()) << avant;
    hote.ajouter_fenetre("main");
    for (const char* saisie :
         {"", "   ", "/", "httpserveur", "http:", "http://", "https://", "http:///x", "http://[::1",
          "http://a b", "javascript:alert(1)", "http://h:99999", "<b>x</b>"}) {
        auto r = appeler("choisir_serveur", {{"url", saisie}, {"cle", "Autre"}});
        ASSERT_FALSE(r) << saisie << " -> " << r->dump();
        EXPECT_EQ(r.error(), std::string("adresse illisible : ") + saisie);
    }
    EXPECT_EQ(adresse(), "http://127.0.0.1:9");
    EXPECT_EQ(config_texte(), avant);
    EXPECT_EQ(hote.journal(), Ops{});
    EXPECT_TRUE(evenements("serveur_choisi").empty());
    EXPECT_TRUE(evenements("mini_layout_probe").empty());

    // Argument errors, in order: "url" first, then "cle".
    auto e = appeler("choisir_serveur", {{"cle", "x"}});
    ASSERT_FALSE(e);
    EXPECT_TRUE(e.error().texte.starts_with("invalid args `url` for command `choisir_serveur`: "));
    // With url valid, a wrongly typed cle is reported next, and the file still keeps its bytes.
    e = appeler("choisir_serveur", {{"url", "127.0.0.1"}, {"cle", 3}});
    ASSERT_FALSE(e);
    EXPECT_TRUE(e.error().texte.starts_with("invalid args `cle` for command `choisir_serveur`: "));
    EXPECT_EQ(config_texte(), avant);
}

// An accepted address is normalised as set_server_url does it. A string cle is stored, while null
// or absent removes server_cle. The log shows Some(...) with escapes or None. The saved display
// mode is applied before the reply.
TEST_F(CommandesChoix, ChoisirServeurEnregistreJournaliseEtAppliqueLeMode) {
    ServeurTest s(ReponseScriptee{404, ""});
    hote.ajouter_fenetre("main");
    hote.ajouter_fenetre("full");
    struct Cas {
        std::string saisie;
        Json cle;  // absent when discarded
        bool avec_cle;
        std::string journal_cle;
    };
    // A loopback server that answers 404 to everything. The request count below shows that each
    // accepted choice contacts it once.
    const std::string port = std::to_string(s.port());
    const std::vector<Cas> cas = {
        {"  127.0.0.1:" + port + "/  ", "Salon._zelk-server._tcp.local.", true,
         R"(Some("Salon._zelk-server._tcp.local."))"},
        {"http://127.0.0.1:" + port + "//", nullptr, true, "None"},
        {"http://127.0.0.1:" + port, nullptr, false, "None"},
        {"http://127.0.0.1:" + port + "/", "a\"b\\c\nd", true, R"(Some("a\"b\\c\nd"))"},
    };
    for (const auto& c : cas) {
        config({{"server_cle", "ancienne"}, {"full_mode", false}, {"mini_epingle", false}});
        hote.effacer_journal();
        Json args = {{"url", c.saisie}};
        // With avec_cle false the key is left out, and with a null cle it is sent explicitly as
        // null. Both are expected to remove server_cle.
        if (c.avec_cle) args["cle"] = c.cle;
        auto r = appeler("choisir_serveur", args);
        ASSERT_TRUE(r) << r.error();
        const std::string attendu = "http://127.0.0.1:" + port;
        EXPECT_EQ(*r, Json(attendu));
        EXPECT_EQ(adresse(), attendu);
        auto f = config_lue();
        EXPECT_EQ(f["server_url"], attendu);
        // Only string keys are saved; anything else means the key must be gone from the file.
        if (c.cle.is_string())
            EXPECT_EQ(f["server_cle"], c.cle);
        else
            EXPECT_FALSE(f.contains("server_cle"));
        EXPECT_EQ(f["mini_epingle"], false);
        // The saved mode (mini) applied before the reply.
        EXPECT_EQ(hote.journal(), (Ops{"masquer full", "afficher main", "donner_focus main"}));
        // The newline and quote in the fourth case appear escaped in the log line.
        EXPECT_EQ(
            evenements("serveur_choisi").back(),
            " INFO zelk_widget: serveur_choisi server_url=" + attendu + " cle=" + c.journal_cle);
    }
    EXPECT_EQ(s.requetes().size(), cas.size());

    // full_mode true: "full" comes forward.
    config({{"full_mode", true}});
    // With full_mode true the host is expected to show, restore and focus "full", then hide main.
    hote.effacer_journal();
    ASSERT_TRUE(appeler("choisir_serveur", {{"url", s.base()}}));
    EXPECT_EQ(hote.journal(),
              (Ops{"afficher full", "restaurer full", "donner_focus full", "masquer main"}));
}

// The flag is read and cleared in the same step, so a second read after setting it gives false.
TEST_F(CommandesChoix, ChoixServeurDemandeSePrendUneFois) {
    EXPECT_EQ(appeler("choix_serveur_demande"), Json(false));
    etat_->choix_demande = true;
    EXPECT_EQ(appeler("choix_serveur_demande"), Json(true));
    EXPECT_EQ(appeler("choix_serveur_demande"), Json(false));
}

TEST_F(CommandesChoix, OptionDemarrerServeurLocal) {
    // Read: only a JSON boolean counts.
    for (auto [contenu, attendu] : std::vector<std::pair<std::string, bool>>{
             {"", false},
             {"pas du json", false},
             {R"({"demarrer_serveur_local": "true"})", false},
             {R"({"demarrer_serveur_local": 1})", false},
             {R"({"demarrer_serveur_local": true})", true},
         }) {
        // Empty text, text that is not JSON, a string "true" and the integer 1 all read as false.
        // Only the JSON boolean true reads as true.
        std::ofstream(dossier_.config()) << contenu;
        EXPECT_EQ(appeler("get_demarrer_serveur_local"), Json(attendu)) << contenu;
    }

    // Before the tray: written and logged, no check item.
    config({{"server_url", "http://x"}});
    // Without a registered check item, only the file and the log change. Other keys such as
    // server_url are kept.
    EXPECT_EQ(appeler("set_demarrer_serveur_local", {{"actif", true}}), Json(nullptr));
    EXPECT_EQ(config_lue()["demarrer_serveur_local"], true);
    EXPECT_EQ(config_lue()["server_url"], "http://x");
    EXPECT_EQ(appeler("get_demarrer_serveur_local"), Json(true));

    // With the tray's check item: its mark follows the page.
    auto menu = MenuTray::creer();
    auto element = menu->ajouter(case_a_cocher("demarrer_serveur", "Démarrer", false));
    ASSERT_TRUE(element);
    // Once the check item is stored in the Application, each set_demarrer_serveur_local also sets
    // its mark.
    app_->case_demarrer_serveur.store(std::make_shared<const CaseDemarrerServeur>(*element));
    EXPECT_EQ(appeler("set_demarrer_serveur_local", {{"actif", true}}), Json(nullptr));
    EXPECT_EQ(menu->est_coche("demarrer_serveur"), true);
    EXPECT_EQ(appeler("set_demarrer_serveur_local", {{"actif", false}}), Json(nullptr));
    EXPECT_EQ(menu->est_coche("demarrer_serveur"), false);
    EXPECT_EQ(config_lue()["demarrer_serveur_local"], false);

    // One log event per successful set, three in all, each carrying the new value.
    auto l = evenements("option_demarrer_serveur_local");
    EXPECT_EQ(l, (Ops{" INFO zelk_widget: option_demarrer_serveur_local actif=true",
                      " INFO zelk_widget: option_demarrer_serveur_local actif=true",
                      " INFO zelk_widget: option_demarrer_serveur_local actif=false"}));

    // A mistyped argument changes nothing.
    auto e = appeler("set_demarrer_serveur_local", {{"actif", "true"}});
    // The string "true" fails decoding, so the saved false stays in place.
    ASSERT_FALSE(e);
    EXPECT_TRUE(e.error().texte.starts_with(
        "invalid args `actif` for command `set_demarrer_serveur_local`: "));
    EXPECT_EQ(config_lue()["demarrer_serveur_local"], false);
}

// A configuration file that the program cannot read only because of its own
// limits keeps every byte whatever command saves the configuration; the
// command answers why, and what it would have changed stays as it was.
TEST_F(CommandesChoix, ConfigurationAuDelaDesLimitesGardee) {
    hote.ajouter_fenetre("main");
    auto menu = MenuTray::creer();
    auto element = menu->ajouter(case_a_cocher("demarrer_serveur", "Démarrer", false));
    ASSERT_TRUE(element);
    app_->case_demarrer_serveur.store(std::make_shared<const CaseDemarrerServeur>(*element));

    const std::string cles = R"({"demarrer_serveur_local": false, "full_mode": false, )"
                             R"("server_cle": "k", "server_url": "http://127.0.0.1:9", "x": )";
    struct Fichier {
        std::string texte;
        std::string raison;
    };
    // The first file holds a 17 MiB string, over the 16 MiB limit. The second nests 128 arrays
    // inside the top object, which makes 129 levels.
    const Fichier fichiers[] = {
        {cles + "\"" + std::string(17 * 1024 * 1024, 'a') + "\"}", "dépasse 16 Mio"},
        {cles + std::string(128, '[') + std::string(128, ']') + "}",
         "imbrique plus de 128 niveaux"},
    };
    const std::pair<std::string, Json> commandes[] = {
        {"set_server_url", {{"url", "http://10.0.0.7"}}},
        {"choisir_serveur", {{"url", "http://10.0.0.7"}, {"cle", "Autre"}}},
        {"set_demarrer_serveur_local", {{"actif", true}}},
        {"set_display_mode", {{"full", false}}},
    };
    std::size_t refus = 0;
    for (const auto& f : fichiers) {
        const std::string erreur = "configuration non enregistrée : " + dossier_.config().string() +
                                   " " + f.raison + ", fichier laissé tel quel";
        // Written in binary so the bytes on disk are exactly f.texte.
        std::ofstream(dossier_.config(), std::ios::binary) << f.texte;
        for (const auto& [nom, args] : commandes) {
            auto r = appeler(nom, args);
            ASSERT_FALSE(r) << nom << " -> " << r->dump();
            EXPECT_EQ(r.error(), erreur) << nom;
            // Compared with == so a mismatch does not print the 17 MiB text.
            EXPECT_TRUE(config_texte() == f.texte) << nom << ": the file changed";
        }
        EXPECT_EQ(adresse(), "http://127.0.0.1:9");
        EXPECT_EQ(menu->est_coche("demarrer_serveur"), false);
        // The folder still holds only the config file, so no temporary or backup file was left
        // behind.
        EXPECT_EQ(std::distance(fs::directory_iterator(dossier_.chemin()), {}), 1);
        // Four commands per file, each logging one config_non_enregistree warning. The total grows
        // by four per file.
        refus += 4;
        auto l = evenements("config_non_enregistree");
        ASSERT_EQ(l.size(), refus);
        EXPECT_EQ(l.back(), " WARN zelk_widget: config_non_enregistree error=" + erreur);
    }
    // None of the refused commands reached its own log event.
    EXPECT_TRUE(evenements("serveur_choisi").empty());
    EXPECT_TRUE(evenements("option_demarrer_serveur_local").empty());
}

TEST_F(CommandesChoix, SetDisplayMode) {
    // The server answers only /vue-mini.json and gives 404 for every other path.
    ServeurTest s([](const RequeteRecue& r) {
        return r.chemin == "/vue-mini.json" ? ReponseScriptee{200, R"({"vue_mini": 1})"}
                                            : ReponseScriptee{404, ""};
    });
    demarrer(s.base());
    hote.ajouter_fenetre("main");
    // Sets the primary monitor the fake host reports while the window is created.
    hote.principal = Moniteur{1920, 1040, 1.0};
    EXPECT_EQ(appeler("set_display_mode", {{"full", true}}), Json(nullptr));
    auto j = hote.journal();
    ASSERT_GE(j.size(), 4u);
    // Only the entries from index 2 on are pinned: the "full" window is created at the server's
    // base, then sent to "/?hote=widget". Main is hidden last.
    EXPECT_EQ(j[2], "creer_fenetre full " + s.base());
    EXPECT_EQ(j[3], "naviguer full " + s.base() + "/?hote=widget");
    EXPECT_EQ(j.back(), "masquer main");
    EXPECT_EQ(config_lue()["full_mode"], true);

    EXPECT_EQ(appeler("set_display_mode", {{"full", false}}), Json(nullptr));
    EXPECT_EQ(config_lue()["full_mode"], false);
    auto e = appeler("set_display_mode", {{"full", 1}});
    ASSERT_FALSE(e);
    EXPECT_TRUE(
        e.error().texte.starts_with("invalid args `full` for command `set_display_mode`: "));
    // The refused integer leaves full_mode as the last successful call saved it.
    EXPECT_EQ(config_lue()["full_mode"], false);
}

}  // namespace
}  // namespace zelk
