/*
 * Tests how the Linux paths of the program are chosen from the environment. Variable sets or
 * unsets one variable for a scope and restores its earlier state, so each case runs in an
 * environment of its own. The first test checks the private run folder against the entries it
 * might find already in place. The second test checks that every user folder follows one XDG rule.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "platform/linux/chemins.hpp"
#include "platform/linux/dossiers.hpp"
#include "server/lancement_serveur.hpp"

namespace fs = std::filesystem;
using namespace zelk;

namespace {

// Sets an environment variable for the life of the object.
class Variable {
  public:
    // An earlier empty value is saved and restored as empty, which differs from unset. nom_ keeps
    // only the pointer, so the name must outlive the object.
    Variable(const char* nom, const char* valeur) : nom_(nom) {
        if (const char* v = std::getenv(nom)) ancien_ = v;
        if (valeur)
            ::setenv(nom, valeur, 1);
        else
            ::unsetenv(nom);
    }
    ~Variable() {
        if (ancien_)
            ::setenv(nom_, ancien_->c_str(), 1);
        else
            ::unsetenv(nom_);
    }

  private:
    const char* nom_;
    std::optional<std::string> ancien_;
};

// One prior state of the expected run folder, made by preparer before the lookup.
struct CasDossier {
    const char* nom;
    std::function<void(const fs::path& attendu, const fs::path& ailleurs)> preparer;
    bool utilise;  // the folder in the temporary folder is used
};

TEST(DossierExecution, SansDossierDExecutionSeulUnDossierPrive) {
    const bool root = ::getuid() == 0;
    const std::vector<CasDossier> cas = {
        {"absent", [](const fs::path&, const fs::path&) {}, true},
        {"deja a nous en 0700",
         [](const fs::path& p, const fs::path&) { ::mkdir(p.c_str(), 0700); }, true},
        {"ouvert a tous",
         [](const fs::path& p, const fs::path&) {
             ::mkdir(p.c_str(), 0700);
             ::chmod(p.c_str(), 0777);
         },
         false},
        {"lien vers un autre dossier",
         [](const fs::path& p, const fs::path& ailleurs) {
             fs::create_directory(ailleurs);
             ::chmod(ailleurs.c_str(), 0700);
             fs::create_directory_symlink(ailleurs, p);
         },
         false},
        {"fichier", [](const fs::path& p, const fs::path&) { std::ofstream(p) << "x"; }, false},
        {"a un autre utilisateur",
         [](const fs::path& p, const fs::path&) {
             ::mkdir(p.c_str(), 0700);
             if (::chown(p.c_str(), 65534, 65534) != 0) return;
         },
         false},
    };
    for (const auto& c : cas) {
        // Giving a folder to another owner needs root, so that case is skipped otherwise.
        if (std::string(c.nom) == "a un autre utilisateur" && !root) continue;
        // mkdtemp fills in the XXXXXX in place, hence the mutable copy; each case gets a fresh
        // root.
        std::string m = (fs::temp_directory_path() / "zelk-chemins-XXXXXX").string();
        fs::path racine = ::mkdtemp(m.data());
        fs::create_directory(racine / "tmp");
        Variable tmp("TMPDIR", (racine / "tmp").c_str());
        Variable cache("XDG_CACHE_HOME", (racine / "cache").c_str());
        // With no runtime folder set, the lookup goes to TMPDIR, to a folder named
        // zelk-widget-<uid>; for uid 1000 that is zelk-widget-1000.
        Variable execution("XDG_RUNTIME_DIR", nullptr);
        const fs::path attendu = racine / "tmp" / ("zelk-widget-" + std::to_string(::getuid()));
        c.preparer(attendu, racine / "ailleurs");

        const fs::path d = dossier_execution();
        const fs::path repli = racine / "cache" / "zelk-widget" / "run";
        // Only the absent case and an existing folder of ours in mode 0700 keep that folder. Any
        // other state sends the lookup to cache/zelk-widget/run instead.
        EXPECT_EQ(d, c.utilise ? attendu : repli) << c.nom;
        struct stat st {};
        // lstat does not follow links, so the checks below hold for the entry itself: a directory
        // of ours in exactly mode 0700.
        ASSERT_EQ(::lstat(d.c_str(), &st), 0) << c.nom;
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << c.nom;
        EXPECT_EQ(st.st_uid, ::getuid()) << c.nom;
        EXPECT_EQ(st.st_mode & 07777, 0700u) << c.nom;
        std::error_code ec;
        // The error_code form keeps a failed cleanup from throwing.
        fs::remove_all(racine, ec);
    }
}

// The configuration, the caches, the web data and the local server's place
// read the user's folders in one way: the same variables, the same rule for
// a relative value, the same home folder when $HOME is unset.
TEST(DossiersXdg, LesDossiersDuProgrammeSuiventLaMemeRegle) {
    passwd* pw = ::getpwuid(::getuid());
    ASSERT_TRUE(pw && pw->pw_dir && *pw->pw_dir);
    const fs::path compte = pw->pw_dir;
    struct Cas {
        const char* home;
        const char* xdg;  // the same value in the three variables
        fs::path base_config, base_cache, base_donnees;
    };
    // An absolute XDG value is used as is; an unset, empty or relative one falls back to HOME. An
    // unset or empty HOME falls back to the account's folder from the password database.
    const Cas cas[] = {
        {"/home/u", "/x", "/x", "/x", "/x"},
        {"/home/u", nullptr, "/home/u/.config", "/home/u/.cache", "/home/u/.local/share"},
        {"/home/u", "relatif", "/home/u/.config", "/home/u/.cache", "/home/u/.local/share"},
        {"/home/u", "", "/home/u/.config", "/home/u/.cache", "/home/u/.local/share"},
        {nullptr, nullptr, compte / ".config", compte / ".cache", compte / ".local/share"},
        {"", "relatif", compte / ".config", compte / ".cache", compte / ".local/share"},
        {nullptr, "/x", "/x", "/x", "/x"},
    };
    // LOCALAPPDATA is cleared so that only HOME and the XDG variables decide.
    Variable locale("LOCALAPPDATA", nullptr);
    for (const auto& c : cas) {
        const std::string quoi = std::string("HOME=") + (c.home ? c.home : "<none>") +
                                 " XDG=" + (c.xdg ? c.xdg : "<none>");
        Variable home("HOME", c.home);
        Variable config("XDG_CONFIG_HOME", c.xdg);
        Variable cache("XDG_CACHE_HOME", c.xdg);
        Variable donnees("XDG_DATA_HOME", c.xdg);
        EXPECT_EQ(dossier_roaming(), c.base_config) << quoi;
        // The cache and web folders add zelk-widget under their base, while the local data folder
        // is the base itself.
        EXPECT_EQ(dossier_cache(), c.base_cache / "zelk-widget") << quoi;
        auto web = dossiers_web();
        EXPECT_EQ(web.cache, (c.base_cache / "zelk-widget/web/default/Cache").string()) << quoi;
        EXPECT_EQ(web.donnees, (c.base_donnees / "zelk-widget/web/default").string()) << quoi;
        EXPECT_EQ(dossier_donnees_locales(), c.base_donnees.string()) << quoi;
    }
}

}  // namespace
