// The X11 shortcut facility against a real X server (the test run's virtual
// display), with keys typed by xdotool.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "application/raccourcis_globaux.hpp"
#include "core/journal.hpp"
#include "platform/linux/x11.raccourcis.hpp"

// Passed to posix_spawn so children inherit DISPLAY and the rest of the test's environment.
extern char** environ;

using namespace zelk;

namespace {

// Ctrl and Shift together, the modifiers of six of the nine shortcuts below.
constexpr std::uint8_t CS = MOD_CTRL | MOD_MAJ;
// Only a bound so that a broken facility fails instead of hanging.
constexpr auto PATIENCE = std::chrono::seconds(20);

// One callback from the facility: which shortcut and whether it was pressed or released. The
// defaulted equality lets whole vectors be compared in EXPECT_EQ.
struct Evenement {
    Raccourci raccourci;
    EtatTouche etat;
    bool operator==(const Evenement&) const = default;
};

// Lets gtest print events readably when an expectation fails.
std::ostream& operator<<(std::ostream& o, const Evenement& e) {
    return o << texte_raccourci(e.raccourci)
             << (e.etat == EtatTouche::Pressee ? " pressed" : " released");
}

class Recueil {
  public:
    // Called from the facility's callback, which may run on another thread; notifying under the
    // lock wakes any waiter in premiers.
    void ajouter(const Raccourci& r, EtatTouche e) {
        std::lock_guard l(m_);
        evenements_.push_back({r, e});
        cv_.notify_all();
    }
    // The first `n` events, waiting for them as long as needed.
    std::vector<Evenement> premiers(std::size_t n) {
        std::unique_lock l(m_);
        // Waits at most PATIENCE; on timeout it returns the events there are, fewer than n, so the
        // comparison fails instead of hanging.
        cv_.wait_for(l, PATIENCE, [&] { return evenements_.size() >= n; });
        return {evenements_.begin(),
                evenements_.begin() + static_cast<long>(std::min(n, evenements_.size()))};
    }
    // Drops earlier events so that each step only sees what its own keys produced.
    void vider() {
        std::lock_guard l(m_);
        evenements_.clear();
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<Evenement> evenements_;
};

// Runs a program found through PATH with its stdout sent to /dev/null and waits for it. Returns
// its exit code, or -1 if it could not be started or did not exit normally.
int executer(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return -1;
    int statut = 0;
    waitpid(pid, &statut, 0);
    return WIFEXITED(statut) ? WEXITSTATUS(statut) : -1;
}

// Types a combination with xdotool; a nonzero exit fails the test, but the ASSERT only returns
// from taper, so the caller goes on.
void taper(const std::string& touches) {
    ASSERT_EQ(executer({"xdotool", "key", touches}), 0) << touches;
}

// Another client holding a combination until it is destroyed.
class AutreClient {
  public:
    // Starts the helper program named by ZELK_TENIR_RACCOURCI with the key and modifiers given.
    // Its stdin comes from a pipe whose write end this object keeps, and its stdout is read once
    // for the ready line.
    explicit AutreClient(std::vector<std::string> args) {
        int entree[2], sortie[2];
        // If a pipe cannot be made, the object stays not ready and holds no process.
        if (pipe(entree) != 0 || pipe(sortie) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, entree[0], 0);
        posix_spawn_file_actions_adddup2(&fa, sortie[1], 1);
        // The child closes the pipe ends it does not use, so the only write end of its input is
        // the one kept in ecriture_.
        posix_spawn_file_actions_addclose(&fa, entree[1]);
        posix_spawn_file_actions_addclose(&fa, sortie[0]);
        args.insert(args.begin(), ZELK_TENIR_RACCOURCI);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        close(entree[0]);
        close(sortie[1]);
        ecriture_ = entree[1];
        char tampon[8] = {0};
        // Blocks until the helper writes five bytes beginning with "pret" or closes its output;
        // anything else leaves pret_ false.
        auto n = read(sortie[0], tampon, 5);
        close(sortie[0]);
        pret_ = n == 5 && std::string(tampon, 4) == "pret";
    }
    // Closing the input, then SIGTERM and waitpid, ensure the helper has ended and its combination
    // is free before the next step.
    ~AutreClient() {
        if (ecriture_ >= 0) close(ecriture_);
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool pret() const { return pret_; }

  private:
    pid_t pid_ = -1;
    int ecriture_ = -1;
    bool pret_ = false;
};

// Toggles a lock key and toggles it back at the end, whatever happens.
class Verrou {
  public:
    // Pressing a lock key once toggles it; the destructor types it again, so the state is restored
    // even when an expectation fails midway.
    explicit Verrou(std::string touche) : touche_(std::move(touche)) { taper(touche_); }
    ~Verrou() { taper(touche_); }

