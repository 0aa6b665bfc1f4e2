/*
 * Checks that the login-start setting, kept through a registry-style layer (RegistreXdg) that is
 * backed by an XDG autostart desktop entry, reads and writes correctly. Each test points
 * XDG_CONFIG_HOME at a temporary folder, acts through regler_ouverture_session,
 * ouverture_session_active or the raw Run and approval keys, and then inspects the desktop file on
 * disk. Exec lines are checked by parsing them back with GLib, as a desktop session would, so the
 * quoting of unusual paths is tested end to end. Further cases cover the system's disable
 * switches, unparsable entries, a folder in the entry's place, an unusable config folder and a
 * read-only autostart folder inside a private mount namespace.
 */
#include <glib.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

#include "platform/linux/xdg.registre.hpp"
#include "processus_test.hpp"
#include "windows/ouverture_session.hpp"

namespace zelk {
namespace {

namespace fs = std::filesystem;
using test::DossierTemporaire;
using test::VariableEnvironnement;

// The program's path as start-up hands it over: spaces and all.
const CheminProgramme PROGRAMME = fs::path("/opt/Zelk Client/zelk-widget");

// Reads the whole file into a string. A file that cannot be opened gives an empty string, which
// then fails the comparison instead of throwing.
std::string lire(const fs::path& p) {
    std::ifstream f(p);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The arguments as GLib reads the Exec line of a desktop file: the string
// escapes of the key file, then the shell-like quoting, then "%%".
std::vector<std::string> arguments_selon_glib(const std::string& fichier) {
    GKeyFile* k = g_key_file_new();
    std::vector<std::string> r;
    // A file GLib cannot parse, or an Exec value that fails shell-style splitting, leaves the
    // result empty, so the test's equality check reports it.
    if (g_key_file_load_from_data(k, fichier.data(), fichier.size(), G_KEY_FILE_NONE, nullptr)) {
        // A missing Exec key gives null, which is treated as an empty command.
        gchar* exec = g_key_file_get_string(k, "Desktop Entry", "Exec", nullptr);
        std::string e = exec ? exec : "";
        g_free(exec);
        // Each "%%" collapses to one "%". The search resumes just past the kept "%", so "%%%%"
        // becomes "%%" and not "%".
        for (std::size_t i = e.find("%%"); i != std::string::npos; i = e.find("%%", i + 1))
            e.erase(i, 1);
        gint argc = 0;
        gchar** argv = nullptr;
        if (g_shell_parse_argv(e.c_str(), &argc, &argv, nullptr)) {
            for (gint i = 0; i < argc; ++i) r.emplace_back(argv[i]);
            g_strfreev(argv);
        }
    }
    g_key_file_free(k);
    return r;
}

// Each path carries characters that must survive both the key-file escapes and the shell-like
// quoting: spaces, quotes, backslashes, percent signs and field codes, shell metacharacters, a tab
// and a newline, and non-ASCII letters. The value is written as raw Sz data, and the desktop file
// must parse back to exactly {path, "--session"}.
TEST(EntreeAutostart, GuillemetsDuChemin) {
    const std::string chemins[] = {
        "/usr/bin/zelk-widget",
        "/opt/Zelk Client/zelk-widget",
        "/home/a/mes \"guillemets\"/zelk",
        "/home/a/anti\\slash\\\\double/zelk",
        "/home/a/100%/%u %%/zelk",
        "/home/a/$HOME/`id`/zelk",
        "/home/a/tab\tnl\nfin/zelk'",
        "/home/a/é ü/zelk;&|<>*?#()~",
    };
    RegistreXdg r;
    for (const auto& chemin : chemins) {
        // A fresh folder for each path, so every iteration starts with no entry.
        DossierTemporaire d;
        VariableEnvironnement xdg("XDG_CONFIG_HOME", d.chemin().string());
        auto run = r.creer(CLE_RUN);
        ASSERT_TRUE(run.has_value());
        const std::string donnees = ligne_ouverture_session(chemin);
        ASSERT_TRUE((*run)->ecrire_sz(VALEUR_OUVERTURE_SESSION, donnees).has_value());
        const std::string fichier = lire(*chemin_entree_autostart());
        EXPECT_EQ(arguments_selon_glib(fichier), (std::vector<std::string>{chemin, "--session"}))
            << fichier;
        auto v = (*run)->lire(VALEUR_OUVERTURE_SESSION);
        ASSERT_TRUE(v.has_value());
        // Reading back must give the same single Sz string, so the encoding into the desktop file
        // can be reversed exactly.
        EXPECT_EQ(v->type, TypeRegistre::Sz);
        EXPECT_EQ(v->textes, std::vector<std::string>{donnees});
    }
}

// Each test gets its own temporary folder as XDG_CONFIG_HOME. d_ is declared before xdg_ so that
// its path exists when xdg_ is initialised, and registre_ comes last.
class OuvertureSession : public ::testing::Test {
  protected:
    fs::path entree() const { return d_.chemin() / "autostart" / "zelk-client.desktop"; }
    // Writes raw content, bypassing the registry, so a test can stand in for edits made by the
    // user or the desktop. The autostart folder is created first because the fixture starts empty.
    void ecrire(const std::string& contenu) {
        fs::create_directories(entree().parent_path());
        std::ofstream(entree()) << contenu;
    }

    DossierTemporaire d_;
    VariableEnvironnement xdg_{"XDG_CONFIG_HOME", d_.chemin().string()};
    RegistreXdg registre_;
};

TEST_F(OuvertureSession, InscriptionPuisRetrait) {
    EXPECT_FALSE(ouverture_session_active(registre_));
    ASSERT_TRUE(regler_ouverture_session(registre_, true, PROGRAMME).has_value());
    EXPECT_TRUE(ouverture_session_active(registre_));
    const auto fichier = lire(entree());
    EXPECT_EQ(arguments_selon_glib(fichier),
              (std::vector<std::string>{PROGRAMME->string(), "--session"}));
    // The entry must open with the group header followed directly by Type=Application.
    EXPECT_NE(fichier.find("[Desktop Entry]\nType=Application\n"), std::string::npos);

    // Disabling deletes the file outright instead of marking it hidden.
    ASSERT_TRUE(regler_ouverture_session(registre_, false, PROGRAMME).has_value());
    EXPECT_FALSE(fs::exists(entree()));
    EXPECT_FALSE(ouverture_session_active(registre_));
    // Nothing to remove is not an error.
    EXPECT_TRUE(regler_ouverture_session(registre_, false, PROGRAMME).has_value());
}

// CheminProgramme holds either a path or an error text. When enabling, the error is returned
// prefixed with "exécutable : " and nothing is written.
TEST_F(OuvertureSession, CheminDuProgrammeInconnu) {
    const CheminProgramme inconnu = std::unexpected(std::string("No such file or directory"));
    auto r = regler_ouverture_session(registre_, true, inconnu);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "exécutable : No such file or directory");
    EXPECT_FALSE(fs::exists(entree()));
    // Removing the entry needs no path.
    EXPECT_TRUE(regler_ouverture_session(registre_, false, inconnu).has_value());
}

TEST_F(OuvertureSession, InterrupteurDuSysteme) {
    struct Cas {
        std::string ligne;
        bool active;
    };
    // A switch set to off, or Hidden=true, reads as disabled. An explicit on value, or no line at
    // all, reads as enabled.
    const Cas cas[] = {
        {"X-GNOME-Autostart-enabled=false", false},
        {"Hidden=true", false},
        {"X-GNOME-Autostart-enabled=true", true},
        {"Hidden=false", true},
        {"", true},
    };
    for (const auto& c : cas) {
        // The Exec here differs from PROGRAMME, so enabling has to rewrite the entry as well as
        // drop the switch.
        ecrire("[Desktop Entry]\nType=Application\nExec=\"/x/zelk\" --session\n" + c.ligne + "\n");
        EXPECT_EQ(ouverture_session_active(registre_), c.active) << c.ligne;
        // Checking the item clears the switch and rewrites the command.
        ASSERT_TRUE(regler_ouverture_session(registre_, true, PROGRAMME).has_value());
        EXPECT_TRUE(ouverture_session_active(registre_)) << c.ligne;
        EXPECT_EQ(lire(entree()).find("X-GNOME-Autostart-enabled=false"), std::string::npos);
    }
    // The switch alone is cleared without touching the rest of the entry.
    ecrire("[Desktop Entry]\nExec=/x/zelk\nComment=mine\nHidden=true\n");
    // Deleting the login-start value under the approval key is how the switch is cleared. Only the
    // Hidden line may go; the Comment line must stay byte for byte.
    auto app = registre_.ouvrir(CLE_APPROBATION, KEY_SET_VALUE);
    ASSERT_TRUE(app.has_value());
    ASSERT_TRUE((*app)->supprimer(VALEUR_OUVERTURE_SESSION).has_value());
    EXPECT_EQ(lire(entree()), "[Desktop Entry]\nExec=/x/zelk\nComment=mine\n");
    EXPECT_TRUE(ouverture_session_active(registre_));
}

TEST_F(OuvertureSession, FichierIllisibleOuDossier) {
    // Garbage reads as off; checking replaces it, unchecking removes it.
    for (bool voulu : {true, false}) {
        // Control bytes before any group, and an Exec that sits only under a group other than
        // "Desktop Entry", make the file unusable as an entry.
        ecrire("\x01\x02 not an entry\n[Other]\nExec=/bin/true\n");
        EXPECT_FALSE(ouverture_session_active(registre_));
        ASSERT_TRUE(regler_ouverture_session(registre_, voulu, PROGRAMME).has_value());
        EXPECT_EQ(ouverture_session_active(registre_), voulu);
        EXPECT_EQ(fs::exists(entree()), voulu);
    }
    // A folder at the entry's path: an error carrying the value's path, and
    // the folder is left alone.
    fs::remove(entree());
    // A folder in the entry's place. Reading treats it as off, and both enabling and disabling
    // must fail with the registry path plus value name and a non-empty reason.
    fs::create_directories(entree() / "dedans");
    EXPECT_FALSE(ouverture_session_active(registre_));
    const std::string prefixe =
        "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run\\Zelk Client: ";
    for (bool voulu : {true, false}) {
        auto r = regler_ouverture_session(registre_, voulu, PROGRAMME);
        ASSERT_FALSE(r.has_value());
        EXPECT_TRUE(r.error().starts_with(prefixe)) << r.error();
        EXPECT_GT(r.error().size(), prefixe.size());
        EXPECT_TRUE(fs::is_directory(entree() / "dedans"));
    }
    // No leftovers of the atomic write.
    EXPECT_EQ(std::distance(fs::directory_iterator(entree().parent_path()), {}), 1);
}

// Here the error carries only the key path, with no value name, because the failure comes before
// any value is touched.
TEST_F(OuvertureSession, DossierDeConfigurationInutilisable) {
    // The configuration folder is a file: the Run key cannot be created.
    DossierTemporaire d;
    const auto fichier = d.chemin() / "config";
    std::ofstream(fichier) << "x";
    VariableEnvironnement xdg("XDG_CONFIG_HOME", fichier.string());
    EXPECT_FALSE(ouverture_session_active(registre_));
    auto r = regler_ouverture_session(registre_, true, PROGRAMME);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().starts_with("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run: "))
        << r.error();
}

// Runs `verifier` in a child of its own mount namespace where the autostart
// folder is read-only (permissions alone do not stop root). The child's
// findings come back as text; none means all held. No namespace: skipped.
constexpr int SANS_ESPACE = 77;
// The child unshares its mount namespace and makes "/" recursively private, so the bind mount
// cannot propagate to the host. It bind-mounts the folder onto itself and then remounts it
// read-only, since a first bind ignores MS_RDONLY. Any setup failure exits with 77, which the
// parent maps to nullopt. _exit skips atexit handlers and stdio flushing in the child.
std::optional<std::string> dans_dossier_en_lecture_seule(
    const fs::path& dossier, const std::function<std::string()>& verifier) {
    int tube[2];
    // Setup failures come back as findings text, so the caller's empty-string check fails instead
    // of skipping.
    if (::pipe(tube) != 0) return "pipe: " + std::string(std::strerror(errno));
    const pid_t pid = ::fork();
    if (pid < 0) return "fork: " + std::string(std::strerror(errno));
    if (pid == 0) {
        ::close(tube[0]);
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(dossier.c_str(), dossier.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            ::mount(nullptr, dossier.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) !=
                0)
            ::_exit(SANS_ESPACE);
        // The checks run in the child, where gtest assertions would not reach the parent, so they
        // return text instead.
        const std::string constats = verifier();
        // A short write counts as failure and gives exit code 1, which the parent reports.
        const bool ecrit = ::write(tube[1], constats.data(), constats.size()) ==
                           static_cast<ssize_t>(constats.size());
        ::_exit(ecrit ? 0 : 1);
    }
    ::close(tube[1]);
    std::string constats;
    char tampon[4096];
    for (ssize_t n; (n = ::read(tube[0], tampon, sizeof tampon)) > 0;)
        constats.append(tampon, static_cast<std::size_t>(n));
    ::close(tube[0]);
    int statut = 0;
    ::waitpid(pid, &statut, 0);
    if (WIFEXITED(statut) && WEXITSTATUS(statut) == SANS_ESPACE) return std::nullopt;
    // Death by signal or any other non-zero code adds the raw wait status to the findings.
    if (!WIFEXITED(statut) || WEXITSTATUS(statut) != 0)
        constats += "\nthe child ended badly: " + std::to_string(statut);
    return constats;
}

// Enabling or disabling an existing entry must fail with the EROFS text behind the value's path,
// must leave the entry untouched and must not change its state. Removing an entry that does not
// exist must still succeed.
TEST_F(OuvertureSession, DossierAutostartEnLectureSeule) {
    const std::string erreur =
        "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run\\"
        "Zelk Client: " +
        std::string(std::strerror(EROFS));
    struct Cas {
        std::string entree;  // none: no entry in the folder
        bool active;
    };
    const Cas cas[] = {
        {"[Desktop Entry]\nType=Application\nExec=\"/x/zelk\" --session\n", true},
        {"[Desktop Entry]\nType=Application\nExec=\"/x/zelk\" --session\nHidden=true\n", false},
        {"", false},
    };
    for (const auto& c : cas) {
        // Preparing the folder happens in the parent, outside the namespace, where it is still
        // writable.
        fs::remove_all(entree().parent_path());
        fs::create_directories(entree().parent_path());
        if (!c.entree.empty()) ecrire(c.entree);
        auto constats = dans_dossier_en_lecture_seule(entree().parent_path(), [&] {
            std::string r;
            auto noter = [&](bool vrai, const std::string& quoi) {
                if (!vrai) r += quoi + "\n";
            };
            for (bool voulu : {true, false}) {
                auto e = regler_ouverture_session(registre_, voulu, PROGRAMME);
                // Only disabling with no entry present has nothing to write, so only that case
                // expects success.
                const bool rien_a_retirer = !voulu && c.entree.empty();
                if (rien_a_retirer)
                    noter(e.has_value(),
                          "removing a missing entry failed: " + (e ? std::string() : e.error()));
                else
                    noter(!e && e.error() == erreur,
                          "voulu=" + std::to_string(voulu) + ": " + (e ? "success" : e.error()));
                noter(c.entree.empty() ? !fs::exists(entree()) : lire(entree()) == c.entree,
                      "the entry changed");
                noter(ouverture_session_active(registre_) == c.active, "state read back wrong");
            }
            // No temporary files: the folder holds only the prepared entry, if there is one.
            noter(std::distance(fs::directory_iterator(entree().parent_path()), {}) ==
                      (c.entree.empty() ? 0 : 1),
                  "leftovers in the folder");
            return r;
        });
        // GTEST_SKIP returns from the whole test, so a missing namespace on the first case skips
        // the remaining cases too.
        if (!constats) GTEST_SKIP() << "no mount namespace here";
        EXPECT_EQ(*constats, "") << c.entree;
        // The entry is checked again from outside the namespace.
        EXPECT_EQ(c.entree.empty() ? "" : lire(entree()), c.entree);
    }
}

// Only the Run key is known. Its path matches regardless of case, and other keys, unknown values
// and an unset login value all report absent, not as failures.
TEST(RegistreXdgCles, AutresClesEtValeursAbsentes) {
    DossierTemporaire d;
    VariableEnvironnement xdg("XDG_CONFIG_HOME", d.chemin().string());
    RegistreXdg r;
    auto autre =
        r.ouvrir(R"(Software\Microsoft\Windows\CurrentVersion\Uninstall\ZelkServer)", KEY_READ);
    ASSERT_FALSE(autre.has_value());
    EXPECT_TRUE(autre.error().absent);
    auto run = r.ouvrir(R"(software\microsoft\windows\currentversion\run)", KEY_READ);
    ASSERT_TRUE(run.has_value());
    auto v = (*run)->lire("Autre");
    ASSERT_FALSE(v.has_value());
    EXPECT_TRUE(v.error().absent);
    v = (*run)->lire(VALEUR_OUVERTURE_SESSION);
    ASSERT_FALSE(v.has_value());
    EXPECT_TRUE(v.error().absent);
}

}  // namespace
}  // namespace zelk
