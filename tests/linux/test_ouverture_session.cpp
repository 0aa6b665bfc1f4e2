#include <gio/gdesktopappinfo.h>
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
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

#include "core/journal.hpp"
#include "fenetres/menu_tray.hpp"
#include "fenetres/ouverture_session.hpp"
#include "platform/linux/xdg.registre.hpp"
#include "platform/tray.hpp"
#include "unit/hote_factice.hpp"
#include "unit/processus_test.hpp"

namespace zelk {
namespace {

namespace fs = std::filesystem;
using test::DossierTemporaire;
using test::VariableEnvironnement;

// A refusal names the entry's file, then the reason.
std::string refus_entree(const std::string& raison) {
    return chemin_entree_autostart()->string() + ": " + raison;
}

std::string lire(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// A program at `chemin` that writes the arguments it was started with (its
// own path first), each followed by a NUL, into `sortie`.
void poser_programme(const fs::path& chemin, const fs::path& sortie) {
    fs::create_directories(chemin.parent_path());
    std::ofstream(chemin, std::ios::binary)
        << "#!/bin/sh\nprintf '%s\\0' \"$0\" \"$@\" > '" << sortie.string() << "'\n";
    fs::permissions(chemin, fs::perms::owner_all);
}

// Starts the autostart entry as the desktop does (its own loader and
// launcher) and waits for the program; the arguments it recorded, or none
// when the desktop would not start it.
std::optional<std::vector<std::string>> demarrer_comme_le_bureau(const fs::path& entree,
                                                                 const fs::path& sortie) {
    fs::remove(sortie);
    // The launcher asks for the session bus: without one it must not start
    // a bus of its own that would outlive the test.
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    VariableEnvironnement sans_autolancement(
        "DBUS_SESSION_BUS_ADDRESS",
        bus ? std::string(bus) : "unix:path=" + (sortie.parent_path() / "aucun-bus").string());
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entree.c_str());
    if (!info) return std::nullopt;
    GPid pid = 0;
    const gboolean lance = g_desktop_app_info_launch_uris_as_manager(
        info, nullptr, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr,
        +[](GDesktopAppInfo*, GPid p, gpointer d) { *static_cast<GPid*>(d) = p; }, &pid, nullptr);
    g_object_unref(info);
    if (!lance || pid <= 0) return std::nullopt;
    int statut = 0;
    ::waitpid(pid, &statut, 0);
    std::vector<std::string> r;
    std::istringstream in(lire(sortie));
    for (std::string a; std::getline(in, a, '\0');) r.push_back(a);
    return r;
}

// The entry that an earlier version wrote for any path, loadable or not.
std::string entree_ecrite_sans_controle(const std::string& programme) {
    return "[Desktop Entry]\nType=Application\nName=Zelk Client\nExec=" +
           exec_desktop({programme, "--session"}) + "\nTerminal=false\n";
}

// Program paths: on only when the desktop starts the program with
// "--session"; otherwise refused with the system's reason and nothing
// written, and an entry written for it anyway reads as off.
TEST(EntreeAutostart, DemarreeParLeBureauOuRefusee) {
    struct Cas {
        std::string dossier;  // the program's folder, under a temporary one
        int refus;            // 0: written and on; else the errno of the refusal
        bool present = true;  // false: no program there
        bool executable = true;
    };
    const Cas cas[] = {
        {"bin", 0},
        {"Zelk Client", 0},
        {"mes \"guillemets\" 'simples'", 0},
        {"anti\\slash\\\\double\\", 0},
        {"tab\tnl\nfin\rcr", 0},
        {"$HOME/`id`/${x}", 0},
        {"é ü ;&|<>*?#()~=[]", 0},
        {"100%", EINVAL},
        {"%u %% %f", EINVAL},
        {"octets \xff\xfe", EILSEQ},
        {"latin1 \xe9t\xe9", EILSEQ},
        {"absent", ENOENT, false},
        {"sans droit", EACCES, true, false},
    };
    RegistreXdg r;
    for (const auto& c : cas) {
        DossierTemporaire d;
        VariableEnvironnement xdg("XDG_CONFIG_HOME", (d.chemin() / "config").string());
        const fs::path programme = d.chemin() / c.dossier / "zelk-widget";
        const fs::path sortie = d.chemin() / "arguments";
        if (c.present) poser_programme(programme, sortie);
        if (!c.executable) fs::permissions(programme, fs::perms::owner_read);
        const fs::path entree = *chemin_entree_autostart();
        const std::string quoi = "[" + c.dossier + "]";

        auto e = regler_ouverture_session(r, true, programme);
        const bool actif = ouverture_session_active(r);
        if (c.refus == 0) {
            EXPECT_TRUE(e.has_value()) << quoi << " " << e.error();
            EXPECT_TRUE(actif) << quoi;
            EXPECT_EQ(demarrer_comme_le_bureau(entree, sortie),
                      (std::vector<std::string>{programme.string(), "--session"}))
                << quoi << "\n"
                << lire(entree);
        } else {
            ASSERT_FALSE(e.has_value()) << quoi;
            EXPECT_EQ(e.error(), refus_entree(std::strerror(c.refus))) << quoi;
            EXPECT_FALSE(actif) << quoi;
            EXPECT_FALSE(fs::exists(entree)) << quoi;
            // Written as it would have been without the check: the desktop
            // does not start it, and it reads as off.
            std::ofstream(entree, std::ios::binary)
                << entree_ecrite_sans_controle(programme.string());
            EXPECT_EQ(demarrer_comme_le_bureau(entree, sortie), std::nullopt) << quoi;
            EXPECT_FALSE(ouverture_session_active(r)) << quoi;
        }
        // Unchecking removes it either way.
        EXPECT_TRUE(regler_ouverture_session(r, false, programme).has_value());
        EXPECT_FALSE(fs::exists(entree));
    }
}

// The tray's item shows what the desktop would do: checking it for a program
// that the desktop would not start leaves it unchecked, and an entry left
// for such a program shows unchecked from the start.
TEST(EntreeAutostart, LaCocheDuTraySuitLeBureau) {
    struct Cas {
        std::string dossier;
        bool reel;
        std::string erreur;  // the logged refusal
    };
    const Cas cas[] = {
        {"Zelk Client", true, ""},
        {"a%b", false, std::strerror(EINVAL)},
        {"\xff", false, std::strerror(EILSEQ)},
    };
    RegistreXdg r;
    for (const auto& c : cas) {
        DossierTemporaire d;
        VariableEnvironnement xdg("XDG_CONFIG_HOME", (d.chemin() / "config").string());
        const fs::path programme = d.chemin() / c.dossier / "zelk-widget";
        poser_programme(programme, d.chemin() / "arguments");
        const fs::path entree = *chemin_entree_autostart();
        fs::create_directories(entree.parent_path());
        std::ofstream(entree, std::ios::binary) << entree_ecrite_sans_controle(programme.string());

        journal::JournalTemporaire journal;
        test::HoteFactice hote;
        auto menu = MenuTray::creer();
        const bool au_depart = ouverture_session_active(r);
        EXPECT_EQ(au_depart, c.reel) << c.dossier;
        auto element = menu->ajouter(case_a_cocher(
            "ouverture_session", "Ouvrir Zelk Client à l'ouverture de session", au_depart));
        ASSERT_TRUE(element);
        const CaseOuvertureSession case_session{*element};
        ContexteTray ctx{hote, &case_session};
        ctx.ouverture_session_active = [&] { return ouverture_session_active(r); };
        ctx.regler_ouverture_session = [&](bool voulu) {
            return regler_ouverture_session(r, voulu, programme);
        };
        auto choisir = [&] {
            if (auto id = menu->choisir("ouverture_session")) sur_menu_tray(ctx, *id);
        };
        // Unchecked first when it showed checked, then checked.
        if (au_depart) choisir();
        EXPECT_EQ(menu->est_coche("ouverture_session"), false);
        choisir();
        EXPECT_EQ(menu->est_coche("ouverture_session"), c.reel) << c.dossier;
        auto lignes = journal.lignes_sans_heure();
        ASSERT_FALSE(lignes.empty());
        EXPECT_EQ(lignes.back(), " INFO zelk_widget: ouverture_session voulu=true reel=" +
                                     std::string(c.reel ? "true" : "false"));
        if (!c.reel) {
            ASSERT_EQ(lignes.size(), 2u);
            EXPECT_EQ(lignes[0],
                      " WARN zelk_widget: ouverture_session_non_reglee voulu=true error=" +
                          refus_entree(c.erreur));
        }
    }
}

// The Run value's data read back is the command written.
TEST(EntreeAutostart, DonneesRelues) {
    DossierTemporaire d;
    VariableEnvironnement xdg("XDG_CONFIG_HOME", (d.chemin() / "config").string());
    const fs::path programme = d.chemin() / "mes \"guillemets\" $x" / "zelk-widget";
    poser_programme(programme, d.chemin() / "arguments");
    RegistreXdg r;
    auto run = r.creer(CLE_RUN);
    ASSERT_TRUE(run.has_value());
    const std::string donnees = ligne_ouverture_session(programme.string());
    ASSERT_TRUE((*run)->ecrire_sz(VALEUR_OUVERTURE_SESSION, donnees).has_value());
    auto v = (*run)->lire(VALEUR_OUVERTURE_SESSION);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->type, TypeRegistre::Sz);
    EXPECT_EQ(v->textes, std::vector<std::string>{donnees});
}

class OuvertureSession : public ::testing::Test {
  protected:
    void SetUp() override { poser_programme(*programme_, d_.chemin() / "arguments"); }
    fs::path entree() const { return d_.chemin() / "autostart" / "zelk-client.desktop"; }
    void ecrire(const std::string& contenu) {
        fs::create_directories(entree().parent_path());
        std::ofstream(entree()) << contenu;
    }

