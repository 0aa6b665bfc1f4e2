#pragma once
// The running program as its tasks, commands, handlers and guards see it:
// the shared state, the host, and the records that the tray set-up
// registers later (absent until then).
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zelk {

struct AppState;
class Hote;

// The tray's check item for the option "demarrer_serveur_local".
struct CaseDemarrerServeur {
    std::function<void(bool)> cocher;
};

struct Application {
    AppState& etat;
    Hote& hote;
    std::vector<std::string> arguments;  // the program's own, path first

    // Set once by the tray set-up, read from any thread.
    std::atomic<std::shared_ptr<CaseDemarrerServeur>> case_demarrer_serveur{};

    Application(AppState& e, Hote& h, std::vector<std::string> args = {})
        : etat(e), hote(h), arguments(std::move(args)) {}
};

}  // namespace zelk
