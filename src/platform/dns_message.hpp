#pragma once
// DNS messages as multicast DNS carries them: questions out, answers in.
// The reader takes packets from anyone on the link, so it checks every
// length, count and compression pointer and gives up on the whole packet
// at the first inconsistency.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::dns {

inline constexpr std::uint16_t TYPE_A = 1;
inline constexpr std::uint16_t TYPE_PTR = 12;
inline constexpr std::uint16_t TYPE_TXT = 16;
inline constexpr std::uint16_t TYPE_AAAA = 28;
inline constexpr std::uint16_t TYPE_SRV = 33;
inline constexpr std::uint16_t CLASSE_IN = 1;

inline constexpr std::size_t LONGUEUR_MAX_LABEL = 63;
inline constexpr std::size_t LONGUEUR_MAX_NOM = 255;  // wire form, final zero included

// A domain name as its labels (raw bytes, no dots).
struct Nom {
    std::vector<std::string> labels;

    // Presentation form with a final dot: "." and "\" inside a label are
    // escaped by a backslash, space and other bytes outside printable ASCII
    // below 0x80 as \DDD; bytes from 0x80 up (UTF-8) are kept.
    std::string texte() const;
    // The same, lower-cased in ASCII: names compare without regard to case.
    std::string cle() const;
    // Parses a presentation form ("a\.b._x._tcp.local."); nullopt when a
    // label or the whole name is too long or an escape is broken.
    static std::optional<Nom> depuis_texte(std::string_view texte);
};

struct Question {
    Nom nom;
    std::uint16_t type = 0;
    std::uint16_t classe = CLASSE_IN;
};

struct DonneesSrv {
    std::uint16_t priorite = 0;
    std::uint16_t poids = 0;
    std::uint16_t port = 0;
    Nom cible;
};

struct Enregistrement {
    Nom nom;
    std::uint16_t type = 0;
    std::uint16_t classe = 0;  // cache-flush bit removed
    bool vider_cache = false;
    std::uint32_t ttl = 0;
    // Filled according to the type; other types keep only their header.
    Nom ptr;
    DonneesSrv srv;
    std::vector<std::string> txt;  // each string as sent, bytes untouched
    std::array<std::uint8_t, 4> a{};
    std::array<std::uint8_t, 16> aaaa{};
};

struct Message {
    std::uint16_t id = 0;
    std::uint16_t drapeaux = 0;
    std::vector<Question> questions;
    std::vector<Enregistrement> enregistrements;  // answers, authority and additional

    bool est_reponse() const { return (drapeaux & 0x8000) != 0; }
};

// Reads one packet; nullopt when anything in it is malformed (truncation,
// pointer loops or out of range, counts past the end, oversized labels or
// names, record data that overruns its length).
std::optional<Message> lire_message(std::span<const std::uint8_t> paquet);

// A multicast query (id 0, no flags) for the given questions, names
// compressed against earlier ones.
std::vector<std::uint8_t> ecrire_requete(std::span<const Question> questions);

// The same questions spread over as many queries as needed for each to stay
// within taille_max bytes (a question too long alone gets a query of its
// own), so that a long list is never one datagram too large to be sent.
std::vector<std::vector<std::uint8_t>> ecrire_requetes(std::span<const Question> questions,
                                                       std::size_t taille_max);

// A response packet (flags 0x8400) holding the given records, for tests and
// benchmarks; names compressed against earlier ones.
std::vector<std::uint8_t> ecrire_reponse(std::span<const Enregistrement> enregistrements);

}  // namespace zelk::dns
