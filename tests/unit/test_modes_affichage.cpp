// The display modes and the window "full" against the recording host and a
// loopback server that publishes (or not) its mini layout.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "application/application.hpp"
#include "core/app_state.hpp"
#include "core/config.hpp"
#include "core/journal.hpp"
#include "dossier_programme.hpp"
#include "fenetres/fenetre_complete.hpp"
#include "fenetres/modes_affichage.hpp"
#include "hote_factice.hpp"
#include "outils_taches.hpp"
#include "server/choix_serveur.hpp"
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

// A fresh program folder, the log in a file of its own, the recording host
// and the shared state on a given address.
class ModesAffichage : public ::testing::Test {
  protected:
    // Writes and reads the config file in this test's program folder, so each test has its own
    // full_mode and options.
    void config(const Json& j) { dossier_.ecrire_config(j); }
    Json config_lue() { return dossier_.config_lue(); }

    // Each call replaces etat_ and app_, so a test can switch addresses in a loop. The host and
    // the log carry over between calls within one test. The HTTP client is built with a 10 s
    // timeout.
    Application& app(const std::string& adresse) {
        etat_ = std::make_unique<AppState>(std::move(*ClientHttp::creer(10s)), adresse);
        app_ = std::make_unique<Application>(*etat_, hote);
        return *app_;
    }

    // The log lines of one event code, without their time.
    std::vector<std::string> evenements(const std::string& code) {
        // Matches ": code " followed by fields, or ": code" at the end of the line. So
        // mini_layout_probe does not also count the mini_layout_probe_failed_keeping_two_windows
        // lines.
        std::vector<std::string> r;
        for (auto& l : journal_.lignes_sans_heure())
            if (l.find(": " + code + " ") != std::string::npos || l.ends_with(": " + code))
                r.push_back(l);
        return r;
    }

    HoteFactice hote;
    journal::JournalTemporaire journal_;
    test::DossierProgramme dossier_;
    std::unique_ptr<AppState> etat_;
    std::unique_ptr<Application> app_;
};

// A server whose "/vue-mini.json" answers `corps` (status 200) and whose
// other routes answer 404.
ReponseScriptee vue_mini(const RequeteRecue& r, const std::string& corps) {
    // Every other path gets a 404 with an empty body.
    if (r.chemin == "/vue-mini.json") return {200, corps};
    return {404, ""};
}

// A 1920x1040 monitor at scale 1.0, which the size table maps to the 1200x800 default.
const Moniteur ECRAN{1920, 1040, 1.0};

// The monitor queries come first: the form is made in one operation.
Ops forme_complete(const std::string& label_moniteur) {
    // Expected journal for the full form on full. Both monitor queries run before any setter, then
    // the window is shown and focused.
    return {"moniteur_de " + label_moniteur,
            "moniteur_principal",
            "regler_taille_max full aucune",
            "regler_taille_min full 900x600",
            "regler_taille full 1200x800",
            "regler_toujours_dessus full false",
            "regler_redimensionnable full true",
            "regler_barre_des_taches full true",
            "regler_decorations full true",
            "afficher full",
            "donner_focus full"};
}

// Joins expected journal fragments in the order given.
Ops concat(std::initializer_list<Ops> parts) {
    Ops r;
    for (auto& p : parts) r.insert(r.end(), p.begin(), p.end());
    return r;
}

// --- The mini layout rule ---------------------------------------------------

