#pragma once
// Transport requests of the menus and shortcuts: what to do with one zone,
// the server route that carries it, and its sending.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/client_http.hpp"
#include "core/json.hpp"

namespace zelk {

struct CommandeTransport {
    enum Genre {
        Basculer,     // "pause" when the zone is playing, else "resume"
        Reprendre,    // "resume"
        Suspendre,    // "pause"
        Suivante,     // "next"
        Precedente,   // "previous"
        Positionner,  // "seek" with {"position_ms": p}
    };
    CommandeTransport(Genre g, std::int64_t position = 0) : genre(g), position_ms(position) {}
    static CommandeTransport positionner(std::int64_t ms) { return {Positionner, ms}; }

    Genre genre;
    std::int64_t position_ms;  // read for Positionner only
};

struct RequeteTransport {
    std::string chemin;         // "/api/v1/zones/{zone}/{verb}"
    std::optional<Json> corps;  // Positionner only
};

// Pure. `en_lecture` is read for Basculer only.
RequeteTransport requete_transport(CommandeTransport commande, std::int64_t zone, bool en_lecture);

// The widget data of a zone says it is playing: an object whose "state" is
// exactly "playing".
bool est_en_lecture(const Json& donnees);

// POST of the request to the address followed by its path (nothing trimmed,
// so "/" at the end of the address gives "//"). Success on 200-299; any
// other status gives "{path} → {status} {reason}"; a transport failure the
// client's text. The answer's body is not read.
// The address is a copy taken by the caller; no lock is held here.
Tache<std::expected<void, std::string>> envoyer_transport(const ClientHttp& client,
                                                          std::string adresse,
                                                          RequeteTransport requete);

}  // namespace zelk
