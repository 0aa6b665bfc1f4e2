#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>

#include "core/config.hpp"
#include "core/journal.hpp"
#include "processus_test.hpp"

namespace fs = std::filesystem;
using namespace zelk;

namespace {

// Points the configuration at a fresh program folder for the test.
class ConfigTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string m = (fs::temp_directory_path() / "zelk-config-XXXXXX").string();
        racine_ = ::mkdtemp(m.data());
        definir_dossier_programme(racine_ / "zelk-widget");
        fichier_ = racine_ / "zelk-widget" / "config.json";
    }
    void TearDown() override {
        definir_dossier_programme(std::nullopt);
        std::error_code ec;
        fs::remove_all(racine_, ec);
    }
    void poser(std::string_view contenu) {
        fs::create_directories(fichier_.parent_path());
        std::ofstream(fichier_, std::ios::binary) << contenu;
    }
    std::string contenu() const {
        std::ifstream f(fichier_, std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }

    fs::path racine_;
    fs::path fichier_;
};

}  // namespace

TEST_F(ConfigTest, CheminDansLeDossierDuProgramme) {
    EXPECT_EQ(chemin_config(), fichier_);
}

TEST_F(ConfigTest, SansFichierLesLecturesDonnentLeDefaut) {
    EXPECT_TRUE(lire_option_bool("mini_epingle", true));
    EXPECT_FALSE(lire_option_bool("mini_replie", false));
    EXPECT_FALSE(lire_full_mode());
    EXPECT_EQ(lire_option_texte("server_cle"), std::nullopt);
    EXPECT_EQ(lire_adresse_demarrage(), "http://localhost:8888");
}

TEST_F(ConfigTest, LecturesSansConversion) {
    poser(R"( {"full_mode": 1, "mini_epingle": false, "mini_replie": "true",
              "server_url": "http://10.0.0.5:8888/", "server_cle": 7,
              "demarrer_serveur_local": true} )");
    EXPECT_FALSE(lire_full_mode());
    EXPECT_FALSE(lire_option_bool("mini_epingle", true));
    EXPECT_FALSE(lire_option_bool("mini_replie", false));
    EXPECT_TRUE(lire_option_bool("demarrer_serveur_local", false));
    EXPECT_EQ(lire_option_texte("server_cle"), std::nullopt);
    // Start-up takes the address exactly as stored.
    EXPECT_EQ(lire_adresse_demarrage(), "http://10.0.0.5:8888/");
    poser(R"({"server_url": ""})");
    EXPECT_EQ(lire_adresse_demarrage(), "");
    poser(R"({"server_url": 8888})");
    EXPECT_EQ(lire_adresse_demarrage(), "http://localhost:8888");
}

TEST_F(ConfigTest, FichiersIllisiblesDonnentLeDefautEtSontRemplaces) {
    const std::vector<std::string> mauvais = {
        "[]",
        "42",
        "\"text\"",
        "null",
        "",
        "{\"full_mode\": true",                        // cut short
        "{\"full_mode\": true} x",                     // something after the value
        "{\"full_mode\": true, \"x\": \"\xff\"}",      // not UTF-8
        "{\"full_mode\": true, \"x\": \"\xc0\xaf\"}",  // overlong form
        "\xEF\xBB\xBF{\"full_mode\": true}",           // byte order mark
        // Too deep, but not UTF-8 either.
        "{\"full_mode\": true, \"x\": \"\xff\", \"y\": " + std::string(200, '[') +
            std::string(200, ']') + "}",
    };
    for (const auto& texte : mauvais) {
        poser(texte);
        EXPECT_FALSE(lire_full_mode()) << texte.substr(0, 40);
        EXPECT_TRUE(lire_option_bool("mini_epingle", true));
        EXPECT_EQ(lire_option_texte("server_url"), std::nullopt);
        enregistrer_full_mode(false);
        EXPECT_EQ(contenu(), R"({"full_mode":false})") << texte.substr(0, 40);
    }
}