TEST(VueMiniDisponible, SeulUnEntierPositifSansFormeFlottante) {
    struct Cas {
        std::string corps;
        bool attendu;
    };
    // 64 KiB of spaces on each side. Surrounding whitespace is accepted, so large padding alone
    // does not reject a body.
    const std::string grand(64 * 1024, ' ');
    // Accepted: a JSON object whose vue_mini is an integer from 1 up to 18446744073709551615, the
    // largest unsigned 64-bit value. Rejected: zero, negatives, float forms equal to 1, one past
    // that maximum, strings, booleans, null, arrays, objects, a missing key, a non-object top
    // level, empty or truncated input, trailing text, and 100000 nested arrays.
    const std::vector<Cas> cas = {
        {R"({"vue_mini": 2})", true},
        {R"({"vue_mini": 1})", true},
        {R"({"autre": [1], "vue_mini": 18446744073709551615})", true},
        {grand + R"({"vue_mini": 1})" + grand, true},
        {R"({"vue_mini": 0})", false},
        {R"({"vue_mini": -1})", false},
        {R"({"vue_mini": 1.0})", false},
        {R"({"vue_mini": 1e0})", false},
        {R"({"vue_mini": 18446744073709551616})", false},
        {R"({"vue_mini": 99999999999999999999999999})", false},
        {R"({"vue_mini": "1"})", false},
        {R"({"vue_mini": true})", false},
        {R"({"vue_mini": null})", false},
        {R"({"vue_mini": [1]})", false},
        {R"({"vue_mini": {"v": 1}})", false},
        {R"({"autre": 1})", false},
        {"[1]", false},
        {"1", false},
        {"", false},
        {"   ", false},
        {"<html>vue_mini</html>", false},
        {R"({"vue_mini": 1)", false},
        {R"({"vue_mini": 1} trailing)", false},
        {"{\"vue_mini\": 1, \"nom\": \"\xff\xfe\"}", true},  // invalid bytes replaced
        {"{\"vue_mini\xff\": 1}", false},
        {std::string(100000, '[') + std::string(100000, ']'), false},
    };
    for (const auto& c : cas)
        EXPECT_EQ(vue_mini_disponible(c.corps), c.attendu) << c.corps.substr(0, 80);
}

// --- Preferred size and monitor rule ----------------------------------------

TEST(TaillePreferee, TableDesEcrans) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Cas {
        std::optional<Moniteur> m;
        double l, h;
    };
    // The rows fit dividing by the scale, taking 48 off, capping at 1200x800 and flooring at
    // 900x600. 1280x680 gives 1200x632. 1366x728 at 1.5 gives about 862x437, raised to 900x600. A
    // missing monitor, or a zero, negative, NaN, infinite or tiny scale, gives 1200x800.
    const std::vector<Cas> cas = {
        {Moniteur{1920, 1040, 1.0}, 1200, 800},
        {Moniteur{1280, 680, 1.0}, 1200, 632},
        {Moniteur{1366, 728, 1.5}, 900, 600},
        {Moniteur{1100, 700, 1.0}, 1052, 652},
        {Moniteur{0, 0, 1.0}, 900, 600},
        {std::nullopt, 1200, 800},
        {Moniteur{1920, 1040, 0.0}, 1200, 800},
        {Moniteur{1920, 1040, -2.0}, 1200, 800},
        {Moniteur{1920, 1040, nan}, 1200, 800},
        {Moniteur{1920, 1040, inf}, 1200, 800},
        {Moniteur{4294967295u, 4294967295u, 1e-300}, 1200, 800},
    };
    for (const auto& c : cas) {
        Taille t = taille_preferee(c.m);
        // Exact comparison: the expected sizes are whole numbers.
        EXPECT_EQ(t.largeur, c.l);
        EXPECT_EQ(t.hauteur, c.h);
    }
}

