/*
 * Registers global keyboard shortcuts on X11 by grabbing keys on the root window over a connection
 * and a thread of its own. Callers on other threads queue a command with a promise, wake the
 * watcher through an eventfd and block on the future. The watcher answers queued commands, then
 * handles pending X events, then polls both descriptors again. A press whose key code and
 * modifiers match a registration calls the handler, and the release is tied back to that press by
 * key code. While a grab is tried, a process-wide Xlib error handler traps errors of this
 * connection, so a key another client already holds makes the registration fail.
 */
#include "platform/linux/x11.raccourcis.hpp"

#include <X11/XF86keysym.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace zelk {

namespace {

// --- X errors --------------------------------------------------------------
// Xlib's error handler is one for the whole process. Ours keeps the errors of
// the watcher's own connection (only that thread reads it) and hands every
// other connection's errors to the handler that was there before.

using GestionnaireErreurX = int (*)(Display*, XErrorEvent*);
// The handler installed before ours; set once, at 524, and given every error of another
// connection.
GestionnaireErreurX g_precedent = nullptr;
std::once_flag g_installe;

// Set only on the watcher thread, which alone reads this connection, so errors reach the handler
// on that thread; on other threads it stays null and errors pass on.
thread_local Display* tl_affichage = nullptr;
// Points at the optional that saisir fills while grabbing; when null, errors of our connection are
// dropped.
thread_local std::optional<XErrorEvent>* tl_piege = nullptr;

int sur_erreur_x(Display* d, XErrorEvent* e) {
    if (d == tl_affichage) {
        // Only the first error of a batch is kept.
        if (tl_piege && !*tl_piege) *tl_piege = *e;
        return 0;
    }
    return g_precedent ? g_precedent(d, e) : 0;
}

// The server's text for the error code, followed by the request's major opcode.
std::string texte_erreur(Display* d, const XErrorEvent& e) {
    char tampon[256] = {0};
    XGetErrorText(d, e.error_code, tampon, sizeof tampon);
    return std::string(tampon) + " (X request " + std::to_string(e.request_code) + ")";
}

// --- Keys --------------------------------------------------------------------

KeySym keysym(Touche t) {
    // Relies on contiguous ranges in both enums: Touche::C is A + 2, giving XK_a + 2, that is
    // XK_c.
    int v = static_cast<int>(t);
    if (t >= Touche::A && t <= Touche::Z) return XK_a + (v - static_cast<int>(Touche::A));
    if (t >= Touche::Chiffre0 && t <= Touche::Chiffre9)
        return XK_0 + (v - static_cast<int>(Touche::Chiffre0));
    if (t >= Touche::F1 && t <= Touche::F24) return XK_F1 + (v - static_cast<int>(Touche::F1));
    switch (t) {
        case Touche::Espace:
            return XK_space;
        case Touche::Tabulation:
            return XK_Tab;
        case Touche::Entree:
            return XK_Return;
        case Touche::Echap:
            return XK_Escape;
        case Touche::Retour:
            return XK_BackSpace;
        case Touche::Suppr:
            return XK_Delete;
        case Touche::Inser:
            return XK_Insert;
        case Touche::Debut:
            return XK_Home;
        case Touche::Fin:
            return XK_End;
        case Touche::PagePrec:
            return XK_Prior;
        case Touche::PageSuiv:
            return XK_Next;
        case Touche::Haut:
            return XK_Up;
        case Touche::Bas:
            return XK_Down;
        case Touche::Gauche:
            return XK_Left;
        case Touche::Droite:
            return XK_Right;
        case Touche::CrochetOuvrant:
            return XK_bracketleft;
        case Touche::CrochetFermant:
            return XK_bracketright;
        case Touche::PointVirgule:
            return XK_semicolon;
        case Touche::Apostrophe:
            return XK_apostrophe;
        case Touche::Virgule:
            return XK_comma;
        case Touche::Point:
            return XK_period;
        case Touche::Barre:
            return XK_slash;
        case Touche::BarreInverse:
            return XK_backslash;
        case Touche::Moins:
            return XK_minus;
        case Touche::Egal:
            return XK_equal;
        case Touche::Plus:
            return XK_plus;
        case Touche::Accent:
            return XK_grave;
        case Touche::MediaLecturePause:
            return XF86XK_AudioPlay;
        case Touche::MediaSuivante:
            return XF86XK_AudioNext;
        case Touche::MediaPrecedente:
            return XF86XK_AudioPrev;
        case Touche::MediaArret:
            return XF86XK_AudioStop;
        case Touche::VolumeHaut:
            return XF86XK_AudioRaiseVolume;
        case Touche::VolumeBas:
            return XF86XK_AudioLowerVolume;
        case Touche::VolumeMuet:
            return XF86XK_AudioMute;
        default:
            // NoSymbol makes saisir refuse the shortcut as having no key on this keyboard.
            return NoSymbol;
    }
}

// Only these modifiers count when matching a press, so Caps Lock or Num Lock being on does not
// stop a match.
constexpr unsigned MASQUE_MODIFICATEURS = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

// Example: MOD_CTRL | MOD_ALT gives ControlMask | Mod1Mask.
unsigned masque_x(std::uint8_t m) {
    unsigned x = 0;
    if (m & MOD_MAJ) x |= ShiftMask;
    if (m & MOD_CTRL) x |= ControlMask;
    if (m & MOD_ALT) x |= Mod1Mask;
    if (m & MOD_SUPER) x |= Mod4Mask;
    return x;
}

// The modifier bit that Num_Lock sets on this server; Mod2 on most.
unsigned masque_verr_num(Display* d) {
    unsigned masque = Mod2Mask;
    KeyCode kc = XKeysymToKeycode(d, XK_Num_Lock);
    XModifierKeymap* carte = XGetModifierMapping(d);
    if (!carte) return masque;
    if (kc != 0) {
        // Each of the 8 rows holds max_keypermod key codes; a match in row 4 gives 1 << 4,
        // Mod2Mask. The last matching row wins.
        for (int mod = 0; mod < 8; ++mod)
            for (int i = 0; i < carte->max_keypermod; ++i)
                if (carte->modifiermap[mod * carte->max_keypermod + i] == kc) masque = 1u << mod;
    }
    XFreeModifiermap(carte);
    return masque;
}

using Issue = Resultat;

// A granted registration as grabbed, kept to undo the grabs with the same values and to match
// presses.
struct Enregistrement {
    Raccourci raccourci;
    KeyCode code;
    unsigned masque;
};

class RaccourcisX11 final : public FaciliteRaccourcis {
  public:
    // Failures never throw: they set indisponible_, which every later request returns.
    RaccourcisX11(Gestionnaire g, const std::string& affichage) : gestionnaire_(std::move(g)) {
        // Installed once per process, whatever number of facilities is made.
        std::call_once(g_installe, [] { g_precedent = XSetErrorHandler(sur_erreur_x); });
        // An empty name becomes nullptr, so Xlib uses DISPLAY.
        affichage_ = XOpenDisplay(affichage.empty() ? nullptr : affichage.c_str());
        if (!affichage_) {
            const char* nom = affichage.empty() ? std::getenv("DISPLAY") : affichage.c_str();
            indisponible_ =
                "no X11 display to register shortcuts on (DISPLAY=" + std::string(nom ? nom : "") +
                ")";
            return;
        }
        // Non-blocking, so the drain loop at 613 ends once the counter is read.
        eveil_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (eveil_ < 0) {
            indisponible_ = "the shortcut watcher could not be set up";
            return;
        }
        try {
            // Started last: veiller needs the display and the eventfd.
            fil_ = std::thread([this] { veiller(); });
        } catch (const std::system_error& e) {
            indisponible_ = std::string("the shortcut watcher could not start: ") + e.what();
        }
    }

