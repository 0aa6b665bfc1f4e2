#pragma once
// The running program as its commands, handlers and set-up hook see it: the
// shared state, the host and the other ports, the program's arguments, and
// the records that the tray set-up registers later (absent until then, read
// from any thread). The features below are handed only the parts they use.
#include <atomic>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/raccourcis.hpp"

namespace zelk {

struct AppState;
class Hote;
class CommandesSysteme;
class Registre;
struct CaseDemarrerServeur;
struct CaseOuvertureSession;
struct MenuServeur;

struct Application {
    AppState& etat;
    Hote& hote;
    std::vector<std::string> arguments;  // the program's own, its path first
    // The running program's file, or why it is unknown (opening at login).
    std::expected<std::filesystem::path, std::string> chemin_programme =
        std::unexpected(std::string("program path unknown"));
    // The system's process commands and per-user registry; set before the
    // set-up hook runs. Null: no process search, no registry entry.
    CommandesSysteme* commandes = nullptr;
    Registre* registre = nullptr;

    std::atomic<std::shared_ptr<const CaseDemarrerServeur>> case_demarrer_serveur{};
    std::atomic<std::shared_ptr<const CaseOuvertureSession>> case_ouverture_session{};
    std::atomic<std::shared_ptr<MenuServeur>> menu_serveur{};

    // The global-shortcut facility, made at start-up before the window loop
    // runs (absent in tests and until then).
    std::unique_ptr<FaciliteRaccourcis> raccourcis;

    Application(AppState& e, Hote& h, std::vector<std::string> args = {})
        : etat(e), hote(h), arguments(std::move(args)) {}
};

}  // namespace zelk
