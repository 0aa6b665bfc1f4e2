// The action executor, the window pickers and the widget actions against the
// recording host and a real HTTP server on loopback.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "application/application.hpp"
#include "application/executeur_actions.hpp"
#include "application/raccourcis_globaux.hpp"
#include "application/telecommande_media.hpp"
#include "core/app_state.hpp"
#include "core/config.hpp"
#include "core/journal.hpp"
#include "core/routes_serveur.hpp"
#include "fenetres/fenetre_complete.hpp"
#include "fenetres/navigation.hpp"
#include "fenetres/rappel_fenetre.hpp"
#include "hote_factice.hpp"
#include "outils_taches.hpp"
#include "serveur_test.hpp"

namespace fs = std::filesystem;
using namespace zelk;
using test::HoteFactice;
using test::ReponseScriptee;
using test::RequeteRecue;
using test::ServeurTest;

namespace {

// A program folder of its own, the log, a host and the shared state.
class Executeur : public ::testing::Test {
  protected:
    // Each test gets a fresh temporary folder as the program folder, so config.json is written
    // there and starts out absent; mkdtemp fills in the XXXXXX in place, hence the writable
    // buffer.
    void SetUp() override {
        std::string m = (fs::temp_directory_path() / "zelk-actions-XXXXXX").string();
        racine_ = ::mkdtemp(m.data());
        definir_dossier_programme(racine_);
        // Captures log lines for the whole test; lignes() reads them from here.
        j_.emplace();
    }
    void TearDown() override {
        // The program folder setting is cleared before the folder is removed; the error_code
        // overload keeps a failed removal from throwing.
        definir_dossier_programme(std::nullopt);
        std::error_code ec;
        fs::remove_all(racine_, ec);
    }

    // The application against `adresse` (a closed loopback port by default).
    Application& application(std::string adresse = "") {
        // A closed loopback port makes every request fail at once, which the tests use for the
        // unreachable-server cases.
        if (adresse.empty()) adresse = "http://127.0.0.1:" + std::to_string(test::port_ferme());
        // Each call replaces both the state and the application, so a reference returned earlier
        // must not be used after the next call.
        etat_ = std::make_unique<AppState>(std::move(*ClientHttp::creer(routes::DELAI_CLIENT)),
                                           std::move(adresse));
        app_ = std::make_unique<Application>(*etat_, hote);
        return *app_;
    }

