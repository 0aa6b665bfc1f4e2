#pragma once
// UTF-8 helpers: validation, and the lower-casing used to order names for
// display.
#include <string>
#include <string_view>

namespace zelk::utf8 {

// True when the whole text is well-formed UTF-8 (no overlong forms, no
// surrogates, nothing above U+10FFFF).
bool valide(std::string_view texte);

// Lower-cases the letters that have a simple lower-case form: ASCII, Latin-1,
// Latin Extended-A and B (the common ones), Greek, Cyrillic, Armenian,
// Georgian and the full-width Latin letters. Bytes that are not well-formed
// UTF-8 are copied unchanged.
std::string minuscules(std::string_view texte);

// The text with every ill-formed sequence replaced by U+FFFD.
std::string reparer(std::string_view texte);

}  // namespace zelk::utf8
