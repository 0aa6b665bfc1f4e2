/*
 * Creates or reveals the window "full", chooses the monitor it is sized for and hides it instead
 * of closing. Each window operation runs inside a sur_boucle lambda on the window loop, and the
 * task awaits its result between hops. The server address is copied before the slower parsing and
 * creation steps.
 */
#include "fenetres/fenetre_complete.hpp"

#include <algorithm>
#include <cmath>

#include "core/app_state.hpp"
#include "core/evenements.hpp"
#include "core/url.hpp"
#include "fenetres/navigation.hpp"

namespace zelk {

Tache<void> ouvrir_fenetre_complete(AppState& etat, Hote& hote) {
    // When "full" exists, showing, restoring and focusing happen in one hop with their errors
    // ignored, and true skips creation.
    const bool existe = co_await sur_boucle(hote, [&] {
        if (!hote.fenetre_existe(LABEL_FULL)) return false;
        (void)hote.afficher(LABEL_FULL);
        (void)hote.restaurer(LABEL_FULL);
        (void)hote.donner_focus(LABEL_FULL);
        return true;
    });
    if (existe) co_return;
    // A copy, so no lock is held while parsing or creating.
    const std::string adresse = co_await etat.server_url.copie();
    auto url = Url::analyser(adresse);
    if (!url) {
        evt::full_window_bad_server_url(adresse, url.error());
        co_return;
    }
    FenetreExterne f;
    f.label = LABEL_FULL;
    f.url = url->texte;
    f.titre = TITRE_FENETRE;
    f.taille_min = TAILLE_MIN_FULL;
    f.redimensionnable = true;
    f.decorations = true;
    f.zoom_utilisateur = true;
    f.visible = true;
    // The guards outlive this task: they hold the program's state and host.
    f.garde_navigation = [e = &etat, h = &hote](const NavigationDemandee& nav) {
        return garde_navigation(*e, *h, nav);
    };
    f.garde_nouvelle_fenetre = [e = &etat, h = &hote](const NavigationDemandee& nav) {
        garde_nouvelle_fenetre(*e, *h, nav);
    };
    f.sur_demande_fermeture = [&hote] { return masquer_a_la_fermeture(hote); };
    // The size is measured in the same hop as creation. Since "full" does not exist yet, the
    // monitor is that of "main", else the primary one.
    auto r = co_await sur_boucle(hote, [&] {
        f.taille = taille_preferee(moniteur_fenetre(hote));
        return hote.creer_fenetre(f);
    });
    if (!r) {
        evt::full_window_open_failed(adresse, r.error());
        co_return;
    }
    evt::full_window_opened(adresse);
}

Tache<void> donner_forme(Hote& hote, const char* label, const FormeFenetre& forme, bool montrer) {
    auto r = co_await sur_boucle(hote, [&] {
        auto faite = hote.appliquer_forme(label, forme);
        if (montrer) {
            (void)hote.afficher(label);
            (void)hote.donner_focus(label);
        }
        return faite;
    });
    if (!r) evt::window_form_failed(label, r.error());
}

std::optional<Moniteur> moniteur_fenetre(Hote& hote) {
    std::optional<Moniteur> trouve;
    // "full" is preferred over "main"; when neither exists, or neither's monitor is known, the
    // primary monitor is used.
    const char* label = hote.fenetre_existe(LABEL_FULL)   ? LABEL_FULL
                        : hote.fenetre_existe(LABEL_MAIN) ? LABEL_MAIN
                                                          : nullptr;
    if (label) {
        if (auto m = hote.moniteur_de(label)) trouve = *m;
    }
    if (!trouve) {
        if (auto m = hote.moniteur_principal()) trouve = *m;
    }
    return trouve;
}

// A missing monitor, or a scale that is NaN, infinite, zero or negative, gives 1200 x 800. For
// example, 1920 x 1080 at scale 1.5 gives 1280 - 48 = 1232, clamped to 1200, and 720 - 48 = 672,
// kept, so the size is 1200 x 672.
Taille taille_preferee(const std::optional<Moniteur>& moniteur) {
    if (!moniteur || !std::isfinite(moniteur->echelle) || moniteur->echelle <= 0)
        return TAILLE_MAX_PREFEREE;
    double l = static_cast<double>(moniteur->largeur) / moniteur->echelle - 48.0;
    double h = static_cast<double>(moniteur->hauteur) / moniteur->echelle - 48.0;
    l = std::min(std::max(l, TAILLE_MIN_FULL.largeur), TAILLE_MAX_PREFEREE.largeur);
    h = std::min(std::max(h, TAILLE_MIN_FULL.hauteur), TAILLE_MAX_PREFEREE.hauteur);
    return {l, h};
}

bool masquer_a_la_fermeture(Hote& hote) {
    (void)hote.masquer(LABEL_FULL);
    return true;
}

bool etat_fenetre_full(Hote& hote) {
    if (!hote.fenetre_existe(LABEL_FULL)) return false;
    // A failed visibility query counts as hidden.
    auto v = hote.est_visible(LABEL_FULL);
    return v && *v;
}

}  // namespace zelk
