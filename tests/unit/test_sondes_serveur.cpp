// The probes of the current server, the tray's server lines, the start and
// stop from the tray and the choice of the server to adopt, against real
// HTTP servers on loopback and a recording stand-in for the system commands.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "application/application.hpp"
#include "core/app_state.hpp"
#include "core/journal.hpp"
#include "core/routes_serveur.hpp"
#include "hote_factice.hpp"
#include "platform/commandes_systeme.hpp"
#include "processus_test.hpp"
#include "server/action_serveur.hpp"
#include "server/adoption.hpp"
#include "server/demarrage_serveur_local.hpp"
#include "server/sondes_serveur.hpp"
#include "serveur_test.hpp"

namespace zelk {
namespace {

using test::ReponseScriptee;
using test::RequeteRecue;
using test::ServeurTest;

// "netstat" shows one process listening on the port, "tasklist" names it
// zelk-server; "taskkill" runs `sur_taskkill` and answers its status.
class CommandesFactices : public CommandesSysteme {
  public:
    // The port that netstat reports as listened on; tests set it to the test server's port so the
    // lookup matches the configured address.
    std::atomic<int> port{0};
    // When false, netstat prints no row, so no process id is found.
    std::atomic<bool> ecoute{true};
    // When unset, taskkill answers with status 1.
    std::function<std::uint32_t(const std::vector<std::string>&)> sur_taskkill;
    // Returns a copy taken under the lock, so it can be read while calls may still be recording.
    std::vector<std::string> programmes() {
        std::lock_guard l(m_);
        return programmes_;
    }

    // Every program name is recorded before any answer; an unknown program yields an error.
    std::expected<SortieCommande, Erreur> executer(
        const std::string& programme, const std::vector<std::string>& arguments) override {
        {
            std::lock_guard l(m_);
            programmes_.push_back(programme);
        }
        if (programme == "netstat") {
            if (!ecoute) return SortieCommande{"", 0};
            return SortieCommande{"  TCP    127.0.0.1:" + std::to_string(port.load()) +
                                      "    0.0.0.0:0    LISTENING    4242\r\n",
                                  0};
        }
        // A CSV row naming zelk-server with the same id, so the process on the port is taken for
        // the server.
        if (programme == "tasklist") return SortieCommande{"\"zelk-server\",\"4242\"\r\n", 0};
        if (programme == "taskkill")
            return SortieCommande{"", sur_taskkill ? sur_taskkill(arguments) : 1};
        return std::unexpected(std::string("inconnu"));
    }

  private:
    std::mutex m_;
    std::vector<std::string> programmes_;
};

// Wires a state with a real HTTP client and the given address, an application over the test host,
// the scripted system commands and an empty tray menu.
struct Banc {
    std::unique_ptr<AppState> etat;
    test::HoteFactice hote;
    std::unique_ptr<Application> app;
    CommandesFactices commandes;
    std::shared_ptr<MenuTray> menu = MenuTray::creer();

