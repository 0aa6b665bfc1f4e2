#pragma once
// JSON text written by hand, for the one reply whose object keys must keep
// their own order (a Json value would sort them). It travels inside a Json
// as a binary value of a subtype of ours, which no JSON text ever parses
// to, and is written out as it is by ecrire_json.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace zelk {

inline constexpr std::uint64_t SOUS_TYPE_JSON_ECRIT = 0x7a;

Json json_ecrit(std::string_view texte);
// The text carried, or nothing for any other value.
std::optional<std::string> texte_json_ecrit(const Json& v);
// The compact form; a top-level hand-written text is written unchanged and
// invalid UTF-8 in other values is replaced.
std::string ecrire_json(const Json& v);
// The same appended to `sortie`, without a text of its own on the way.
// With `ascii`, every character beyond ASCII is written as \u escapes
// (the same value once read).
void ecrire_json_dans(std::string& sortie, const Json& v, bool ascii = false);

}  // namespace zelk