// full's monitor is asked first, then main's, then the primary. Each step logs only the queries it
// made.
TEST(MoniteurFenetre, FullPuisMainPuisPrincipal) {
    HoteFactice h;
    const Moniteur a{1000, 700, 1.0}, b{2000, 1000, 2.0}, p{3000, 2000, 1.0};
    h.principal = p;
    // Neither window: the primary monitor.
    EXPECT_EQ(moniteur_fenetre(h)->largeur, p.largeur);
    EXPECT_EQ(h.journal(), Ops{"moniteur_principal"});

    h.effacer_journal();
    h.ajouter_fenetre("main");
    h.moniteurs["main"] = b;
    EXPECT_EQ(moniteur_fenetre(h)->largeur, b.largeur);
    EXPECT_EQ(h.journal(), Ops{"moniteur_de main"});

    h.effacer_journal();
    h.ajouter_fenetre("full");
    h.moniteurs["full"] = a;
    EXPECT_EQ(moniteur_fenetre(h)->largeur, a.largeur);
    EXPECT_EQ(h.journal(), Ops{"moniteur_de full"});

    // "full" on no known monitor, or its query failing: the primary one,
    // never "main"'s.
    h.effacer_journal();
    // full exists but reports no monitor. The primary is used instead of main's, even though main
    // still has one.
    h.moniteurs["full"] = std::nullopt;
    EXPECT_EQ(moniteur_fenetre(h)->largeur, p.largeur);
    EXPECT_EQ(h.journal(), (Ops{"moniteur_de full", "moniteur_principal"}));
    // A failing moniteur_de is treated like an unknown monitor. Only when the primary query also
    // fails is the result empty.
    h.echecs["moniteur_de"] = "gone";
    EXPECT_EQ(moniteur_fenetre(h)->largeur, p.largeur);
    h.echecs["moniteur_principal"] = "gone";
    EXPECT_FALSE(moniteur_fenetre(h));
}

// --- The window "full" -------------------------------------------------------

TEST_F(ModesAffichage, OuvrirFenetreCompleteCreeSurLAdresseTelleQuelle) {
    // The doubled slash and the path are kept as they are in the created window's address.
    auto& a = app("http://127.0.0.1:9/x//");
    hote.ajouter_fenetre("main");
    // A 1280x680 monitor gives a 1200x632 window, as in the size table.
    hote.moniteurs["main"] = Moniteur{1280, 680, 1.0};
    attendre(ouvrir_fenetre_complete(a.etat, a.hote));
    EXPECT_EQ(hote.journal(),
              (Ops{"moniteur_de main", "creer_fenetre full http://127.0.0.1:9/x//"}));
    const auto& f = hote.creees.at("full");
    EXPECT_EQ(f.titre, "Zelk Client");
    EXPECT_EQ(f.taille.largeur, 1200);
    EXPECT_EQ(f.taille.hauteur, 632);
    ASSERT_TRUE(f.taille_min);
    EXPECT_EQ(f.taille_min->largeur, 900);
    EXPECT_EQ(f.taille_min->hauteur, 600);
    EXPECT_TRUE(f.redimensionnable && f.decorations && f.zoom_utilisateur && f.visible);
    // Checked before sur_demande_fermeture is called below, so an empty function is never invoked.
    ASSERT_TRUE(f.garde_navigation && f.garde_nouvelle_fenetre && f.sur_demande_fermeture);
    EXPECT_EQ(evenements("full_window_opened"),
              Ops{" INFO zelk_widget: full_window_opened url=http://127.0.0.1:9/x//"});

    // A close request is cancelled and hides the window.
    hote.effacer_journal();
    EXPECT_TRUE(f.sur_demande_fermeture());
    EXPECT_EQ(hote.journal(), Ops{"masquer full"});

    // Existing: shown, restored, focused; nothing created or logged.
    hote.effacer_journal();
    // A second open finds full and only brings it forward, so full_window_opened is still logged
    // once.
    attendre(ouvrir_fenetre_complete(a.etat, a.hote));
    EXPECT_EQ(hote.journal(), (Ops{"afficher full", "restaurer full", "donner_focus full"}));
    EXPECT_EQ(evenements("full_window_opened").size(), 1u);

    // Each error ignored, the next operation still made.
    hote.effacer_journal();
    hote.echecs = {{"afficher", "x"}, {"restaurer", "x"}, {"donner_focus", "x"}};
    attendre(ouvrir_fenetre_complete(a.etat, a.hote));
    EXPECT_EQ(hote.journal(), (Ops{"afficher full", "restaurer full", "donner_focus full"}));
}

