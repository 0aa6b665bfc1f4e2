/*
 * Tests start-up housekeeping: which WebView cache folders are purged and when a version marker
 * asks for a purge, how the log file is opened, how the server URL is read from config.json, and
 * how the text passed on by a second instance is built and read back. The fixture gives each test
 * its own directory under the system temporary path and removes it afterwards.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "core/config.hpp"
#include "core/demarrage.hpp"
#include "core/seconde_instance.hpp"

namespace zelk {
namespace {

namespace fs = std::filesystem;

class DossierTemporaire : public ::testing::Test {
  protected:
    void SetUp() override {
        // The pid and test name make the path unique to this process and test; remove_all clears
        // anything left at that path before creating it.
        racine_ = fs::temp_directory_path() /
                  ("zelk-demarrage-" + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(racine_);
        fs::create_directories(racine_);
    }
    void TearDown() override { fs::remove_all(racine_); }
    static void ecrire(const fs::path& p, const std::string& texte) {
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << texte;
    }
    static std::string lire(const fs::path& p) {
        std::ifstream f(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
    fs::path racine_;
};

// caches_a_purger lists Cache and Code Cache under each directory in the web data folder,
// including one reached through a directory symlink, and skips plain files. A missing folder, or
// none given, gives an empty list. The result is sorted here because the order of directory
// entries is unspecified.
TEST_F(DossierTemporaire, CachesAPurgerParProfil) {
    fs::path web = racine_ / "web";
    fs::create_directories(web / "p1");
    ecrire(web / "fichier", "x");
    fs::create_directories(racine_ / "ailleurs");
    fs::create_directory_symlink(racine_ / "ailleurs", web / "lien");

    auto liste = caches_a_purger(web);
    std::sort(liste.begin(), liste.end());
    std::vector<fs::path> attendu = {web / "lien" / "Cache", web / "lien" / "Code Cache",
                                     web / "p1" / "Cache", web / "p1" / "Code Cache"};
    EXPECT_EQ(liste, attendu);
    EXPECT_TRUE(caches_a_purger(racine_ / "absent").empty());
    EXPECT_TRUE(caches_a_purger(std::nullopt).empty());
}

// The purge is skipped only when the marker, trimmed of surrounding whitespace, equals the running
// version exactly. A missing, empty, older or decorated marker purges the caches, and the marker
// is then written back as the bare version with no newline.
TEST_F(DossierTemporaire, MarqueurDecideDeLaPurge) {
    struct Cas {
        const char* marqueur;  // nullptr: no marker file
        bool purge;
    };
    const Cas cas[] = {
        {nullptr, true}, {"0.1.7", false}, {"0.1.7\n", false}, {"  0.1.7 \r\n", false},
        {"0.1.6", true}, {"v0.1.7", true}, {"0.1.7x", true},   {"", true},
    };
    for (const auto& c : cas) {
        fs::path programme = racine_ / "prog";
        fs::path web = racine_ / "web";
        fs::remove_all(programme);
        fs::remove_all(web);
        fs::create_directories(web / "default" / "Cache" / "x");
        if (c.marqueur) ecrire(programme / "webview-cache-version", c.marqueur);

        purger_caches_webview(programme, web, "0.1.7");

        EXPECT_EQ(!fs::exists(web / "default" / "Cache"), c.purge)
            << (c.marqueur ? c.marqueur : "none");
        if (c.purge) {
            EXPECT_EQ(lire(programme / "webview-cache-version"), "0.1.7");
        }
    }
}

// With no web data folder the marker is still written, and the program directory is created for
// it.
TEST_F(DossierTemporaire, MarqueurEcritMemeSansDonneesWeb) {
    purger_caches_webview(racine_ / "prog", std::nullopt, "0.1.7");
    EXPECT_EQ(lire(racine_ / "prog" / "webview-cache-version"), "0.1.7");
}

// A FIFO in place of the log stops start-up at once with its reason (code
// 101 in the program) instead of waiting for a reader for ever.
TEST_F(DossierTemporaire, JournalQuiNEstPasUnFichier) {
    const fs::path dossier = racine_ / "zelk-widget";
    fs::create_directories(dossier);
    ASSERT_EQ(::mkfifo((dossier / "zelk-widget.log").c_str(), 0600), 0);
    auto r = preparer_journal(dossier);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("failed to open log file"), std::string::npos) << r.error();
    EXPECT_NE(r.error().find("not a regular file"), std::string::npos) << r.error();
}

TEST_F(DossierTemporaire, AdresseDuFichierTelleQuelle) {
    struct Cas {
        const char* contenu;
        const char* attendu;
    };
    const Cas cas[] = {
        {R"({"server_url":"http://10.0.0.2:8888/"})", "http://10.0.0.2:8888/"},
        {R"(  {"server_url" : ""}  )", ""},
        {R"({"server_url":null})", "http://localhost:8888"},
        {R"({"server_url":8888})", "http://localhost:8888"},
        {R"(["http://x"])", "http://localhost:8888"},
        {R"({"server_url":"a"} x)", "http://localhost:8888"},
        {"\xff\xfe{}", "http://localhost:8888"},
        {"", "http://localhost:8888"},
    };
    definir_dossier_programme(racine_ / "zelk-widget");
    const fs::path fichier = racine_ / "zelk-widget" / "config.json";
    for (const auto& c : cas) {
        ecrire(fichier, c.contenu);
        EXPECT_EQ(lire_adresse_serveur(), c.attendu) << c.contenu;
    }
    fs::remove(fichier);
    EXPECT_EQ(lire_adresse_serveur(), "http://localhost:8888");
    fs::create_directory(fichier);
    EXPECT_EQ(lire_adresse_serveur(), "http://localhost:8888");
    definir_dossier_programme(std::nullopt);
    EXPECT_EQ(lire_adresse_serveur(), "http://localhost:8888");
}

// The working directory and the arguments are joined with |, and reading splits them back; an
// empty text gives an empty directory and no arguments.
TEST(TexteSecondeInstance, AllerRetour) {
    auto t = texte_seconde_instance("/home/u", {"/usr/bin/zelk-widget", "--session"});
    EXPECT_EQ(t, "/home/u|/usr/bin/zelk-widget|--session");
    auto [cwd, args] = lire_texte_seconde_instance(t);
    EXPECT_EQ(cwd, "/home/u");
    EXPECT_EQ(args, (std::vector<std::string>{"/usr/bin/zelk-widget", "--session"}));
    auto [c2, a2] = lire_texte_seconde_instance("");
    EXPECT_EQ(c2, "");
    EXPECT_TRUE(a2.empty());
}

}  // namespace
}  // namespace zelk
