#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <map>
#include <thread>

#include "core/app_state.hpp"
#include "core/client_http.hpp"
#include "core/journal.hpp"
#include "core/routes_serveur.hpp"
#include "platform/linux/xdg.registre.hpp"
#include "server/demarrage_serveur_local.hpp"
#include "server/lancement_serveur.hpp"
#include "unit/hote_factice.hpp"
#include "unit/outils_taches.hpp"
#include "unit/processus_test.hpp"
#include "unit/serveur_test.hpp"

// The local server's program started for real, with the user's per-user
// registry, and the wait for it to answer.
namespace zelk {
namespace {

namespace fs = std::filesystem;
using test::DossierTemporaire;
using test::ReponseScriptee;
using test::ServeurTest;
using test::VariableEnvironnement;

// A server program that writes what it was given to a file, then ends.
// clang-format off
constexpr const char* SCRIPT_TEMOIN = R"SH(#!/bin/sh
out="$ZELK_TEST_SORTIE"
fd0=$(readlink /proc/$$/fd/0); fd1=$(readlink /proc/$$/fd/1); fd2=$(readlink /proc/$$/fd/2)
{
  echo "args=$#:$1"
  echo "cwd=$(pwd)"
  echo "navigateur=${ZELK_OPEN_BROWSER-absent}"
  echo "garde=${ZELK_TEST_GARDE-absent}"
  echo "fd0=$fd0"
  echo "fd1=$fd1"
  echo "fd2=$fd2"
  echo "sid=$(cut -d' ' -f6 /proc/$$/stat)"
  echo "ppid=$(cut -d' ' -f4 /proc/$$/stat)"
} > "$out.tmp"
mv "$out.tmp" "$out"
)SH";
// clang-format on

std::map<std::string, std::string> lire_temoin(const fs::path& p) {
    // The program runs on its own; its report comes when it comes.
    for (int i = 0; i < 6000 && !fs::exists(p); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::map<std::string, std::string> r;
    std::ifstream f(p);
    for (std::string l; std::getline(f, l);)
        if (auto e = l.find('='); e != std::string::npos) r[l.substr(0, e)] = l.substr(e + 1);
    return r;
}

class LancementReel : public ::testing::Test {
  protected:
    fs::path programme() const {
        return d_.chemin() / "data" / "Programs" / "Zelk Server" / "zelk-server";
    }
    void installer(const std::string& contenu, fs::perms droits) {
        fs::create_directories(programme().parent_path());
        std::ofstream(programme()) << contenu;
        fs::permissions(programme(), droits);
    }

    DossierTemporaire d_;
    VariableEnvironnement donnees_{"XDG_DATA_HOME", (d_.chemin() / "data/").string()};
    // Another system's variable, left in the environment: never looked at.
    VariableEnvironnement localappdata_{"LOCALAPPDATA", (d_.chemin() / "ailleurs").string()};
    VariableEnvironnement xdg_{"XDG_CONFIG_HOME", (d_.chemin() / "config").string()};
    RegistreXdg registre_;
};

TEST_F(LancementReel, DemarrageDetache) {
    installer(SCRIPT_TEMOIN, fs::perms(0755));
    const auto leurre = d_.chemin() / "ailleurs" / "Programs" / "Zelk Server" / "zelk-server";
    fs::create_directories(leurre.parent_path());
    fs::copy_file(programme(), leurre);
    const auto sortie = d_.chemin() / "temoin";
    VariableEnvironnement s("ZELK_TEST_SORTIE", sortie.string());
    VariableEnvironnement n("ZELK_OPEN_BROWSER", "1");
    VariableEnvironnement g("ZELK_TEST_GARDE", "oui");

    auto r = lancer_serveur_local(&registre_);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(*r, programme().string());
    auto t = lire_temoin(sortie);
    EXPECT_EQ(t["args"], "1:--sans-console");
    EXPECT_EQ(t["cwd"], programme().parent_path().string());
    EXPECT_EQ(t["navigateur"], "absent");
    EXPECT_EQ(t["garde"], "oui");
    EXPECT_EQ(t["fd0"], "/dev/null");
    EXPECT_EQ(t["fd1"], "/dev/null");
    EXPECT_EQ(t["fd2"], "/dev/null");
    EXPECT_NE(t["sid"], std::to_string(::getsid(0)));
    // Not our child: nothing of it is left for us to reap.
    EXPECT_NE(t["ppid"], std::to_string(::getpid()));
    EXPECT_FALSE(t["ppid"].empty());
}

TEST_F(LancementReel, ProgrammeAbsentDossierOuNonExecutable) {
    auto r = lancer_serveur_local(&registre_);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), ERREUR_INTROUVABLE);

