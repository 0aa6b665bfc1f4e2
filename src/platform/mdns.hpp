#pragma once
// A small multicast DNS service browser on the machine's own UDP sockets
// (port 5353, shared with a responder that may already run here). One
// daemon per search: it joins the mDNS groups on every up, multicast-capable
// interface, asks for one service type, gathers the answers in a cache of
// its own and reports each instance once it is resolved (host, port,
// addresses, TXT), again when what it knows of it changes.
#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/erreur.hpp"

namespace zelk::mdns {

struct AdresseIp {
    bool v6 = false;
    std::array<std::uint8_t, 16> octets{};  // IPv4 in the first four

    static AdresseIp ipv4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
        AdresseIp r;
        r.octets = {a, b, c, d};
        return r;
    }
    static AdresseIp ipv6(const std::array<std::uint8_t, 16>& o) {
        AdresseIp r;
        r.v6 = true;
        r.octets = o;
        return r;
    }
    // Dotted decimal, or IPv6 in the RFC 5952 form (lower case, the longest
    // run of two or more zero groups as "::", IPv4-mapped as ::ffff:a.b.c.d).
    std::string texte() const;
    static std::optional<AdresseIp> depuis_texte(std::string_view t);
    bool operator==(const AdresseIp&) const = default;
    auto operator<=>(const AdresseIp&) const = default;
};

struct ServiceResolu {
    std::string nom_complet;  // "Salon._zelk-server._tcp.local."
    std::string hote;         // "salon.local."
    std::uint16_t port = 0;
    std::vector<AdresseIp> adresses;
    std::vector<std::string> txt;  // the TXT strings as sent

    // The first property whose key matches without regard to ASCII case.
    // A property without a value or with a value that is not UTF-8 reads
    // as the empty text; nullopt when there is none.
    std::optional<std::string> propriete(std::string_view cle) const;
    bool operator==(const ServiceResolu&) const = default;
};

enum class GenreEvenement { ParcoursDemarre, Trouve, Resolu, Retire, ParcoursArrete };

struct EvenementParcours {
    GenreEvenement genre;
    std::string nom;                       // instance (or the type for start and stop)
    std::optional<ServiceResolu> service;  // for Resolu
};

// What one daemon keeps at most: anyone on the link can send it records, and
// a peer that floods it must cost neither memory nor time without end.
struct Limites {
    std::size_t adresses_par_hote = 16;
    std::size_t instances = 1024;
    std::size_t hotes = 1024;
    // The order of preference of a host's addresses: a host that holds its
    // maximum takes a new address only in place of one that comes after it.
    // Empty: the order of AdresseIp.
    std::function<bool(const AdresseIp&, const AdresseIp&)> avant;
};

class Demon {
  public:
    // Opens and binds the sockets and joins the groups. Fails only when no
    // socket at all could be made ready.
    static std::expected<std::unique_ptr<Demon>, Erreur> demarrer(Limites limites = {});
    ~Demon();
    Demon(const Demon&) = delete;
    Demon& operator=(const Demon&) = delete;

    // Starts the daemon's thread browsing one type ("_x._tcp.local.").
    Resultat parcourir(std::string_view type);
    // The next event, waiting at most `delai`; an error when the time ran
    // out or the daemon's thread has ended. A resolution still waiting here
    // is replaced by a newer one of the same instance.
    std::expected<EvenementParcours, Erreur> recevoir(std::chrono::milliseconds delai);
    Resultat arreter_parcours(std::string_view type);
    // Stops the thread and closes the sockets; also done on destruction.
    Resultat arreter();

    struct Interne;

  private:
    explicit Demon(std::unique_ptr<Interne> i);
    std::unique_ptr<Interne> interne_;
};

}  // namespace zelk::mdns
