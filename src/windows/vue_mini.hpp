#pragma once
// What the pages of the window "full" may do by navigating: move within the
// server's origin, ask the client for something through the reserved
// "/__widget/" paths, or leave for another web origin.
#include <cstdint>
#include <string_view>
#include <variant>

#include "core/url.hpp"

namespace zelk {

// A request of a server page.
struct ActionWidget {
    enum Genre { Epingle, Replier, Deplier, Complet, Zone };
    Genre genre;
    std::int64_t zone = 0;  // Zone only: 1 or more

    bool operator==(const ActionWidget&) const = default;
};

inline constexpr std::string_view PREFIXE_WIDGET = "/__widget/";

struct ClasseNavigation {
    enum Genre { Autorisee, Demande, Externe, Refusee };
    Genre genre;
    ActionWidget action{ActionWidget::Epingle};  // Demande only

    static ClasseNavigation autorisee() { return {Autorisee}; }
    static ClasseNavigation demande(ActionWidget a) { return {Demande, a}; }
    static ClasseNavigation externe() { return {Externe}; }
    static ClasseNavigation refusee() { return {Refusee}; }

    bool operator==(const ClasseNavigation& o) const {
        return genre == o.genre && (genre != Demande || action == o.action);
    }
};

// The fate of a navigation of "full" to `cible`, given the server address.
ClasseNavigation classer_navigation(std::string_view adresse_serveur, const Url& cible);
// The same for a target given as text; a target that does not parse is
// refused.
ClasseNavigation classer_navigation(std::string_view adresse_serveur, std::string_view cible);

// The request of the rest of a path after "/__widget/", compared as written.
std::optional<ActionWidget> action_du_chemin_reserve(std::string_view reste);

// http or https with a host that is not empty.
bool est_lien_web(const Url& url);

}  // namespace zelk
