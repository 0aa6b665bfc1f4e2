/*
 * Implements the playback command bodies as coroutines. Each one resolves the target zone, takes
 * the read lock on the server address, builds a request from that address and awaits the send. The
 * address guard is a local of the coroutine frame, so it stays held across every awaited send
 * until the body returns. attacher_commandes_serveur then registers these bodies under their page
 * names, together with the search, zone-list and pass-through bodies.
 */
#include "core/commandes_lecture.hpp"

#include <algorithm>
#include <climits>

#include "core/app_state.hpp"
#include "core/commandes_recherche.hpp"
#include "core/commandes_relais.hpp"
#include "core/commandes_zones.hpp"
#include "core/envoi_commande.hpp"
#include "core/lecteur_systeme.hpp"
#include "core/routes_serveur.hpp"
#include "core/volume.hpp"
#include "core/zone.hpp"

namespace zelk {

// Answers with the zone's widget data as the server's JSON. It is the same request that play_pause
// reads before toggling.
Tache<ReponseCommande> commande_get_status(ContexteCommande& ctx, const Arguments&) {
    std::int64_t zone = co_await resoudre_zone(ctx.etat);
    auto base = co_await ctx.etat.server_url.lire();
    co_return co_await envoyer_et_lire_json(ctx.etat,
                                            routes::requete_donnees_widget_zone(*base, zone));
}

// Both requests go out under one address lock, so the read and the toggle reach the same server.
Tache<ReponseCommande> commande_play_pause(ContexteCommande& ctx, const Arguments&) {
    std::int64_t zone = co_await resoudre_zone(ctx.etat);
    auto base = co_await ctx.etat.server_url.lire();
    auto donnees =
        co_await envoyer_et_lire_json(ctx.etat, routes::requete_donnees_widget_zone(*base, zone));
    // A failed read is returned as it is, and no toggle is sent.
    if (!donnees) co_return donnees;
    // The verb is chosen from the fetched data. A zone that est_en_lecture reports as playing gets
    // "pause", and any other zone gets "resume".
    const char* verbe = est_en_lecture(*donnees) ? "pause" : "resume";
    co_return co_await envoyer_sans_reponse(
        ctx.etat, routes::requete_transport_zone(*base, routes::chemin_zone(zone, verbe), {}));
}

Tache<ReponseCommande> commande_next_track(ContexteCommande& ctx, const Arguments&) {
    std::int64_t zone = co_await resoudre_zone(ctx.etat);
    auto base = co_await ctx.etat.server_url.lire();
    co_return co_await envoyer_sans_reponse(
        ctx.etat, routes::requete_transport_zone(*base, routes::chemin_zone(zone, "next"), {}));
}

Tache<ReponseCommande> commande_prev_track(ContexteCommande& ctx, const Arguments&) {
    std::int64_t zone = co_await resoudre_zone(ctx.etat);
    auto base = co_await ctx.etat.server_url.lire();
    co_return co_await envoyer_sans_reponse(
        ctx.etat, routes::requete_transport_zone(*base, routes::chemin_zone(zone, "previous"), {}));
}

Tache<ReponseCommande> commande_set_volume(ContexteCommande& ctx, const Arguments& args) {
    // The dispatcher has checked the 32-bit range; held here all the same.
    auto pourcentage = static_cast<std::int32_t>(
        std::clamp<std::int64_t>(args.entier("volume"), INT32_MIN, INT32_MAX));
    std::int64_t zone = co_await resoudre_zone(ctx.etat);
    auto base = co_await ctx.etat.server_url.lire();
    // The clamp only guards the narrowing to int32. Values such as 150 or -5 reach corps_volume
    // unchanged.
    co_return co_await envoyer_sans_reponse(
        ctx.etat, routes::requete_volume(*base, zone, corps_volume(pourcentage)));
}

Tache<ReponseCommande> commande_play_item(ContexteCommande& ctx, const Arguments& args) {
    const std::string& genre = args.texte("itemType");
    std::int64_t id = args.entier("itemId");
    std::int64_t zone = co_await resoudre_zone(ctx.etat);
    auto base = co_await ctx.etat.server_url.lire();
    // Any itemType other than exactly "album" is sent as a track. For example, "Album" or
    // "playlist" with itemId 42 gives {"track_id": 42}.
    Json corps = Json{{genre == "album" ? "album_id" : "track_id", id}};
    co_return co_await envoyer_sans_reponse(ctx.etat, routes::requete_lecture(*base, zone, corps));
}

// Sends no request. The zone id is stored under the write lock of zone_visee without being checked
// against the server's zones, and the answer is null.
Tache<ReponseCommande> commande_select_zone(ContexteCommande& ctx, const Arguments& args) {
    std::int64_t zone = args.entier("zoneId");
    *(co_await ctx.etat.zone_visee.ecrire()) = zone;
    co_return Json(nullptr);
}

// Registers twelve bodies; the last five come from the search, zone and pass-through modules.
void attacher_commandes_serveur(RegistreCommandes& registre) {
    registre.attacher("get_status", commande_get_status);
    registre.attacher("play_pause", commande_play_pause);
    registre.attacher("next_track", commande_next_track);
    registre.attacher("prev_track", commande_prev_track);
    registre.attacher("set_volume", commande_set_volume);
    registre.attacher("play_item", commande_play_item);
    registre.attacher("select_zone", commande_select_zone);
    registre.attacher("search", commande_search);
    registre.attacher("get_zones", commande_get_zones);
    registre.attacher("http_get", commande_http_get);
    registre.attacher("http_post", commande_http_post);
    registre.attacher("http_put", commande_http_put);
}

}  // namespace zelk
