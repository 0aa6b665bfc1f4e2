#pragma once
// Real processes for the tests: a copy of the system's Python under a chosen
// file name, listening on a loopback port. Every process started here is
// killed and reaped by its guard, even when a test fails.
#include <fcntl.h>
#include <linux/sched.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zelk::test {

// A private temporary folder, removed at the end.
class DossierTemporaire {
  public:
    DossierTemporaire() {
        std::string modele = (std::filesystem::temp_directory_path() / "zelk-test-XXXXXX").string();
        if (!::mkdtemp(modele.data())) std::abort();
        chemin_ = modele;
    }
    ~DossierTemporaire() {
        std::error_code ec;
        std::filesystem::permissions(chemin_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(chemin_, ec);
    }
    const std::filesystem::path& chemin() const { return chemin_; }

  private:
    std::filesystem::path chemin_;
};

inline constexpr const char* SCRIPT_ECOUTE = R"(
import signal, socket, sys
if sys.argv[2] == "ignore":
    signal.signal(signal.SIGTERM, signal.SIG_IGN)
port = 0
if sys.argv[4] == "listen":
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
    s.bind((sys.argv[3], int(sys.argv[1])))
    s.listen()
    port = s.getsockname()[1]
print(port, flush=True)
while True:
    signal.pause()
)";

// A program of the given file name that listens on a loopback address.
class Ecouteur {
  public:
    struct Options {
        std::uint16_t port = 0;  // 0: any free port
        bool ignorer_term = false;
        std::optional<uid_t> utilisateur;  // run as this user (needs root)
        std::string hote = "127.0.0.1";
        bool ecouter = true;       // false: it only waits
        std::optional<pid_t> pid;  // this process id (needs root; see pid())
    };

    Ecouteur(const std::filesystem::path& programme, Options o) {
        int tube[2];
        if (::pipe(tube) != 0) return;
        const std::string port = std::to_string(o.port);
        const std::string p = programme.string();
        if (o.pid) {
            // clone3 with the id asked for: it fails when the id is taken
            // or cannot be chosen here.
            clone_args a{};
            a.exit_signal = SIGCHLD;
            pid_t voulu = *o.pid;
            a.set_tid = reinterpret_cast<std::uint64_t>(&voulu);
            a.set_tid_size = 1;
            pid_ = static_cast<pid_t>(::syscall(SYS_clone3, &a, sizeof a));
        } else {
            pid_ = ::fork();
        }
        if (pid_ == 0) {
            // Only system calls between the fork and exec: the child of a
            // bare clone3 cannot rely on the C library's thread state.
            ::dup2(tube[1], 1);
            ::close(tube[0]);
            ::close(tube[1]);
            if (o.utilisateur && (::syscall(SYS_setgid, *o.utilisateur) != 0 ||
                                  ::syscall(SYS_setuid, *o.utilisateur) != 0))
                ::_exit(126);
            ::execl(p.c_str(), p.c_str(), "-c", SCRIPT_ECOUTE, port.c_str(),
                    o.ignorer_term ? "ignore" : "-", o.hote.c_str(), o.ecouter ? "listen" : "-",
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(tube[1]);
        std::string ligne;
        char c;
        while (pid_ > 0 && ::read(tube[0], &c, 1) == 1 && c != '\n') ligne += c;
        ::close(tube[0]);
        pret_ = !ligne.empty();
        if (pret_) port_ = static_cast<std::uint16_t>(std::stoi(ligne));
    }
    ~Ecouteur() {
        if (pid_ > 0 && !fini_) {
            ::kill(pid_, SIGKILL);
            int s;
            ::waitpid(pid_, &s, 0);
        }
    }
    Ecouteur(const Ecouteur&) = delete;
    Ecouteur& operator=(const Ecouteur&) = delete;

    pid_t pid() const { return pid_; }            // -1 when it could not be started
    bool pret() const { return pret_; }           // started and, if asked, listening
    std::uint16_t port() const { return port_; }  // 0 when it did not start or listen
    // Still running; an end is reaped here.
    bool vivant() {
        if (pid_ <= 0 || fini_) return false;
        int s;
        if (::waitpid(pid_, &s, WNOHANG) == 0) return true;
        fini_ = true;
        return false;
    }
    // Waits for the end and gives the signal that ended it (0: none).
    int signal_de_fin() {
        int s = 0;
        if (::waitpid(pid_, &s, 0) != pid_) return -1;
        fini_ = true;
        return WIFSIGNALED(s) ? WTERMSIG(s) : 0;
    }

  private:
    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
    bool pret_ = false;
    bool fini_ = false;
};

// A copy of the system's Python named `nom`, readable and runnable by all.
inline std::filesystem::path programme_nomme(const std::filesystem::path& dossier,
                                             const std::string& nom) {
    std::filesystem::permissions(dossier, std::filesystem::perms(0755));
    auto p = dossier / nom;
    std::filesystem::copy_file("/usr/bin/python3", p,
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(p, std::filesystem::perms(0755));
    return p;
}

// Sets or unsets an environment variable for one scope.
class VariableEnvironnement {
  public:
    VariableEnvironnement(const char* nom, std::optional<std::string> valeur) : nom_(nom) {
        if (const char* v = std::getenv(nom)) avant_ = v;
        if (valeur)
            ::setenv(nom, valeur->c_str(), 1);
        else
            ::unsetenv(nom);
    }
    ~VariableEnvironnement() {
        if (avant_)
            ::setenv(nom_, avant_->c_str(), 1);
        else
            ::unsetenv(nom_);
    }

  private:
    const char* nom_;
    std::optional<std::string> avant_;
};

// Runs `verifier` in a child with a mount namespace of its own, once
// `monter` has made its mounts there (seen by that child alone). The child's
// findings come back as text, empty when all held; none when no namespace or
// mount can be made here.
inline std::optional<std::string> dans_espace_de_montage(
    const std::function<bool()>& monter, const std::function<std::string()>& verifier) {
    constexpr int SANS_ESPACE = 77;
    int tube[2];
    if (::pipe(tube) != 0) return "pipe failed";
    const pid_t pid = ::fork();
    if (pid < 0) return "fork failed";
    if (pid == 0) {
        ::close(tube[0]);
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 || !monter())
            ::_exit(SANS_ESPACE);
        const std::string constats = verifier();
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
    if (!WIFEXITED(statut) || WEXITSTATUS(statut) != 0)
        constats += "\nthe child ended badly: " + std::to_string(statut);
    return constats;
}

}  // namespace zelk::test
