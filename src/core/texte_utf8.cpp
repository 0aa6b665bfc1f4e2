#include "core/texte_utf8.hpp"

namespace zelk::utf8 {

std::optional<PointCode> point_a(std::string_view s, std::size_t debut) {
    if (debut >= s.size()) return std::nullopt;
    auto c = static_cast<unsigned char>(s[debut]);
    if (c < 0x80) return PointCode{c, 1};
    std::size_t longueur;
    std::uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
        longueur = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        longueur = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        longueur = 4;
        cp = c & 0x07;
    } else {
        return std::nullopt;
    }
    if (debut + longueur > s.size()) return std::nullopt;
    for (std::size_t k = 1; k < longueur; ++k) {
        auto d = static_cast<unsigned char>(s[debut + k]);
        if ((d & 0xC0) != 0x80) return std::nullopt;
        cp = (cp << 6) | (d & 0x3F);
    }
    if ((longueur == 3 && cp < 0x800) || (longueur == 4 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
        return std::nullopt;
    return PointCode{cp, longueur};
}

std::optional<PointCode> point_avant(std::string_view s, std::size_t fin) {
    if (fin == 0 || fin > s.size()) return std::nullopt;
    std::size_t debut = fin;
    for (int k = 0; k < 4 && debut > 0; ++k) {
        --debut;
        if ((static_cast<unsigned char>(s[debut]) & 0xC0) != 0x80) break;
    }
    auto p = point_a(s, debut);
    if (!p || debut + p->longueur != fin) return std::nullopt;
    return p;
}

bool valide(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        auto p = point_a(s, i);
        if (!p) return false;
        i += p->longueur;
    }
    return true;
}

bool espace(std::uint32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

std::string_view rogner(std::string_view s) {
    std::size_t debut = 0, fin = s.size();
    while (debut < fin) {
        auto p = point_a(s, debut);
        if (!p || !espace(p->valeur)) break;
        debut += p->longueur;
    }
    while (fin > debut) {
        auto p = point_avant(s, fin);
        if (!p || !espace(p->valeur)) break;
        fin -= p->longueur;
    }
    return s.substr(debut, fin - debut);
}

}  // namespace zelk::utf8