TEST_F(ModesAffichage, OuvrirFenetreCompleteEchecs) {
    // Each unparsable address makes no host call and creates no window. Each logs one warning.
    for (const char* adresse :
         {"", "http://", "httpserveur", "http:/127.0.0.1:9", "pas une adresse"}) {
        auto& a = app(adresse);
        hote.effacer_journal();
        attendre(ouvrir_fenetre_complete(a.etat, a.hote));
        EXPECT_EQ(hote.journal(), Ops{}) << adresse;
        EXPECT_FALSE(hote.fenetre_existe("full"));
    }
    auto warn = evenements("full_window_bad_server_url");
    // Five addresses, five warnings. The third, httpserveur, is checked for its url and error
    // fields.
    ASSERT_EQ(warn.size(), 5u);
    EXPECT_TRUE(
        warn[2].starts_with(" WARN zelk_widget: full_window_bad_server_url url=httpserveur error="))
        << warn[2];

    auto& a = app("http://127.0.0.1:9");
    // A valid address with a refused creation logs an error instead of full_window_opened. ERROR
    // fills the five-character level column, so it has no leading space.
    hote.echecs["creer_fenetre"] = "refused";
    attendre(ouvrir_fenetre_complete(a.etat, a.hote));
    EXPECT_FALSE(hote.fenetre_existe("full"));
    EXPECT_EQ(
        evenements("full_window_open_failed"),
        Ops{"ERROR zelk_widget: full_window_open_failed url=http://127.0.0.1:9 error=refused"});
    EXPECT_TRUE(evenements("full_window_opened").empty());
}

TEST(EtatFenetreFull, ExisteEtVisible) {
    HoteFactice h;
    // True only when full exists, reports visible and its query succeeds.
    EXPECT_FALSE(etat_fenetre_full(h));
    h.ajouter_fenetre("full");
    EXPECT_FALSE(etat_fenetre_full(h));
    h.visibles["full"] = true;
    EXPECT_TRUE(etat_fenetre_full(h));
    h.echecs["est_visible"] = "x";
    EXPECT_FALSE(etat_fenetre_full(h));
}

// --- The unified window -----------------------------------------------------

TEST_F(ModesAffichage, FormeCompleteUnifiee) {
    // The server publishes vue_mini 2, so the probe succeeds and the single unified window is
    // used.
    ServeurTest s([](const RequeteRecue& r) { return vue_mini(r, R"({"vue_mini": 2})"); });
    // Trailing "/" are dropped from the probe and the unified addresses,
    // not from the address "full" is created on.
    auto& a = app(s.base() + "//");
    // full_mode starts false, so the stored true below comes from this call.
    config({{"full_mode", false}});
    hote.ajouter_fenetre("main");
    hote.principal = ECRAN;
    attendre(appliquer_mode_affichage(a.etat, a.hote, true));

    // Exactly one probe, a GET of /vue-mini.json, built from the base with its trailing slashes
    // trimmed.
    ASSERT_EQ(s.requetes().size(), 1u);
    EXPECT_EQ(s.requetes()[0].methode, "GET");
    EXPECT_EQ(s.requetes()[0].cible, "/vue-mini.json");
    // full is created on the untrimmed address, navigated to the unified page, given the full
    // form, and only then is main hidden.
    EXPECT_EQ(hote.journal(), concat({{"moniteur_de main", "moniteur_principal",
                                       "creer_fenetre full " + s.base() + "//",
                                       "naviguer full " + s.base() + "/?hote=widget"},
                                      forme_complete("full"),
                                      {"masquer main"}}));
    EXPECT_EQ(evenements("mini_layout_probe"), Ops{" INFO zelk_widget: mini_layout_probe url=" +
                                                   s.base() + "/vue-mini.json supported=true"});
    EXPECT_EQ(evenements("unified_window_mode"),
              Ops{" INFO zelk_widget: unified_window_mode full=true"});
    EXPECT_EQ(config_lue()["full_mode"], true);
}