    // The watcher answers queued commands after it sees arret_; anything still queued is answered
    // here so no caller waits forever.
    ~RaccourcisX11() override {
        if (fil_.joinable()) {
            arret_ = true;
            reveiller();
            fil_.join();
        }
        for (auto& c : file_) c.promesse.set_value(std::unexpected("the shortcut facility ended"));
        if (eveil_ >= 0) close(eveil_);
        if (affichage_) XCloseDisplay(affichage_);
    }

    Issue enregistrer(const Raccourci& r) override { return demander(true, r); }
    Issue desenregistrer(const Raccourci& r) override { return demander(false, r); }

  private:
    struct Commande {
        bool enregistrer;
        Raccourci raccourci;
        std::promise<Issue> promesse;
    };

    // A call from the watcher thread itself, from the handler say, would wait on its own future
    // forever, so it runs at once.
    Issue demander(bool enregistrer, const Raccourci& r) {
        if (!indisponible_.empty()) return std::unexpected(indisponible_);
        // From the handler itself: the watcher thread does it at once.
        if (std::this_thread::get_id() == fil_.get_id())
            return enregistrer ? saisir(r) : relacher(r);
        std::future<Issue> f;
        {
            std::lock_guard l(mutex_);
            // Tested under the same mutex as the watcher's final drain at 617, so every pushed
            // command is taken by the loop or answered there.
            if (arret_) return std::unexpected("the shortcut facility ended");
            file_.push_back({enregistrer, r, {}});
            f = file_.back().promesse.get_future();
        }
        reveiller();
        return f.get();
    }

