#pragma once
// Absolute URLs as the program reads them: the scheme, the host, the port
// (written or the scheme's usual one), the path as written and the whole
// text. Web addresses go through libcurl's URL parser; other schemes
// ("about:blank", "mailto:…") are kept as scheme and text only.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace zelk {

struct Url {
    std::string schema;                       // lower case
    std::optional<std::string> hote;          // lower case ASCII; none when the URL has none
    std::optional<std::uint16_t> port;        // written, else the scheme's usual one
    std::optional<std::uint16_t> port_ecrit;  // only as written, even the usual one
    std::string chemin;                       // percent-encoded, without query or fragment
    std::string texte;                        // the whole text as given

    static std::expected<Url, std::string> analyser(std::string_view texte);
};

// The scheme's usual port: 80 for http and ws, 443 for https and wss, 21
// for ftp.
std::optional<std::uint16_t> port_par_defaut(std::string_view schema);

// Same scheme, same host text (two absent hosts are equal) and same port.
bool meme_origine(const Url& a, const Url& b);

// A mailto: address without its "attach" and "attachment" parameters, which
// some mail programs read as local files to send along. A parameter goes
// when its name, percent-decoded, is one of them in any case; the others
// stay as written and in their order. The parameters run from the first
// "?" to the end, split at each "&": a "#" does not end them, as it may not
// for the mail program. Any other address comes back unchanged.
std::string sans_pieces_jointes(std::string_view url);

// "%XX" decoded once; a "%" that does not start one stays as it is.
std::string decode_pourcents(std::string_view s);

}  // namespace zelk
