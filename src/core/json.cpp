#include "core/json.hpp"

namespace zelk {

std::optional<Json> lire_json(std::string_view texte, std::string* erreur) {
    try {
        return Json::parse(texte.begin(), texte.end());
    } catch (const Json::exception& e) {
        if (erreur) *erreur = e.what();
        return std::nullopt;
    }
}

}  // namespace zelk
