/*
 * Carries hand-written JSON text inside a Json as a binary value of our subtype, gets that text
 * back, and writes values. A carried text is appended unchanged, and any other value goes through
 * nlohmann's serializer straight into the caller's string.
 */
#include "core/json_ecrit.hpp"

namespace zelk {

Json json_ecrit(std::string_view texte) {
    return Json::binary(Json::binary_t::container_type(texte.begin(), texte.end()),
                        SOUS_TYPE_JSON_ECRIT);
}

namespace {

bool est_json_ecrit(const Json& v) {
    // A binary value with no subtype, or with another one, is not hand-written text.
    if (!v.is_binary()) return false;
    const auto& b = v.get_binary();
    return b.has_subtype() && b.subtype() == SOUS_TYPE_JSON_ECRIT;
}

}  // namespace

std::optional<std::string> texte_json_ecrit(const Json& v) {
    if (!est_json_ecrit(v)) return std::nullopt;
    const auto& b = v.get_binary();
    return std::string(b.begin(), b.end());
}

std::string ecrire_json(const Json& v) {
    std::string s;
    ecrire_json_dans(s, v);
    return s;
}

void ecrire_json_dans(std::string& sortie, const Json& v, bool ascii) {
    if (est_json_ecrit(v)) {
        const auto& b = v.get_binary();
        sortie.append(b.begin(), b.end());
        return;
    }
    // What dump() does, into the caller's text.
    nlohmann::detail::serializer<Json> ecrivain(nlohmann::detail::output_adapter<char>(sortie), ' ',
                                                Json::error_handler_t::replace);
    // No pretty printing and an indent of 0 give the compact form, and the replace handler
    // substitutes invalid UTF-8.
    ecrivain.dump(v, false, ascii, 0);
}

}  // namespace zelk
