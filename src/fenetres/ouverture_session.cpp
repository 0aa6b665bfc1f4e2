#include "fenetres/ouverture_session.hpp"

namespace zelk {

std::string ligne_ouverture_session(std::string_view programme) {
    return "\"" + std::string(programme) + "\" " + std::string(ARGUMENT_SESSION);
}

bool ouverture_session_active(Registre& r) {
    bool inscrit = false;
    if (auto run = r.ouvrir(CLE_RUN, KEY_READ)) {
        auto v = (*run)->lire(VALEUR_OUVERTURE_SESSION);
        inscrit = v && v->est_texte();
    }
    bool approuve = true;
    if (auto app = r.ouvrir(CLE_APPROBATION, KEY_READ)) {
        auto v = (*app)->lire(VALEUR_OUVERTURE_SESSION);
        // The system marks a switched-off entry with an odd first byte.
        if (v && !v->octets.empty()) approuve = (v->octets[0] & 1) == 0;
    }
    return inscrit && approuve;
}

Resultat regler_ouverture_session(Registre& r, bool voulu, const CheminProgramme& programme) {
    // Best effort: a change from the tray clears the system's switch.
    if (auto app = r.ouvrir(CLE_APPROBATION, KEY_SET_VALUE))
        (void)(*app)->supprimer(VALEUR_OUVERTURE_SESSION);

    // The registry's errors name the place of the entry themselves.
    auto run = r.creer(CLE_RUN);
    if (!run) return std::unexpected(run.error().texte);
    if (voulu) {
        if (!programme) return std::unexpected("exécutable : " + programme.error());
        auto e = (*run)->ecrire_sz(VALEUR_OUVERTURE_SESSION,
                                   ligne_ouverture_session(programme->string()));
        if (!e) return std::unexpected(e.error().texte);
    } else {
        auto e = (*run)->supprimer(VALEUR_OUVERTURE_SESSION);
        if (!e && e.error().genre != Erreur::Genre::Absent) return std::unexpected(e.error().texte);
    }
    return {};
}

}  // namespace zelk