    DossierTemporaire d_;
    VariableEnvironnement xdg_{"XDG_CONFIG_HOME", d_.chemin().string()};
    RegistreXdg registre_;
    // The program's path as start-up hands it over: spaces and all.
    const CheminProgramme programme_ = d_.chemin() / "Zelk Client" / "zelk-widget";
};

TEST_F(OuvertureSession, InscriptionPuisRetrait) {
    EXPECT_FALSE(ouverture_session_active(registre_));
    ASSERT_TRUE(regler_ouverture_session(registre_, true, programme_).has_value());
    EXPECT_TRUE(ouverture_session_active(registre_));
    const auto fichier = lire(entree());
    EXPECT_EQ(demarrer_comme_le_bureau(entree(), d_.chemin() / "arguments"),
              (std::vector<std::string>{programme_->string(), "--session"}));
    EXPECT_NE(fichier.find("[Desktop Entry]\nType=Application\n"), std::string::npos);

    ASSERT_TRUE(regler_ouverture_session(registre_, false, programme_).has_value());
    EXPECT_FALSE(fs::exists(entree()));
    EXPECT_FALSE(ouverture_session_active(registre_));
    // Nothing to remove is not an error.
    EXPECT_TRUE(regler_ouverture_session(registre_, false, programme_).has_value());
}

// An entry kept with the user's dotfiles is a link: it stays one, and the
// file it leads to gets the new entry, in its own folder.
TEST_F(OuvertureSession, EntreeEnLienEcriteDansSaCible) {
    const auto dotfiles = d_.chemin() / "dotfiles";
    const auto cible = dotfiles / "zelk-client.desktop";
    fs::create_directories(dotfiles);
    fs::create_directories(entree().parent_path());
    std::ofstream(cible) << "[Desktop Entry]\nType=Application\nExec=/bin/true\n"
                            "X-GNOME-Autostart-enabled=false\n";
    fs::permissions(cible, fs::perms::owner_read | fs::perms::owner_write);
    fs::create_symlink("../dotfiles/zelk-client.desktop", entree());
    EXPECT_FALSE(ouverture_session_active(registre_));

    ASSERT_TRUE(regler_ouverture_session(registre_, true, programme_).has_value());
    EXPECT_TRUE(fs::is_symlink(entree()));
    EXPECT_EQ(fs::read_symlink(entree()), "../dotfiles/zelk-client.desktop");
    EXPECT_EQ(lire(cible), "[Desktop Entry]\nType=Application\nName=Zelk Client\nExec=" +
                               exec_desktop({programme_->string(), "--session"}) +
                               "\nTerminal=false\n");
    EXPECT_EQ(fs::status(cible).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_TRUE(ouverture_session_active(registre_));
    EXPECT_EQ(demarrer_comme_le_bureau(entree(), d_.chemin() / "arguments"),
              (std::vector<std::string>{programme_->string(), "--session"}));
    // Nothing left beside the link or the file.
    EXPECT_EQ(std::distance(fs::directory_iterator(entree().parent_path()), {}), 1);
    EXPECT_EQ(std::distance(fs::directory_iterator(dotfiles), {}), 1);

    // Unchecking takes the link away; the user's file stays.
    ASSERT_TRUE(regler_ouverture_session(registre_, false, programme_).has_value());
    EXPECT_FALSE(fs::exists(fs::symlink_status(entree())));
    EXPECT_TRUE(fs::exists(cible));
    EXPECT_FALSE(ouverture_session_active(registre_));
}

// An entry that is a link to something else than a file (a FIFO, a device
// node, a folder) is never written through: checking is refused with the
// entry's path, and what the link leads to stays as it was.
TEST_F(OuvertureSession, EntreeEnLienVersAutreChoseQuUnFichier) {
    const auto ailleurs = d_.chemin() / "ailleurs";
    struct Cas {
        std::string nom;
        std::function<void(const fs::path&)> creer;
        std::function<bool(const fs::path&)> intact;
    };
    const Cas cas[] = {
        {"device node",
         [](const fs::path& p) {
             // The null device's numbers: harmless whatever is done to it.
             ASSERT_EQ(::mknod(p.c_str(), S_IFCHR | 0600, ::makedev(1, 3)), 0)
                 << std::strerror(errno);
         },
         [](const fs::path& p) { return fs::is_character_file(p); }},
        {"folder", [](const fs::path& p) { fs::create_directories(p / "dedans"); },
         [](const fs::path& p) { return fs::is_directory(p / "dedans"); }},
        {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
         [](const fs::path& p) { return fs::is_fifo(p); }},
    };
    for (const auto& c : cas) {
        fs::remove_all(ailleurs);
        fs::remove_all(entree().parent_path());
        fs::create_directories(ailleurs);
        fs::create_directories(entree().parent_path());
        const auto cible = ailleurs / "zelk-client.desktop";
        c.creer(cible);
        fs::create_symlink(cible, entree());

        auto r = regler_ouverture_session(registre_, true, programme_);
        ASSERT_FALSE(r.has_value()) << c.nom;
        EXPECT_EQ(r.error(), entree().string() + ": lien vers autre chose qu'un fichier ordinaire")
            << c.nom;
        EXPECT_TRUE(c.intact(cible)) << c.nom;
        EXPECT_TRUE(fs::is_symlink(entree())) << c.nom;
        EXPECT_FALSE(ouverture_session_active(registre_)) << c.nom;
        EXPECT_EQ(std::distance(fs::directory_iterator(ailleurs), {}), 1) << c.nom;
        EXPECT_EQ(std::distance(fs::directory_iterator(entree().parent_path()), {}), 1) << c.nom;
    }
}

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
    const Cas cas[] = {
        {"X-GNOME-Autostart-enabled=false", false},
        {"Hidden=true", false},
        {"X-GNOME-Autostart-enabled=true", true},
        {"Hidden=false", true},
        {"", true},
    };
    for (const auto& c : cas) {
        ecrire("[Desktop Entry]\nType=Application\nExec=\"/bin/true\" --session\n" + c.ligne +
               "\n");
        EXPECT_EQ(ouverture_session_active(registre_), c.active) << c.ligne;
        // Checking the item clears the switch and rewrites the command.
        ASSERT_TRUE(regler_ouverture_session(registre_, true, programme_).has_value());
        EXPECT_TRUE(ouverture_session_active(registre_)) << c.ligne;
        EXPECT_EQ(lire(entree()).find("X-GNOME-Autostart-enabled=false"), std::string::npos);
    }
    // The switch alone is cleared without touching the rest of the entry.
    ecrire("[Desktop Entry]\nType=Application\nExec=/bin/true\nComment=mine\nHidden=true\n");
    auto app = registre_.ouvrir(CLE_APPROBATION, KEY_SET_VALUE);
    ASSERT_TRUE(app.has_value());
    ASSERT_TRUE((*app)->supprimer(VALEUR_OUVERTURE_SESSION).has_value());
    EXPECT_EQ(lire(entree()), "[Desktop Entry]\nType=Application\nExec=/bin/true\nComment=mine\n");
    EXPECT_TRUE(ouverture_session_active(registre_));
}

TEST_F(OuvertureSession, FichierIllisibleOuDossier) {
    // Garbage reads as off; checking replaces it, unchecking removes it.
    for (bool voulu : {true, false}) {
        ecrire("\x01\x02 not an entry\n[Other]\nExec=/bin/true\n");
        EXPECT_FALSE(ouverture_session_active(registre_));
        ASSERT_TRUE(regler_ouverture_session(registre_, voulu, programme_).has_value());
        EXPECT_EQ(ouverture_session_active(registre_), voulu);
        EXPECT_EQ(fs::exists(entree()), voulu);
    }
    // A folder at the entry's path: an error naming the entry, and the
    // folder is left alone.
    fs::remove(entree());
    fs::create_directories(entree() / "dedans");
    EXPECT_FALSE(ouverture_session_active(registre_));
    const std::string prefixe = entree().string() + ": ";
    for (bool voulu : {true, false}) {
        auto r = regler_ouverture_session(registre_, voulu, programme_);
        ASSERT_FALSE(r.has_value());
        EXPECT_TRUE(r.error().texte.starts_with(prefixe)) << r.error();
        EXPECT_GT(r.error().texte.size(), prefixe.size());
        EXPECT_TRUE(fs::is_directory(entree() / "dedans"));
    }
    // No leftovers of the atomic write.
    EXPECT_EQ(std::distance(fs::directory_iterator(entree().parent_path()), {}), 1);
}

TEST_F(OuvertureSession, DossierDeConfigurationInutilisable) {
    // The configuration folder is a file: the Run key cannot be created.
    DossierTemporaire d;
    const auto fichier = d.chemin() / "config";
    std::ofstream(fichier) << "x";
    VariableEnvironnement xdg("XDG_CONFIG_HOME", fichier.string());
    EXPECT_FALSE(ouverture_session_active(registre_));
    auto r = regler_ouverture_session(registre_, true, programme_);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), (fichier / "autostart" / "zelk-client.desktop").string() + ": " +
                             std::strerror(ENOTDIR));
}

