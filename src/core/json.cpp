/*
 * Checks how deeply a JSON text nests before it is parsed, and parses a whole text into a Json,
 * turning the reader's exception into an empty result with its message.
 */
#include "core/json.hpp"

namespace zelk {

// Only the brackets count: with max 1, "[[1]]" reaches depth 2 at its second '[' and returns true.
bool trop_profond(std::string_view texte, std::size_t max) {
    std::size_t profondeur = 0;
    bool dans_texte = false, echappe = false;
    for (char c : texte) {
        // Inside a string, a backslash skips the next character, so an escaped quote does not end
        // the string.
        if (dans_texte) {
            if (echappe)
                echappe = false;
            else if (c == '\\')
                echappe = true;
            else if (c == '"')
                dans_texte = false;
        } else if (c == '"') {
            dans_texte = true;
        } else if (c == '[' || c == '{') {
            if (++profondeur > max) return true;
        } else if ((c == ']' || c == '}') && profondeur > 0) {
            --profondeur;
        }
    }
    return false;
}

std::optional<Json> lire_json(std::string_view texte, std::string* erreur) {
    try {
        return Json::parse(texte.begin(), texte.end());
    } catch (const Json::exception& e) {
        if (erreur) *erreur = e.what();
        return std::nullopt;
    }
}

}  // namespace zelk