    void poser_config(const std::string& contenu) {
        std::ofstream(racine_ / "config.json", std::ios::binary) << contenu;
    }
    Json config() const {
        std::ifstream f(racine_ / "config.json", std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return Json::parse(s.str(), nullptr, false);
    }

    // The host's operations, queries left out.
    std::vector<std::string> operations() const {
        std::vector<std::string> r;
        for (auto& l : hote.journal())
            if (!l.starts_with("est_")) r.push_back(l);
        return r;
    }

    // The log lines so far, without their time.
    std::vector<std::string> lignes() const { return j_->lignes_sans_heure(); }
    // The log holds one line, which starts with `debut`.
    void une_ligne_commencant_par(const std::string& debut) const {
        auto l = lignes();
        ASSERT_EQ(l.size(), 1u);
        EXPECT_TRUE(l[0].starts_with(debut)) << l[0];
    }
    // Starts an empty log (only one can be installed at a time).
    void nouveau_journal() {
        // The old capture is reset before emplace installs the new one, so the two never coexist.
        j_.reset();
        j_.emplace();
    }

    // Declared before the application and state, so it is destroyed after them.
    HoteFactice hote;
    std::optional<journal::JournalTemporaire> j_;
    fs::path racine_;
    std::unique_ptr<AppState> etat_;
    std::unique_ptr<Application> app_;
};

// Uses cible, which keeps the query string, so zone_id parameters show up in the comparisons.
std::vector<std::string> requetes_texte(const ServeurTest& s) {
    std::vector<std::string> r;
    for (auto& q : s.requetes()) r.push_back(q.methode + " " + q.cible);
    return r;
}

}  // namespace

// --- Bringing the window back -------------------------------------------------

TEST_F(Executeur, RamenerLaFenetreVisible) {
    struct Cas {
        std::vector<std::string> existantes;
        std::map<std::string, bool> visibles;
        std::vector<std::string> attendu;
    };
    // Each case builds its own host and state, so journals and visibility do not carry over. A
    // visible window is restored, shown and focused, with "full" taking priority over "main".
    const Cas cas[] = {
        // "full" visible behind others, "main" hidden: "full" only.
        {{"full", "main"},
         {{"full", true}},
         {"restaurer full", "afficher full", "donner_focus full"}},
        // "full" first even when both are visible.
        {{"full", "main"},
         {{"full", true}, {"main", true}},
         {"restaurer full", "afficher full", "donner_focus full"}},
        {{"full", "main"},
         {{"main", true}},
         {"restaurer main", "afficher main", "donner_focus main"}},
        {{"main"}, {{"main", true}}, {"restaurer main", "afficher main", "donner_focus main"}},
    };
    for (const auto& c : cas) {
        HoteFactice h;
        for (auto& l : c.existantes) h.ajouter_fenetre(l);
        h.visibles = c.visibles;
        auto etat = AppState(std::move(*ClientHttp::creer(routes::DELAI_CLIENT)), "http://x");
        Application app(etat, h);
        // attendre blocks until the task ends, so the journal is complete when it is read.
        attendre(ramener_fenetre(app.etat, app.hote));
        std::vector<std::string> ops;
        for (auto& l : h.journal())
            if (!l.starts_with("est_")) ops.push_back(l);
        EXPECT_EQ(ops, c.attendu);
    }
    // Nothing was applied: "full_mode" was never written.
    EXPECT_FALSE(fs::exists(racine_ / "config.json"));
}

TEST_F(Executeur, RamenerSansFenetreVisibleAppliqueLeModeEnregistre) {
    // Both hidden, "full_mode" false: the mini presentation in two windows
    // (the server has no mini layout: nothing answers).
    poser_config(R"({"full_mode":false,"autre":1})");
    hote.ajouter_fenetre(LABEL_FULL);
    hote.ajouter_fenetre(LABEL_MAIN);
    attendre(ramener_fenetre(application().etat, hote));
    EXPECT_EQ(operations(),
              (std::vector<std::string>{"masquer full", "afficher main", "donner_focus main"}));
    // The config is updated in place: full_mode is written and the unrelated "autre" key survives.
    EXPECT_EQ(config()["full_mode"], false);
    EXPECT_EQ(config()["autre"], 1);
}

// A task waiting for the window loop holds no worker: while the loop is
// busy, twice as many recalls as there are workers wait for it and another
// task still runs; once the loop is free, every recall is made.
TEST_F(Executeur, UneTacheQuiAttendLaBoucleNeTientAucunOuvrier) {
    using namespace std::chrono_literals;
    hote.ajouter_fenetre(LABEL_FULL);
    hote.visibles[LABEL_FULL] = true;
    auto& app = application();
    constexpr int RAPPELS = 6;
    // While the loop is held, each recall launched below waits on it.
    hote.tenir_boucle();
    for (int i = 0; i < RAPPELS; ++i)
        ASSERT_TRUE(Runtime::global().lancer(ramener_fenetre(app.etat, app.hote)));

    std::promise<void> passee;
    auto signal = passee.get_future();
    // The lambda captures nothing and takes the promise as a parameter, so the reference lives in
    // the coroutine frame and not in the temporary lambda, which dies at the end of the full
    // expression.
    ASSERT_TRUE(Runtime::global().lancer([](std::promise<void>& p) -> Tache<void> {
        p.set_value();
        co_return;
    }(passee)));
    // A free worker takes it at once; the bound only keeps a failure from
    // hanging the run.
    const bool a_tourne = signal.wait_for(30s) == std::future_status::ready;
    // The loop is released before the check, so a failed wait still lets the recalls finish.
    hote.lacher_boucle();
    EXPECT_TRUE(a_tourne);

    auto faits = [&] {
        auto j = hote.journal();
        return std::count(j.begin(), j.end(), "donner_focus full");
    };
    // Polls every 5 ms for up to 60 s until all six focus operations are logged.
    for (auto fin = std::chrono::steady_clock::now() + 60s;
         faits() < RAPPELS && std::chrono::steady_clock::now() < fin;)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(faits(), RAPPELS);
    const auto ops = operations();
    // Each recall restores the window once; none is merged or lost.
    EXPECT_EQ(std::count(ops.begin(), ops.end(), "restaurer full"), RAPPELS);
}

TEST_F(Executeur, RamenerRequeteEchoueeCompteCommeCachee) {
    // A failed visibility query: the window counts as hidden and the saved
    // presentation ("full") is applied.
    poser_config(R"({"full_mode":true})");
    hote.ajouter_fenetre(LABEL_MAIN);
    hote.visibles[LABEL_MAIN] = true;
    // Every visibility query fails, so "main" counts as hidden even though it is marked visible.
    hote.echecs["est_visible"] = "no answer";
    attendre(ramener_fenetre(application().etat, hote));
    auto ops = operations();
    ASSERT_FALSE(ops.empty());
    // "full" does not exist yet, so the full presentation creates it exactly once, and "main" is
    // hidden last and never shown.
    EXPECT_EQ(std::count_if(ops.begin(), ops.end(),
                            [](auto& o) { return o.starts_with("creer_fenetre full "); }),
              1);
    EXPECT_EQ(ops.back(), "masquer main");
    EXPECT_EQ(std::count(ops.begin(), ops.end(), "afficher main"), 0);
    EXPECT_EQ(config()["full_mode"], true);
}

TEST_F(Executeur, FenetreAMontrer) {
    struct Cas {
        std::vector<std::string> existantes;
        std::map<std::string, bool> visibles, focalisees;
        std::vector<std::string> echecs;
        std::optional<std::string> attendu;
    };
    // Focused beats visible, and between equals "full" beats "main"; windows that do not exist and
    // failed queries count as no, and with no match the result is empty.
    const Cas cas[] = {
        {{"full", "main"}, {{"main", true}}, {}, {}, "main"},
        {{"full", "main"}, {{"full", true}, {"main", true}}, {{"main", true}}, {}, "main"},
        {{"full", "main"}, {{"full", true}, {"main", true}}, {}, {}, "full"},
        {{"full", "main"}, {}, {}, {}, std::nullopt},
        {{}, {{"full", true}, {"main", true}}, {{"full", true}}, {}, std::nullopt},
        // Focused wins over visible, whatever the order.
        {{"full", "main"}, {{"full", true}}, {{"main", true}}, {}, "main"},
        // A window that does not exist is skipped even if the host would say yes.
        {{"main"}, {{"full", true}, {"main", true}}, {}, {}, "main"},
        // Failed queries count as no.
        {{"full", "main"}, {{"full", true}}, {{"full", true}}, {"est_focalisee"}, "full"},
        {{"full", "main"},
         {{"full", true}},
         {{"full", true}},
         {"est_focalisee", "est_visible"},
         std::nullopt},
    };
    for (std::size_t i = 0; i < std::size(cas); ++i) {
        const auto& c = cas[i];
        HoteFactice h;
        for (auto& l : c.existantes) h.ajouter_fenetre(l);
        h.visibles = c.visibles;
        h.focalisees = c.focalisees;
        for (auto& e : c.echecs) h.echecs[e] = "no answer";
        auto etat = AppState(std::move(*ClientHttp::creer(routes::DELAI_CLIENT)), "http://x");
        Application app(etat, h);
        // The case index in the message tells which row failed.
        EXPECT_EQ(fenetre_a_montrer(app.hote), c.attendu) << "case " << i;
    }
}

// --- Widget actions ------------------------------------------------------------

TEST_F(Executeur, ActionWidgetZone) {
    // No window is needed for the zone.
    auto& app = application();
    // The zone is stored as given, even the largest int64, and logged each time; no window
    // operation happens.
    attendre(traiter_action_widget(app.etat, app.hote, {ActionWidget::Zone, 3}));
    EXPECT_EQ(attendre(etat_->zone_visee.copie()), std::optional<std::int64_t>(3));
    attendre(traiter_action_widget(app.etat, app.hote, {ActionWidget::Zone, INT64_MAX}));
    EXPECT_EQ(attendre(etat_->zone_visee.copie()), std::optional<std::int64_t>(INT64_MAX));
    EXPECT_EQ(lignes(),
              (std::vector<std::string>{" INFO zelk_widget: zone_visee_signalee zone_id=3",
                                        " INFO zelk_widget: zone_visee_signalee "
                                        "zone_id=9223372036854775807"}));
    EXPECT_TRUE(hote.journal().empty());
}

TEST_F(Executeur, ActionWidgetEpingleDeuxFoisRevientAuDepart) {
    auto& app = application();
    hote.ajouter_fenetre(LABEL_FULL);
    // Starts from the stored option (default true), not from the window.
    hote.echecs["regler_toujours_dessus"] = "refused";
    // Even though the window call is refused, the option flips from its default true to false, and
    // the attempt is still journalled.
    attendre(traiter_action_widget(app.etat, app.hote, {ActionWidget::Epingle}));
    EXPECT_EQ(config()["mini_epingle"], false);
    hote.echecs.clear();
    attendre(traiter_action_widget(app.etat, app.hote, {ActionWidget::Epingle}));
    EXPECT_EQ(config()["mini_epingle"], true);
    // Both attempts appear in the journal, the refused one included.
    EXPECT_EQ(operations(), (std::vector<std::string>{"regler_toujours_dessus full false",
                                                      "regler_toujours_dessus full true"}));
    EXPECT_EQ(lignes(), (std::vector<std::string>{" INFO zelk_widget: mini_epingle epingle=false",
                                                  " INFO zelk_widget: mini_epingle epingle=true"}));
}

TEST_F(Executeur, ActionWidgetReplierDeplier) {
    auto& app = application();
    hote.ajouter_fenetre(LABEL_FULL);
    poser_config(R"({"mini_epingle":false})");
    // Folding sets the size to 360x140 and mini_replie to true; unfolding sets 360x560.
    attendre(traiter_action_widget(app.etat, app.hote, {ActionWidget::Replier}));
    EXPECT_EQ(config()["mini_replie"], true);
    // A window error does not stop the option or the log line.
    hote.echecs["regler_taille"] = "gone";
    attendre(traiter_action_widget(app.etat, app.hote, {ActionWidget::Deplier}));
    EXPECT_EQ(config()["mini_replie"], false);
    // Folding and unfolding leave the stored pin option untouched.
    EXPECT_EQ(config()["mini_epingle"], false);
    EXPECT_EQ(operations(), (std::vector<std::string>{"regler_taille full 360x140",
                                                      "regler_taille full 360x560"}));
    EXPECT_EQ(lignes(), (std::vector<std::string>{" INFO zelk_widget: mini_replie replie=true",
                                                  " INFO zelk_widget: mini_replie replie=false"}));
}

TEST_F(Executeur, ActionWidgetSansFenetreFullNeFaitRien) {
    auto& app = application();
    hote.ajouter_fenetre(LABEL_MAIN);
    // Without a "full" window, none of these actions touches the host, the config or the log.
    for (auto g : {ActionWidget::Epingle, ActionWidget::Replier, ActionWidget::Deplier,
                   ActionWidget::Complet})
        attendre(traiter_action_widget(app.etat, app.hote, {g}));
    EXPECT_TRUE(hote.journal().empty());
    EXPECT_FALSE(fs::exists(racine_ / "config.json"));
    EXPECT_TRUE(lignes().empty());
}

TEST_F(Executeur, ActionWidgetCompletAppliqueLaPresentationComplete) {
    auto& app = application();
    hote.ajouter_fenetre(LABEL_FULL);
    hote.ajouter_fenetre(LABEL_MAIN);
    // This is the same order as the full presentation in BasculerMini: show, restore and focus
    // "full", then hide "main".
    attendre(traiter_action_widget(app.etat, app.hote, {ActionWidget::Complet}));
    // Two windows (no mini layout answers): "full" comes forward, "main" goes.
    EXPECT_EQ(operations(), (std::vector<std::string>{"afficher full", "restaurer full",
                                                      "donner_focus full", "masquer main"}));
    EXPECT_EQ(config()["full_mode"], true);
}

// --- The executor: window actions ---------------------------------------------

TEST_F(Executeur, ScriptsDansLaFenetreDevant) {
    auto& app = application();
    hote.ajouter_fenetre(LABEL_FULL);
    hote.ajouter_fenetre(LABEL_MAIN);
    hote.visibles[LABEL_FULL] = true;
    // The focused "main" takes the first script; once focus is cleared, the visible "full" takes
    // the next two.
    hote.focalisees[LABEL_MAIN] = true;
    attendre(executer_action(app, Action::Reculer));
    hote.focalisees.clear();
    attendre(executer_action(app, Action::Avancer));
    attendre(executer_action(app, Action::Rechercher));
    EXPECT_EQ(operations(),
              (std::vector<std::string>{"executer_script main history.back()",
                                        "executer_script full history.forward()",
                                        "executer_script full " + std::string(SCRIPT_RECHERCHER)}));
    // Successful scripts write no log line.
    EXPECT_TRUE(lignes().empty());
}

TEST_F(Executeur, ScriptRefuseParLHote) {
    auto& app = application();
    hote.ajouter_fenetre(LABEL_MAIN);
    hote.visibles[LABEL_MAIN] = true;
    hote.echecs["executer_script"] = "the page is gone";
    // The host's error text is logged with the action name under action_menu_echouee.
    attendre(executer_action(app, Action::Rechercher));
    EXPECT_EQ(lignes(), (std::vector<std::string>{" WARN zelk_widget: action_menu_echouee "
                                                  "action=Rechercher error=the page is gone"}));
}

TEST_F(Executeur, ScriptSansFenetreNeFaitRien) {
    auto& app = application();
    // Neither visible nor focused, then no window at all.
    hote.ajouter_fenetre(LABEL_FULL);
    hote.ajouter_fenetre(LABEL_MAIN);
    attendre(executer_action(app, Action::Rechercher));
    hote.retirer_fenetre(LABEL_FULL);
    hote.retirer_fenetre(LABEL_MAIN);
    // Neither pass finds a target window, and both stay silent.
    attendre(executer_action(app, Action::Reculer));
    EXPECT_TRUE(operations().empty());
    EXPECT_TRUE(lignes().empty());
}

TEST_F(Executeur, BasculerMini) {
    auto& app = application();
    hote.ajouter_fenetre(LABEL_FULL);
    hote.ajouter_fenetre(LABEL_MAIN);
    // "full" visible: the mini presentation.
    hote.visibles[LABEL_FULL] = true;
    // A visible "full" means the mini presentation is chosen and full_mode is saved as false.
    attendre(executer_action(app, Action::BasculerMini));
    EXPECT_EQ(operations(),
              (std::vector<std::string>{"masquer full", "afficher main", "donner_focus main"}));
    EXPECT_EQ(config()["full_mode"], false);
    // "full" hidden: the full presentation.
    hote.visibles.clear();
    // The journal is cleared so the second toggle is compared on its own.
    hote.effacer_journal();
    attendre(executer_action(app, Action::BasculerMini));
    EXPECT_EQ(operations(), (std::vector<std::string>{"afficher full", "restaurer full",
                                                      "donner_focus full", "masquer main"}));
    EXPECT_EQ(config()["full_mode"], true);
}

TEST_F(Executeur, ChoisirServeur) {
    auto& app = application();
    hote.ajouter_fenetre(LABEL_MAIN);
    attendre(executer_action(app, Action::ChoisirServeur));
    // The request is marked in the state, and a single event with a null payload goes to the
    // pages.
    EXPECT_TRUE(etat_->choix_demande.load());
    ASSERT_EQ(hote.evenements.size(), 1u);
    EXPECT_EQ(hote.evenements[0].first, "choisir-serveur");
    EXPECT_TRUE(hote.evenements[0].second.is_null());
}

TEST_F(Executeur, EvenementDeMenu) {
    auto& app = application();
    hote.ajouter_fenetre(LABEL_MAIN);
    // Ids that name no action start nothing; then the tray's server choice.
    for (const char* id : {"quit", "open_web", "Lecture_pause", "demarrer_arreter_serveur"})
        sur_evenement_menu(app, id);
    sur_evenement_menu(app, "choisir_serveur");
    // Polled under the host's lock; the task ends with the event.
    auto emis = [&] {
        auto ops = hote.journal();
        return std::find(ops.begin(), ops.end(), "emettre choisir-serveur null") != ops.end();
    };
    // The menu task runs detached, so the journal is polled every 10 ms for up to 30 s.
    for (int i = 0; i < 3000 && !emis(); ++i) ::usleep(10'000);
    ASSERT_EQ(hote.evenements.size(), 1u);
    EXPECT_EQ(hote.evenements[0].first, "choisir-serveur");
    // The tray path first shows and focuses "main", then emits the event.
    EXPECT_EQ(operations(), (std::vector<std::string>{"afficher main", "donner_focus main",
                                                      "emettre choisir-serveur null"}));
}

// --- The executor: playback actions against a server ----------------------------

namespace {

// A server with widget data, a zone list and transport routes.
struct Serveur {
    // Zone 2 is playing a track and zone 5 is paused.
    std::string donnees = R"({"state":"playing","zones":[{"zone_id":2,"state":"playing",
        "now_playing":{"track_id":7}},{"zone_id":5,"state":"paused"}]})";
    // Zones 3 and 6 use the db60 curve, zone 4 is linear and zone 7 has a volume that is not a
    // number.
    std::string zones = R"([{"id":3,"volume":0.5,"volume_curve":"db60"},
                            {"id":4,"volume":0.5,"volume_curve":"linear"},
                            {"id":6,"volume":0,"volume_curve":"db60"},
                            {"id":7,"volume":"fort"}])";
    int statut_transport = 200;
    std::string type_donnees = "application/json";
    // Declared after the fields its handler reads through this, so they are built before any
    // request is answered and outlive the server; because the handler holds this, a Serveur is
    // used where it is built and never copied.
    ServeurTest http{[this](const RequeteRecue& r) {
        if (r.chemin == "/api/v1/widget/data") return ReponseScriptee{200, donnees, type_donnees};
        if (r.chemin == "/api/v1/zones" && r.methode == "GET") return ReponseScriptee{200, zones};
        // Every POST, which covers the transport routes, answers with statut_transport; tests set
        // it to 404 to force failures.
        if (r.methode == "POST") return ReponseScriptee{statut_transport, "{}"};
        return ReponseScriptee{200, "{}"};
    }};
};

}  // namespace

