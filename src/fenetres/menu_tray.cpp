/*
 * Builds the tray menu entry by entry, hands each item's handle back through the preparation
 * callbacks so later handlers can change it, and then shows the icon. The icon's PNG must decode,
 * or the program exits. The two handlers dispatch menu ids and left clicks, and they pass longer
 * work to the context's task starters. A missing starter or record makes its entry do nothing.
 */
#include "fenetres/menu_tray.hpp"

#include <cstdio>
#include <cstdlib>

#include "core/config.hpp"
#include "core/evenements.hpp"
#include "core/journal.hpp"
#include "description/description.hpp"
#include "fenetres/icone_tray.hpp"

namespace zelk {

namespace {

std::string s(std::string_view v) {
    return std::string(v);
}

}  // namespace

std::expected<ImageRgba, Erreur> decoder_icone_tray(Tray& tray) {
    return tray.decoder_png(png_icone_tray());
}

// The log gets up to 200 ms to drain and all C streams are flushed. Then _Exit ends the program
// with 101 without running destructors or atexit handlers.
ImageRgba exiger_icone_tray(Tray& tray) {
    auto image = decoder_icone_tray(tray);
    if (!image) {
        std::fprintf(stderr, "tray icon: %s\n", image.error().texte.c_str());
        journal::vider(std::chrono::milliseconds(200));
        std::fflush(nullptr);
        std::_Exit(101);
    }
    return std::move(*image);
}

// The final order is status, start-stop, separator, full window, mini player, choose server,
// open-at-login box, start-server box, quit.
std::expected<TrayConstruit, Erreur> construire_tray(const PreparationTray& p) {
    auto menu = MenuTray::creer();

    // The menu first holds the status line, a separator and the window
    // entries; the start-stop entry goes right under the status line.
    auto etat = menu->ajouter(element(s(ID_ETAT_SERVEUR), s(TEXTE_ETAT_SERVEUR_INITIAL), false));
    if (!etat) return std::unexpected(etat.error());
    if (auto r = menu->ajouter(separateur()); !r) return std::unexpected(r.error());
    for (auto [id, texte] :
         {std::pair{ID_OPEN_WEB, "Fenêtre complète"}, std::pair{ID_OPEN_MINI, "Mini-lecteur"},
          std::pair{ID_CHOISIR_SERVEUR, "Choisir un serveur…"}}) {
        if (auto r = menu->ajouter(element(s(id), texte)); !r) return std::unexpected(r.error());
    }
    // Inserting at index 1 places the entry between the status line and the separator.
    auto action = menu->inserer(1, element(s(ID_ACTION_SERVEUR), s(TEXTE_ARRETER_SERVEUR), false));
    if (!action) return std::unexpected(action.error());
    // Both server items are handed over in one call, once both exist.
    if (p.enregistrer_menu_serveur) p.enregistrer_menu_serveur(*etat, *action);

    // With no callback, the box starts unchecked.
    bool session = p.ouverture_session_active ? p.ouverture_session_active() : false;
    auto case_session = menu->ajouter(case_a_cocher(
        s(ID_OUVERTURE_SESSION), "Ouvrir Zelk Client à l'ouverture de session", session));
    if (!case_session) return std::unexpected(case_session.error());
    if (p.enregistrer_case_ouverture_session)
        p.enregistrer_case_ouverture_session(CaseOuvertureSession{*case_session});

    // An unset option leaves the box unchecked.
    bool demarrer = lire_option_bool(CLE_DEMARRER_SERVEUR_LOCAL, false);
    auto case_demarrer = menu->ajouter(case_a_cocher(
        s(ID_DEMARRER_SERVEUR), "Démarrer le serveur Zelk s'il ne tourne pas", demarrer));
    if (!case_demarrer) return std::unexpected(case_demarrer.error());
    if (p.enregistrer_case_demarrer_serveur)
        p.enregistrer_case_demarrer_serveur(CaseDemarrerServeur{*case_demarrer});

    if (auto r = menu->ajouter(element(s(ID_QUIT), "Quitter")); !r)
        return std::unexpected(r.error());

    // Decoded only after the whole menu exists; a failure ends the program instead of returning an
    // error.
    ImageRgba image = exiger_icone_tray(p.tray);

    auto icone = p.tray.creer_icone(
        DescriptionTray{std::move(image), s(INFOBULLE_TRAY), menu, p.sur_menu, p.sur_icone});
    if (!icone) return std::unexpected(icone.error());
    return TrayConstruit{std::move(menu), std::move(*icone)};
}

bool ouvert_par_la_session(const std::vector<std::string>& args) {
    for (const auto& a : args)
        if (a == "--session") return true;
    return false;
}

// Ids matching no branch are ignored.
void sur_menu_tray(const ContexteTray& c, const std::string& id) {
    if (id == ID_QUIT) {
        c.hote.quitter(0);
    } else if (id == ID_OPEN_WEB) {
        if (c.lancer_fenetre_complete) c.lancer_fenetre_complete();
    } else if (id == ID_OPEN_MINI) {
        if (c.lancer_mini_lecteur) c.lancer_mini_lecteur();
    } else if (id == ID_ACTION_SERVEUR) {
        if (c.lancer_action_serveur) c.lancer_action_serveur();
    } else if (id == ID_DEMARRER_SERVEUR) {
        // Before the box is registered, the choice is ignored.
        if (!c.case_demarrer_serveur) return;
        // The item has already toggled itself.
        bool actif = c.case_demarrer_serveur->element.est_coche().value_or(false);
        if (!ecrire_option_bool(CLE_DEMARRER_SERVEUR_LOCAL, actif)) {
            // Nothing was saved (the refusal is logged): the mark goes back.
            (void)c.case_demarrer_serveur->element.regler_coche(!actif);
            return;
        }
        evt::option_demarrer_serveur_local(actif);
    } else if (id == ID_OUVERTURE_SESSION) {
        if (!c.case_ouverture_session) return;
        // The wanted state is what the click just set; a missing setter leaves the system
        // untouched.
        bool voulu = c.case_ouverture_session->element.est_coche().value_or(false);
        if (c.regler_ouverture_session) {
            if (auto r = c.regler_ouverture_session(voulu); !r)
                evt::ouverture_session_non_reglee(voulu, r.error());
        }
        // The mark shows what the system holds, whether or not the write worked.
        bool reel = c.ouverture_session_active ? c.ouverture_session_active() : false;
        (void)c.case_ouverture_session->element.regler_coche(reel);
        // Logs both the wanted and the actual state, which differ when the write failed.
        evt::ouverture_session(voulu, reel);
    }
    // "choisir_serveur" is an action id: the application-wide menu handler runs it.
}

// Only a left-button release counts; presses and other events are ignored.
void sur_clic_tray(const ContexteTray& c, const EvenementIcone& e) {
    if (e.genre != GenreEvenementIcone::Clic || e.bouton != BoutonSouris::Gauche ||
        e.etat != EtatBouton::Relache)
        return;
    // The target is "full" when it is shown, else "main". A visible target is hidden, so a click
    // toggles it. For example, with "full" hidden and "main" visible, "main" is hidden.
    bool full = c.etat_fenetre_full ? c.etat_fenetre_full() : false;
    const std::string label = full ? LABEL_FULL : LABEL_MAIN;
    if (c.hote.fenetre_existe(label) && c.hote.est_visible(label).value_or(false)) {
        (void)c.hote.masquer(label);
        return;
    }
    // When the target is hidden or missing, the starter receives the stored full mode.
    if (c.lancer_clic_icone) c.lancer_clic_icone(lire_full_mode());
}

}  // namespace zelk
