#pragma once
// One running instance per user session: a lock file held by the running
// instance, and a Unix socket over which a second start hands over its
// working folder and arguments ("cwd|arg0|arg1…").
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace zelk {

class InstanceUnique {
  public:
    enum class Issue { Premiere, Transmise, Echec };

    // `nom` names the lock and the socket (the application identifier).
    explicit InstanceUnique(std::string nom, std::filesystem::path dossier);
    ~InstanceUnique();

    // Takes the lock. When another instance holds it, sends `texte` to it.
    Issue acquerir(const std::string& texte);
    // The running instance's listening socket, to be watched by the main loop.
    int descripteur_ecoute() const { return ecoute_; }
    // Accepts one connection and reads its whole text; false when the peer
    // is not this user or nothing could be read.
    bool recevoir(std::string& texte);

    std::string derniere_erreur() const { return erreur_; }

  private:
    std::string nom_;
    std::filesystem::path dossier_;
    int verrou_ = -1;
    int ecoute_ = -1;
    std::string erreur_;
};

// "cwd|arg0|arg1…"
std::string texte_seconde_instance(const std::filesystem::path& cwd,
                                   const std::vector<std::string>& args);
// Splits at "|": the working folder, then the arguments.
std::pair<std::string, std::vector<std::string>> lire_texte_seconde_instance(
    const std::string& texte);

}  // namespace zelk