    void reveiller() {
        std::uint64_t un = 1;
        [[maybe_unused]] auto n = write(eveil_, &un, sizeof un);
    }

    // Commands run before events; events already in Xlib's queue, read by XSync in saisir, are
    // handled before polling, since poll would not signal them.
    void veiller() {
        tl_affichage = affichage_;
        Bool pris = False;
        // Held keys then repeat as presses only, so a release is a real one.
        XkbSetDetectableAutoRepeat(affichage_, True, &pris);
        verr_num_ = masque_verr_num(affichage_);
        // Sends the auto-repeat request before the first poll.
        XSync(affichage_, False);
        std::array<pollfd, 2> attente{
            {{ConnectionNumber(affichage_), POLLIN, 0}, {eveil_, POLLIN, 0}}};
        while (true) {
            std::deque<Commande> a_faire;
            {
                std::lock_guard l(mutex_);
                a_faire.swap(file_);
            }
            for (auto& c : a_faire)
                c.promesse.set_value(c.enregistrer ? saisir(c.raccourci) : relacher(c.raccourci));
            if (arret_) break;
            while (XPending(affichage_) > 0) {
                XEvent e;
                XNextEvent(affichage_, &e);
                traiter(e);
            }
            // EINTR just goes round the loop again; any other poll failure ends the watcher.
            if (poll(attente.data(), attente.size(), -1) < 0 && errno != EINTR) break;
            if (attente[0].revents & (POLLERR | POLLHUP)) break;  // connection lost
            std::uint64_t n;
            while (read(eveil_, &n, sizeof n) > 0) {
            }
        }
        // Anything asked after the end is answered.
        std::lock_guard l(mutex_);
        // After the loop ends, for a stop or a lost connection, later requests fail at 574.
        arret_ = true;
        for (auto& c : file_) c.promesse.set_value(std::unexpected("the shortcut facility ended"));
        file_.clear();
    }

    // X matches grab modifiers exactly, so with Num Lock on Mod2, Ctrl+A is grabbed as Control,
    // Control|Lock, Control|Mod2 and Control|Lock|Mod2.
    std::array<unsigned, 4> variantes() const {
        return {0u, static_cast<unsigned>(LockMask), verr_num_,
                static_cast<unsigned>(LockMask) | verr_num_};
    }

