/*
 * Brings the program's window back to the user. On the host's loop, the first visible window in
 * the order "full", "main" is restored, shown and focused; when none is visible, the saved display
 * mode is applied again. fenetre_a_montrer picks in the same order, preferring a focused window
 * over a merely visible one.
 */
#include "windows/rappel_fenetre.hpp"

#include "core/application.hpp"
#include "core/config.hpp"
#include "platform/hote.hpp"
#include "windows/fenetre_complete.hpp"
#include "windows/modes_affichage.hpp"

namespace zelk {

namespace {

constexpr const char* ORDRE[] = {LABEL_FULL, LABEL_MAIN};

// A failed query counts as false.
bool vrai(const std::expected<bool, Erreur>& r) {
    return r && *r;
}

}  // namespace

Tache<void> ramener_fenetre(Application& app) {
    Hote& hote = app.hote;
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
    // With no visible window, the saved mode rebuilds the windows through the same path as a mode
    // change.
    if (!ramenee) co_await appliquer_mode_affichage(app, lire_full_mode());
}

std::optional<std::string> fenetre_a_montrer(Application& app) {
    Hote& hote = app.hote;
    std::vector<const char*> existantes;
    for (const char* label : ORDRE)
        if (hote.fenetre_existe(label)) existantes.push_back(label);
    for (const char* label : existantes)
        if (vrai(hote.est_focalisee(label))) return label;
    for (const char* label : existantes)
        if (vrai(hote.est_visible(label))) return label;
    return std::nullopt;
}

}  // namespace zelk
