// Hand-overs from a second start, read without ever blocking the window
// loop: each connection is read as its bytes come, within a total time and
// a size cap, and only a whole text (the peer closed its end) is handed on.
#include <glib-unix.h>
#include <unistd.h>

#include <cerrno>

#include "platform/linux/gtk.interne.hpp"
#include "platform/linux/instance_unique.hpp"

namespace zelk {

namespace {

constexpr guint DELAI_TRANSMISSION_MS = 2000;
constexpr std::size_t TAILLE_MAX_TRANSMISSION = 1 << 20;
constexpr int CONNEXIONS_MAX = 8;

struct Connexion {
    HoteGtk::Interne* hote;
    int fd;
    std::string texte;
    guint source_lecture = 0;
    guint source_delai = 0;
};

int connexions_ouvertes = 0;

void fermer(Connexion* c) {
    if (c->source_lecture) g_source_remove(c->source_lecture);
    if (c->source_delai) g_source_remove(c->source_delai);
    close(c->fd);
    --connexions_ouvertes;
    delete c;
}

gboolean sur_lisible(gint fd, GIOCondition, gpointer p) {
    auto* c = static_cast<Connexion*>(p);
    char tampon[4096];
    for (;;) {
        ssize_t n = read(fd, tampon, sizeof tampon);
        if (n > 0) {
            c->texte.append(tampon, static_cast<std::size_t>(n));
            if (c->texte.size() > TAILLE_MAX_TRANSMISSION) break;  // dropped whole
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return G_SOURCE_CONTINUE;
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) {
            // The whole text has arrived.
            c->source_lecture = 0;
            auto* hote = c->hote;
            std::string texte = std::move(c->texte);
            fermer(c);
            if (hote->options.sur_seconde_instance) {
                auto [cwd, args] = lire_texte_seconde_instance(texte);
                hote->options.sur_seconde_instance(cwd, args);
            }
            return G_SOURCE_REMOVE;
        }
        break;
    }
    c->source_lecture = 0;
    fermer(c);
    return G_SOURCE_REMOVE;
}

}  // namespace

void HoteGtk::Interne::ecouter_secondes_instances() {
    if (!options.instance) return;
    g_unix_fd_add(
        options.instance->descripteur_ecoute(), G_IO_IN,
        [](gint, GIOCondition, gpointer p) -> gboolean {
            auto* soi = static_cast<Interne*>(p);
            for (int fd; (fd = soi->options.instance->accepter()) >= 0;) {
                if (connexions_ouvertes >= CONNEXIONS_MAX) {
                    close(fd);
                    continue;
                }
                ++connexions_ouvertes;
                auto* c = new Connexion{soi, fd, {}};
                c->source_lecture =
                    g_unix_fd_add(fd, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), sur_lisible, c);
                c->source_delai = g_timeout_add(
                    DELAI_TRANSMISSION_MS,
                    [](gpointer p) -> gboolean {
                        auto* c = static_cast<Connexion*>(p);
                        c->source_delai = 0;
                        fermer(c);  // too slow: nothing of it is handed on
                        return G_SOURCE_REMOVE;
                    },
                    c);
            }
            return G_SOURCE_CONTINUE;
        },
        this);
}

}  // namespace zelk
