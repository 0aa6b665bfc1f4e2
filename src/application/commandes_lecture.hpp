#pragma once
// The playback commands of the pages: they address the resolved zone of the
// current server and hold the read lock of the address from before the first
// address is formed until the last answer is in, so that a change of server
// waits for them and no command mixes two servers.
#include "application/commandes.hpp"

namespace zelk {

Tache<ReponseCommande> commande_get_status(ContexteCommande& ctx);
Tache<ReponseCommande> commande_play_pause(ContexteCommande& ctx);
Tache<ReponseCommande> commande_next_track(ContexteCommande& ctx);
Tache<ReponseCommande> commande_prev_track(ContexteCommande& ctx);
Tache<ReponseCommande> commande_set_volume(ContexteCommande& ctx, std::int32_t volume);
Tache<ReponseCommande> commande_play_item(ContexteCommande& ctx, std::string genre,
                                          std::int64_t id);
Tache<ReponseCommande> commande_select_zone(ContexteCommande& ctx, std::int64_t zone);

}  // namespace zelk