// A file that only the program's own limits keep from being read may hold
// all the user's keys: it reads as defaults, and every writer leaves it byte
// for byte and fails with the reason, logged.
TEST_F(ConfigTest, FichierAuDelaDesLimitesJamaisRemplace) {
    constexpr std::size_t MIO = 1024 * 1024;
    // An object of the user's keys whose text is `taille` bytes long.
    auto de_taille = [](std::size_t taille) {
        const std::string debut = R"({"full_mode": true, "server_url": "http://garde", "x": ")";
        return debut + std::string(taille - debut.size() - 2, 'a') + "\"}";
    };
    // An object holding arrays nested so that the whole is `niveaux` deep.
    auto imbrique = [](std::size_t niveaux) {
        return R"({"full_mode": true, "server_url": "http://garde", "x": )" +
               std::string(niveaux - 1, '[') + std::string(niveaux - 1, ']') + "}";
    };
    const std::string trop_grand = "dépasse 16 Mio";
    const std::string trop_profond = "imbrique plus de 128 niveaux";
    struct Cas {
        std::string texte;
        std::string raison;
    };
    const std::vector<Cas> cas = {
        {de_taille(16 * MIO + 1), trop_grand},
        {de_taille(17 * MIO), trop_grand},
        {imbrique(129), trop_profond},
        {imbrique(129) + std::string(500, ' '), trop_profond},
        {"[" + imbrique(128) + "]", trop_profond},
        {std::string(1000, '{'), trop_profond},  // cut short as well: the limit comes first
    };
    const std::string erreur_attendue =
        "configuration non enregistrée : " + fichier_.string() + " ";
    for (const auto& c : cas) {
        poser(c.texte);
        journal::JournalTemporaire journal;
        EXPECT_FALSE(lire_full_mode());
        EXPECT_EQ(lire_option_texte("server_url"), std::nullopt);
        const std::string erreur = erreur_attendue + c.raison + ", fichier laissé tel quel";
        const std::vector<Resultat> resultats = {
            enregistrer_full_mode(false),
            ecrire_option_bool("mini_replie", true),
            enregistrer_serveur("http://nouveau", std::nullopt),
        };
        for (const auto& r : resultats) {
            ASSERT_FALSE(r.has_value()) << c.texte.substr(0, 60);
            EXPECT_EQ(r.error(), erreur);
        }
        EXPECT_TRUE(contenu() == c.texte) << c.texte.substr(0, 60);
        EXPECT_EQ(std::distance(fs::directory_iterator(fichier_.parent_path()), {}), 1);
        EXPECT_EQ(journal.lignes_sans_heure(),
                  std::vector<std::string>(
                      3, " WARN zelk_widget: config_non_enregistree error=" + erreur));
    }
    // Right at the limits the file is read and rewritten like any other.
    for (const auto& texte : {de_taille(16 * MIO), imbrique(128)}) {
        poser(texte);
        EXPECT_TRUE(lire_full_mode());
        EXPECT_EQ(lire_option_texte("server_url"), "http://garde");
        EXPECT_TRUE(enregistrer_full_mode(false).has_value());
        EXPECT_FALSE(lire_full_mode());
        EXPECT_EQ(lire_option_texte("server_url"), "http://garde");
    }
}

