#pragma once
// The system commands that the process search and stop run: a program name
// and its arguments in, the standard output and the exit status out.
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/erreur.hpp"

namespace zelk {

struct SortieCommande {
    std::string sortie;      // standard output, UTF-8
    std::uint32_t code = 0;  // exit status
};

// The process that a stop may signal, as the search found it.
struct ServeurAArreter {
    std::uint32_t pid = 0;
    std::uint16_t port = 0;                                      // it listens on this TCP port
    std::function<bool(std::string_view image)> image_acceptee;  // its image is the server's
};

class CommandesSysteme {
  public:
    virtual ~CommandesSysteme() = default;
    // Runs the command to its end. An error (the system's text) when it
    // cannot be started.
    virtual std::expected<SortieCommande, Erreur> executer(
        const std::string& programme, const std::vector<std::string>& arguments) = 0;

    // "taskkill [/F] /PID n" for the process found: a platform that can hold
    // the process signals it only while it is still this user's, runs an
    // accepted image and listens on the port, so that an id taken over by
    // another process is never signalled. By default the command itself.
    virtual std::expected<SortieCommande, Erreur> taskkill(const ServeurAArreter& s, bool force) {
        std::vector<std::string> arguments;
        if (force) arguments.push_back("/F");
        arguments.push_back("/PID");
        arguments.push_back(std::to_string(s.pid));
        return executer("taskkill", arguments);
    }
};

// The platform's commands ("netstat", "tasklist", "taskkill").
CommandesSysteme& commandes_systeme();

}  // namespace zelk
