#pragma once
// The process that serves the local server's port, and its stop. Every
// function that runs a command blocks and belongs on the blocking pool.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/commandes_systeme.hpp"

namespace zelk {

struct ProcessusCandidat {
    std::string image;  // empty when not found
    std::uint32_t pid = 0;
    bool confirme = false;
};

using Pause = std::function<void(std::chrono::milliseconds)>;

inline constexpr auto PAUSE_ARRET = std::chrono::milliseconds(500);
inline constexpr int VERIFICATIONS_ARRET = 6;

// The standard output, or none when the command cannot be started.
std::optional<std::string> executer_commande_cachee(CommandesSysteme& c,
                                                    const std::string& programme,
                                                    const std::vector<std::string>& arguments);

// Image name of the first "tasklist" CSV row for this id.
std::optional<std::string> image_du_pid(std::string_view sortie, std::uint32_t pid);

// Listening processes of "netstat -ano" for a port, each id once, in order.
// The id 0 stands for a listener whose owner cannot be seen (another
// user's): it is a holder all the same.
std::vector<std::uint32_t> pids_a_l_ecoute(std::string_view sortie, std::uint16_t port);

// The port the address's server listens on; none when the address does not
// parse or its scheme has no usual port.
std::optional<std::uint16_t> port_de_l_adresse(std::string_view adresse);

// "USERNAME eq <name>" from $USERNAME, else the login name; none when empty
// or holding a double quote.
std::optional<std::string> filtre_utilisateur();

std::vector<ProcessusCandidat> verifier_pids(CommandesSysteme& c,
                                             const std::vector<std::uint32_t>& pids,
                                             const std::optional<std::string>& filtre);

// "zelk-server.exe" in any case, or "zelk-server" exactly, after the folder.
bool image_acceptee(std::string_view image);

// The one confirmed candidate running the server program, else none.
std::optional<std::uint32_t> decider_pid(const std::vector<ProcessusCandidat>& candidats);

std::optional<std::uint32_t> trouver_pid_serveur(CommandesSysteme& c, std::string_view adresse);

// Exit status of "taskkill [/F] /PID n" for the server process found on
// `port`, or the error when it cannot run.
std::expected<std::uint32_t, std::string> taskkill_pid(CommandesSysteme& c, std::uint32_t pid,
                                                       std::uint16_t port, bool force);

// "exit code: 1", or "exit code: 0xc0000005" from 0x80000000 on.
std::string texte_statut_sortie(std::uint32_t code);

// Graceful stop, up to six checks 500 ms apart, then a forced stop. Success
// or error text, both for the log.
std::expected<std::string, std::string> arreter_pid_serveur(
    CommandesSysteme& c, std::string_view adresse, std::uint32_t pid,
    const Pause& pause = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); });

}  // namespace zelk