// A write whose result the reader would refuse leaves the file as it was:
// a file right at the size limit takes no member that makes it longer.
TEST_F(ConfigTest, EcritureQuiDepasseraitLesLimitesRefusee) {
    constexpr std::size_t MIO = 1024 * 1024;
    // Compact, as the program writes it, and exactly 16 MiB long.
    const std::string debut = R"({"full_mode":true,"server_url":"http://garde","x":")";
    const std::string texte = debut + std::string(16 * MIO - debut.size() - 2, 'a') + "\"}";
    ASSERT_EQ(texte.size(), 16 * MIO);
    poser(texte);
    ASSERT_EQ(lire_option_texte("server_url"), "http://garde");
    const std::string erreur = "configuration non enregistrée : " + fichier_.string() +
                               " dépasserait 16 Mio, fichier laissé tel quel";
    journal::JournalTemporaire journal;
    const std::vector<Resultat> resultats = {
        ecrire_option_bool("mini_replie", true),
        enregistrer_full_mode(false),  // "false" is one byte longer than "true"
        enregistrer_serveur("http://garde2", std::nullopt),
    };
    for (const auto& r : resultats) {
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), erreur);
    }
    EXPECT_TRUE(contenu() == texte);
    EXPECT_EQ(std::distance(fs::directory_iterator(fichier_.parent_path()), {}), 1);
    EXPECT_EQ(
        journal.lignes_sans_heure(),
        std::vector<std::string>(3, " WARN zelk_widget: config_non_enregistree error=" + erreur));
    // The file is still read, and a change that keeps it within the limit
    // is written.
    EXPECT_TRUE(lire_full_mode());
    EXPECT_TRUE(enregistrer_serveur("http://garde", std::nullopt).has_value());
    EXPECT_TRUE(ecrire_option_bool("full_mode", true).has_value());
    EXPECT_EQ(lire_option_texte("server_url"), "http://garde");
}

// A write that cannot be done is not reported as done: every writer answers
// why, the refusal is logged, and what stood at the file's place is left
// as it was (a node or a FIFO that a link leads to stays one).
TEST_F(ConfigTest, EcritureImpossibleRefuseeAvecSaRaison) {
    const fs::path ailleurs = racine_ / "ailleurs";
    struct Cas {
        std::string nom;
        std::function<void()> poser;
        std::string raison;
        std::function<bool()> intact;
    };
    const std::string pas_un_fichier = "lien vers autre chose qu'un fichier ordinaire";
    const std::vector<Cas> cas = {
        {"a folder", [&] { fs::create_directories(fichier_ / "dedans"); }, std::strerror(EISDIR),
         [&] { return fs::is_directory(fichier_ / "dedans"); }},
        {"a loop of links",
         [&] {
             fs::create_directories(fichier_.parent_path());
             fs::create_symlink("b.json", fichier_);
             fs::create_symlink("config.json", fichier_.parent_path() / "b.json");
         },
         std::strerror(ELOOP), [&] { return fs::is_symlink(fichier_.parent_path() / "b.json"); }},
        {"a link to a FIFO",
         [&] {
             fs::create_directories(fichier_.parent_path());
             fs::create_directories(ailleurs);
             ASSERT_EQ(::mkfifo((ailleurs / "tube").c_str(), 0600), 0);
             fs::create_symlink(ailleurs / "tube", fichier_);
         },
         pas_un_fichier, [&] { return fs::is_fifo(ailleurs / "tube"); }},
        {"a link to a device node",
         [&] {
             fs::create_directories(fichier_.parent_path());
             fs::create_directories(ailleurs);
             // The null device's numbers: harmless whatever is done to it.
             ASSERT_EQ(::mknod((ailleurs / "noeud").c_str(), S_IFCHR | 0600, ::makedev(1, 3)), 0)
                 << std::strerror(errno);
             fs::create_symlink("../ailleurs/noeud", fichier_);
         },
         pas_un_fichier, [&] { return fs::is_character_file(ailleurs / "noeud"); }},
        {"a link to a folder",
         [&] {
             fs::create_directories(fichier_.parent_path());
             fs::create_directories(ailleurs / "dossier");
             fs::create_symlink(ailleurs / "dossier", fichier_);
         },
         pas_un_fichier, [&] { return fs::is_directory(ailleurs / "dossier"); }},
        {"a file in place of the folder", [&] { std::ofstream(fichier_.parent_path()) << "x"; },
         std::strerror(ENOTDIR), [&] { return fs::is_regular_file(fichier_.parent_path()); }},
    };
    for (const auto& c : cas) {
        fs::remove_all(fichier_.parent_path());
        fs::remove_all(ailleurs);
        c.poser();
        const std::string erreur =
            "configuration non enregistrée : " + fichier_.string() + " : " + c.raison;
        journal::JournalTemporaire journal;
        const std::vector<Resultat> resultats = {
            enregistrer_full_mode(true),
            ecrire_option_bool(CLE_DEMARRER_SERVEUR_LOCAL, true),
            enregistrer_serveur("http://nouveau", std::string("cle")),
        };
        for (const auto& r : resultats) {
            ASSERT_FALSE(r.has_value()) << c.nom;
            EXPECT_EQ(r.error(), erreur) << c.nom;
        }
        EXPECT_EQ(journal.lignes_sans_heure(),
                  std::vector<std::string>(
                      3, " WARN zelk_widget: config_non_enregistree error=" + erreur))
            << c.nom;
        EXPECT_TRUE(c.intact()) << c.nom;
        EXPECT_FALSE(lire_option_bool(CLE_DEMARRER_SERVEUR_LOCAL, false)) << c.nom;
    }
}

