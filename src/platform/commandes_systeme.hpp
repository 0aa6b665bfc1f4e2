#pragma once
// The system commands that the process search and stop run: a program name
// and its arguments in, the standard output and the exit status out.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace zelk {

struct SortieCommande {
    std::string sortie;      // standard output, UTF-8
    std::uint32_t code = 0;  // exit status
};

class CommandesSysteme {
  public:
    virtual ~CommandesSysteme() = default;
    // Runs the command to its end. An error (the system's text) when it
    // cannot be started.
    virtual std::expected<SortieCommande, std::string> executer(
        const std::string& programme, const std::vector<std::string>& arguments) = 0;
};

// The platform's commands ("netstat", "tasklist", "taskkill").
CommandesSysteme& commandes_systeme();

}  // namespace zelk
