/*
 * Builds the registry that maps each command name a page can call to its handler, along with the
 * keys its arguments are read from.
 */
#include "application/commandes_table.hpp"

#include "application/commandes_choix_serveur.hpp"
#include "application/commandes_decouverte.hpp"
#include "application/commandes_lecture.hpp"
#include "application/commandes_recherche.hpp"
#include "application/commandes_relais.hpp"
#include "application/commandes_zones.hpp"

namespace zelk {

RegistreCommandes table_des_commandes() {
    RegistreCommandes t;
    // Commands with no keys receive only the context.
    t.declarer("get_status", commande_get_status);
    t.declarer("play_pause", commande_play_pause);
    t.declarer("next_track", commande_next_track);
    t.declarer("prev_track", commande_prev_track);
    // The trailing strings are the argument keys in parameter order; here "volume" feeds the
    // std::int32_t parameter.
    t.declarer("set_volume", commande_set_volume, "volume");
    t.declarer("select_zone", commande_select_zone, "zoneId");
    t.declarer("search", commande_search, "query");
    // "itemType" feeds `genre` and "itemId" feeds `id`, in that order.
    t.declarer("play_item", commande_play_item, "itemType", "itemId");
    t.declarer("set_server_url", commande_set_server_url, "url");
    t.declarer("get_server_url", commande_get_server_url);
    t.declarer("http_get", commande_http_get, "url");
    t.declarer("get_zones", commande_get_zones);
    t.declarer("http_post", commande_http_post, "url");
    t.declarer("http_put", commande_http_put, "url", "body");
    t.declarer("set_display_mode", commande_set_display_mode, "full");
    t.declarer("get_demarrer_serveur_local", commande_get_demarrer_serveur_local);
    t.declarer("set_demarrer_serveur_local", commande_set_demarrer_serveur_local, "actif");
    t.declarer("decouvrir_serveurs", commande_decouvrir_serveurs);
    // "cle" feeds the std::optional<std::string> key parameter of commande_choisir_serveur.
    t.declarer("choisir_serveur", commande_choisir_serveur, "url", "cle");
    t.declarer("choix_serveur_demande", commande_choix_serveur_demande);
    return t;
}

}  // namespace zelk