    fs::create_directories(programme());
    r = lancer_serveur_local(&registre_);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), ERREUR_INTROUVABLE);
    fs::remove(programme());

    installer("#!/bin/sh\n", fs::perms(0644));
    r = lancer_serveur_local(&registre_);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), programme().string() + ": " + std::strerror(EACCES));

    installer("not a program", fs::perms(0755));
    r = lancer_serveur_local(&registre_);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), programme().string() + ": " + std::strerror(ENOEXEC));
}

// The start and its wait as the program runs them: the program found and
// started (or not), then up to 60 pauses of 500 ms, each followed by a probe.
class AttenteServeur : public LancementReel {
  protected:
    struct Issue {
        bool resultat;
        std::vector<std::string> suite;  // "pause", and the host's operations
        std::vector<std::string> lignes;
    };

    Issue lancer(const std::string& adresse, bool montrer_main) {
        test::HoteFactice hote;
        hote.ajouter_fenetre("main");
        AppState etat(std::move(*ClientHttp::creer(routes::DELAI_CLIENT)), adresse);
        journal::JournalTemporaire j;
        std::vector<std::string> suite;
        auto pause = [&](std::chrono::milliseconds d) -> Tache<void> {
            EXPECT_EQ(d, std::chrono::milliseconds(500));
            for (auto& op : hote.journal()) suite.push_back(op);
            hote.effacer_journal();
            suite.push_back("pause");
            co_return;
        };
        bool r = attendre(lancer_et_attendre_serveur(hote, &registre_, *etat.client, adresse,
                                                     montrer_main, pause));
        for (auto& op : hote.journal()) suite.push_back(op);
        return {r, suite, j.lignes_sans_heure()};
    }
};

TEST_F(AttenteServeur, CyclesEtJournal) {
    const std::string lance =
        " INFO zelk_widget: serveur_local_lance programme=" + programme().string();
    // Not installed: no wait.
    {
        auto i = lancer("http://127.0.0.1:" + std::to_string(test::port_ferme()), true);
        EXPECT_FALSE(i.resultat);
        EXPECT_TRUE(i.suite.empty());
        EXPECT_EQ(i.lignes, std::vector<std::string>{" WARN zelk_widget: serveur_local_non_lance "
                                                     "error=" +
                                                     std::string(ERREUR_INTROUVABLE)});
    }
    installer("#!/bin/sh\nexit 0\n", fs::perms(0755));
    // Answers at the third probe: "main" shown once, after the start and
    // before the first pause.
    {
        std::atomic<int> sondes{0};
        ServeurTest s([&](const test::RequeteRecue&) {
            ReponseScriptee r{503, ""};
            r.sans_reponse = ++sondes < 3;
            return r;
        });
        auto i = lancer(s.base(), true);
        EXPECT_TRUE(i.resultat);
        EXPECT_EQ(i.suite, (std::vector<std::string>{"afficher main", "pause", "pause", "pause"}));
        EXPECT_EQ(sondes.load(), 3);
        EXPECT_EQ(i.lignes,
                  (std::vector<std::string>{lance, " INFO zelk_widget: serveur_local_pret"}));
    }
    // Never answers: still started, after 60 pauses and probes; "main" left
    // alone when not asked for.
    {
        auto i = lancer("http://127.0.0.1:" + std::to_string(test::port_ferme()), false);
        EXPECT_TRUE(i.resultat);
        EXPECT_EQ(i.suite, std::vector<std::string>(60, "pause"));
        EXPECT_EQ(i.lignes, (std::vector<std::string>{
                                lance, " WARN zelk_widget: serveur_local_delai_depasse"}));
    }
}

}  // namespace
}  // namespace zelk