// The folder on a file system that is full: the writers answer so, and the
// file keeps its content.
TEST_F(ConfigTest, DisquePleinRefuse) {
    const fs::path dossier = fichier_.parent_path();
    fs::create_directories(dossier);
    auto constats = test::dans_espace_de_montage(
        // A small file system of its own, seen by this process alone.
        [&] { return ::mount("tmpfs", dossier.c_str(), "tmpfs", 0, "size=64k") == 0; },
        [&] {
            std::string constats;
            auto noter = [&](bool vrai, const std::string& quoi) {
                if (!vrai) constats += quoi + "\n";
            };
            const std::string avant = R"({"full_mode":false,"server_url":"http://garde"})";
            {
                std::ofstream(fichier_, std::ios::binary) << avant;
                std::ofstream plein(dossier / "plein", std::ios::binary);
                const std::string bloc(4096, 'x');
                while (plein.write(bloc.data(), bloc.size()) && plein.flush()) {
                }
            }
            const std::string erreur = "configuration non enregistrée : " + fichier_.string() +
                                       " : " + std::strerror(ENOSPC);
            // Only the answers: this copy of the process has no log writer
            // (the refusal's line is the one of the other causes).
            for (const auto& r :
                 {enregistrer_full_mode(true), ecrire_option_bool(CLE_DEMARRER_SERVEUR_LOCAL, true),
                  enregistrer_serveur("http://nouveau", std::nullopt)})
                noter(!r && r.error() == erreur, r ? "success" : r.error().texte);
            noter(contenu() == avant, "the file changed: " + contenu());
            noter(std::distance(fs::directory_iterator(dossier), {}) == 2, "leftovers");
            return constats;
        });
    if (!constats) GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ(*constats, "");
}

TEST_F(ConfigTest, EcritureCompacteTrieeEtMembresInconnusGardes) {
    poser(
        "{\n  \"zz\": [1, 2.5, {\"b\": null, \"a\": \"é\"}],\n  \"full_mode\": 1,\n"
        "  \"Autre\": \"x\"\n}\n");
    enregistrer_full_mode(true);
    EXPECT_EQ(contenu(), R"({"Autre":"x","full_mode":true,"zz":[1,2.5,{"a":"é","b":null}]})");
    EXPECT_TRUE(lire_full_mode());
}

