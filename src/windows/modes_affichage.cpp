/*
 * Shows the program either as one unified window or as two windows. appliquer_mode_affichage
 * copies the server address and asks the server for a mini layout. Only when one is published does
 * it load the full or mini page into the "full" window, reshape that window and hide "main". A
 * missing layout, or any failure on the unified path, falls back to the two-window arrangement,
 * and the chosen mode is saved either way.
 */
#include "windows/modes_affichage.hpp"

#include <string>

#include "core/app_state.hpp"
#include "core/application.hpp"
#include "core/config.hpp"
#include "core/evenements.hpp"
#include "core/routes_serveur.hpp"
#include "core/texte_utf8.hpp"
#include "core/url.hpp"
#include "platform/hote.hpp"
#include "windows/fenetre_complete.hpp"

namespace zelk {

namespace {

// The folded mini size, 360x140, sits exactly at the mini minimum height; the unfolded one is
// 360x560.
constexpr Taille TAILLE_MIN_MINI{320, 140};
constexpr Taille TAILLE_MAX_MINI{760, 4000};
constexpr Taille TAILLE_MINI_REPLIE{360, 140};
constexpr Taille TAILLE_MINI_DEPLIE{360, 560};

// Asks the server whether it publishes a mini layout; every failure means no.
Tache<bool> sonder_vue_mini(AppState& etat, const std::string& base) {
    auto requete = routes::requete_vue_mini(base);
    auto reponse = co_await etat.client->envoyer(requete);
    // A transport failure and a non-success status are reported as separate events, but both lead
    // to two windows.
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
    evt::mini_layout_probe(requete.url, present);
    co_return present;
}

// The window operations of each form, one after another, each error ignored.
void forme_complete(Hote& hote) {
    (void)hote.regler_taille_max(LABEL_FULL, std::nullopt);
    (void)hote.regler_taille_min(LABEL_FULL, TAILLE_MIN_FULL);
    (void)hote.regler_taille(LABEL_FULL, taille_preferee(moniteur_fenetre(hote)));
    (void)hote.regler_toujours_dessus(LABEL_FULL, false);
    (void)hote.regler_redimensionnable(LABEL_FULL, true);
    (void)hote.regler_barre_des_taches(LABEL_FULL, true);
    (void)hote.regler_decorations(LABEL_FULL, true);
    (void)hote.afficher(LABEL_FULL);
    (void)hote.donner_focus(LABEL_FULL);
}

void forme_mini(Hote& hote) {
    // Leaves full screen first, and only when the host states that the window is in full screen; a
    // failed query skips the exit.
    if (auto plein = hote.est_plein_ecran(LABEL_FULL); plein && *plein)
        (void)hote.quitter_plein_ecran(LABEL_FULL);
    (void)hote.regler_taille_min(LABEL_FULL, TAILLE_MIN_MINI);
    (void)hote.regler_taille_max(LABEL_FULL, TAILLE_MAX_MINI);
    // The saved folded flag picks one of the two mini sizes, and unset means unfolded (360x560).
    // Pinning defaults to always on top.
    const bool replie = lire_option_bool(CLE_MINI_REPLIE, false);
    (void)hote.regler_taille(LABEL_FULL, replie ? TAILLE_MINI_REPLIE : TAILLE_MINI_DEPLIE);
    (void)hote.regler_toujours_dessus(LABEL_FULL, lire_option_bool(CLE_MINI_EPINGLE, true));
    (void)hote.regler_redimensionnable(LABEL_FULL, true);
    (void)hote.regler_barre_des_taches(LABEL_FULL, false);
    (void)hote.regler_decorations(LABEL_FULL, true);
    (void)hote.afficher(LABEL_FULL);
    (void)hote.donner_focus(LABEL_FULL);
}

// The unified window; false when it cannot be used and the two windows take
// over.
Tache<bool> mode_unifie(Application& app, const std::string& base, bool full) {
    Hote& hote = app.hote;
    const std::string adresse =
        full ? routes::url_page_complete(base) : routes::url_page_mini(base);
    // The page address is checked before any window is opened, so a bad address returns false and
    // leaves the windows untouched.
    auto url = Url::analyser(adresse);
    if (!url) {
        evt::unified_bad_url(adresse, url.error());
        co_return false;
    }
    co_await ouvrir_fenetre_complete(app);
    // Opening can end without the window existing; false then lets the caller fall back to two
    // windows.
    if (!hote.fenetre_existe(LABEL_FULL)) co_return false;
    if (auto r = hote.naviguer(LABEL_FULL, url->texte); !r) {
        evt::unified_navigate_failed(adresse, r.error());
        co_return false;
    }
    // Shaping happens only after a successful navigation, and "main" is hidden last.
    if (full)
        forme_complete(hote);
    else
        forme_mini(hote);
    if (hote.fenetre_existe(LABEL_MAIN)) (void)hote.masquer(LABEL_MAIN);
    evt::unified_window_mode(full);
    co_return true;
}

Tache<void> mode_deux_fenetres(Application& app, bool full) {
    Hote& hote = app.hote;
    // Full mode shows "full" and hides "main"; mini mode hides "full" and brings "main" forward,
    // each only when that window exists.
    if (full) {
        co_await ouvrir_fenetre_complete(app);
        if (hote.fenetre_existe(LABEL_MAIN)) (void)hote.masquer(LABEL_MAIN);
    } else {
        if (hote.fenetre_existe(LABEL_FULL)) (void)hote.masquer(LABEL_FULL);
        if (hote.fenetre_existe(LABEL_MAIN)) {
            (void)hote.afficher(LABEL_MAIN);
            (void)hote.donner_focus(LABEL_MAIN);
        }
    }
}

}  // namespace

bool vue_mini_disponible(std::string_view corps) {
    // The body is repaired as UTF-8 before parsing. Anything but a JSON object, or an object for
    // which lire_vue_mini is false, means no mini layout.
    auto json = lire_json(utf8::reparer(corps));
    return json && json->is_object() && routes::lire_vue_mini(*json);
}

Tache<ResultatConfig> appliquer_mode_affichage(Application& app, bool full) {
    // Copied and released: the probe runs without the lock.
    const std::string base = co_await app.etat.server_url.copie();
    bool unifie = false;
    // A "no" from the probe and a false from mode_unifie both lead to two windows.
    if (co_await sonder_vue_mini(app.etat, base)) unifie = co_await mode_unifie(app, base, full);
    if (!unifie) co_await mode_deux_fenetres(app, full);
    // The mode is saved whichever arrangement was used, and the result of saving is what the
    // caller gets.
    co_return enregistrer_full_mode(full);
}

}  // namespace zelk
