#include "core/url.hpp"

#include <curl/curl.h>

#include <cctype>
#include <charconv>
#include <memory>

namespace zelk {

namespace {

std::string minuscules(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::optional<std::string> partie(CURLU* h, CURLUPart p, unsigned drapeaux = 0) {
    char* v = nullptr;
    if (curl_url_get(h, p, &v, drapeaux) != CURLUE_OK || !v) return std::nullopt;
    std::string s(v);
    curl_free(v);
    return s;
}

bool schema_valide(std::string_view s) {
    if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
    for (char c : s)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
            return false;
    return true;
}

// Length of a white space character at the start of t (ASCII or a UTF-8
// encoded Unicode space), 0 when there is none.
std::size_t espace_au_debut(std::string_view t) {
    if (t.empty()) return 0;
    unsigned char c = static_cast<unsigned char>(t[0]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
    static constexpr std::string_view ESPACES[] = {
        "\xc2\x85",     "\xc2\xa0",     "\xe1\x9a\x80", "\xe2\x80\x80", "\xe2\x80\x81",
        "\xe2\x80\x82", "\xe2\x80\x83", "\xe2\x80\x84", "\xe2\x80\x85", "\xe2\x80\x86",
        "\xe2\x80\x87", "\xe2\x80\x88", "\xe2\x80\x89", "\xe2\x80\x8a", "\xe2\x80\xa8",
        "\xe2\x80\xa9", "\xe2\x80\xaf", "\xe2\x81\x9f", "\xe3\x80\x80"};
    for (auto e : ESPACES)
        if (t.starts_with(e)) return e.size();
    return 0;
}

std::size_t espace_a_la_fin(std::string_view t) {
    if (t.empty()) return 0;
    unsigned char c = static_cast<unsigned char>(t.back());
    if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
    for (std::size_t n = 2; n <= 3 && n <= t.size(); ++n)
        if (espace_au_debut(t.substr(t.size() - n)) == n) return n;
    return 0;
}

}  // namespace

std::string rogner(std::string_view t) {
    while (std::size_t n = espace_au_debut(t)) t.remove_prefix(n);
    while (std::size_t n = espace_a_la_fin(t)) t.remove_suffix(n);
    return std::string(t);
}

std::optional<std::uint16_t> port_par_defaut(std::string_view schema) {
    if (schema == "http" || schema == "ws") return 80;
    if (schema == "https" || schema == "wss") return 443;
    if (schema == "ftp") return 21;
    return std::nullopt;
}

std::optional<Url> analyser_url(std::string_view texte) {
    // Only an address that names its scheme is absolute; libcurl would
    // otherwise guess one.
    auto deux_points = texte.find(':');
    if (deux_points == std::string_view::npos || !schema_valide(texte.substr(0, deux_points)))
        return std::nullopt;
    for (char c : texte)
        if (static_cast<unsigned char>(c) <= 0x20) return std::nullopt;
    CURLU* brut = curl_url();
    if (!brut) return std::nullopt;
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> h(brut, curl_url_cleanup);
    const std::string s(texte);
    if (curl_url_set(h.get(), CURLUPART_URL, s.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return std::nullopt;
    Url u;
    u.schema = minuscules(partie(h.get(), CURLUPART_SCHEME).value_or(""));
    if (u.schema.empty()) return std::nullopt;
    u.hote = partie(h.get(), CURLUPART_HOST).value_or("");
    // Domain names are compared and shown in lower case; IPv6 hosts keep
    // their brackets.
    u.hote = minuscules(u.hote);
    if (auto p = partie(h.get(), CURLUPART_PORT)) {
        unsigned v = 0;
        auto [fin, ec] = std::from_chars(p->data(), p->data() + p->size(), v);
        if (ec != std::errc{} || fin != p->data() + p->size() || v > 65535) return std::nullopt;
        u.port_ecrit = static_cast<std::uint16_t>(v);
        if (port_par_defaut(u.schema) != u.port_ecrit) u.port = u.port_ecrit;
    }
    return u;
}

}  // namespace zelk