TEST_F(Executeur, SuivanteSansZoneResoutPuisEnvoie) {
    Serveur s;
    auto& app = application(s.http.base());
    attendre(executer_action(app, Action::PisteSuivante));
    // With no target zone, the widget data is fetched without zone_id, and zone 2, taken from
    // those data, receives the command.
    EXPECT_EQ(requetes_texte(s.http),
              (std::vector<std::string>{"GET /api/v1/widget/data", "POST /api/v1/zones/2/next"}));
    // Transport commands carry an empty body.
    EXPECT_EQ(s.http.requetes()[1].corps, "");
    EXPECT_TRUE(lignes().empty());
    // The executor never writes the zone.
    EXPECT_FALSE(attendre(etat_->zone_visee.copie()));
}

TEST_F(Executeur, LecturePauseSelonLesDonneesDuWidget) {
    struct Cas {
        std::string donnees;
        std::string type;
        std::string verbe;
    };
    // Only a state equal to the text "playing" sends pause; other states, an array, a non-object
    // or an HTML answer send resume.
    const Cas cas[] = {
        {R"({"state":"playing"})", "application/json", "pause"},
        {R"({"state":"paused"})", "application/json", "resume"},
        {R"({"state":"stopped"})", "application/json", "resume"},
        {"<html>oops</html>", "text/html", "resume"},
        {R"({"state":["playing"]})", "application/json", "resume"},
        {R"(["playing"])", "application/json", "resume"},
    };
    for (const auto& c : cas) {
        Serveur s;
        s.donnees = c.donnees;
        s.type_donnees = c.type;
        auto& app = application(s.http.base());
        // With a stored zone, the data request carries zone_id and the command goes to that zone.
        test::poser(etat_->zone_visee, std::optional<std::int64_t>(4));
        attendre(executer_action(app, Action::LecturePause));
        EXPECT_EQ(requetes_texte(s.http),
                  (std::vector<std::string>{"GET /api/v1/widget/data?zone_id=4",
                                            "POST /api/v1/zones/4/" + c.verbe}))
            << c.donnees;
    }
}

