#pragma once
// JSON values of the program. nlohmann::json keeps object members in a
// std::map, so they come out in byte order of their keys, and dump() with no
// indent writes the compact form.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace zelk {

using Json = nlohmann::json;

// An integer in the JSON sense used throughout: no fraction, no exponent,
// within the signed 64-bit range. nlohmann keeps the written form apart
// (5.0 and 1e2 are floats), so the type alone tells.
inline std::optional<std::int64_t> entier_i64(const Json& v) {
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (v.is_number_integer()) return v.get<std::int64_t>();
    return std::nullopt;
}

// The member of an object, or null when the value is no object or has none.
inline const Json* membre(const Json& valeur, std::string_view cle) {
    if (!valeur.is_object()) return nullptr;
    auto it = valeur.find(cle);
    return it == valeur.end() ? nullptr : &*it;
}

// Documents nested deeper than this are refused before they are parsed:
// reading and writing them back would recurse that deep.
inline constexpr std::size_t PROFONDEUR_MAX_JSON = 128;

// True when arrays and objects nest deeper than `max` somewhere in the text
// (brackets inside strings do not count).
bool trop_profond(std::string_view texte, std::size_t max = PROFONDEUR_MAX_JSON);

// Parses a whole text as one JSON value (white space around it allowed).
// Errors come back as the reader's text.
std::optional<Json> lire_json(std::string_view texte, std::string* erreur = nullptr);

}  // namespace zelk
