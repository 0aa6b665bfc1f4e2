#pragma once
// One running instance per user session: a lock file held by the running
// instance, and a Unix socket over which a second start hands over its
// working folder and arguments ("cwd|arg0|arg1…").
#include <filesystem>
#include <string>

#include "core/seconde_instance.hpp"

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
    // Accepts one waiting connection of this user's, non-blocking; -1 when
    // there is none or the peer is someone else.
    int accepter();

    std::string derniere_erreur() const { return erreur_; }

  private:
    std::string nom_;
    std::filesystem::path dossier_;
    int verrou_ = -1;
    int ecoute_ = -1;
    std::string erreur_;
};

}  // namespace zelk
