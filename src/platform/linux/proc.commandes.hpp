#pragma once
// "netstat -ano", "tasklist /FI … /FO CSV /NH" and "taskkill [/F] /PID n"
// answered in-process from /proc and pidfds, in the layouts that the
// process search reads.
#include <filesystem>

#include "platform/commandes_systeme.hpp"

namespace zelk {

class CommandesProc : public CommandesSysteme {
  public:
    explicit CommandesProc(std::filesystem::path proc = "/proc") : proc_(std::move(proc)) {}
    std::expected<SortieCommande, Erreur> executer(
        const std::string& programme, const std::vector<std::string>& arguments) override;

    // The process is held by a pidfd from before its checks (owner, image,
    // a socket listening on the port) to its signal, which goes through the
    // pidfd: an id reused meanwhile is never signalled.
    std::expected<SortieCommande, Erreur> taskkill(const ServeurAArreter& s, bool force) override;

  private:
    SortieCommande netstat() const;
    std::expected<SortieCommande, Erreur> tasklist(const std::vector<std::string>& arguments) const;
    std::expected<SortieCommande, Erreur> taskkill_commande(
        const std::vector<std::string>& arguments) const;
    // SIGTERM, or SIGKILL when forced, through a pidfd; with `attendu`, only
    // when the process is still that server.
    SortieCommande signaler(int pid, bool force, const ServeurAArreter* attendu) const;
    bool est_le_serveur(int pid, const ServeurAArreter& attendu) const;

    std::filesystem::path proc_;
};

}  // namespace zelk