TEST_F(Executeur, TransportRefuseOuInjoignable) {
    Serveur s;
    s.statut_transport = 404;
    auto& app = application(s.http.base());
    test::poser(etat_->zone_visee, std::optional<std::int64_t>(2));
    attendre(executer_action(app, Action::PisteSuivante));
    attendre(executer_action(app, Action::PistePrecedente));
    // A refused command logs its path and the status with its reason phrase.
    EXPECT_EQ(lignes(),
              (std::vector<std::string>{
                  " WARN zelk_widget: action_lecture_echouee action=PisteSuivante zone_id=2 "
                  "error=/api/v1/zones/2/next \u2192 404 Not Found",
                  " WARN zelk_widget: action_lecture_echouee action=PistePrecedente zone_id=2 "
                  "error=/api/v1/zones/2/previous \u2192 404 Not Found"}));

    // Unreachable: the zone falls back to 1 and the resume is still tried.
    nouveau_journal();
    // The default address is a closed port, so the zone cannot be resolved and falls back to 1.
    application();
    attendre(executer_action(*app_, Action::LecturePause));
    une_ligne_commencant_par(
        " WARN zelk_widget: action_lecture_echouee action=LecturePause zone_id=1 error=");
}

TEST_F(Executeur, VolumeSelonLaCourbe) {
    struct Cas {
        std::int64_t zone;
        Action action;
        double gain;
    };
    // The linear curve moves by 0.05 either way, and going down from volume 0 stays at 0.0; on the
    // db60 zone 3, one step up from 0.5 gives 0.6606934480075958.
    const Cas cas[] = {
        {3, Action::VolumePlus, 0.6606934480075958},
        {4, Action::VolumePlus, 0.55},
        {4, Action::VolumeMoins, 0.45},
        {6, Action::VolumeMoins, 0.0},
    };
    for (const auto& c : cas) {
        Serveur s;
        auto& app = application(s.http.base());
        test::poser(etat_->zone_visee, std::optional<std::int64_t>(c.zone));
        // The zone list is fetched first for the current volume and curve, then one PUT sets the
        // new value.
        attendre(executer_action(app, c.action));
        auto rq = s.http.requetes();
        ASSERT_EQ(rq.size(), 2u) << c.zone;
        EXPECT_EQ(rq[0].methode + " " + rq[0].cible, "GET /api/v1/zones");
        EXPECT_EQ(rq[1].methode + " " + rq[1].cible,
                  "PUT /api/v1/zones/" + std::to_string(c.zone) + "/volume");
        EXPECT_EQ(rq[1].type_contenu(), "application/json");
        auto corps = Json::parse(rq[1].corps);
        // The volume must be sent as a float even when it is 0.0.
        ASSERT_TRUE(corps["volume"].is_number_float()) << rq[1].corps;
        EXPECT_DOUBLE_EQ(corps["volume"].get<double>(), c.gain) << rq[1].corps;
        EXPECT_TRUE(lignes().empty());
    }
}

