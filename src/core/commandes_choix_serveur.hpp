/*
 * Declares seven command bodies for the server choice, the start-the-server option and the display
 * mode, together with the function that attaches them to a registry.
 */
#pragma once
// The commands of the server choice, the start-the-server option and the
// display mode.
#include "core/commandes.hpp"

namespace zelk {

Tache<ReponseCommande> commande_set_server_url(ContexteCommande& ctx, const Arguments& args);
Tache<ReponseCommande> commande_get_server_url(ContexteCommande& ctx, const Arguments& args);
Tache<ReponseCommande> commande_choisir_serveur(ContexteCommande& ctx, const Arguments& args);
Tache<ReponseCommande> commande_choix_serveur_demande(ContexteCommande& ctx, const Arguments& args);
Tache<ReponseCommande> commande_get_demarrer_serveur_local(ContexteCommande& ctx,
                                                           const Arguments& args);
Tache<ReponseCommande> commande_set_demarrer_serveur_local(ContexteCommande& ctx,
                                                           const Arguments& args);
Tache<ReponseCommande> commande_set_display_mode(ContexteCommande& ctx, const Arguments& args);

// Attaches the bodies declared above to the registry. Any command of the table that is left
// without a body is answered as unknown.
void attacher_commandes_choix_serveur(RegistreCommandes& registre);

}  // namespace zelk
