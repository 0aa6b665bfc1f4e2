#include "server/choix_serveur.hpp"

#include "core/app_state.hpp"
#include "description/description.hpp"
#include "platform/hote.hpp"

namespace zelk {

void demander_choix_serveur(AppState& etat, Hote& hote) {
    etat.choix_demande.exchange(true);
    if (hote.fenetre_existe(LABEL_FULL)) (void)hote.masquer(LABEL_FULL);
    // Without "main" the page finds the flag when it starts.
    if (!hote.fenetre_existe(LABEL_MAIN)) return;
    (void)hote.afficher(LABEL_MAIN);
    (void)hote.donner_focus(LABEL_MAIN);
    hote.emettre(EVENEMENT_CHOISIR_SERVEUR, Json(nullptr));
}

}  // namespace zelk