// Runs `verifier` in a child of its own mount namespace where the autostart
// folder is read-only (permissions alone do not stop root). None when no
// namespace can be made here.
std::optional<std::string> dans_dossier_en_lecture_seule(
    const fs::path& dossier, const std::function<std::string()>& verifier) {
    return test::dans_espace_de_montage(
        [&] {
            return ::mount(dossier.c_str(), dossier.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
                   ::mount(nullptr, dossier.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY,
                           nullptr) == 0;
        },
        verifier);
}

TEST_F(OuvertureSession, DossierAutostartEnLectureSeule) {
    const std::string erreur = entree().string() + ": " + std::strerror(EROFS);
    struct Cas {
        std::string entree;  // none: no entry in the folder
        bool active;
    };
    const Cas cas[] = {
        {"[Desktop Entry]\nType=Application\nExec=\"/bin/true\" --session\n", true},
        {"[Desktop Entry]\nType=Application\nExec=\"/bin/true\" --session\nHidden=true\n", false},
        {"", false},
    };
    for (const auto& c : cas) {
        fs::remove_all(entree().parent_path());
        fs::create_directories(entree().parent_path());
        if (!c.entree.empty()) ecrire(c.entree);
        auto constats = dans_dossier_en_lecture_seule(entree().parent_path(), [&] {
            std::string r;
            auto noter = [&](bool vrai, const std::string& quoi) {
                if (!vrai) r += quoi + "\n";
            };
            for (bool voulu : {true, false}) {
                auto e = regler_ouverture_session(registre_, voulu, programme_);
                const bool rien_a_retirer = !voulu && c.entree.empty();
                if (rien_a_retirer)
                    noter(e.has_value(), "removing a missing entry failed: " +
                                             (e ? std::string() : e.error().texte));
                else
                    noter(!e && e.error() == erreur, "voulu=" + std::to_string(voulu) + ": " +
                                                         (e ? "success" : e.error().texte));
                noter(c.entree.empty() ? !fs::exists(entree()) : lire(entree()) == c.entree,
                      "the entry changed");
                noter(ouverture_session_active(registre_) == c.active, "state read back wrong");
            }
            noter(std::distance(fs::directory_iterator(entree().parent_path()), {}) ==
                      (c.entree.empty() ? 0 : 1),
                  "leftovers in the folder");
            return r;
        });
        if (!constats) GTEST_SKIP() << "no mount namespace here";
        EXPECT_EQ(*constats, "") << c.entree;
        EXPECT_EQ(c.entree.empty() ? "" : lire(entree()), c.entree);
    }
}

TEST(RegistreXdgCles, AutresClesEtValeursAbsentes) {
    DossierTemporaire d;
    VariableEnvironnement xdg("XDG_CONFIG_HOME", d.chemin().string());
    RegistreXdg r;
    auto autre =
        r.ouvrir(R"(Software\Microsoft\Windows\CurrentVersion\Uninstall\ZelkServer)", KEY_READ);
    ASSERT_FALSE(autre.has_value());
    EXPECT_EQ(autre.error().genre, Erreur::Genre::Absent);
    auto run = r.ouvrir(R"(software\microsoft\windows\currentversion\run)", KEY_READ);
    ASSERT_TRUE(run.has_value());
    auto v = (*run)->lire("Autre");
    ASSERT_FALSE(v.has_value());
    EXPECT_EQ(v.error().genre, Erreur::Genre::Absent);
    v = (*run)->lire(VALEUR_OUVERTURE_SESSION);
    ASSERT_FALSE(v.has_value());
    EXPECT_EQ(v.error().genre, Erreur::Genre::Absent);
}

}  // namespace
}  // namespace zelk