TEST_F(ModesAffichage, FormeMiniUnifiee) {
    struct Cas {
        Json options;
        bool plein_ecran;
        Ops reglages;
    };
    // Defaults give height 560 and keep the window on top. mini_replie true gives height 140,
    // equal to the minimum, and mini_epingle false turns on-top off. Only the height changes with
    // folding.
    const std::vector<Cas> cas = {
        {Json::object(),
         false,
         {"regler_taille_min full 320x140", "regler_taille_max full 760x4000",
          "regler_taille full 360x560", "regler_toujours_dessus full true"}},
        {{{"mini_replie", true}, {"mini_epingle", false}},
         true,
         {"quitter_plein_ecran full", "regler_taille_min full 320x140",
          "regler_taille_max full 760x4000", "regler_taille full 360x140",
          "regler_toujours_dessus full false"}},
        // Options that are not booleans read as their defaults.
        {{{"mini_replie", "oui"}, {"mini_epingle", 0}},
         false,
         {"regler_taille_min full 320x140", "regler_taille_max full 760x4000",
          "regler_taille full 360x560", "regler_toujours_dessus full true"}},
    };
    ServeurTest s([](const RequeteRecue& r) { return vue_mini(r, R"({"vue_mini": 1})"); });
    for (const auto& c : cas) {
        auto& a = app(s.base());
        config(c.options);
        hote.ajouter_fenetre("full");
        hote.ajouter_fenetre("main");
        // When full is in fullscreen, it leaves fullscreen before any sizing.
        hote.plein_ecran["full"] = c.plein_ecran;
        hote.effacer_journal();
        attendre(appliquer_mode_affichage(a.etat, a.hote, false));
        // Mini form: bring full forward, navigate it to the mini view, query fullscreen, size it,
        // keep it out of the taskbar, show and focus it, and hide main.
        EXPECT_EQ(hote.journal(),
                  concat({{"afficher full", "restaurer full", "donner_focus full",
                           "naviguer full " + s.base() + "/?vue=mini&hote=widget",
                           "est_plein_ecran full"},
                          c.reglages,
                          {"regler_redimensionnable full true",
                           "regler_barre_des_taches full false", "regler_decorations full true",
                           "afficher full", "donner_focus full", "masquer main"}}))
            << c.options.dump();
        EXPECT_EQ(config_lue()["full_mode"], false);
    }
}

TEST_F(ModesAffichage, LaFormeCompleteNeTouchepasAuPleinEcranEtIgnoreLesErreurs) {
    ServeurTest s([](const RequeteRecue& r) { return vue_mini(r, R"({"vue_mini": 1})"); });
    auto& a = app(s.base());
    hote.ajouter_fenetre("full");
    // full is in fullscreen, yet the full form neither queries nor leaves it, unlike the mini
    // form.
    hote.plein_ecran["full"] = true;
    hote.principal = ECRAN;
    // Every form operation fails; each is still made, in order.
    for (const char* op :
         {"regler_taille_max", "regler_taille_min", "regler_taille", "regler_toujours_dessus",
          "regler_redimensionnable", "regler_barre_des_taches", "regler_decorations", "afficher",
          "donner_focus", "masquer", "moniteur_de"})
        hote.echecs[op] = "no";
    attendre(appliquer_mode_affichage(a.etat, a.hote, true));
    // full exists, so it is brought forward before navigation. moniteur_de full fails, so the
    // primary is queried. No main exists, so masquer is never logged.
    EXPECT_EQ(hote.journal(), concat({{"afficher full", "restaurer full", "donner_focus full",
                                       "naviguer full " + s.base() + "/?hote=widget"},
                                      forme_complete("full")}));
    // One line for the whole form; show and focus stay silent.
    EXPECT_EQ(evenements("window_form_failed"),
              Ops{" INFO zelk_widget: window_form_failed window=full error=no; no; no; no; no; "
                  "no; no"});
    // The mode still counts as unified and is stored despite the failures.
    EXPECT_EQ(evenements("unified_window_mode").size(), 1u);
    EXPECT_EQ(config_lue()["full_mode"], true);
}

