/*
 * Handles the page commands that set or read the server address, the start-the-local-server option
 * and the display mode. Each setter first persists its value (enregistrer_serveur or
 * ecrire_option_bool) and only on success updates the shared state, so a value that cannot be
 * saved is never taken. Address changes go through the write lock of server_url, which waits for
 * commands holding its read lock. commande_choisir_serveur also checks that the address parses,
 * logs the choice and re-applies the display mode returned by lire_full_mode.
 */
#include "application/commandes_choix_serveur.hpp"

#include "application/application.hpp"
#include "core/app_state.hpp"
#include "core/config.hpp"
#include "core/evenements.hpp"
#include "core/url.hpp"
#include "fenetres/menu_tray.hpp"
#include "fenetres/modes_affichage.hpp"

namespace zelk {

// Unlike commande_choisir_serveur, this runs no parse check: any normalised text that
// enregistrer_serveur accepts becomes the address, and no event is logged.
Tache<ReponseCommande> commande_set_server_url(ContexteCommande& ctx, std::string url) {
    std::string adresse = normaliser_url_serveur(url);
    // Saved first: an address that cannot be kept is not taken either.
    if (auto e = enregistrer_serveur(adresse, std::nullopt); !e)
        co_return std::unexpected(e.error());
    {
        // The write guard is awaited until readers such as the playback commands release the read
        // lock, and it is dropped at the end of the block, before the answer.
        auto ecriture = co_await ctx.app.etat.server_url.ecrire();
        *ecriture = adresse;
    }
    co_return Json(adresse);
}

Tache<ReponseCommande> commande_get_server_url(ContexteCommande& ctx) {
    co_return Json(co_await ctx.app.etat.server_url.copie());
}

Tache<ReponseCommande> commande_choisir_serveur(ContexteCommande& ctx, std::string saisie,
                                                std::optional<std::string> cle) {
    std::string adresse = normaliser_url_serveur(saisie);
    // The error text quotes the raw input, not the normalised address.
    if (!Url::analyser(adresse)) co_return std::unexpected("adresse illisible : " + saisie);
    if (auto e = enregistrer_serveur(adresse, cle); !e) co_return std::unexpected(e.error());
    {
        auto ecriture = co_await ctx.app.etat.server_url.ecrire();
        *ecriture = adresse;
    }
    // Logged only once both the save and the state write have succeeded.
    evt::serveur_choisi(adresse, cle);
    // A failure here still returns an error even though the address is already saved and set; that
    // change is not undone.
    if (auto e = co_await appliquer_mode_affichage(ctx.app.etat, ctx.app.hote, lire_full_mode());
        !e)
        co_return std::unexpected(e.error());
    co_return Json(adresse);
}

Tache<ReponseCommande> commande_choix_serveur_demande(ContexteCommande& ctx) {
    // exchange(false) reads and clears the flag in one step: the first call after a request
    // answers true, and later calls answer false until the flag is set again.
    co_return Json(ctx.app.etat.choix_demande.exchange(false));
}

Tache<ReponseCommande> commande_get_demarrer_serveur_local(ContexteCommande&) {
    co_return Json(lire_option_bool(CLE_DEMARRER_SERVEUR_LOCAL, false));
}

Tache<ReponseCommande> commande_set_demarrer_serveur_local(ContexteCommande& ctx, bool actif) {
    if (auto e = ecrire_option_bool(CLE_DEMARRER_SERVEUR_LOCAL, actif); !e)
        co_return std::unexpected(e.error());
    // The tray checkbox is updated only once its record has been registered, and its own result is
    // discarded; the option is saved even when there is no checkbox.
    if (auto c = ctx.app.case_demarrer_serveur.load()) (void)c->element.regler_coche(actif);
    evt::option_demarrer_serveur_local(actif);
    co_return Json(nullptr);
}

Tache<ReponseCommande> commande_set_display_mode(ContexteCommande& ctx, bool full) {
    if (auto e = co_await appliquer_mode_affichage(ctx.app.etat, ctx.app.hote, full); !e)
        co_return std::unexpected(e.error());
    co_return Json(nullptr);
}

}  // namespace zelk
