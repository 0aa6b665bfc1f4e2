#pragma once
// What the pages of the window "full" may do by navigating: move within the
// server's origin, ask the client for something through the reserved
// "/__widget/" paths, or leave for another web origin.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/erreur.hpp"
#include "core/url.hpp"
#include "platform/hote.hpp"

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

struct AppState;

// What the guards hand on: the start of a widget action as a task (it must
// return at once) and the system's link opener.
struct SortiesGardes {
    std::function<void(ActionWidget)> lancer_action_widget;
    std::function<Resultat(const std::string& url)> ouvrir_lien;
};

// Navigation guard of "full", for every frame. Never waits: a server address
// being changed refuses the navigation silently. Another web origin loads in
// a frame inside the page as in a browser; the top frame never goes there: it
// opens outside when the user started it, and is refused otherwise.
DecisionNavigation garde_navigation(AppState& etat, const NavigationDemandee& nav,
                                    const SortiesGardes& sorties);

// New-window guard of "full": no window is ever made; a reserved path still
// starts its action and a web link that the user opened goes outside.
void garde_nouvelle_fenetre(AppState& etat, const NavigationDemandee& nav,
                            const SortiesGardes& sorties);

// Opens a web link with the system's handler, or logs why not.
void ouvrir_lien_externe(const std::string& url, const SortiesGardes& sorties);

}  // namespace zelk