// --- Fallbacks to the two windows --------------------------------------------

TEST_F(ModesAffichage, NavigationRefuseeRetombeSurDeuxFenetres) {
    ServeurTest s([](const RequeteRecue& r) { return vue_mini(r, R"({"vue_mini": 1})"); });
    auto& a = app(s.base());
    hote.ajouter_fenetre("main");
    // Navigation to the unified page is refused. full stays as created, is brought forward, and
    // main is hidden, with no unified log and no form.
    hote.echecs["naviguer"] = "refused";
    attendre(appliquer_mode_affichage(a.etat, a.hote, true));
    EXPECT_EQ(hote.journal(),
              (Ops{"moniteur_de main", "moniteur_principal", "creer_fenetre full " + s.base(),
                   "naviguer full " + s.base() + "/?hote=widget", "afficher full", "restaurer full",
                   "donner_focus full", "masquer main"}));
    EXPECT_EQ(evenements("unified_navigate_failed"),
              Ops{" WARN zelk_widget: unified_navigate_failed url=" + s.base() +
                  "/?hote=widget error=refused"});
    EXPECT_TRUE(evenements("unified_window_mode").empty());
    EXPECT_EQ(config_lue()["full_mode"], true);

    hote.effacer_journal();
    // Mini with the same refusal: full is hidden and main is shown instead.
    attendre(appliquer_mode_affichage(a.etat, a.hote, false));
    EXPECT_EQ(hote.journal(), (Ops{"afficher full", "restaurer full", "donner_focus full",
                                   "naviguer full " + s.base() + "/?vue=mini&hote=widget",
                                   "masquer full", "afficher main", "donner_focus main"}));
    EXPECT_EQ(config_lue()["full_mode"], false);
}

TEST_F(ModesAffichage, FenetreImpossibleACreerRetombeSurDeuxFenetres) {
    ServeurTest s([](const RequeteRecue& r) { return vue_mini(r, R"({"vue_mini": 1})"); });
    auto& a = app(s.base());
    hote.ajouter_fenetre("main");
    // Every creation is refused, yet main is still hidden when full mode is asked for.
    hote.echecs["creer_fenetre"] = "refused";
    attendre(appliquer_mode_affichage(a.etat, a.hote, true));
    // The two-window mode tries "full" a second time.
    const Ops creation{"moniteur_de main", "moniteur_principal", "creer_fenetre full " + s.base()};
    // Each attempt makes both monitor queries and one creation.
    EXPECT_EQ(hote.journal(), concat({creation, creation, {"masquer main"}}));
    EXPECT_EQ(evenements("full_window_open_failed").size(), 2u);
    EXPECT_EQ(config_lue()["full_mode"], true);

    hote.effacer_journal();
    attendre(appliquer_mode_affichage(a.etat, a.hote, false));
    // Mini mode tries to create full once more, then falls back to main.
    EXPECT_EQ(hote.journal(), concat({creation, {"afficher main", "donner_focus main"}}));
    EXPECT_EQ(config_lue()["full_mode"], false);
}

TEST_F(ModesAffichage, AdresseIllisibleDeuxFenetresSansFull) {
    // An address that does not parse is refused by the probe and by "full":
    // the two windows without "full", and the mode is still stored.
    ServeurTest s([](const RequeteRecue& r) { return vue_mini(r, R"({"vue_mini": 1})"); });
    for (std::string adresse :
         {"http:/127.0.0.1:" + std::to_string(s.port()), std::string("http://"),
          std::string("httpserveur"), "http://127.0.0.1:" + std::to_string(s.port()) + " /x"}) {
        auto& a = app(adresse);
        hote.ajouter_fenetre("main");
        hote.effacer_journal();
        attendre(appliquer_mode_affichage(a.etat, a.hote, true));
        // Only main is hidden. No probe is sent and no monitor is queried.
        EXPECT_EQ(hote.journal(), Ops{"masquer main"}) << adresse;
        EXPECT_FALSE(hote.fenetre_existe("full"));
        EXPECT_EQ(config_lue()["full_mode"], true);
        attendre(appliquer_mode_affichage(a.etat, a.hote, false));
        EXPECT_EQ(config_lue()["full_mode"], false);
    }
    // No request reaches the server, since none of the addresses parsed.
    EXPECT_TRUE(s.requetes().empty());
    // Eight probe failures, one per call. Four bad-address warnings, so only the full-mode calls
    // try to create full.
    EXPECT_EQ(evenements("mini_layout_probe_failed_keeping_two_windows").size(), 8u);
    EXPECT_EQ(evenements("full_window_bad_server_url").size(), 4u);
    EXPECT_TRUE(evenements("unified_window_mode").empty());
}

