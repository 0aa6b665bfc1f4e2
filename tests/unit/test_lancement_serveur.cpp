#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "core/journal.hpp"
#include "platform/linux/xdg.registre.hpp"
#include "processus_test.hpp"
#include "server/lancement_serveur.hpp"

namespace zelk {
namespace {

namespace fs = std::filesystem;
using test::DossierTemporaire;
using test::VariableEnvironnement;

TEST(LancementServeur, ChaineDeDesinstallation) {
    struct Cas {
        std::string chaine;
        std::optional<std::string> candidat;
    };
    const Cas cas[] = {
        {R"("C:\Users\user1\AppData\Local\Programs\Zelk Server\Uninstall.EXE")",
         R"(C:\Users\user1\AppData\Local\Programs\Zelk Server\zelk-server.exe)"},
        {"  D:\\Apps\\Music\\uninstall.exe \t", R"(D:\Apps\Music\zelk-server.exe)"},
        {R"("D:\Apps\Music\uninstall.exe" /S)", std::nullopt},
        {R"(D:\Apps\Music\uninstall.exe /S)", std::nullopt},
        {"uninstall.exe", std::nullopt},
        {R"(\\nas\share\uninstall.exe)", std::nullopt},
        {R"(C:\uninstall.exe)", std::nullopt},
        {R"("D:\Apps\Music\uninstall.exe)", std::nullopt},
        {R"(D:\Ap"ps\uninstall.exe)", std::nullopt},
        {R"(1:\Apps\uninstall.exe)", std::nullopt},
        {R"(D:/Apps\uninstall.exe)", std::nullopt},
        {R"(D:\Apps\uninstall.exe.bak)", std::nullopt},
        {"", std::nullopt},
        {"\"", std::nullopt},
    };
    for (const auto& c : cas)
        EXPECT_EQ(candidat_de_desinstallation(c.chaine), c.candidat) << c.chaine;
}

TEST(LancementServeur, Candidats) {
    using V = std::vector<std::string>;
    struct Cas {
        std::optional<std::string> chaine, base;
        V attendu;
    };
    const Cas cas[] = {
        {std::nullopt,
         "/home/u/.local/share",
         {"/home/u/.local/share/Programs/Zelk Server/zelk-server"}},
        {std::nullopt, "/home/u/data///", {"/home/u/data/Programs/Zelk Server/zelk-server"}},
        {std::nullopt, "/", {}},
        {std::nullopt, "", {}},
        {std::nullopt, std::nullopt, {}},
        {R"(D:\M\uninstall.exe)", std::nullopt, {R"(D:\M\zelk-server.exe)"}},
        {R"(D:\M\uninstall.exe)",
         "/d",
         {R"(D:\M\zelk-server.exe)", "/d/Programs/Zelk Server/zelk-server"}},
        {"/d/PROGRAMS/zelk server/uninstall.exe", "/d", {"/d/Programs/Zelk Server/zelk-server"}},
    };
    for (const auto& c : cas) EXPECT_EQ(candidats_programme(c.chaine, c.base), c.attendu);
    // The same folder in another letter case gives one candidate.
    EXPECT_EQ(candidats_programme(R"(C:\U\Programs\Zelk Server\uninstall.exe)", "c:\\u\\").size(),
              2u);
}

TEST(LancementServeur, DossierDeSecours) {
    {
        VariableEnvironnement l("LOCALAPPDATA", "/l");
        VariableEnvironnement x("XDG_DATA_HOME", "/x");
        EXPECT_EQ(dossier_donnees_locales(), "/l");
    }
    VariableEnvironnement l("LOCALAPPDATA", std::nullopt);
    {
        VariableEnvironnement x("XDG_DATA_HOME", "/x");
        EXPECT_EQ(dossier_donnees_locales(), "/x");
    }
    VariableEnvironnement x("XDG_DATA_HOME", "relatif");
    VariableEnvironnement h("HOME", "/home/u");
    EXPECT_EQ(dossier_donnees_locales(), "/home/u/.local/share");
}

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
    VariableEnvironnement localappdata_{"LOCALAPPDATA", (d_.chemin() / "data/").string()};
    VariableEnvironnement xdg_{"XDG_CONFIG_HOME", (d_.chemin() / "config").string()};
    RegistreXdg registre_;
};

TEST_F(LancementReel, DemarrageDetache) {
    installer(SCRIPT_TEMOIN, fs::perms(0755));
    const auto sortie = d_.chemin() / "temoin";
    VariableEnvironnement s("ZELK_TEST_SORTIE", sortie.string());
    VariableEnvironnement n("ZELK_OPEN_BROWSER", "1");
    VariableEnvironnement g("ZELK_TEST_GARDE", "oui");

    auto r = lancer_serveur_local(registre_);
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
    auto r = lancer_serveur_local(registre_);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), ERREUR_INTROUVABLE);

    fs::create_directories(programme());
    r = lancer_serveur_local(registre_);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), ERREUR_INTROUVABLE);
    fs::remove(programme());

    installer("#!/bin/sh\n", fs::perms(0644));
    r = lancer_serveur_local(registre_);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), programme().string() + ": " + std::strerror(EACCES));

    installer("not a program", fs::perms(0755));
    r = lancer_serveur_local(registre_);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), programme().string() + ": " + std::strerror(ENOEXEC));
}

TEST(AttenteServeur, CyclesEtJournal) {
    struct Cas {
        std::expected<std::string, std::string> lancement;
        int repond_au;  // 0: never
        bool attendu;
        int pauses;
        std::vector<std::string> lignes;
    };
    const Cas cas[] = {
        {std::unexpected(std::string(ERREUR_INTROUVABLE)),
         0,
         false,
         0,
         {" WARN zelk_widget: serveur_local_non_lance error=" + std::string(ERREUR_INTROUVABLE)}},
        {"/p/zelk-server",
         3,
         true,
         3,
         {" INFO zelk_widget: serveur_local_lance programme=/p/zelk-server",
          " INFO zelk_widget: serveur_local_pret"}},
        {"/p/zelk-server",
         60,
         true,
         60,
         {" INFO zelk_widget: serveur_local_lance programme=/p/zelk-server",
          " INFO zelk_widget: serveur_local_pret"}},
        {"/p/zelk-server",
         0,
         true,
         60,
         {" INFO zelk_widget: serveur_local_lance programme=/p/zelk-server",
          " WARN zelk_widget: serveur_local_delai_depasse"}},
    };
    for (const auto& c : cas) {
        journal::JournalTemporaire j;
        std::vector<std::string> suite;
        int sondes = 0;
        bool r = lancer_et_attendre_serveur({
            .lancer = [&] { return c.lancement; },
            .montrer_main = [&] { suite.push_back("main"); },
            .repond = [&] { return ++sondes == c.repond_au; },
            .pause =
                [&](std::chrono::milliseconds d) {
                    EXPECT_EQ(d, std::chrono::milliseconds(500));
                    suite.push_back("pause");
                },
        });
        EXPECT_EQ(r, c.attendu);
        EXPECT_EQ(std::count(suite.begin(), suite.end(), "pause"), c.pauses);
        EXPECT_EQ(sondes, c.pauses);
        // "main" is shown once, after the start and before the first pause.
        if (c.lancement) {
            ASSERT_FALSE(suite.empty());
            EXPECT_EQ(suite.front(), "main");
        } else {
            EXPECT_TRUE(suite.empty());
        }
        EXPECT_EQ(j.lignes_sans_heure(), c.lignes);
    }
}

}  // namespace
}  // namespace zelk
