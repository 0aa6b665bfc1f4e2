#pragma once
// The playback commands of the pages: they address the resolved zone of the
// current server and hold the read lock of the address from before the first
// address is formed until the last answer is in, so that a change of server
// waits for them and no command mixes two servers.
#include "core/commandes.hpp"

namespace zelk {

Tache<ReponseCommande> commande_get_status(ContexteCommande& ctx, const Arguments& args);
Tache<ReponseCommande> commande_play_pause(ContexteCommande& ctx, const Arguments& args);
Tache<ReponseCommande> commande_next_track(ContexteCommande& ctx, const Arguments& args);
Tache<ReponseCommande> commande_prev_track(ContexteCommande& ctx, const Arguments& args);
Tache<ReponseCommande> commande_set_volume(ContexteCommande& ctx, const Arguments& args);
Tache<ReponseCommande> commande_play_item(ContexteCommande& ctx, const Arguments& args);
Tache<ReponseCommande> commande_select_zone(ContexteCommande& ctx, const Arguments& args);

// Attaches the playback, search, zone list and pass-through commands.
void attacher_commandes_serveur(RegistreCommandes& registre);

}  // namespace zelk