TEST_F(Executeur, VolumeDUneZoneInconnue) {
    struct Cas {
        std::string zones;
        std::int64_t zone;
    };
    // A zone that is absent, has a volume that is not a number, or sits in a reply that is not a
    // list of objects with integer ids counts as unknown: nothing is sent and one info line names
    // it.
    const Cas cas[] = {
        {R"([{"id":3,"volume":0.5}])", 9},          // absent
        {R"([{"id":7,"volume":"fort"}])", 7},       // volume not a number
        {R"({"zones":{"id":3,"volume":0.5}})", 3},  // not a list
        {R"("zones")", 3},                          // wrong shape entirely
        {"not json", 3},                            // not JSON
        {R"([{"id":"3","volume":0.5}])", 3},        // id as text
        {R"([{"id":3.5,"volume":0.5}])", 3},        // id not an integer
    };
    for (const auto& c : cas) {
        // A new log for each case keeps each expected line on its own.
        nouveau_journal();
        Serveur s;
        s.zones = c.zones;
        auto& app = application(s.http.base());
        test::poser(etat_->zone_visee, std::optional<std::int64_t>(c.zone));
        attendre(executer_action(app, Action::VolumePlus));
        EXPECT_EQ(requetes_texte(s.http), std::vector<std::string>{"GET /api/v1/zones"}) << c.zones;
        EXPECT_EQ(
            lignes(),
            std::vector<std::string>{" INFO zelk_widget: raccourci_volume_zone_inconnue zone_id=" +
                                     std::to_string(c.zone)})
            << c.zones;
    }
    // Unreachable server: the same line, nothing sent.
    nouveau_journal();
    auto& app = application();
    test::poser(etat_->zone_visee, std::optional<std::int64_t>(3));
    attendre(executer_action(app, Action::VolumeMoins));
    EXPECT_EQ(lignes(), std::vector<std::string>{
                            " INFO zelk_widget: raccourci_volume_zone_inconnue zone_id=3"});
}

