#pragma once
// A session-bus connection of the program's own, served by a thread of its
// own, and made again whenever the bus goes away (a bus restarted at the same
// address, a connection dropped by the bus).
//
// Objects exported by users answer on that thread, so a flood of calls never
// reaches the window loop; what must run there is posted by the user. Users
// are told of each new connection and of each loss, on the bus thread, and
// export their objects and take their names again on each connection.
#include <gio/gio.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/erreur.hpp"

namespace zelk {

class ConnexionBus {
  public:
    struct Options {
        // A bus address to use instead of the session bus's.
        std::optional<std::string> adresse;
        // Between two attempts while the bus is away.
        std::chrono::milliseconds pause = std::chrono::milliseconds(1000);
    };

    // Connects at once (an error when no bus answers) and starts the thread.
    static std::expected<std::shared_ptr<ConnexionBus>, Erreur> ouvrir(Options options);
    ~ConnexionBus();
    ConnexionBus(const ConnexionBus&) = delete;
    ConnexionBus& operator=(const ConnexionBus&) = delete;

    struct Suivi {
        // A new connection: export, take names. Runs at once when connected.
        std::function<void(GDBusConnection*)> connectee;
        // The connection is gone; what was exported on it is gone too.
        std::function<void(const std::string& raison)> perdue;
    };
    using Jeton = std::uint64_t;
    // Both callable from any thread; `oublier` returns once no callback of
    // that user runs or will run.
    Jeton suivre(Suivi suivi);
    void oublier(Jeton jeton);

    // Runs f on the bus thread and waits for it (at once when called there).
    void executer(const std::function<void()>& f);
    // The thread's main context (objects registered from it answer there).
    GMainContext* contexte() const;

    // Closes the current connection from this side, as a lost bus would.
    void fermer();

    struct Interne;

  private:
    explicit ConnexionBus(std::unique_ptr<Interne> i);
    std::unique_ptr<Interne> i_;
};

// Runs f on a main context, later, never in the caller's stack; calls posted
// from one thread run in the order they were posted. What the bus thread
// hears and must hand to the window loop goes this way.
void poster_sur_contexte(GMainContext* ctx, std::function<void()> f);

}  // namespace zelk
