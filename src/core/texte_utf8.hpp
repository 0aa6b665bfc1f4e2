#pragma once
// UTF-8 texts: validity, one code point at a time, and trimming of Unicode
// white space. Every module that trims or checks text uses these.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zelk::utf8 {

struct PointCode {
    std::uint32_t valeur;
    std::size_t longueur;  // bytes, 1 to 4
};

// Well-formed UTF-8: shortest forms only, no surrogates, nothing past U+10FFFF.
bool valide(std::string_view s);

// The code point that starts at `debut`; none when the bytes there are not a
// well-formed sequence.
std::optional<PointCode> point_a(std::string_view s, std::size_t debut);
// The code point that ends just before `fin`; none when not well-formed.
std::optional<PointCode> point_avant(std::string_view s, std::size_t fin);

// Characters with the Unicode White_Space property.
bool espace(std::uint32_t c);

// White space removed at both ends. Bytes that are not UTF-8 stop the
// trimming where they stand.
std::string_view rogner(std::string_view s);

// Lower-cases the letters that have a simple lower-case form: ASCII, Latin-1,
// Latin Extended-A and B (the common ones), Greek, Cyrillic, Armenian,
// Georgian and the full-width Latin letters. Bytes that are not well-formed
// UTF-8 are copied unchanged.
std::string minuscules(std::string_view texte);

// The text with every ill-formed sequence replaced by U+FFFD.
std::string reparer(std::string_view texte);

// Equal but for the case of ASCII letters (names, commands, headers).
bool egal_sans_casse_ascii(std::string_view a, std::string_view b);

}  // namespace zelk::utf8
