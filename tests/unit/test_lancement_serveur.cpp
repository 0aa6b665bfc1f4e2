/*
 * Covers three steps in finding the server program. candidat_de_desinstallation swaps the file
 * name in an uninstall command for the program's name. candidats_programme puts that path before
 * one built under a data folder. dossier_donnees_locales chooses that folder from the environment.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "processus_test.hpp"
#include "server/lancement_serveur.hpp"

// Where the local server's program is looked for: the uninstall entry's
// command, the candidates, the fallback folder.
namespace zelk {
namespace {

using test::VariableEnvironnement;

// Accepted: an absolute drive path to uninstall.exe in any letter case, bare or fully quoted, with
// spaces and tabs trimmed; the file name is replaced. Rejected: arguments, a bare name, a share
// path, a file right under a drive root, a stray quote, a non-letter drive, a forward slash, an
// extra suffix or an empty string.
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
    // Trailing slashes on the data folder collapse, a root or empty folder gives no candidate, and
    // the uninstall-derived path comes first.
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

// The user's data folder only: a LOCALAPPDATA left in the environment
// changes nothing.
TEST(LancementServeur, DossierDeSecours) {
    for (const auto& l : {std::optional<std::string>(), std::optional<std::string>("/l")}) {
        VariableEnvironnement v("LOCALAPPDATA", l);
        {
            // Scoped to this block, so the relative value set below replaces it.
            VariableEnvironnement x("XDG_DATA_HOME", "/x");
            EXPECT_EQ(dossier_donnees_locales(), "/x");
        }
        // A relative XDG_DATA_HOME is ignored and HOME/.local/share is used instead.
        VariableEnvironnement x("XDG_DATA_HOME", "relatif");
        VariableEnvironnement h("HOME", "/home/u");
        EXPECT_EQ(dossier_donnees_locales(), "/home/u/.local/share");
    }
}

}  // namespace
}  // namespace zelk
