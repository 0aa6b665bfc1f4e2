#include "core/json_ecrit.hpp"

namespace zelk {

Json json_ecrit(std::string_view texte) {
    return Json::binary(Json::binary_t::container_type(texte.begin(), texte.end()),
                        SOUS_TYPE_JSON_ECRIT);
}

std::optional<std::string> texte_json_ecrit(const Json& v) {
    if (!v.is_binary()) return std::nullopt;
    const auto& b = v.get_binary();
    if (!b.has_subtype() || b.subtype() != SOUS_TYPE_JSON_ECRIT) return std::nullopt;
    return std::string(b.begin(), b.end());
}

std::string ecrire_json(const Json& v) {
    if (auto t = texte_json_ecrit(v)) return *t;
    return v.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace zelk
