#pragma once
// A parsed absolute address: scheme, host and port, read with libcurl's URL
// parser so that the whole program reads addresses one way.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zelk {

struct Url {
    std::string schema;                       // lower case
    std::string hote;                         // empty when the address has none; IPv6 in brackets
    std::optional<std::uint16_t> port;        // only when stated and not the scheme's usual one
    std::optional<std::uint16_t> port_ecrit;  // as stated, even when it is the usual one
};

// Parses an absolute address (any scheme); none when it does not parse.
// The text is taken as is: callers trim it first when they need to.
std::optional<Url> analyser_url(std::string_view texte);

// The scheme's usual port: 80 for http and ws, 443 for https and wss, 21
// for ftp.
std::optional<std::uint16_t> port_par_defaut(std::string_view schema);

// White space (ASCII and the usual Unicode spaces) removed at both ends.
std::string rogner(std::string_view texte);

}  // namespace zelk
