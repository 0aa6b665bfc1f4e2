/*
 * Tests two download helpers. nom_de_fichier_sur turns a proposed name into one plain file name
 * for the downloads folder. destination_libre picks a path in a folder that neither exists on disk
 * nor is in a reserved set. The first test is a table of proposed and expected names, and the
 * second traces the 200-byte cut on a name made of multi-byte letters. The fixture makes a fresh
 * folder per test with mkdtemp and removes it afterwards, so files placed by poser only live for
 * one test.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/texte_utf8.hpp"
#include "platform/linux/telechargements.hpp"

namespace fs = std::filesystem;
using namespace zelk;

namespace {

// One table row: the name as proposed and the exact name expected back.
struct CasNom {
    std::string propose, attendu;
};

TEST(NomDeTelechargement, ResteUnNomDansLeDossier) {
    const std::string e_aigu = "\xc3\xa9";
    // 300 letters plus the four bytes of ".txt"; the expected result keeps the extension and 196
    // letters, 200 bytes in all.
    const std::string long_ = std::string(300, 'a') + ".txt";
    const std::vector<CasNom> cas = {
        {"rapport.txt", "rapport.txt"},
        {"r" + e_aigu + "sum" + e_aigu + " 2024.pdf", "r" + e_aigu + "sum" + e_aigu + " 2024.pdf"},
        {"config%2Fautostart%2Fevil.desktop", "config_autostart_evil.desktop"},
        {"config/autostart/evil.desktop", "config_autostart_evil.desktop"},
        {"..\\..\\evil.bat", "_.._evil.bat"},
        {"../../.bashrc", "_.._.bashrc"},
        {"%2e%2e%2F%2e%2e%2Fhors.txt", "_.._hors.txt"},
        {"..", "telechargement"},
        {".", "telechargement"},
        {"%2e%2E", "telechargement"},
        {"", "telechargement"},
        {" . ", "telechargement"},
        {".profile", "profile"},
        {"  nom.txt  ", "nom.txt"},
        {"nom.", "nom"},
        {"a\nb\r.txt", "a_b_.txt"},
        {"a%0Ab%00.txt", "a_b_.txt"},
        {"a\x7f\xc2\x85.txt", "a__.txt"},
        {"\xff\xfe.txt", "__.txt"},
        {"facture\xe2\x80\xaetxt.desktop", "facture_txt.desktop"},
        {"a\xe2\x81\xa6"
         "b\xe2\x81\xa9.txt",
         "a_b_.txt"},
        // Decoded once only; a lone "%" stays.
        {"%252F", "%2F"},
        {"100%.txt", "100%.txt"},
        {"%zz%4", "%zz%4"},
        {long_, std::string(196, 'a') + ".txt"},
    };
    // Streaming the proposed name into the failure message tells which row broke.
    for (const auto& c : cas) {
        EXPECT_EQ(nom_de_fichier_sur(c.propose), c.attendu) << c.propose;
    }
}

TEST(NomDeTelechargement, UnNomLongEstCoupeEntreDeuxCaracteres) {
    std::string propose;
    for (int i = 0; i < 150; ++i) propose += "\xc3\xa9";  // 300 bytes
    // 200 bytes at most, the extension kept: 98 of the two-byte letters.
    std::string attendu;
    // 98 × 2 = 196 bytes plus the 4 of ".pdf" makes exactly 200.
    for (int i = 0; i < 98; ++i) attendu += "\xc3\xa9";
    EXPECT_EQ(nom_de_fichier_sur(propose + ".pdf"), attendu + ".pdf");
    // An odd cut: 1 + 98 letters would pass 200; the letter is not split.
    const std::string nom = nom_de_fichier_sur("x" + propose + ".pdf");
    EXPECT_TRUE(utf8::valide(nom)) << nom;
    // With the leading "x", 1 + 196 + 4 would be 201, so one whole two-byte letter goes: 194 bytes
    // of letters remain and the total is 199.
    EXPECT_EQ(nom, "x" + attendu.substr(0, 194) + ".pdf");
}

class DossierTelechargements : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp rewrites the six trailing X in place, which is why the string's own buffer is
        // passed.
        std::string m = (fs::temp_directory_path() / "zelk-telechargements-XXXXXX").string();
        racine_ = ::mkdtemp(m.data());
    }
    void TearDown() override { fs::remove_all(racine_); }
    // Writes one byte so the name exists as a regular file; the temporary stream closes at the end
    // of the statement.
    void poser(const std::string& nom) { std::ofstream(racine_ / nom) << "x"; }
    fs::path racine_;
};

TEST_F(DossierTelechargements, NeRemplaceRienDeCeQuiEstLa) {
    poser("rapport.txt");
    poser("rapport (1).txt");
    poser("LISEZMOI");
    poser("archive.tar.gz");
    // The link's target is missing, so fs::exists on the path reports false, yet the name is taken
    // and must be skipped.
    fs::create_symlink(racine_ / "absent", racine_ / "lien.txt");  // dangling
    // A name counted as taken though nothing is on disk, matched by its full path as a string.
    const std::set<std::string> reservees = {(racine_ / "pris.txt").string()};
    // A taken name gains " (n)" before its last extension, n being the first free number: "rapport
    // (1).txt" exists, so "rapport.txt" gets (2); for "archive.tar.gz" only ".gz" counts as the
    // extension.
    const std::vector<std::pair<std::string, std::string>> cas = {
        {"neuf.txt", "neuf.txt"},     {"rapport.txt", "rapport (2).txt"},
        {"LISEZMOI", "LISEZMOI (1)"}, {"archive.tar.gz", "archive.tar (1).gz"},
        {"lien.txt", "lien (1).txt"}, {"pris.txt", "pris (1).txt"},
    };
    for (const auto& [nom, attendu] : cas) {
        auto p = destination_libre(racine_, nom, reservees);
        // An empty result means no free name was found; stopping here avoids dereferencing it.
        ASSERT_TRUE(p) << nom;
        EXPECT_EQ(*p, racine_ / attendu) << nom;
    }
}

}  // namespace