// --- The two windows ----------------------------------------------------------

TEST_F(ModesAffichage, DeuxFenetresSansVueMini) {
    // A 404 carrying a valid body: the status alone makes the mini layout absent.
    ServeurTest s(ReponseScriptee{404, R"({"vue_mini": 1})"});
    auto& a = app(s.base() + "/");
    hote.ajouter_fenetre("main");
    attendre(appliquer_mode_affichage(a.etat, a.hote, true));
    EXPECT_EQ(s.requetes().at(0).cible, "/vue-mini.json");
    EXPECT_EQ(hote.journal(), (Ops{"moniteur_de main", "moniteur_principal",
                                   "creer_fenetre full " + s.base() + "/", "masquer main"}));
    // The status is logged with its reason phrase.
    EXPECT_EQ(evenements("mini_layout_probe_absent_keeping_two_windows"),
              Ops{" INFO zelk_widget: mini_layout_probe_absent_keeping_two_windows url=" +
                  s.base() + "/vue-mini.json status=404 Not Found"});
    EXPECT_EQ(config_lue()["full_mode"], true);

    // An existing "full" keeps its address and form.
    hote.effacer_journal();
    attendre(appliquer_mode_affichage(a.etat, a.hote, true));
    // An existing full is only brought forward. No probe form or navigation is applied to it.
    EXPECT_EQ(hote.journal(),
              (Ops{"afficher full", "restaurer full", "donner_focus full", "masquer main"}));

    hote.effacer_journal();
    attendre(appliquer_mode_affichage(a.etat, a.hote, false));
    // Mini without the layout: full is hidden and main shown, with no navigation.
    EXPECT_EQ(hote.journal(), (Ops{"masquer full", "afficher main", "donner_focus main"}));
    EXPECT_EQ(config_lue()["full_mode"], false);
}

TEST_F(ModesAffichage, MiniSansAucuneFenetre) {
    // vue_mini 0 is rejected. With no window at all, the host gets no call.
    ServeurTest s(ReponseScriptee{200, R"({"vue_mini": 0})"});
    auto& a = app(s.base());
    config({{"full_mode", true}, {"server_url", "x"}});
    attendre(appliquer_mode_affichage(a.etat, a.hote, false));
    EXPECT_EQ(hote.journal(), Ops{});
    EXPECT_EQ(evenements("mini_layout_probe"), Ops{" INFO zelk_widget: mini_layout_probe url=" +
                                                   s.base() + "/vue-mini.json supported=false"});
    auto c = config_lue();
    EXPECT_EQ(c["full_mode"], false);
    // Only full_mode is rewritten. Other keys in the file survive.
    EXPECT_EQ(c["server_url"], "x");  // the rest of the file kept
}

