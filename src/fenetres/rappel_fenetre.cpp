/*
 * Brings a window forward on a second start and tells which window is in front. Both functions
 * walk ORDRE, "full" before "main". Through vrai, a query that fails counts as false.
 */
#include "fenetres/rappel_fenetre.hpp"

#include "core/config.hpp"
#include "fenetres/fenetre_complete.hpp"
#include "fenetres/modes_affichage.hpp"
#include "platform/hote.hpp"

namespace zelk {

namespace {

constexpr const char* ORDRE[] = {LABEL_FULL, LABEL_MAIN};

bool vrai(const std::expected<bool, Erreur>& r) {
    return r && *r;
}

}  // namespace

Tache<void> ramener_fenetre(AppState& etat, Hote& hote) {
    // The search and the window calls run in one pass on the host's loop. Errors from restoring,
    // showing and focusing are ignored.
    const bool ramenee = co_await sur_boucle(hote, [&] {
        for (const char* label : ORDRE) {
            if (!hote.fenetre_existe(label) || !vrai(hote.est_visible(label))) continue;
            (void)hote.restaurer(label);
            (void)hote.afficher(label);
            (void)hote.donner_focus(label);
            return true;
        }
        return false;
    });
    // With no visible window, the saved full_mode presentation is applied instead.
    if (!ramenee) co_await appliquer_mode_affichage(etat, hote, lire_full_mode());
}

std::optional<std::string> fenetre_a_montrer(Hote& hote) {
    std::vector<const char*> existantes;
    for (const char* label : ORDRE)
        if (hote.fenetre_existe(label)) existantes.push_back(label);
    // Focus wins over visibility: a focused "main" is returned even when "full" is visible.
    for (const char* label : existantes)
        if (vrai(hote.est_focalisee(label))) return label;
    for (const char* label : existantes)
        if (vrai(hote.est_visible(label))) return label;
    return std::nullopt;
}

}  // namespace zelk