  private:
    std::string touche_;
};

class X11Raccourcis : public ::testing::Test {
  protected:
    // A skip in SetUp skips the test body, leaving facilite_ null.
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
        if (executer({"xdotool", "version"}) != 0) GTEST_SKIP() << "no xdotool";
        // Each callback lands in recueil_. Members are destroyed in reverse order, so facilite_
        // goes before the recueil_ it writes to.
        facilite_ = creer_raccourcis_x11(
            [this](const Raccourci& r, EtatTouche e) { recueil_.ajouter(r, e); });
    }

    Recueil recueil_;
    std::unique_ptr<FaciliteRaccourcis> facilite_;
};

// xdotool key names paired with the shortcut each one should produce; the three media keys carry
// no modifier.
const std::pair<std::string, Raccourci> TOUCHES_DES_NEUF[] = {
    {"ctrl+shift+space", {CS, Touche::Espace}},
    {"ctrl+shift+Right", {CS, Touche::Droite}},
    {"ctrl+shift+Left", {CS, Touche::Gauche}},
    {"ctrl+shift+Up", {CS, Touche::Haut}},
    {"ctrl+shift+Down", {CS, Touche::Bas}},
    {"ctrl+shift+m", {CS, Touche::M}},
    {"XF86AudioPlay", {0, Touche::MediaLecturePause}},
    {"XF86AudioNext", {0, Touche::MediaSuivante}},
    {"XF86AudioPrev", {0, Touche::MediaPrecedente}},
};

}  // namespace

// Registering the shared set of global shortcuts logs nothing when every registration succeeds.
TEST_F(X11Raccourcis, LesNeufSontPressesPuisRelaches) {
    journal::JournalTemporaire j;
    enregistrer_raccourcis_globaux(*facilite_);
    EXPECT_EQ(j.lignes_sans_heure(), std::vector<std::string>{});

    // A combination nobody registered reaches nobody: the next event seen is
    // the registered one typed after it.
    taper("ctrl+shift+a");
    // Ctrl alone without Shift: also unregistered.
    taper("ctrl+j");
    for (const auto& [touches, r] : TOUCHES_DES_NEUF) {
        recueil_.vider();
        taper(touches);
        // Exactly a press then a release, in that order, for each of the nine.
        EXPECT_EQ(recueil_.premiers(2),
                  (std::vector<Evenement>{{r, EtatTouche::Pressee}, {r, EtatTouche::Relachee}}))
            << touches;
    }
}

// With Caps Lock, Num Lock or both on, X reports extra modifier state on each key event; both
// shortcuts must still be matched.
TEST_F(X11Raccourcis, LesVerrouillagesNeGenentPas) {
    ASSERT_TRUE(facilite_->enregistrer({CS, Touche::Droite}));
    ASSERT_TRUE(facilite_->enregistrer({0, Touche::MediaLecturePause}));
    for (const auto& verrous : std::vector<std::vector<std::string>>{
             {"Caps_Lock"}, {"Num_Lock"}, {"Caps_Lock", "Num_Lock"}}) {
        std::vector<std::unique_ptr<Verrou>> actifs;
        // The Verrou objects live in this vector, so they are destroyed at the end of each pass,
        // toggling the locks back before the next set.
        for (const auto& v : verrous) actifs.push_back(std::make_unique<Verrou>(v));
        recueil_.vider();
        taper("ctrl+shift+Right");
        taper("XF86AudioPlay");
        EXPECT_EQ(recueil_.premiers(4),
                  (std::vector<Evenement>{{{CS, Touche::Droite}, EtatTouche::Pressee},
                                          {{CS, Touche::Droite}, EtatTouche::Relachee},
                                          {{0, Touche::MediaLecturePause}, EtatTouche::Pressee},
                                          {{0, Touche::MediaLecturePause}, EtatTouche::Relachee}}))
            << verrous.size() << " lock(s) on, first " << verrous[0];
    }
}

// Another client holds Ctrl+Shift+Up first, so registering it here fails with BadAccess and
// exactly one warning is logged.
TEST_F(X11Raccourcis, UneCombinaisonTenueAilleursNEmpechePasLesHuitAutres) {
    AutreClient autre({"Up", "ctrl", "shift"});
    ASSERT_TRUE(autre.pret());
    journal::JournalTemporaire j;
    enregistrer_raccourcis_globaux(*facilite_);

    auto lignes = j.lignes_sans_heure();
    ASSERT_EQ(lignes.size(), 1u);
    EXPECT_TRUE(lignes[0].starts_with(
        " WARN zelk_widget::raccourcis_globaux: global_shortcut_register_failed "
        "shortcut=\"CmdOrCtrl+Shift+Up\" error=BadAccess"))
        << lignes[0];

    // The held combination goes to the other client; the eight others here.
    std::vector<Action> lancees;
    for (const auto& [touches, r] : TOUCHES_DES_NEUF) {
        // Up is not a target here but is typed before each target. It must reach the other client
        // and not this facility, so the first event seen is the target's press.
        if (touches == "ctrl+shift+Up") continue;
        recueil_.vider();
        taper("ctrl+shift+Up");
        taper(touches);
        auto vus = recueil_.premiers(1);
        ASSERT_EQ(vus.size(), 1u) << touches;
        EXPECT_EQ(vus[0], (Evenement{r, EtatTouche::Pressee})) << touches;
        // Hands each event to the action dispatcher. The expected list follows TOUCHES_DES_NEUF
        // order without Up.
        sur_raccourci_global(vus[0].raccourci, vus[0].etat,
                             [&](Action a) { lancees.push_back(a); });
    }
    EXPECT_EQ(lancees, (std::vector<Action>{Action::LecturePause, Action::PisteSuivante,
                                            Action::PistePrecedente, Action::VolumeMoins,
                                            Action::BasculerMini, Action::LecturePause,
                                            Action::PisteSuivante, Action::PistePrecedente}));
}

// Registering the same shortcut twice fails with a message, unregistering one never registered
// fails, and a real unregister frees the key.
TEST_F(X11Raccourcis, EnregistrementsRefusesOuRendus) {
    ASSERT_TRUE(facilite_->enregistrer({CS, Touche::M}));
    auto deux = facilite_->enregistrer({CS, Touche::M});
    ASSERT_FALSE(deux);
    EXPECT_EQ(deux.error(), "already registered");
    EXPECT_FALSE(facilite_->desenregistrer({CS, Touche::J}));
    ASSERT_TRUE(facilite_->desenregistrer({CS, Touche::M}));
    // Once given back, another client can take it.
    AutreClient autre({"m", "ctrl", "shift"});
    // Ready means the other client managed to take Ctrl+Shift+M after it was given back.
    EXPECT_TRUE(autre.pret());
}

// With a display that cannot be opened, creation still returns a facility and each entry of
// RACCOURCIS_GLOBAUX gets its own warning, in table order, naming the display.
TEST(X11RaccourcisSansAffichage, ChaqueEnregistrementEchoueEtLeProgrammeContinue) {
    journal::JournalTemporaire j;
    auto f = creer_raccourcis_x11({}, ":unix-display-that-does-not-exist");
    enregistrer_raccourcis_globaux(*f);
    auto lignes = j.lignes_sans_heure();
    ASSERT_EQ(lignes.size(), RACCOURCIS_GLOBAUX.size());
    for (std::size_t i = 0; i < lignes.size(); ++i)
        EXPECT_EQ(lignes[i],
                  " WARN zelk_widget::raccourcis_globaux: global_shortcut_register_failed "
                  "shortcut=\"" +
                      std::string(RACCOURCIS_GLOBAUX[i].accelerateur) +
                      "\" error=no X11 display to register shortcuts on "
                      "(DISPLAY=:unix-display-that-does-not-exist)");
}