TEST_F(Executeur, AdresseQuiNeSAnalysePas) {
    // Nothing crashes and the failures are logged.
    auto& app = application("pas une adresse");
    test::poser(etat_->zone_visee, std::optional<std::int64_t>(2));
    attendre(executer_action(app, Action::PisteSuivante));
    attendre(executer_action(app, Action::VolumePlus));
    // The transport failure logs a warning, while the volume step treats the unusable address as
    // an unknown zone.
    auto l = lignes();
    ASSERT_EQ(l.size(), 2u);
    EXPECT_TRUE(l[0].starts_with(
        " WARN zelk_widget: action_lecture_echouee action=PisteSuivante zone_id=2 error="));
    EXPECT_EQ(l[1], " INFO zelk_widget: raccourci_volume_zone_inconnue zone_id=2");
}

// --- Global shortcuts wired to the executor -------------------------------------

namespace {

// Records each registration and reports success for both calls.
class FaciliteNotee : public FaciliteRaccourcis {
  public:
    std::vector<Raccourci> enregistres;
    Resultat enregistrer(const Raccourci& r) override {
        enregistres.push_back(r);
        return {};
    }
    Resultat desenregistrer(const Raccourci&) override { return {}; }
};

}  // namespace

TEST_F(Executeur, InstallerRaccourcis) {
    auto& app = application();
    // No facility: nothing to do, nothing fails.
    installer_raccourcis(app);
    auto f = std::make_unique<FaciliteNotee>();
    auto* notee = f.get();
    app.raccourcis = std::move(f);
    installer_raccourcis(app);
    // Each global shortcut is registered once, in table order, as its accelerator text parses.
    ASSERT_EQ(notee->enregistres.size(), RACCOURCIS_GLOBAUX.size());
    for (std::size_t i = 0; i < RACCOURCIS_GLOBAUX.size(); ++i)
        EXPECT_EQ(notee->enregistres[i],
                  *analyser_accelerateur(RACCOURCIS_GLOBAUX[i].accelerateur));
    EXPECT_TRUE(lignes().empty());
}

