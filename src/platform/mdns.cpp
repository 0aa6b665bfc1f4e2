/*
 * Browses for one DNS-SD service type over multicast DNS on IPv4 and IPv6. Demon::demarrer opens a
 * shared socket per family on port 5353, joins the mDNS group on each multicast interface found at
 * that moment, and opens an eventfd used only to wake the worker. parcourir starts a thread
 * running Interne::boucle, which sends queries on a doubling schedule, polls the sockets, feeds
 * each response to a CacheParcours and pushes the events it yields into a bounded queue shared
 * under a mutex. The caller drains that queue with recevoir; arreter_parcours, arreter or the
 * destructor wakes the thread through the eventfd, and the queue reports closed once it is empty.
 */
#include "platform/mdns.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "core/texte_utf8.hpp"
#include "platform/dns_message.hpp"
#include "platform/mdns_cache.hpp"

namespace zelk::mdns {

namespace {

using Horloge = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Standard mDNS port and link-local groups; both sockets bind this port and every query goes to
// these groups.
constexpr std::uint16_t PORT_MDNS = 5353;
constexpr const char* GROUPE_V4 = "224.0.0.251";
constexpr const char* GROUPE_V6 = "ff02::fb";
// Re-queries after the first: then the gap doubles.
constexpr std::chrono::milliseconds PREMIERS_ECARTS[] = {500ms, 1000ms};
// Receive buffer size; recvfrom cuts a longer datagram to this many bytes.
constexpr std::size_t TAILLE_PAQUET = 9000;
// Queries stay within an Ethernet frame, so that a long list of questions
// is never a datagram that cannot be sent.
constexpr std::size_t TAILLE_REQUETE = 1440;
// Events waiting for the search; more are dropped (a resolution waiting
// there is replaced by a newer one of its instance, so this takes a search
// that no longer reads).
constexpr std::size_t LIMITE_FILE = 8192;

// Gives e.g. "bind : Address already in use", the text placed in Erreur.
std::string erreur_systeme(const char* quoi, int err) {
    return std::string(quoi) + " : " + std::strerror(err);
}

// Move-only owner of a file descriptor, -1 meaning none; a move leaves the source at -1 so exactly
// one owner closes it, and copying is implicitly deleted by the declared move members.
struct Descripteur {
    int fd = -1;
    Descripteur() = default;
    explicit Descripteur(int f) : fd(f) {}
    Descripteur(Descripteur&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
    Descripteur& operator=(Descripteur&& o) noexcept {
        // Without this guard a self-move would close the descriptor it is about to keep.
        if (this != &o) {
            fermer();
            fd = std::exchange(o.fd, -1);
        }
        return *this;
    }
    ~Descripteur() { fermer(); }
    void fermer() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

struct Interfaces {
    std::vector<unsigned> v4;  // ifindex of interfaces with an IPv4 address
    std::vector<unsigned> v6;  // ifindex of interfaces with an IPv6 address
};

// Indexes of interfaces that are up and multicast-capable, split by address family; the sets drop
// the repeats of an interface with several addresses and sort them. When getifaddrs fails both
// lists are empty, so no group is joined and no query is sent.
Interfaces interfaces_multicast() {
    Interfaces r;
    ifaddrs* liste = nullptr;
    if (::getifaddrs(&liste) != 0) return r;
    std::set<unsigned> v4, v6;
    for (ifaddrs* i = liste; i; i = i->ifa_next) {
        if (!i->ifa_addr || !i->ifa_name) continue;
        if (!(i->ifa_flags & IFF_UP) || !(i->ifa_flags & IFF_MULTICAST)) continue;
        unsigned index = ::if_nametoindex(i->ifa_name);
        // Index 0 means the name no longer maps to an interface.
        if (index == 0) continue;
        if (i->ifa_addr->sa_family == AF_INET) v4.insert(index);
        if (i->ifa_addr->sa_family == AF_INET6) v6.insert(index);
    }
    ::freeifaddrs(liste);
    r.v4.assign(v4.begin(), v4.end());
    r.v6.assign(v6.begin(), v6.end());
    return r;
}

// A socket on port 5353 next to any other that holds it.
std::expected<Descripteur, std::string> socket_partage(int famille) {
    // Non-blocking, so recevoir_de stops at EAGAIN once the socket is drained; SO_REUSEADDR and
    // SO_REUSEPORT let the bind share 5353 with a responder already running on the host.
    Descripteur s(::socket(famille, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (s.fd < 0) return std::unexpected(erreur_systeme("socket", errno));
    int un = 1;
    ::setsockopt(s.fd, SOL_SOCKET, SO_REUSEADDR, &un, sizeof un);
#ifdef SO_REUSEPORT
    ::setsockopt(s.fd, SOL_SOCKET, SO_REUSEPORT, &un, sizeof un);
#endif
    // Option failures are ignored; only a failed socket or bind makes the family unusable.
    int r;
    if (famille == AF_INET) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(PORT_MDNS);
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        r = ::bind(s.fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        // mDNS packets are sent with TTL 255, and loopback lets responders on this same host be
        // heard.
        unsigned char ttl = 255, boucle = 1;
        ::setsockopt(s.fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
        ::setsockopt(s.fd, IPPROTO_IP, IP_MULTICAST_LOOP, &boucle, sizeof boucle);
    } else {
        ::setsockopt(s.fd, IPPROTO_IPV6, IPV6_V6ONLY, &un, sizeof un);
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(PORT_MDNS);
        a.sin6_addr = in6addr_any;
        r = ::bind(s.fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        int sauts = 255;
        ::setsockopt(s.fd, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &sauts, sizeof sauts);
        ::setsockopt(s.fd, IPPROTO_IPV6, IPV6_MULTICAST_LOOP, &un, sizeof un);
    }
    // r holds the bind result, checked only after the multicast options have been set.
    if (r != 0) return std::unexpected(erreur_systeme("bind", errno));
    return s;
}

}  // namespace

// ---------------------------------------------------------------------------

std::string AdresseIp::texte() const {
    // IPv4 in dotted decimal; IPv6 in lowercase hex groups without leading zeros, an IPv4-mapped
    // address as ::ffff:a.b.c.d, and the longest run of zero groups compressed to "::".
    const auto& o = octets;
    if (!v6) {
        return std::to_string(o[0]) + "." + std::to_string(o[1]) + "." + std::to_string(o[2]) +
               "." + std::to_string(o[3]);
    }
    bool mappee = std::all_of(o.begin(), o.begin() + 10, [](auto b) { return b == 0; }) &&
                  o[10] == 0xff && o[11] == 0xff;
    if (mappee) return "::ffff:" + ipv4(o[12], o[13], o[14], o[15]).texte();
    std::uint16_t g[8];
    for (int i = 0; i < 8; ++i) g[i] = static_cast<std::uint16_t>((o[2 * i] << 8) | o[2 * i + 1]);
    // The longest run of zero groups, the first of equals, when at least two.
    int debut = -1, longueur = 0;
    for (int i = 0; i < 8;) {
        if (g[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && g[j] == 0) ++j;
        // Strict > keeps the first of equal runs: 2001:db8:0:0:1:0:0:1 has runs at groups 2–3 and
        // 5–6 and becomes 2001:db8::1:0:0:1.
        if (j - i > longueur) debut = i, longueur = j - i;
        i = j;
    }
    // A lone zero group stays "0" rather than becoming "::".
    if (longueur < 2) debut = -1;
    std::string s;
    char tampon[8];
    for (int i = 0; i < 8; ++i) {
        if (i == debut) {
            s += "::";
            i += longueur - 1;
            continue;
        }
        // No separator right after "::", so the group following it is not preceded by a third
        // colon.
        if (!s.empty() && s.back() != ':') s += ':';
        std::snprintf(tampon, sizeof tampon, "%x", g[i]);
        s += tampon;
    }
    return s;
}

std::optional<AdresseIp> AdresseIp::depuis_texte(std::string_view t) {
    // inet_pton needs a NUL-terminated string, which a string_view does not guarantee.
    std::string s(t);
    in_addr a4{};
    if (::inet_pton(AF_INET, s.c_str(), &a4) == 1) {
        AdresseIp r;
        // inet_pton writes network byte order, which matches octets' layout, so the bytes are
        // copied as they are.
        std::memcpy(r.octets.data(), &a4, 4);
        return r;
    }
    in6_addr a6{};
    if (::inet_pton(AF_INET6, s.c_str(), &a6) == 1) {
        AdresseIp r;
        r.v6 = true;
        std::memcpy(r.octets.data(), &a6, 16);
        return r;
    }
    return std::nullopt;
}

// Looks a key up in the TXT strings: the first string whose key matches wins, a key without '='
// yields an empty value, a value that is not valid UTF-8 also yields an empty value, and an absent
// key yields nullopt.
std::optional<std::string> ServiceResolu::propriete(std::string_view cle) const {
    auto egal = [](std::string_view a, std::string_view b) {
        return a.size() == b.size() &&
               std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
                   // Case folding covers ASCII letters only; other bytes must match exactly.
                   auto m = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; };
                   return m(x) == m(y);
               });
    };
    for (const auto& t : txt) {
        std::string_view v(t);
        auto egalite = v.find('=');
        std::string_view k = v.substr(0, egalite);
        if (!egal(k, cle)) continue;
        if (egalite == std::string_view::npos) return std::string();
        std::string_view valeur = v.substr(egalite + 1);
        if (!utf8::valide(valeur)) return std::string();
        return std::string(valeur);
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------

struct Demon::Interne {
    // reveil is the eventfd whose readiness ends the poll loop; a socket that failed to open keeps
    // fd -1, which poll ignores.
    Descripteur v4, v6, reveil;
    Interfaces interfaces;

    Limites limites;

    std::mutex mutex;
    std::condition_variable cv;
    std::deque<EvenementParcours> file;
    // With sortis, a queued event's absolute rank is sortis plus its index, which stays valid
    // while the front is popped.
    std::uint64_t sortis = 0;                              // events taken from the front so far
    std::map<std::string, std::uint64_t> resolus_en_file;  // instance -> its resolution's rank
    // Set when the thread ends or on stopper; recevoir reports the channel closed only once the
    // queue is also empty.
    bool ferme = false;
    std::thread fil;
    std::atomic<bool> arret{false};

    // Owned by the thread.
    dns::Nom type;
    std::optional<CacheParcours> cache;
    std::vector<EvenementParcours> nouveaux;

    // A Resolu event for an instance already waiting overwrites that entry in place, keeping its
    // position and skipping the size limit: with sortis 5 and rank 7 it lands at file[2]. Other
    // events are dropped once 8192 wait. The notify happens after the lock is released.
    void publier(EvenementParcours e) {
        {
            std::lock_guard l(mutex);
            if (e.genre == GenreEvenement::Resolu) {
                if (auto it = resolus_en_file.find(e.nom); it != resolus_en_file.end()) {
                    file[it->second - sortis] = std::move(e);
                    return;
                }
            }
            if (file.size() >= LIMITE_FILE) return;
            if (e.genre == GenreEvenement::Resolu) resolus_en_file[e.nom] = sortis + file.size();
            file.push_back(std::move(e));
        }
        cv.notify_one();
    }

    void publier_nouveaux() {
        for (auto& e : nouveaux) publier(std::move(e));
        nouveaux.clear();
    }

    // Under the lock, with an event waiting.
    EvenementParcours prendre() {
        auto e = std::move(file.front());
        file.pop_front();
        if (e.genre == GenreEvenement::Resolu) {
            auto it = resolus_en_file.find(e.nom);
            if (it != resolus_en_file.end() && it->second == sortis) resolus_en_file.erase(it);
        }
        ++sortis;
        return e;
    }

    void envoyer(const std::vector<dns::Question>& questions) {
        // Questions are split across as many packets of at most 1440 bytes as needed.
        for (const auto& paquet : dns::ecrire_requetes(questions, TAILLE_REQUETE))
            envoyer_paquet(paquet);
    }

    // One copy per interface: the outgoing interface is selected before each send, an interface
    // that cannot be selected is skipped, and send errors are ignored.
    void envoyer_paquet(const std::vector<std::uint8_t>& paquet) {
        if (v4.fd >= 0) {
            sockaddr_in dest{};
            dest.sin_family = AF_INET;
            dest.sin_port = htons(PORT_MDNS);
            ::inet_pton(AF_INET, GROUPE_V4, &dest.sin_addr);
            for (unsigned index : interfaces.v4) {
                ip_mreqn m{};
                m.imr_ifindex = static_cast<int>(index);
                if (::setsockopt(v4.fd, IPPROTO_IP, IP_MULTICAST_IF, &m, sizeof m) != 0) continue;
                ::sendto(v4.fd, paquet.data(), paquet.size(), MSG_NOSIGNAL,
                         reinterpret_cast<sockaddr*>(&dest), sizeof dest);
            }
        }
        if (v6.fd >= 0) {
            sockaddr_in6 dest{};
            dest.sin6_family = AF_INET6;
            dest.sin6_port = htons(PORT_MDNS);
            ::inet_pton(AF_INET6, GROUPE_V6, &dest.sin6_addr);
            for (unsigned index : interfaces.v6) {
                if (::setsockopt(v6.fd, IPPROTO_IPV6, IPV6_MULTICAST_IF, &index, sizeof index) != 0)
                    continue;
                // ff02::fb is link-local, so the scope id must name the interface as well.
                dest.sin6_scope_id = index;
                ::sendto(v6.fd, paquet.data(), paquet.size(), MSG_NOSIGNAL,
                         reinterpret_cast<sockaddr*>(&dest), sizeof dest);
            }
        }
    }

    void recevoir_de(int fd) {
        std::uint8_t tampon[TAILLE_PAQUET];
        // At most 64 datagrams per wake, so one busy socket cannot hold off the query timer and
        // the other socket.
        for (int n = 0; n < 64; ++n) {
            sockaddr_storage source{};
            socklen_t taille = sizeof source;
            ssize_t lu = ::recvfrom(fd, tampon, sizeof tampon, 0,
                                    reinterpret_cast<sockaddr*>(&source), &taille);
            if (lu < 0) return;
            // Responses come from port 5353; anything else is not mDNS.
            std::uint16_t port = 0;
            if (source.ss_family == AF_INET)
                port = ntohs(reinterpret_cast<sockaddr_in*>(&source)->sin_port);
            else if (source.ss_family == AF_INET6)
                port = ntohs(reinterpret_cast<sockaddr_in6*>(&source)->sin6_port);
            if (port != PORT_MDNS) continue;
            auto m = dns::lire_message(std::span(tampon, static_cast<std::size_t>(lu)));
            // Queries from other hosts and unparsable packets are skipped; only responses reach
            // the cache.
            if (!m || !m->est_reponse()) continue;
            cache->traiter(*m, Horloge::now(), nouveaux);
            // New events are published after each datagram rather than once the socket is drained.
            publier_nouveaux();
        }
    }

    void boucle() {
        publier({GenreEvenement::ParcoursDemarre, type.texte(), {}});
        // prochaine starts at now, so the first query goes out on the first pass.
        auto prochaine = Horloge::now();
        std::size_t tour = 0;
        std::chrono::milliseconds ecart = PREMIERS_ECARTS[0];
        while (!arret.load()) {
            auto maintenant = Horloge::now();
            if (maintenant >= prochaine) {
                std::vector<dns::Question> q{{type, dns::TYPE_PTR, dns::CLASSE_IN}};
                auto autres = cache->questions_manquantes(true);
                q.insert(q.end(), autres.begin(), autres.end());
                envoyer(q);
                // Queries go out at 0, 0.5, 1.5, 3.5 and 7.5 s and so on: gaps of 500 and 1000 ms,
                // then each one double the last.
                ecart = tour < std::size(PREMIERS_ECARTS) ? PREMIERS_ECARTS[tour] : ecart * 2;
                ++tour;
                prochaine = maintenant + ecart;
            }
            pollfd fds[3] = {{reveil.fd, POLLIN, 0}, {v4.fd, POLLIN, 0}, {v6.fd, POLLIN, 0}};
            // The extra millisecond keeps poll from waking just before the due time and looping
            // without sending.
            auto attente =
                std::chrono::duration_cast<std::chrono::milliseconds>(prochaine - Horloge::now()) +
                1ms;
            // Instances waiting for their TXT are looked at again soon.
            attente = std::min<std::chrono::milliseconds>(attente, 100ms);
            // Negative waits become 0, since a negative timeout would block poll indefinitely.
            int r = ::poll(fds, 3, static_cast<int>(std::max<std::int64_t>(attente.count(), 0)));
            if (r < 0 && errno != EINTR) break;
            // Any event on the eventfd, even an error, ends the loop.
            if (fds[0].revents) break;
            if (fds[1].revents & POLLIN) recevoir_de(v4.fd);
            if (fds[2].revents & POLLIN) recevoir_de(v6.fd);
            // After each wake the cache asks its remaining questions and resolves what is due,
            // whether or not a packet arrived.
            envoyer(cache->questions_manquantes(false));
            cache->resoudre(Horloge::now(), nouveaux);
            publier_nouveaux();
        }
        // ParcoursArrete is queued before ferme is set, so a reader sees it before "canal fermé".
        publier({GenreEvenement::ParcoursArrete, type.texte(), {}});
        {
            std::lock_guard l(mutex);
            ferme = true;
        }
        cv.notify_all();
    }

    // Wakes and joins the thread, then sets ferme itself for the case where no thread ever ran; a
    // second call finds nothing to join and only sets ferme again.
    void stopper() {
        arret.store(true);
        if (reveil.fd >= 0) {
            std::uint64_t un = 1;
            [[maybe_unused]] auto r = ::write(reveil.fd, &un, sizeof un);
        }
        if (fil.joinable()) fil.join();
        {
            std::lock_guard l(mutex);
            ferme = true;
        }
        cv.notify_all();
    }
};

Demon::Demon(std::unique_ptr<Interne> i) : interne_(std::move(i)) {}

// The join in stopper must finish before Interne is destroyed, because the thread holds a raw
// pointer to it.
Demon::~Demon() {
    if (interne_) interne_->stopper();
}

// Only the eventfd is mandatory; one usable socket family suffices, and when both fail the error
// carries both reasons. Group joins are per interface and their failures are ignored.
std::expected<std::unique_ptr<Demon>, Erreur> Demon::demarrer(Limites limites) {
    auto i = std::make_unique<Interne>();
    i->limites = std::move(limites);
    i->reveil = Descripteur(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (i->reveil.fd < 0) return std::unexpected(erreur_systeme("eventfd", errno));
    i->interfaces = interfaces_multicast();

    auto s4 = socket_partage(AF_INET);
    auto s6 = socket_partage(AF_INET6);
    if (!s4 && !s6) return std::unexpected("IPv4 : " + s4.error() + " ; IPv6 : " + s6.error());
    if (s4) {
        i->v4 = std::move(*s4);
        in_addr groupe{};
        ::inet_pton(AF_INET, GROUPE_V4, &groupe);
        for (unsigned index : i->interfaces.v4) {
            ip_mreqn m{};
            m.imr_multiaddr = groupe;
            m.imr_ifindex = static_cast<int>(index);
            ::setsockopt(i->v4.fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m);
        }
    }
    if (s6) {
        i->v6 = std::move(*s6);
        ipv6_mreq m{};
        ::inet_pton(AF_INET6, GROUPE_V6, &m.ipv6mr_multiaddr);
        for (unsigned index : i->interfaces.v6) {
            m.ipv6mr_interface = index;
            ::setsockopt(i->v6.fd, IPPROTO_IPV6, IPV6_JOIN_GROUP, &m, sizeof m);
        }
    }
    return std::unique_ptr<Demon>(new Demon(std::move(i)));
}

Resultat Demon::parcourir(std::string_view type) {
    // Only one browse per Demon: this fails as long as a thread has been started and not joined.
    if (interne_->fil.joinable()) return std::unexpected("un parcours est déjà en cours");
    auto nom = dns::Nom::depuis_texte(type);
    if (!nom || nom->labels.empty()) return std::unexpected("type de service illisible");
    interne_->type = *nom;
    // A fresh cache is built for this type with the limits given to demarrer.
    interne_->cache.emplace(*nom, interne_->limites);
    try {
        // The raw pointer stays valid because stopper joins the thread before Interne can go away.
        interne_->fil = std::thread([i = interne_.get()] { i->boucle(); });
    } catch (const std::system_error& e) {
        return std::unexpected(std::string(e.what()));
    }
    return {};
}

std::expected<EvenementParcours, Erreur> Demon::recevoir(std::chrono::milliseconds delai) {
    std::unique_lock l(interne_->mutex);
    // Queued events are handed out before closure is reported, so every event published before
    // closure reaches the caller.
    interne_->cv.wait_for(l, delai, [&] { return !interne_->file.empty() || interne_->ferme; });
    if (!interne_->file.empty()) return interne_->prendre();
    if (interne_->ferme) return std::unexpected("canal fermé");
    return std::unexpected("délai écoulé");
}

Resultat Demon::arreter_parcours(std::string_view type) {
    auto nom = dns::Nom::depuis_texte(type);
    // The type is compared by its cle(), not by its spelling.
    if (!nom || nom->cle() != interne_->type.cle()) return std::unexpected("type non parcouru");
    // Only signals the thread, which then queues ParcoursArrete and sets ferme; the join is left
    // to arreter or the destructor.
    interne_->arret.store(true);
    if (interne_->reveil.fd >= 0) {
        std::uint64_t un = 1;
        [[maybe_unused]] auto r = ::write(interne_->reveil.fd, &un, sizeof un);
    }
    return {};
}

// Always succeeds; stopper joins the thread and wakes any recevoir still waiting.
Resultat Demon::arreter() {
    interne_->stopper();
    return {};
}

}  // namespace zelk::mdns
