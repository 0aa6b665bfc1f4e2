/*
 * Decides what navigations in window "full" may do. classer_navigation sorts a target against the
 * server's origin: a same-origin page, a reserved "/__widget/" request decoded by
 * action_du_chemin_reserve, another web origin, or a refusal. The guards read the server address
 * without waiting and classify the target. They then decide alone, hand a widget action to
 * SortiesGardes, or pass the link to ouvrir_lien_externe. Refusals and failed openings are
 * reported as events.
 */
#include "fenetres/vue_mini.hpp"

#include <limits>
#include <optional>

#include "core/app_state.hpp"
#include "core/evenements.hpp"

namespace zelk {

namespace {

// An optional "+" or "-", then ASCII digits only, within the signed 64-bit
// range.
std::optional<std::int64_t> entier_signe(std::string_view t) {
    bool negatif = false;
    if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
        negatif = t[0] == '-';
        t.remove_prefix(1);
    }
    // A lone sign or empty text is rejected; leading zeros pass, so "007" gives 7.
    if (t.empty()) return std::nullopt;
    // Accumulated as a negative number so that the minimum fits.
    constexpr std::int64_t MIN = std::numeric_limits<std::int64_t>::min();
    std::int64_t v = 0;
    for (char c : t) {
        if (c < '0' || c > '9') return std::nullopt;
        int d = c - '0';
        // Checked before multiplying: v*10-d stays at or above MIN exactly when v >= (MIN+d)/10,
        // and the division rounds toward zero. With v = -922337203685477580, d = 8 passes and
        // gives MIN, while d = 9 fails.
        if (v < (MIN + d) / 10) return std::nullopt;
        v = v * 10 - d;
    }
    if (negatif) return v;
    // "+9223372036854775808" accumulates to MIN, whose negation does not fit.
    if (v == MIN) return std::nullopt;
    return -v;
}

}  // namespace

// Names must match exactly. "zone/3" and "zone/+3" give zone 3; "zone/0", "zone/-2" and "zone/3/x"
// give nothing.
std::optional<ActionWidget> action_du_chemin_reserve(std::string_view reste) {
    if (reste == "epingle") return ActionWidget{ActionWidget::Epingle};
    if (reste == "replier") return ActionWidget{ActionWidget::Replier};
    if (reste == "deplier") return ActionWidget{ActionWidget::Deplier};
    if (reste == "complet") return ActionWidget{ActionWidget::Complet};
    constexpr std::string_view ZONE = "zone/";
    if (reste.starts_with(ZONE)) {
        auto n = entier_signe(reste.substr(ZONE.size()));
        if (n && *n >= 1) return ActionWidget{ActionWidget::Zone, *n};
    }
    return std::nullopt;
}

ClasseNavigation classer_navigation(std::string_view adresse_serveur, const Url& cible) {
    auto serveur = Url::analyser(adresse_serveur);
    // Without a parsable server address there is no origin to compare, so everything is refused.
    if (!serveur) return ClasseNavigation::refusee();
    // Among non-web schemes only the exact text "about:blank" is allowed.
    if (cible.schema != "http" && cible.schema != "https")
        return cible.texte == "about:blank" ? ClasseNavigation::autorisee()
                                            : ClasseNavigation::refusee();
    if (!meme_origine(*serveur, cible)) return ClasseNavigation::externe();
    std::string_view chemin = cible.chemin;
    // Inside the reserved prefix, an unknown request is refused rather than loaded from the
    // server.
    if (!chemin.starts_with(PREFIXE_WIDGET)) return ClasseNavigation::autorisee();
    if (auto a = action_du_chemin_reserve(chemin.substr(PREFIXE_WIDGET.size())))
        return ClasseNavigation::demande(*a);
    return ClasseNavigation::refusee();
}

ClasseNavigation classer_navigation(std::string_view adresse_serveur, std::string_view cible) {
    auto u = Url::analyser(cible);
    if (!u) return ClasseNavigation::refusee();
    return classer_navigation(adresse_serveur, *u);
}

bool est_lien_web(const Url& url) {
    return (url.schema == "http" || url.schema == "https") && url.hote && !url.hote->empty();
}

namespace {

// The class of the target, or none when the server address is being changed.
std::optional<ClasseNavigation> classer_sans_attendre(AppState& etat, const std::string& cible) {
    std::string adresse;
    {
        // essayer_lire fails while server_url is being written. The address is copied so the lock
        // is held only within this block.
        auto lecture = etat.server_url.essayer_lire();
        if (!lecture) return std::nullopt;
        adresse = **lecture;
    }
    return classer_navigation(adresse, std::string_view(cible));
}

bool lien_web(const std::string& texte) {
    auto u = Url::analyser(texte);
    return u && est_lien_web(*u);
}

}  // namespace

DecisionNavigation garde_navigation(AppState& etat, const NavigationDemandee& nav,
                                    const SortiesGardes& sorties) {
    auto classe = classer_sans_attendre(etat, nav.url);
    // The refusal here sends no event.
    if (!classe) return DecisionNavigation::Refuser;
    switch (classe->genre) {
        case ClasseNavigation::Autorisee:
            return DecisionNavigation::Autoriser;
        case ClasseNavigation::Demande:
            // The action is started and the navigation itself refused, so the reserved path never
            // loads.
            sorties.lancer_action_widget(classe->action);
            return DecisionNavigation::Refuser;
        case ClasseNavigation::Externe:
            switch (nav.cadre) {
                case NavigationDemandee::Secondaire:
                    return DecisionNavigation::Autoriser;
                case NavigationDemandee::Inconnu:
                    return DecisionNavigation::DansUnCadreSeulement;
                case NavigationDemandee::Principal:
                    // A page that moves by itself must not reach the system.
                    if (nav.geste)
                        ouvrir_lien_externe(nav.url, sorties);
                    else
                        evt::navigation_refusee(nav.url);
                    return DecisionNavigation::Refuser;
            }
            // Reached only when nav.cadre holds none of the three named values.
            return DecisionNavigation::Refuser;
        case ClasseNavigation::Refusee:
            evt::navigation_refusee(nav.url);
            return DecisionNavigation::Refuser;
    }
    return DecisionNavigation::Refuser;
}

void garde_nouvelle_fenetre(AppState& etat, const NavigationDemandee& nav,
                            const SortiesGardes& sorties) {
    auto classe = classer_sans_attendre(etat, nav.url);
    // While the address is being changed, nothing happens and no event is sent.
    if (!classe) return;
    switch (classe->genre) {
        case ClasseNavigation::Demande:
            sorties.lancer_action_widget(classe->action);
            return;
        case ClasseNavigation::Autorisee:
        // No window is ever made, so even a same-origin target goes outside only when the user
        // started it and it is a web link.
        case ClasseNavigation::Externe:
            if (nav.geste && lien_web(nav.url))
                ouvrir_lien_externe(nav.url, sorties);
            else
                evt::nouvelle_fenetre_refusee(nav.url);
            return;
        case ClasseNavigation::Refusee:
            evt::nouvelle_fenetre_refusee(nav.url);
            return;
    }
}

void ouvrir_lien_externe(const std::string& url, const SortiesGardes& sorties) {
    // The Principal branch of garde_navigation calls this without its own check. Here a target
    // that is not http or https with a host is logged and never reaches the system opener.
    if (!lien_web(url)) {
        evt::lien_externe_refuse(url);
        return;
    }
    // A failure of the system opener is logged with its error.
    if (auto ok = sorties.ouvrir_lien(url); !ok) evt::lien_externe_non_ouvert(url, ok.error());
}

}  // namespace zelk