TEST_F(ConfigTest, TousLesMembresDansLOrdreDesCles) {
    enregistrer_serveur("http://a:1", std::string("A._zelk-server._tcp.local."));
    ecrire_option_bool("mini_replie", true);
    ecrire_option_bool("mini_epingle", false);
    enregistrer_full_mode(true);
    ecrire_option_bool("demarrer_serveur_local", true);
    EXPECT_EQ(contenu(), R"({"demarrer_serveur_local":true,"full_mode":true,"mini_epingle":false,)"
                         R"("mini_replie":true,"server_cle":"A._zelk-server._tcp.local.",)"
                         R"("server_url":"http://a:1"})");
}

TEST_F(ConfigTest, ServeurSansCleRetireLaCle) {
    enregistrer_serveur("http://192.168.1.20:8888", std::string("Salon._zelk-server._tcp.local."));
    EXPECT_EQ(lire_option_texte("server_cle"), "Salon._zelk-server._tcp.local.");
    enregistrer_serveur("http://192.168.1.21:8888", std::nullopt);
    EXPECT_EQ(contenu(), R"({"server_url":"http://192.168.1.21:8888"})");
    EXPECT_EQ(lire_adresse_demarrage(), "http://192.168.1.21:8888");
}

TEST_F(ConfigTest, DossierCreeAvecSesParents) {
    ASSERT_FALSE(fs::exists(fichier_.parent_path()));
    ecrire_option_bool("mini_epingle", false);
    EXPECT_EQ(contenu(), R"({"mini_epingle":false})");
}

TEST_F(ConfigTest, UnDossierALaPlaceDuFichier) {
    fs::create_directories(fichier_);
    EXPECT_FALSE(lire_full_mode());
    EXPECT_FALSE(enregistrer_full_mode(true).has_value());
    EXPECT_TRUE(fs::is_directory(fichier_));
    // No temporary file left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(fichier_.parent_path()), {}), 1);
}

TEST_F(ConfigTest, EcritureAtomiqueGardeLesDroits) {
    poser(R"({"a":1})");
    fs::permissions(fichier_, fs::perms::owner_read | fs::perms::owner_write);
    auto inode_avant = fs::status(fichier_);
    enregistrer_full_mode(true);
    EXPECT_EQ(fs::status(fichier_).permissions(), inode_avant.permissions());
    EXPECT_EQ(contenu(), R"({"a":1,"full_mode":true})");
    EXPECT_EQ(std::distance(fs::directory_iterator(fichier_.parent_path()), {}), 1);
}

// Writers of different keys at the same time: none undoes another.
TEST_F(ConfigTest, EcrivainsConcurrentsNePerdentRien) {
    poser(R"({"inconnu":"garde"})");
    constexpr int FILS = 16, PAR_FIL = 10;
    std::atomic<bool> lecture_ratee{false};
    std::vector<std::thread> fils;
    for (int t = 0; t < FILS; ++t)
        fils.emplace_back([t] {
            for (int i = 0; i < PAR_FIL; ++i)
                ecrire_option_bool("cle_" + std::to_string(t) + "_" + std::to_string(i), true);
        });
    // A reader meanwhile never sees a partly written file.
    std::thread lecteur([&] {
        for (int i = 0; i < 200; ++i)
            if (lire_option_texte("inconnu") != "garde") lecture_ratee = true;
    });
    for (auto& f : fils) f.join();
    lecteur.join();
    EXPECT_FALSE(lecture_ratee);
    for (int t = 0; t < FILS; ++t)
        for (int i = 0; i < PAR_FIL; ++i)
            EXPECT_TRUE(
                lire_option_bool("cle_" + std::to_string(t) + "_" + std::to_string(i), false))
                << t << " " << i;
    EXPECT_EQ(lire_option_texte("inconnu"), "garde");
}

TEST(NormaliserUrlServeur, Cas) {
    struct Cas {
        std::string saisie, attendu;
    };
    const std::vector<Cas> cas = {
        {"  192.168.1.20:8888/ ", "http://192.168.1.20:8888"},
        {"https://zelk.example:8443//", "https://zelk.example:8443"},
        {"///", "http://"},
        {"", "http://"},
        {"http", "http"},
        {"htt", "http://htt"},
        {"HTTP://Salon:8888", "http://HTTP://Salon:8888"},
        {"httpbin", "httpbin"},
        {"http://a/b?c=d/", "http://a/b?c=d"},
        {"\t\n\r\v\f salon:8888 \n", "http://salon:8888"},
        // Unicode white space: no-break space, em space, ideographic space,
        // line separator, next line.
        {"\u00a0\u2003salon:8888/\u3000\u2028\u0085", "http://salon:8888"},
        // Inner white space and a zero-width no-break space stay.
        {"\ufeffsalon 1", "http://\ufeffsalon 1"},
        {"é:1 ", "http://é:1"},
    };
    for (const auto& c : cas) EXPECT_EQ(normaliser_url_serveur(c.saisie), c.attendu) << c.saisie;
}
