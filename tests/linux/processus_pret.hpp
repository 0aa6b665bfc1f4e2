#pragma once
// Helpers of the tests that run peers of their own (a message bus, a tray
// host): a process that says on its standard output when it is ready and is
// stopped by its PID, and the wait for a condition.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

// Checks `p` again and again until it holds or `garde` has passed (a guard
// against a hung test, never a measure of speed).
template <class P>
bool attendre_que(P p, std::chrono::milliseconds garde) {
    const auto fin = std::chrono::steady_clock::now() + garde;
    while (!p()) {
        if (std::chrono::steady_clock::now() > fin) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

class ProcessusPret {
  public:
    ProcessusPret() = default;
    ~ProcessusPret() { arreter(); }
    ProcessusPret(const ProcessusPret&) = delete;
    ProcessusPret& operator=(const ProcessusPret&) = delete;

    // Starts `argv` (searched in PATH) and gives the first line it writes,
    // once written; none when it could not start or ended first. With
    // `sans_erreurs`, its standard error goes to /dev/null.
    std::optional<std::string> demarrer(std::vector<std::string> argv, bool sans_erreurs = false) {
        arreter();
        int tube[2];
        if (pipe(tube) != 0) return std::nullopt;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, tube[1], 1);
        posix_spawn_file_actions_addclose(&fa, tube[0]);
        if (sans_erreurs) posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        if (posix_spawnp(&pid_, args[0], &fa, nullptr, args.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        close(tube[1]);
        FILE* f = fdopen(tube[0], "r");
        char ligne[512] = {};
        const bool lue = f && std::fgets(ligne, sizeof ligne, f);
        if (f) std::fclose(f);
        if (pid_ <= 0 || !lue) return std::nullopt;
        return std::string(ligne);
    }

    void arreter() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

  private:
    pid_t pid_ = -1;
};