    explicit Banc(std::string adresse) {
        etat = std::make_unique<AppState>(std::move(*ClientHttp::creer(routes::DELAI_CLIENT)),
                                          std::move(adresse));
        // Built after etat because the application is given a reference to it.
        app = std::make_unique<Application>(*etat, hote);
        app->commandes = &commandes;
    }
    // Adds the state and action lines to the tray, both disabled and with placeholder texts, then
    // publishes them so that refresh and action code finds them.
    std::shared_ptr<MenuServeur> enregistrer_menu() {
        auto m = std::make_shared<MenuServeur>();
        m->etat_serveur = *menu->ajouter(element("etat_serveur", "Serveur : …", false));
        m->action_serveur = *menu->ajouter(element("action_serveur", "Arrêter le serveur", false));
        app->menu_serveur.store(m);
        return m;
    }
    // The action line's text and enabled flag, or an empty pair if the line is absent.
    std::pair<std::string, bool> action() const {
        for (const auto& e : menu->entrees())
            if (e.id == "action_serveur") return {e.texte, e.actif};
        return {};
    }
    // The state line is the first entry because enregistrer_menu adds it first.
    std::string etat_texte() const { return menu->entrees().at(0).texte; }
};

ReponseScriptee version(int statut, std::string corps) {
    return {statut, std::move(corps)};
}

// The head of the answer, then a body that never comes.
ReponseScriptee sans_fin(int statut) {
    // The server sends the status and headers and then stalls, so reading the body cannot
    // complete.
    ReponseScriptee r{statut, R"({"version":"1.4.2"})"};
    r.corps_sans_fin = true;
    return r;
}

// Any HTTP status means the server answers. A port with nothing listening and a text that is not a
// URL both give false.
TEST(SondeServeur, TouteReponseHttpCompte) {
    for (int statut : {200, 404, 503}) {
        ServeurTest s(ReponseScriptee{statut, "{}"});
        Banc b(s.base());
        EXPECT_TRUE(attendre(serveur_repond(*b.etat->client, s.base() + "/"))) << statut;
        ASSERT_EQ(s.requetes().size(), 1u);
        // The address goes out as it is: no path added, nothing cut.
        EXPECT_EQ(s.requetes()[0].cible, "/");
        EXPECT_EQ(s.requetes()[0].methode, "GET");
    }
    // The port of a test server destroyed at the end of the block, so nothing is expected to
    // listen there.
    int libre;
    {
        ServeurTest s;
        libre = s.port();
    }
    Banc b("http://127.0.0.1:1");
    EXPECT_FALSE(
        attendre(serveur_repond(*b.etat->client, "http://127.0.0.1:" + std::to_string(libre))));
    EXPECT_FALSE(attendre(serveur_repond(*b.etat->client, "nas local")));
}

TEST(SondeServeur, EtatLuEtLignesDuTray) {
    struct Cas {
        ReponseScriptee reponse;
        bool ecoute;  // the process search finds the server
        std::string libelle;
        std::string action;
        bool actif;
    };
    // A readable, trimmed version appears in the label, and any failure to read one drops it from
    // the label. The stop action is enabled only when the process search finds the server,
    // whatever the reply.
    const Cas cas[] = {
        {version(200, R"({"version":"  1.4.2\n"})"), true, "Serveur local : en marche (1.4.2)",
         "Arrêter le serveur", true},
        {version(404, "{}"), false, "Serveur local : en marche", "Arrêter le serveur", false},
        {version(404, "{}"), true, "Serveur local : en marche", "Arrêter le serveur", true},
        {version(200, R"({"version":2})"), true, "Serveur local : en marche", "Arrêter le serveur",
         true},
        {version(200, "pas du json"), false, "Serveur local : en marche", "Arrêter le serveur",
         false},
        // A body that cannot be read: it answered, without a version.
        {sans_fin(200), true, "Serveur local : en marche", "Arrêter le serveur", true},
        {sans_fin(404), false, "Serveur local : en marche", "Arrêter le serveur", false},
    };
    for (const auto& c : cas) {
        ServeurTest s(c.reponse);
        // A trailing "/" stays in the record but not in the request.
        Banc b(s.base() + "/");
        // netstat reports the test server's own port, so the process search matches when ecoute is
        // true.
        b.commandes.port = s.port();
        b.commandes.ecoute = c.ecoute;
        b.enregistrer_menu();
        attendre(
            rafraichir_menu_serveur(b.app->etat, b.app->commandes, b.app->menu_serveur.load()));
        EXPECT_EQ(b.etat_texte(), c.libelle);
        EXPECT_EQ(b.action(), std::make_pair(c.action, c.actif)) << c.libelle;
        // Exactly one request is sent, and it is the version probe.
        ASSERT_EQ(s.requetes().size(), 1u);
        EXPECT_EQ(s.requetes()[0].cible, "/api/v1/system/version");
    }
}

// A local address that does not answer shows the server stopped with Start enabled, and a remote
// one is not local. Neither runs any system command.
TEST(SondeServeur, UnServeurDistantOuMuetNeCherchePasDeProcessus) {
    int libre;
    {
        ServeurTest s;
        libre = s.port();
    }
    Banc local("http://127.0.0.1:" + std::to_string(libre));
    local.enregistrer_menu();
    attendre(rafraichir_menu_serveur(local.app->etat, local.app->commandes,
                                     local.app->menu_serveur.load()));
    EXPECT_EQ(local.etat_texte(), "Serveur local : arrêté");
    EXPECT_EQ(local.action(), std::make_pair(std::string("Démarrer le serveur"), true));

    Banc distant("nas local");
    EtatServeur e = attendre(lire_etat_serveur(*distant.etat, &distant.commandes));
    EXPECT_FALSE(e.local);
    EXPECT_TRUE(local.commandes.programmes().empty());
    EXPECT_TRUE(distant.commandes.programmes().empty());
}

// While occupe is set, refresh leaves the placeholder text and sends nothing.
TEST(SondeServeur, UneActionEnCoursLaisseLesLignes) {
    ServeurTest s(version(200, R"({"version":"1"})"));
    Banc b(s.base());
    auto m = b.enregistrer_menu();
    m->occupe = true;
    attendre(rafraichir_menu_serveur(b.app->etat, b.app->commandes, b.app->menu_serveur.load()));
    EXPECT_EQ(b.etat_texte(), "Serveur : …");
    EXPECT_TRUE(s.requetes().empty());
    // A second start or stop while one runs: nothing at all.
    journal::JournalTemporaire j;
    // A start or stop requested while occupe is set sends no request, leaves the flag set and logs
    // nothing.
    attendre(executer_action_serveur(b.app->etat, b.app->hote, b.app->registre, b.app->commandes,
                                     b.app->menu_serveur.load()));
    EXPECT_TRUE(s.requetes().empty());
    EXPECT_TRUE(m->occupe.load());
    EXPECT_TRUE(j.lignes().empty());
}

// The stop route answers 404, so the action falls back to stopping the process found on the port.
TEST(ActionServeur, RouteRefuseeArretDuProcessus) {
    // The stop route answers 404; the process stop then ends the server.
    std::unique_ptr<ServeurTest> s;
    s = std::make_unique<ServeurTest>([](const RequeteRecue& r) {
        if (r.chemin == "/api/v1/system/stop") return ReponseScriptee{404, "{}"};
        return ReponseScriptee{200, R"({"version":"1.4.2"})"};
    });
    const std::string base = s->base();
    Banc b(base);
    b.commandes.port = s->port();
    std::vector<std::vector<std::string>> kills;
    // Stands for the process dying: netstat stops listing it and the server closes, so the final
    // refresh sees it stopped.
    b.commandes.sur_taskkill = [&](const std::vector<std::string>& a) -> std::uint32_t {
        kills.push_back(a);
        b.commandes.ecoute = false;
        s->arreter();
        return 0;
    };
    b.enregistrer_menu();
    journal::JournalTemporaire j;
    attendre(executer_action_serveur(b.app->etat, b.app->hote, b.app->registre, b.app->commandes,
                                     b.app->menu_serveur.load()));
    // taskkill gets exactly "/PID" and the id read from netstat.
    EXPECT_EQ(kills, (std::vector<std::vector<std::string>>{{"/PID", "4242"}}));
    EXPECT_EQ(j.lignes_sans_heure(),
              (std::vector<std::string>{
                  " INFO zelk_widget: arret_serveur_route_refusee_repli_processus statut=Some(404) "
                  "pid=4242",
                  " INFO zelk_widget: serveur_arrete_depuis_le_menu fait=PID 4242 arrêté"}));
    // The busy flag is cleared once the action ends.
    EXPECT_FALSE(b.app->menu_serveur.load()->occupe.load());
    // The final refresh shows the state that follows.
    EXPECT_EQ(b.etat_texte(), "Serveur local : arrêté");
    EXPECT_EQ(b.action(), std::make_pair(std::string("Démarrer le serveur"), true));
}

// The server answers, but no process owns the port, so nothing is stopped or logged and the stop
// action stays disabled.
TEST(ActionServeur, RienAArreterQuandLeServeurEstAilleurs) {
    ServeurTest s(version(200, R"({"version":"1"})"));
    Banc b(s.base());
    b.commandes.ecoute = false;  // another program's port: no process id
    b.enregistrer_menu();
    journal::JournalTemporaire j;
    attendre(executer_action_serveur(b.app->etat, b.app->hote, b.app->registre, b.app->commandes,
                                     b.app->menu_serveur.load()));
    // Local, answering, no process: only the refresh.
    EXPECT_TRUE(j.lignes().empty());
    EXPECT_EQ(b.action(), std::make_pair(std::string("Arrêter le serveur"), false));
}

TEST(ActionServeur, DemarrageSansProgrammeInstalle) {
    test::DossierTemporaire d;
    // Points the data directory at an empty folder so no installed server program is found.
    test::VariableEnvironnement v("XDG_DATA_HOME", d.chemin().string());
    int libre;
    {
        ServeurTest s;
        libre = s.port();
    }
    Banc b("http://127.0.0.1:" + std::to_string(libre));
    b.enregistrer_menu();
    journal::JournalTemporaire j;
    attendre(executer_action_serveur(b.app->etat, b.app->hote, b.app->registre, b.app->commandes,
                                     b.app->menu_serveur.load()));
    // The failed start is logged as a warning, followed by a start line reporting pret=false.
    EXPECT_EQ(j.lignes_sans_heure(),
              (std::vector<std::string>{
                  " WARN zelk_widget: serveur_local_non_lance error=zelk-server introuvable "
                  "(Zelk Server n'est pas installé pour cet utilisateur)",
                  " INFO zelk_widget: serveur_demarre_depuis_le_menu pret=false"}));
    // The tray's start shows no window.
    EXPECT_TRUE(b.hote.journal().empty());
}

TEST(Adoption, ServeurAAdopter) {
    // Each found server carries its key in several fields; only cle is compared.
    auto s = [](std::string cle) { return ServeurTrouve{cle, "http://" + cle, cle, {}, cle}; };
    const std::vector<ServeurTrouve> trois{s("a"), s("b"), s("c")};
    struct Cas {
        std::vector<ServeurTrouve> trouves;
        std::optional<std::string> cle;
        bool adresse;
        std::optional<std::string> adopte;
    };
    // A key that matches byte for byte wins, even when an address is set. Otherwise a server is
    // adopted only when exactly one was found and no address is set, for example one server with
    // an unmatched key "z" and no address gives "a".
    const Cas cas[] = {
        {trois, "b", true, "b"},
        {trois, "B", false, std::nullopt},  // byte for byte
        {{s("a")}, std::nullopt, false, "a"},
        {{s("a")}, std::nullopt, true, std::nullopt},
        {{s("a")}, "z", false, "a"},
        {{s("a")}, "z", true, std::nullopt},
        {{}, std::nullopt, false, std::nullopt},
        {trois, std::nullopt, false, std::nullopt},
    };
    for (const auto& c : cas) {
        auto r = serveur_a_adopter(c.trouves, c.cle, c.adresse);
        EXPECT_EQ(r ? std::optional(r->cle) : std::nullopt, c.adopte);
    }
}

}  // namespace
}  // namespace zelk
