#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "core/config.hpp"
#include "core/fichiers.hpp"

namespace fs = std::filesystem;
using namespace zelk;

namespace {

class FichiersTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string m = (fs::temp_directory_path() / "zelk-fichiers-XXXXXX").string();
        racine_ = ::mkdtemp(m.data());
        programme_ = racine_ / "zelk-widget";
        fs::create_directories(programme_);
        definir_dossier_programme(programme_);
    }
    void TearDown() override {
        definir_dossier_programme(std::nullopt);
        std::error_code ec;
        fs::remove_all(racine_, ec);
    }
    static void poser(const fs::path& p, std::string_view contenu) {
        std::ofstream(p, std::ios::binary) << contenu;
    }
    static std::string lire(const fs::path& p) {
        std::ifstream f(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
    static std::set<std::string> noms(const fs::path& dossier) {
        std::set<std::string> r;
        for (const auto& e : fs::directory_iterator(dossier)) r.insert(e.path().filename());
        return r;
    }
    // The pid of a process that has ended.
    static pid_t pid_fini() {
        pid_t p = ::fork();
        if (p == 0) ::_exit(0);
        int statut = 0;
        ::waitpid(p, &statut, 0);
        return p;
    }
    fs::path racine_, programme_;
};

}  // namespace

// Writers killed half-way leave their temporary files; the next write of the
// configuration removes those whose writer is gone, and nothing else.
TEST_F(FichiersTest, TemporairesOrphelinsRetiresALaProchaineEcriture) {
    auto mort = std::to_string(pid_fini());
    auto vivant = std::to_string(::getppid());
    const std::set<std::string> orphelins = {
        ".config.json.tmp-" + mort + "-0",
        ".config.json.tmp-" + mort + "-71",
    };
    const std::set<std::string> gardes = {
        ".config.json.tmp-" + vivant + "-0",  // a writer that still runs
        ".config.json.tmp-" + mort,           // not our naming
        ".config.json.tmp-" + mort + "-1x",  ".autre.json.tmp-" + mort + "-0",
        "config.json.tmp-" + mort + "-0",    "notes.txt",
    };
    for (const auto& n : orphelins) poser(programme_ / n, std::string(2048, 'x'));
    for (const auto& n : gardes) poser(programme_ / n, "garde");
    poser(programme_ / "config.json", R"({"a":1})");

    enregistrer_full_mode(true);

    auto attendus = gardes;
    attendus.insert("config.json");
    EXPECT_EQ(noms(programme_), attendus);
    EXPECT_EQ(lire(programme_ / "config.json"), R"({"a":1,"full_mode":true})");
}

// A configuration file that is a link stays a link: the file it leads to
// gets the new content, replaced in its own folder.
TEST_F(FichiersTest, LienVersLaConfigurationGarde) {
    auto ailleurs = racine_ / "ailleurs";
    fs::create_directories(ailleurs);
    poser(ailleurs / "vraie.json", R"({"inconnu":"x"})");
    fs::permissions(ailleurs / "vraie.json", fs::perms::owner_read | fs::perms::owner_write);
    // Relative links, one leading to the other.
    fs::create_symlink("ailleurs/vraie.json", racine_ / "milieu.json");
    fs::create_symlink("../milieu.json", programme_ / "config.json");

    enregistrer_serveur("http://10.0.0.5:8888", std::nullopt);

    EXPECT_TRUE(fs::is_symlink(programme_ / "config.json"));
    EXPECT_EQ(fs::read_symlink(programme_ / "config.json"), "../milieu.json");
    EXPECT_TRUE(fs::is_symlink(racine_ / "milieu.json"));
    EXPECT_EQ(lire(ailleurs / "vraie.json"),
              R"({"inconnu":"x","server_url":"http://10.0.0.5:8888"})");
    EXPECT_EQ(fs::status(ailleurs / "vraie.json").permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(noms(ailleurs), std::set<std::string>{"vraie.json"});
    EXPECT_EQ(noms(programme_), std::set<std::string>{"config.json"});
    EXPECT_EQ(lire_option_texte("server_url"), "http://10.0.0.5:8888");
}

TEST_F(FichiersTest, LienPendantOuEnBoucle) {
    // A link to a file not yet there: the file is created where it leads.
    fs::create_symlink("absent.json", programme_ / "config.json");
    ecrire_option_bool("mini_replie", true);
    EXPECT_TRUE(fs::is_symlink(programme_ / "config.json"));
    EXPECT_EQ(lire(programme_ / "absent.json"), R"({"mini_replie":true})");

    // A loop of links: nothing is written, nothing is left behind.
    fs::remove(programme_ / "config.json");
    fs::remove(programme_ / "absent.json");
    fs::create_symlink("b.json", programme_ / "config.json");
    fs::create_symlink("config.json", programme_ / "b.json");
    ecrire_option_bool("mini_replie", true);
    EXPECT_EQ(noms(programme_), (std::set<std::string>{"b.json", "config.json"}));
    EXPECT_FALSE(lire_option_bool("mini_replie", false));
}

TEST_F(FichiersTest, LectureDUnFichierSeulement) {
    poser(programme_ / "f", "abc");
    EXPECT_EQ(fichiers::lire(programme_ / "f"), "abc");
    EXPECT_EQ(fichiers::lire(programme_ / "f", 2), std::nullopt);  // larger than allowed
    EXPECT_EQ(fichiers::lire(programme_ / "absent"), std::nullopt);
    EXPECT_EQ(fichiers::lire(programme_), std::nullopt);
    // A FIFO without a writer: refused at once, the caller is not held.
    ASSERT_EQ(::mkfifo((programme_ / "tube").c_str(), 0600), 0);
    EXPECT_EQ(fichiers::lire(programme_ / "tube"), std::nullopt);

    // Only a file beyond the limit is told apart.
    using fichiers::EchecLecture;
    EXPECT_EQ(fichiers::lire_ou_motif(programme_ / "f", 3), "abc");
    EXPECT_EQ(fichiers::lire_ou_motif(programme_ / "f", 2).error(), EchecLecture::TropGrand);
    for (const auto& p : {programme_ / "absent", programme_, programme_ / "tube"})
        EXPECT_EQ(fichiers::lire_ou_motif(p, 2).error(), EchecLecture::Illisible) << p;
}

TEST_F(FichiersTest, RemplacementManqueDitPourquoi) {
    fs::create_symlink("b", programme_ / "a");
    fs::create_symlink("a", programme_ / "b");
    EXPECT_EQ(fichiers::remplacer(programme_ / "a", "x").error(),
              std::error_code(ELOOP, std::generic_category()));
    fs::create_directories(programme_ / "dossier" / "dedans");
    EXPECT_EQ(fichiers::remplacer(programme_ / "dossier", "x").error(),
              std::error_code(EISDIR, std::generic_category()));
    EXPECT_EQ(fichiers::remplacer(racine_ / "absent" / "f", "x").error(),
              std::error_code(ENOENT, std::generic_category()));
    EXPECT_TRUE(fichiers::remplacer(programme_ / "f", "x").has_value());
    EXPECT_EQ(lire(programme_ / "f"), "x");
    EXPECT_EQ(noms(programme_), (std::set<std::string>{"a", "b", "dossier", "f"}));
}