TEST_F(Executeur, UnePressionLanceLAction) {
    // Refused by the server, so that each action ends on its log line and
    // the test knows when the detached tasks are done.
    Serveur s;
    s.statut_transport = 404;
    auto& app = application(s.http.base());
    test::poser(etat_->zone_visee, std::optional<std::int64_t>(2));
    // The handler starts each matching action as a detached task.
    auto gestionnaire = gestionnaire_raccourcis(app);
    const std::uint8_t cs = MOD_CTRL | MOD_MAJ;
    // Releases and combinations that are not ours start nothing.
    gestionnaire({cs, Touche::Droite}, EtatTouche::Relachee);
    gestionnaire({MOD_CTRL, Touche::J}, EtatTouche::Pressee);
    // These two presses map to PisteSuivante and PistePrecedente, as the expected lines show.
    gestionnaire({cs, Touche::Droite}, EtatTouche::Pressee);
    gestionnaire({0, Touche::MediaPrecedente}, EtatTouche::Pressee);
    std::vector<std::string> l;
    // Waits up to 30 s for both log lines; the tasks may finish in any order, so lines and
    // requests are sorted before comparing.
    for (int i = 0; i < 3000 && (l = lignes()).size() < 2; ++i) ::usleep(10'000);
    std::sort(l.begin(), l.end());
    EXPECT_EQ(l, (std::vector<std::string>{
                     " WARN zelk_widget: action_lecture_echouee action=PistePrecedente zone_id=2 "
                     "error=/api/v1/zones/2/previous \u2192 404 Not Found",
                     " WARN zelk_widget: action_lecture_echouee action=PisteSuivante zone_id=2 "
                     "error=/api/v1/zones/2/next \u2192 404 Not Found"}));
    auto r = requetes_texte(s.http);
    std::sort(r.begin(), r.end());
    EXPECT_EQ(r, (std::vector<std::string>{"POST /api/v1/zones/2/next",
                                           "POST /api/v1/zones/2/previous"}));
}

// --- The desktop's media controls -------------------------------------------------

TEST_F(Executeur, LectureOuPauseSeulementSiLaZoneNYEstPas) {
    struct Cas {
        bool jouer;
        std::string donnees;
        std::string type;
        std::optional<std::string> verbe;  // none: nothing is sent
    };
    const std::string json = "application/json";
    // jouer asks for playback: a command goes out only when the state differs, resume from paused
    // or stopped and pause from playing.
    const Cas cas[] = {
        {true, R"({"state":"playing"})", json, std::nullopt},
        {true, R"({"state":"paused"})", json, "resume"},
        {true, R"({"state":"stopped"})", json, "resume"},
        {false, R"({"state":"playing"})", json, "pause"},
        {false, R"({"state":"paused"})", json, std::nullopt},
        {false, R"({"state":"stopped"})", json, std::nullopt},
    };
    for (const auto& c : cas) {
        Serveur s;
        s.donnees = c.donnees;
        s.type_donnees = c.type;
        auto& app = application(s.http.base());
        test::poser(etat_->zone_visee, std::optional<std::int64_t>(4));
        attendre(executer_lecture_voulue(app, c.jouer));
        std::vector<std::string> attendu{"GET /api/v1/widget/data?zone_id=4"};
        if (c.verbe) attendu.push_back("POST /api/v1/zones/4/" + *c.verbe);
        EXPECT_EQ(requetes_texte(s.http), attendu) << c.jouer << " " << c.donnees;
        // Doing nothing is not an error, so no line is logged.
        EXPECT_TRUE(lignes().empty());
    }
}

TEST_F(Executeur, LectureOuPauseSansEtatLisibleNEnvoieRien) {
    // An answer that is not JSON: the state is unknown, nothing is sent.
    for (bool jouer : {true, false}) {
        nouveau_journal();
        Serveur s;
        s.donnees = "<html>oops</html>";
        s.type_donnees = "text/html";
        auto& app = application(s.http.base());
        test::poser(etat_->zone_visee, std::optional<std::int64_t>(4));
        // An unreadable state sends nothing and logs a single failure.
        attendre(executer_lecture_voulue(app, jouer));
        EXPECT_EQ(requetes_texte(s.http),
                  std::vector<std::string>{"GET /api/v1/widget/data?zone_id=4"});
        une_ligne_commencant_par(
            " WARN zelk_widget: action_lecture_echouee action=LecturePause zone_id=4 error=");
    }
    // Unreachable: the zone falls back to 1, and no resume is tried (it
    // would log a second line).
    nouveau_journal();
    attendre(executer_lecture_voulue(application(), true));
    une_ligne_commencant_par(
        " WARN zelk_widget: action_lecture_echouee action=LecturePause zone_id=1 error=");
}

TEST_F(Executeur, CommandesMediaDuBureau) {
    // Refused transports end each action on a log line, so the test knows
    // when the detached tasks are done.
    Serveur s;
    s.statut_transport = 404;
    auto& app = application(s.http.base());
    test::poser(etat_->zone_visee, std::optional<std::int64_t>(2));
    auto gestionnaire = gestionnaire_telecommande(app);
    gestionnaire(CommandeMedia::Suivante);
    gestionnaire(CommandeMedia::Precedente);
    // LecturePause reads the default data, whose state is playing, so it sends pause and fails on
    // the 404.
    gestionnaire(CommandeMedia::LecturePause);
    std::vector<std::string> l;
    // Three detached tasks run, so the test waits for three lines and sorts them, since their
    // order is not fixed.
    for (int i = 0; i < 3000 && (l = lignes()).size() < 3; ++i) ::usleep(10'000);
    std::sort(l.begin(), l.end());
    EXPECT_EQ(l, (std::vector<std::string>{
                     " WARN zelk_widget: action_lecture_echouee action=LecturePause zone_id=2 "
                     "error=/api/v1/zones/2/pause \u2192 404 Not Found",
                     " WARN zelk_widget: action_lecture_echouee action=PistePrecedente zone_id=2 "
                     "error=/api/v1/zones/2/previous \u2192 404 Not Found",
                     " WARN zelk_widget: action_lecture_echouee action=PisteSuivante zone_id=2 "
                     "error=/api/v1/zones/2/next \u2192 404 Not Found"}));

    // Raise: the visible window comes forward, as for a second start.
    hote.ajouter_fenetre(LABEL_FULL);
    hote.ajouter_fenetre(LABEL_MAIN);
    hote.visibles = {{"main", true}};
    gestionnaire(CommandeMedia::Ramener);
    // Ramener also runs detached, so the operations are polled until its three steps appear.
    for (int i = 0; i < 3000 && operations().size() < 3; ++i) ::usleep(10'000);
    EXPECT_EQ(operations(),
              (std::vector<std::string>{"restaurer main", "afficher main", "donner_focus main"}));
}