    Issue saisir(const Raccourci& r) {
        // A second registration of the same shortcut is refused.
        for (const auto& e : enregistres_)
            if (e.raccourci == r) return std::unexpected("already registered");
        KeySym ks = keysym(r.touche);
        KeyCode code = ks == NoSymbol ? 0 : XKeysymToKeycode(affichage_, ks);
        if (code == 0)
            return std::unexpected("no key of this keyboard gives " + texte_raccourci(r));
        unsigned masque = masque_x(r.modificateurs);
        Window racine = DefaultRootWindow(affichage_);

        std::optional<XErrorEvent> erreur;
        tl_piege = &erreur;
        XSync(affichage_, False);
        // The sync before the reset drops errors of earlier requests; the sync after the grabs
        // makes the server answer while the trap is set.
        erreur.reset();
        for (unsigned v : variantes())
            XGrabKey(affichage_, code, masque | v, racine, False, GrabModeAsync, GrabModeAsync);
        XSync(affichage_, False);
        tl_piege = nullptr;
        if (erreur) {
            // Undo what was granted; a grab of another client stays its own.
            for (unsigned v : variantes()) XUngrabKey(affichage_, code, masque | v, racine);
            XSync(affichage_, False);
            return std::unexpected(texte_erreur(affichage_, *erreur));
        }
        // The code and mask are stored so relacher ungrabs exactly what was grabbed.
        enregistres_.push_back({r, code, masque});
        return {};
    }

    // Only registrations this thread made can be released; the others give "not registered".
    Issue relacher(const Raccourci& r) {
        for (auto it = enregistres_.begin(); it != enregistres_.end(); ++it) {
            if (!(it->raccourci == r)) continue;
            Window racine = DefaultRootWindow(affichage_);
            for (unsigned v : variantes()) XUngrabKey(affichage_, it->code, it->masque | v, racine);
            XSync(affichage_, False);
            enregistres_.erase(it);
            return {};
        }
        return std::unexpected("not registered");
    }

    void traiter(XEvent& e) {
        // Refreshes Xlib's key tables; registered key codes are not recomputed.
        if (e.type == MappingNotify) {
            XRefreshKeyboardMapping(&e.xmapping);
            return;
        }
        if (e.type != KeyPress && e.type != KeyRelease) return;
        unsigned code = e.xkey.keycode;
        if (e.type == KeyPress) {
            // Example: Ctrl+A with Caps Lock on has state Control|Lock, masked to ControlMask,
            // which matches.
            unsigned masque = e.xkey.state & MASQUE_MODIFICATEURS;
            for (const auto& r : enregistres_) {
                if (r.code != code || r.masque != masque) continue;
                // Remembered so the release is told for this shortcut.
                enfonces_[code] = r.raccourci;
                appeler(r.raccourci, EtatTouche::Pressee);
                return;
            }
            return;
        }
        // A release is told for the combination its press was, whatever
        // modifiers were let go first.
        auto it = enfonces_.find(code);
        // Releases of keys whose press matched no shortcut are ignored.
        if (it == enfonces_.end()) return;
        Raccourci r = it->second;
        enfonces_.erase(it);
        appeler(r, EtatTouche::Relachee);
    }

    void appeler(const Raccourci& r, EtatTouche etat) {
        // An empty handler just drops the event.
        if (gestionnaire_) gestionnaire_(r, etat);
    }

    Gestionnaire gestionnaire_;
    Display* affichage_ = nullptr;
    int eveil_ = -1;
    std::string indisponible_;
    std::thread fil_;
    // Read by the watcher outside the mutex at 604, hence atomic.
    std::atomic<bool> arret_{false};
    std::mutex mutex_;
    // Guarded by mutex_; swapped out whole by the watcher each turn.
    std::deque<Commande> file_;
    // Watcher thread only.
    unsigned verr_num_ = Mod2Mask;
    std::vector<Enregistrement> enregistres_;
    // Key code to the shortcut whose press was told and whose release is still due.
    std::map<unsigned, Raccourci> enfonces_;
};

}  // namespace

// Made even without a display; each request then fails with the reason.
std::unique_ptr<FaciliteRaccourcis> creer_raccourcis_x11(FaciliteRaccourcis::Gestionnaire g,
                                                         const std::string& affichage) {
    return std::make_unique<RaccourcisX11>(std::move(g), affichage);
}

}  // namespace zelk
