/*
 * Applies the full or mini display mode, then saves it. When the server publishes a mini layout,
 * one window, "full", is navigated to the full or mini page and reshaped for it, and "main" is
 * hidden. Otherwise, or when that unified setup fails, two windows are used: "full" is shown and
 * "main" hidden, or "main" is shown and "full" hidden. The saved choice does not depend on which
 * path was taken.
 */
#include "fenetres/modes_affichage.hpp"

#include <string>

#include "core/app_state.hpp"
#include "core/config.hpp"
#include "core/evenements.hpp"
#include "core/routes_serveur.hpp"
#include "core/texte_utf8.hpp"
#include "core/url.hpp"
#include "fenetres/fenetre_complete.hpp"
#include "platform/hote.hpp"

namespace zelk {

namespace {

// Mini sizes in logical pixels: collapsed is 360 x 140 and expanded is 360 x 560.
constexpr Taille TAILLE_MIN_MINI{320, 140};
constexpr Taille TAILLE_MAX_MINI{760, 4000};
constexpr Taille TAILLE_MINI_REPLIE{360, 140};
constexpr Taille TAILLE_MINI_DEPLIE{360, 560};

// Asks the server whether it publishes a mini layout; every failure means no.
Tache<bool> sonder_vue_mini(AppState& etat, const std::string& base) {
    // A transport error and a non-success status, such as 404, are told apart in the log but both
    // mean no layout.
    auto requete = routes::requete_vue_mini(base);
    auto reponse = co_await etat.client->envoyer(requete);
    if (!reponse) {
        evt::mini_layout_probe_failed_keeping_two_windows(requete.url, reponse.error());
        co_return false;
    }
    if (!routes::statut_reussi(reponse->statut)) {
        evt::mini_layout_probe_absent_keeping_two_windows(requete.url, reponse->statut);
        co_return false;
    }
    // A body that cannot be read counts as an empty one.
    bool present = !reponse->erreur_corps && vue_mini_disponible(reponse->corps);
    // Logged whether the layout is present or not.
    evt::mini_layout_probe(requete.url, present);
    co_return present;
}

// The two forms of "full", each property in its turn.
FormeFenetre forme_complete(Taille preferee) {
    // The same window also takes the mini form, so the mini maximum is cleared here before the
    // larger size is applied.
    FormeFenetre f;
    f.taille_max(std::nullopt)
        .taille_min(TAILLE_MIN_FULL)
        .taille(preferee)
        .toujours_dessus(false)
        .redimensionnable(true)
        .barre_des_taches(true)
        .decorations(true);
    return f;
}

FormeFenetre forme_mini() {
    // The collapsed option picks 140 or 560 in height; pinned on top defaults to true.
    const bool replie = lire_option_bool(CLE_MINI_REPLIE, false);
    FormeFenetre f;
    f.sans_plein_ecran()
        .taille_min(TAILLE_MIN_MINI)
        .taille_max(TAILLE_MAX_MINI)
        .taille(replie ? TAILLE_MINI_REPLIE : TAILLE_MINI_DEPLIE)
        .toujours_dessus(lire_option_bool(CLE_MINI_EPINGLE, true))
        .redimensionnable(true)
        .barre_des_taches(false)
        .decorations(true);
    return f;
}

// The unified window; false when it cannot be used and the two windows take
// over.
Tache<bool> mode_unifie(AppState& etat, Hote& hote, const std::string& base, bool full) {
    // The mode chooses between the full page and the mini page on the same base address.
    const std::string adresse =
        full ? routes::url_page_complete(base) : routes::url_page_mini(base);
    auto url = Url::analyser(adresse);
    if (!url) {
        evt::unified_bad_url(adresse, url.error());
        co_return false;
    }
    // Creates or reveals "full" on the server address before navigating it elsewhere.
    co_await ouvrir_fenetre_complete(etat, hote);
    const std::string cible = url->texte;
    // No value means "full" was not there to navigate, for example because creation failed, and
    // the two windows take over.
    auto r = co_await sur_boucle(hote, [&]() -> std::optional<Resultat> {
        if (!hote.fenetre_existe(LABEL_FULL)) return std::nullopt;
        return hote.naviguer(LABEL_FULL, cible);
    });
    if (!r) co_return false;
    if (!*r) {
        evt::unified_navigate_failed(adresse, r->error());
        co_return false;
    }
    FormeFenetre forme;
    // The preferred size is measured on the loop with the monitor of the window now present.
    if (full) {
        const Taille preferee =
            co_await sur_boucle(hote, [&] { return taille_preferee(moniteur_fenetre(hote)); });
        forme = forme_complete(preferee);
    } else {
        forme = forme_mini();
    }
    // A failed form is only logged; the mode still counts as unified.
    co_await donner_forme(hote, LABEL_FULL, forme, true);
    co_await sur_boucle(hote, [&] {
        // "main" is hidden only after "full" has been shown.
        if (hote.fenetre_existe(LABEL_MAIN)) (void)hote.masquer(LABEL_MAIN);
    });
    evt::unified_window_mode(full);
    co_return true;
}

// In full mode "full" is opened before "main" is hidden, so one window stays on screen.
Tache<void> mode_deux_fenetres(AppState& etat, Hote& hote, bool full) {
    if (full) {
        co_await ouvrir_fenetre_complete(etat, hote);
        co_await sur_boucle(hote, [&] {
            if (hote.fenetre_existe(LABEL_MAIN)) (void)hote.masquer(LABEL_MAIN);
        });
        co_return;
    }
    co_await sur_boucle(hote, [&] {
        if (hote.fenetre_existe(LABEL_FULL)) (void)hote.masquer(LABEL_FULL);
        if (hote.fenetre_existe(LABEL_MAIN)) {
            (void)hote.afficher(LABEL_MAIN);
            (void)hote.donner_focus(LABEL_MAIN);
        }
    });
}

}  // namespace

// The body is repaired as UTF-8 before parsing. It counts only if it is a JSON object that
// routes::lire_vue_mini accepts.
bool vue_mini_disponible(std::string_view corps) {
    auto json = lire_json(utf8::reparer(corps));
    return json && json->is_object() && routes::lire_vue_mini(*json);
}

// A failed probe, or a unified setup that returns false after possibly opening "full", falls
// through to the two-window path. The result reports only the saving of the choice.
Tache<Resultat> appliquer_mode_affichage(AppState& etat, Hote& hote, bool full) {
    // Copied and released: the probe runs without the lock.
    const std::string base = co_await etat.server_url.copie();
    bool unifie = false;
    if (co_await sonder_vue_mini(etat, base)) unifie = co_await mode_unifie(etat, hote, base, full);
    if (!unifie) co_await mode_deux_fenetres(etat, hote, full);
    co_return enregistrer_full_mode(full);
}

}  // namespace zelk
