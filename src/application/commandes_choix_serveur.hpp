#pragma once
// The commands of the server choice, the start-the-server option and the
// display mode.
#include "application/commandes.hpp"

namespace zelk {

Tache<ReponseCommande> commande_set_server_url(ContexteCommande& ctx, std::string url);
Tache<ReponseCommande> commande_get_server_url(ContexteCommande& ctx);
Tache<ReponseCommande> commande_choisir_serveur(ContexteCommande& ctx, std::string saisie,
                                                std::optional<std::string> cle);
Tache<ReponseCommande> commande_choix_serveur_demande(ContexteCommande& ctx);
Tache<ReponseCommande> commande_get_demarrer_serveur_local(ContexteCommande& ctx);
Tache<ReponseCommande> commande_set_demarrer_serveur_local(ContexteCommande& ctx, bool actif);
Tache<ReponseCommande> commande_set_display_mode(ContexteCommande& ctx, bool full);

}  // namespace zelk
