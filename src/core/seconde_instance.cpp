/*
 * Builds the text a second start hands to the running instance, the working folder followed by
 * each argument after a "|", and splits such a text back at every "|".
 */
#include "core/seconde_instance.hpp"

namespace zelk {

std::string texte_seconde_instance(const std::filesystem::path& cwd,
                                   const std::vector<std::string>& args) {
    std::string t = cwd.string();
    for (const auto& a : args) t += "|" + a;
    return t;
}

std::pair<std::string, std::vector<std::string>> lire_texte_seconde_instance(
    const std::string& texte) {
    std::vector<std::string> parties;
    std::size_t debut = 0;
    for (;;) {
        auto fin = texte.find('|', debut);
        // When no "|" is left, npos as the length takes the rest of the text; an empty text still
        // yields one empty part, so front() below always has an element.
        parties.push_back(texte.substr(debut, fin == std::string::npos ? fin : fin - debut));
        if (fin == std::string::npos) break;
        debut = fin + 1;
    }
    std::string cwd = parties.front();
    parties.erase(parties.begin());
    return {cwd, parties};
}

}  // namespace zelk
