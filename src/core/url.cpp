/*
 * Parses absolute URLs: the scheme is checked and lower-cased here, then the text goes to
 * libcurl's URL parser, loaded through curl::charger, whose host, port and path fill the Url. A
 * scheme that libcurl refuses keeps only its scheme, its text and the part after ":" as path,
 * while http and https must parse whole. Percent decoding and the removal of attachment parameters
 * from mailto addresses share the scheme reading and the ASCII lower-casing.
 */
#include "core/url.hpp"

#include <cctype>
#include <charconv>
#include <memory>

#include "core/curl_differe.hpp"

namespace zelk {

namespace {

std::string minuscules(std::string_view s) {
    std::string r(s);
    // ASCII-only lowering through tolower on unsigned char, distinct from utf8::minuscules.
    for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return r;
}

// The scheme of an absolute URL: a letter, then letters, digits, "+", "-"
// or ".", up to the first ":".
std::optional<std::string> schema_de(std::string_view t) {
    auto fin = t.find(':');
    if (fin == std::string_view::npos || fin == 0) return std::nullopt;
    if (!std::isalpha(static_cast<unsigned char>(t[0]))) return std::nullopt;
    for (std::size_t i = 1; i < fin; ++i) {
        unsigned char c = static_cast<unsigned char>(t[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    }
    return minuscules(t.substr(0, fin));
}

using Poignee = std::unique_ptr<CURLU, decltype(curl::Fonctions::url_cleanup)>;

std::optional<std::string> partie(const curl::Fonctions& lc, CURLU* h, CURLUPart p,
                                  unsigned drapeaux = 0) {
    char* v = nullptr;
    // A libcurl error or a null result counts as absent; the string libcurl allocated is freed
    // once copied.
    if (lc.url_get(h, p, &v, drapeaux) != CURLUE_OK || !v) return std::nullopt;
    std::string r(v);
    lc.free(v);
    return r;
}

}  // namespace

std::optional<std::uint16_t> port_par_defaut(std::string_view schema) {
    if (schema == "http" || schema == "ws") return 80;
    if (schema == "https" || schema == "wss") return 443;
    if (schema == "ftp") return 21;
    return std::nullopt;
}

std::expected<Url, std::string> Url::analyser(std::string_view texte) {
    auto schema = schema_de(texte);
    // No scheme means a relative URL, and there is no base to resolve it against.
    if (!schema) return std::unexpected("relative URL without a base");
    // A NUL would cut the text short for the C parser.
    if (texte.find('\0') != std::string_view::npos) return std::unexpected("invalid character");

    Url u;
    u.schema = *schema;
    u.texte = std::string(texte);

    bool web = u.schema == "http" || u.schema == "https";
    // The C parser reads "http:///x" and "http:/x" as the host "x"; a web
    // address without "//" and a host right after its scheme has none.
    auto apres = texte.substr(u.schema.size());
    if (web && (!apres.starts_with("://") || apres.starts_with(":///")))
        return std::unexpected("empty host");

    const curl::Fonctions* f = curl::charger();
    if (!f) return std::unexpected("no URL parser");
    const curl::Fonctions& lc = *f;
    // url_cleanup frees the handle on every return below.
    Poignee h(lc.url(), lc.url_cleanup);
    if (!h) return std::unexpected("out of memory");
    // CURLU_NON_SUPPORT_SCHEME lets libcurl parse schemes it does not itself serve.
    CURLUcode rc = lc.url_set(h.get(), CURLUPART_URL, u.texte.c_str(), CURLU_NON_SUPPORT_SCHEME);
    if (rc != CURLUE_OK) {
        // Web addresses must parse whole; any other scheme stays opaque.
        if (u.schema == "http" || u.schema == "https") return std::unexpected(lc.url_strerror(rc));
        // Everything after "scheme:" becomes the path: "about:blank" gives "blank".
        u.chemin = u.texte.substr(u.schema.size() + 1);
        return u;
    }
    if (auto hote = partie(lc, h.get(), CURLUPART_HOST)) u.hote = minuscules(*hote);
    if (auto port = partie(lc, h.get(), CURLUPART_PORT)) {
        unsigned n = 0;
        // The port must be digits only and fit 16 bits: "8080" is kept, "99999" refused.
        auto [fin, ec] = std::from_chars(port->data(), port->data() + port->size(), n);
        if (ec != std::errc{} || fin != port->data() + port->size() || n > 65535)
            return std::unexpected("invalid port number");
        u.port_ecrit = static_cast<std::uint16_t>(n);
        u.port = u.port_ecrit;
    } else {
        // With no written port, port_ecrit stays empty and port takes the scheme's usual one,
        // which may be empty too.
        u.port = port_par_defaut(u.schema);
    }
    u.chemin = partie(lc, h.get(), CURLUPART_PATH).value_or("");
    return u;
}

bool meme_origine(const Url& a, const Url& b) {
    return a.schema == b.schema && a.hote == b.hote && a.port == b.port;
}

namespace {

int chiffre_hexa(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool est_piece_jointe(std::string_view parametre) {
    // Only the name before the first "=" is decoded and lowered, so "ATTACH%6Dent=x" counts as
    // "attachment".
    const std::string nom = minuscules(decode_pourcents(parametre.substr(0, parametre.find('='))));
    return nom == "attach" || nom == "attachment";
}

}  // namespace

std::string decode_pourcents(std::string_view s) {
    std::string r;
    for (std::size_t i = 0; i < s.size(); ++i) {
        int h = -1, l = -1;
        // A "%" needs two hex digits after it: "%41" becomes "A", while "%4" and "%zz" stay;
        // "%2541" gives "%41", decoded once only.
        if (s[i] == '%' && i + 2 < s.size() && (h = chiffre_hexa(s[i + 1])) >= 0 &&
            (l = chiffre_hexa(s[i + 2])) >= 0) {
            r += static_cast<char>(h * 16 + l);
            i += 2;
        } else {
            r += s[i];
        }
    }
    return r;
}

std::string sans_pieces_jointes(std::string_view url) {
    // schema_de returns the scheme lowered, so "MAILTO:" matches as well.
    if (schema_de(url) != "mailto") return std::string(url);
    const auto q = url.find('?');
    if (q == std::string_view::npos) return std::string(url);
    std::string gardes;
    bool retire = false, premier = true;
    std::string_view reste = url.substr(q + 1);
    while (true) {
        const auto fin = reste.find('&');
        // The last parameter is the one with no "&" after it; empty parameters from "&&" are kept
        // as written.
        const std::string_view parametre = reste.substr(0, fin);
        if (est_piece_jointe(parametre)) {
            retire = true;
        } else {
            if (!premier) gardes += '&';
            gardes += parametre;
            premier = false;
        }
        if (fin == std::string_view::npos) break;
        reste.remove_prefix(fin + 1);
    }
    // When nothing was removed the text comes back byte for byte.
    if (!retire) return std::string(url);
    std::string r(url.substr(0, q));
    // When every parameter went, the "?" goes too: "mailto:x?attach=f" gives "mailto:x".
    if (!gardes.empty()) r += '?' + gardes;
    return r;
}

}  // namespace zelk