TEST_F(ModesAffichage, SondesQuiEchouent) {
    struct Cas {
        const char* nom;
        ReponseScriptee reponse;
        const char* evenement;
    };
    // A body over 17 MiB with a valid vue_mini at its start.
    std::string enorme = R"({"vue_mini": 1, "x": ")" + std::string(17 * 1024 * 1024, 'a') + "\"}";
    ReponseScriptee sans_fin{200, R"({"vue_mini": 1})"};
    sans_fin.corps_sans_fin = true;
    // A body that is read but rejected logs mini_layout_probe supported=false. A 500 logs the
    // absent event. The 3500 ms delay is expected to end in the failed event, although the client
    // was built with a 10 s timeout.
    const std::vector<Cas> cas = {
        {"pas du JSON", {200, "<html>"}, "mini_layout_probe"},
        {"vide", {204, ""}, "mini_layout_probe"},
        {"erreur serveur",
         {500, R"({"vue_mini": 1})"},
         "mini_layout_probe_absent_keeping_two_windows"},
        // A body that cannot be read counts as an empty one.
        {"trop gros", {200, enorme}, "mini_layout_probe"},
        {"corps sans fin", sans_fin, "mini_layout_probe"},
        {"trop lent",
         {200, R"({"vue_mini": 1})", "application/json", false, 3500ms},
         "mini_layout_probe_failed_keeping_two_windows"},
    };
    for (const auto& c : cas) {
        ServeurTest s(c.reponse);
        auto& a = app(s.base());
        hote.ajouter_fenetre("main");
        hote.ajouter_fenetre("full");
        hote.effacer_journal();
        // Counted before and after, because the log builds up over every case of the loop.
        auto avant = evenements(c.evenement).size();
        attendre(appliquer_mode_affichage(a.etat, a.hote, false));
        // Every failure in mini mode hides full and shows main.
        EXPECT_EQ(hote.journal(), (Ops{"masquer full", "afficher main", "donner_focus main"}))
            << c.nom;
        EXPECT_EQ(evenements(c.evenement).size(), avant + 1) << c.nom;
        if (std::string_view(c.evenement) == "mini_layout_probe") {
            EXPECT_TRUE(evenements(c.evenement).back().ends_with(" supported=false")) << c.nom;
        }
        EXPECT_TRUE(evenements("unified_window_mode").empty()) << c.nom;
    }
    // Nothing listens: the connection error is logged with the probe address.
    auto& a = app("http://127.0.0.1:" + std::to_string(test::port_ferme()));
    attendre(appliquer_mode_affichage(a.etat, a.hote, true));
    auto l = evenements("mini_layout_probe_failed_keeping_two_windows");
    EXPECT_NE(l.back().find("/vue-mini.json error="), std::string::npos) << l.back();
    // The mode is stored even though the probe could not connect.
    EXPECT_EQ(config_lue()["full_mode"], true);
}

// --- The choice request -----------------------------------------------------

TEST_F(ModesAffichage, DemanderChoixServeur) {
    auto& a = app("http://127.0.0.1:9");
    // Neither window: only the flag.
    demander_choix_serveur(a.etat, a.hote);
    // The flag is set even when no window exists.
    EXPECT_TRUE(etat_->choix_demande.load());
    EXPECT_EQ(hote.journal(), Ops{});
    EXPECT_TRUE(hote.evenements.empty());

    // "full" alone: hidden, nothing sent.
    hote.ajouter_fenetre("full");
    demander_choix_serveur(a.etat, a.hote);
    EXPECT_EQ(hote.journal(), Ops{"masquer full"});
    EXPECT_TRUE(hote.evenements.empty());

    // Both, twice: two events with null, errors ignored.
    hote.ajouter_fenetre("main");
    hote.effacer_journal();
    // masquer and afficher fail, but every step still runs and the event is emitted each time.
    hote.echecs = {{"masquer", "x"}, {"afficher", "x"}};
    demander_choix_serveur(a.etat, a.hote);
    demander_choix_serveur(a.etat, a.hote);
    const Ops une{"masquer full", "afficher main", "donner_focus main",
                  "emettre choisir-serveur null"};
    EXPECT_EQ(hote.journal(), concat({une, une}));
    ASSERT_EQ(hote.evenements.size(), 2u);
    EXPECT_TRUE(hote.evenements[0].second.is_null());
    // The flag stays set across repeated requests.
    EXPECT_TRUE(etat_->choix_demande.load());
}

}  // namespace
}  // namespace zelk
