/*
 * Decodes UTF-8 one code point at a time, forward from a start or backward from an end, and builds
 * validation, Unicode white-space trimming, simple lower-casing and repair on top of that. The
 * forward decoder accepts only shortest forms, no surrogates and nothing above U+10FFFF. The
 * backward one steps over at most three continuation bytes and keeps the result only when that
 * sequence ends exactly at the given end. Lower-casing and repair use a second decoder in casse
 * with the same rules, then copy or replace each byte it rejects.
 */
#include "core/texte_utf8.hpp"

#include <string>

namespace zelk::utf8 {

std::optional<PointCode> point_a(std::string_view s, std::size_t debut) {
    if (debut >= s.size()) return std::nullopt;
    auto c = static_cast<unsigned char>(s[debut]);
    if (c < 0x80) return PointCode{c, 1};
    std::size_t longueur;
    std::uint32_t cp;
    // Lead bytes 0xC0 and 0xC1 could only start overlong two-byte forms, and 0xF5 and above would
    // exceed U+10FFFF, so they fall to the refusal below, as do the continuation bytes 0x80..0xBF.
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
    // A sequence cut off by the end of the view is ill-formed, so nothing is read past the end.
    if (debut + longueur > s.size()) return std::nullopt;
    for (std::size_t k = 1; k < longueur; ++k) {
        auto d = static_cast<unsigned char>(s[debut + k]);
        if ((d & 0xC0) != 0x80) return std::nullopt;
        // Each continuation byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
        cp = (cp << 6) | (d & 0x3F);
    }
    // Overlong three- and four-byte forms are caught only after decoding, e.g. E0 80 80 gives 0,
    // under 0x800; the two-byte ones were already refused by their lead byte.
    if ((longueur == 3 && cp < 0x800) || (longueur == 4 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
        return std::nullopt;
    return PointCode{cp, longueur};
}

std::optional<PointCode> point_avant(std::string_view s, std::size_t fin) {
    if (fin == 0 || fin > s.size()) return std::nullopt;
    std::size_t debut = fin;
    // Walks back over up to four bytes, stopping on the first that is not a continuation byte;
    // after four continuation bytes the start still sits on one, and point_a refuses it.
    for (int k = 0; k < 4 && debut > 0; ++k) {
        --debut;
        if ((static_cast<unsigned char>(s[debut]) & 0xC0) != 0x80) break;
    }
    auto p = point_a(s, debut);
    // The decoded sequence must end exactly at fin, so a stray continuation byte is not taken as
    // part of an earlier character.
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
    // This loop never goes below the first loop's start, so an all-white text gives an empty view;
    // a byte that does not decode stops either loop and stays in the result.
    while (fin > debut) {
        auto p = point_avant(s, fin);
        if (!p || !espace(p->valeur)) break;
        fin -= p->longueur;
    }
    return s.substr(debut, fin - debut);
}

bool egal_sans_casse_ascii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        // Only ASCII A..Z fold, by adding 32; bytes of 0x80 and above compare as they are, so "É"
        // and "é" differ.
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

// --- Lower-casing and repair ------------------------------------------------

namespace casse {

// Decodes one code point at `i`; returns its length, 0 when ill-formed.
std::size_t decoder(std::string_view t, std::size_t i, char32_t& cp) {
    auto o = [&](std::size_t k) { return static_cast<unsigned char>(t[i + k]); };
    unsigned char c = o(0);
    if (c < 0x80) {
        cp = c;
        return 1;
    }
    std::size_t n;
    char32_t min;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2, cp = c & 0x1F, min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3, cp = c & 0x0F, min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4, cp = c & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    // Callers keep i below t.size(), so the subtraction cannot wrap; a sequence that runs past the
    // end gives 0.
    if (t.size() - i < n) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        if ((o(k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (o(k) & 0x3F);
    }
    // min refuses overlong forms of every length, e.g. F0 8F BF BF decodes to 0xFFFF, under
    // 0x10000.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

// Writes the shortest form for cp; its only callers pass minuscule of a decoded point.
void encoder(std::string& s, char32_t cp) {
    if (cp < 0x80) {
        s += static_cast<char>(cp);
    } else if (cp < 0x800) {
        s += static_cast<char>(0xC0 | (cp >> 6));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        s += static_cast<char>(0xE0 | (cp >> 12));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | (cp >> 18));
        s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// True for even offsets from debut: over 0x100..0x12E, 0x100 and 0x102 match and 0x101 does not.
bool pair_majuscule(char32_t c, char32_t debut, char32_t fin) {
    return c >= debut && c <= fin && (c - debut) % 2 == 0;
}

char32_t minuscule(char32_t c) {
    if (c >= 'A' && c <= 'Z') return c + 32;
    if (c < 0x80) return c;
    // Latin-1: À..Þ except ×.
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
    // Latin Extended-A: mostly pairs, upper case on the even code point,
    // with a stretch on the odd ones.
    if (c == 0x130) return 'i';  // İ: the dot is dropped
    if (pair_majuscule(c, 0x100, 0x12E) || pair_majuscule(c, 0x132, 0x136) ||
        pair_majuscule(c, 0x14A, 0x176))
        return c + 1;
    // From 0x139 to 0x147 the upper case sits on the odd code point: 0x139 becomes 0x13A.
    if (c >= 0x139 && c <= 0x147 && c % 2 == 1) return c + 1;
    // Ÿ lower-cases into Latin-1, outside any pair stretch.
    if (c == 0x178) return 0xFF;
    if (c == 0x179 || c == 0x17B || c == 0x17D) return c + 1;
    // Latin Extended-B, the regular stretches.
    if (pair_majuscule(c, 0x1CD, 0x1DB) && c != 0x1CD) return c + 1;
    if (c == 0x1CD) return 0x1CE;
    if (pair_majuscule(c, 0x1DE, 0x1EE) || pair_majuscule(c, 0x1F8, 0x21E) ||
        pair_majuscule(c, 0x222, 0x232))
        return c + 1;
    // Greek.
    if (c == 0x386) return 0x3AC;
    // Έ Ή Ί at 0x388..0x38A go 37 higher, to 0x3AD..0x3AF.
    if (c >= 0x388 && c <= 0x38A) return c + 37;
    if (c == 0x38C) return 0x3CC;
    // 0x38E + 63 = 0x3CD and 0x38F + 63 = 0x3CE.
    if (c == 0x38E || c == 0x38F) return c + 63;
    if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 32;
    // Cyrillic.
    if (c >= 0x400 && c <= 0x40F) return c + 80;
    if (c >= 0x410 && c <= 0x42F) return c + 32;
    if (pair_majuscule(c, 0x460, 0x480) || pair_majuscule(c, 0x48A, 0x4BE) ||
        pair_majuscule(c, 0x4D0, 0x52E))
        return c + 1;
    if (c >= 0x4C1 && c <= 0x4CD && c % 2 == 1) return c + 1;
    // 0x4C0 maps to 0x4CF, outside the odd-pair stretch above.
    if (c == 0x4C0) return 0x4CF;
    // Armenian, Georgian.
    if (c >= 0x531 && c <= 0x556) return c + 48;
    // Georgian capitals go to 0x2D00..0x2D25: 0x10A0 + 7264 = 0x2D00.
    if (c >= 0x10A0 && c <= 0x10C5) return c + 7264;
    // Latin Extended Additional (Vietnamese and others).
    if (pair_majuscule(c, 0x1E00, 0x1E94) || pair_majuscule(c, 0x1EA0, 0x1EFE)) return c + 1;
    // Full-width Latin.
    if (c >= 0xFF21 && c <= 0xFF3A) return c + 32;
    return c;
}

}  // namespace casse

// Each character is decoded, lowered and re-encoded, so the length can change: İ, two bytes,
// becomes the single byte "i".
std::string minuscules(std::string_view t) {
    std::string s;
    s.reserve(t.size());
    for (std::size_t i = 0; i < t.size();) {
        char32_t cp;
        std::size_t n = casse::decoder(t, i, cp);
        // A rejected byte is copied alone and decoding resumes at the next byte, so one bad lead
        // byte does not swallow the valid characters after it.
        if (n == 0) {
            s += t[i++];
            continue;
        }
        casse::encoder(s, casse::minuscule(cp));
        i += n;
    }
    return s;
}

std::string reparer(std::string_view t) {
    std::string s;
    s.reserve(t.size());
    for (std::size_t i = 0; i < t.size();) {
        char32_t cp;
        std::size_t n = casse::decoder(t, i, cp);
        // Each rejected byte gets its own U+FFFD: the two bytes E2 82 at the end of the text give
        // two replacements.
        if (n == 0) {
            s += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        // Well-formed sequences are copied byte for byte, not re-encoded.
        s.append(t.substr(i, n));
        i += n;
    }
    return s;
}

}  // namespace zelk::utf8
