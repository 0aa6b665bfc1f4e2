#pragma once
// "netstat -ano", "tasklist /FI … /FO CSV /NH" and "taskkill [/F] /PID n"
// answered in-process from /proc and kill(2), in the layouts that the
// process search reads.
#include <filesystem>

#include "platform/commandes_systeme.hpp"

namespace zelk {

class CommandesProc : public CommandesSysteme {
  public:
    explicit CommandesProc(std::filesystem::path proc = "/proc") : proc_(std::move(proc)) {}
    std::expected<SortieCommande, std::string> executer(
        const std::string& programme, const std::vector<std::string>& arguments) override;

  private:
    SortieCommande netstat() const;
    std::expected<SortieCommande, std::string> tasklist(
        const std::vector<std::string>& arguments) const;
    std::expected<SortieCommande, std::string> taskkill(
        const std::vector<std::string>& arguments) const;

    std::filesystem::path proc_;
};

}  // namespace zelk
