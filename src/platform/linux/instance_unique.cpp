#include "platform/linux/instance_unique.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace zelk {

namespace {

bool adresse_unix(const std::filesystem::path& p, sockaddr_un& a) {
    std::memset(&a, 0, sizeof a);
    a.sun_family = AF_UNIX;
    auto s = p.string();
    if (s.size() >= sizeof a.sun_path) return false;
    std::memcpy(a.sun_path, s.c_str(), s.size() + 1);
    return true;
}

}  // namespace

InstanceUnique::InstanceUnique(std::string nom, std::filesystem::path dossier)
    : nom_(std::move(nom)), dossier_(std::move(dossier)) {}

InstanceUnique::~InstanceUnique() {
    if (ecoute_ >= 0) close(ecoute_);
    if (verrou_ >= 0) close(verrou_);
}

InstanceUnique::Issue InstanceUnique::acquerir(const std::string& texte) {
    auto chemin_verrou = dossier_ / (nom_ + "-sim.lock");
    auto chemin_socket = dossier_ / (nom_ + "-siw.sock");
    verrou_ = open(chemin_verrou.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (verrou_ < 0) {
        erreur_ = "cannot open " + chemin_verrou.string() + ": " + std::strerror(errno);
        return Issue::Echec;
    }
    sockaddr_un a;
    if (!adresse_unix(chemin_socket, a)) {
        erreur_ = "socket path too long: " + chemin_socket.string();
        return Issue::Echec;
    }

    if (flock(verrou_, LOCK_EX | LOCK_NB) == 0) {
        // We are the running instance: a socket left by a crashed one is stale.
        unlink(chemin_socket.c_str());
        ecoute_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (ecoute_ < 0 || bind(ecoute_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            listen(ecoute_, 8) != 0) {
            erreur_ = std::string("cannot listen for a second start: ") + std::strerror(errno);
            return Issue::Echec;
        }
        return Issue::Premiere;
    }

    // Another instance holds the lock. Its socket may not be listening yet
    // when both start together: try for a short while.
    close(verrou_);
    verrou_ = -1;
    for (int essai = 0; essai < 50; ++essai) {
        int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (s < 0) break;
        if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            const char* p = texte.data();
            std::size_t reste = texte.size();
            while (reste > 0) {
                ssize_t n = send(s, p, reste, MSG_NOSIGNAL);
                if (n <= 0) break;
                p += n;
                reste -= static_cast<std::size_t>(n);
            }
            close(s);
            return Issue::Transmise;
        }
        close(s);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // The other instance holds the lock but does not answer; it is still
    // the running one, so this start ends all the same.
    erreur_ = "the running instance did not answer";
    return Issue::Transmise;
}

int InstanceUnique::accepter() {
    int c = accept4(ecoute_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (c < 0) return -1;
    // Only a start by the same user may hand over its arguments.
    ucred cred{};
    socklen_t taille = sizeof cred;
    if (getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cred, &taille) != 0 || cred.uid != getuid()) {
        close(c);
        return -1;
    }
    return c;
}

}  // namespace zelk
