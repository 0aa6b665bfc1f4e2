/*
 * Carries out the pages' playback commands against the current server. Each one resolves the
 * target zone, takes the read guard of server_url, builds a request with the routes helpers and
 * sends it through envoyer_et_lire_json or envoyer_sans_reponse. The guard `base` lives until the
 * awaited send finishes, so the address cannot change between forming a request and reading its
 * answer. Failures come back as the command's error text.
 */
#include "application/commandes_lecture.hpp"

#include "application/application.hpp"
#include "application/envoi_commande.hpp"
#include "core/app_state.hpp"
#include "core/lecteur_systeme.hpp"
#include "core/routes_serveur.hpp"
#include "core/volume.hpp"
#include "core/zone.hpp"

namespace zelk {

namespace {

// The transport request `verbe` without a body for the resolved zone, sent
// under the address's read lock; the command answers null.
Tache<ReponseCommande> transport_sans_corps(AppState& etat, const char* verbe) {
    // The zone is resolved before the address lock is taken.
    std::int64_t zone = co_await resoudre_zone(etat);
    auto base = co_await etat.server_url.lire();
    co_return co_await envoyer_sans_reponse(
        etat, routes::requete_transport_zone(*base, routes::chemin_zone(zone, verbe), {}));
}

}  // namespace

// Answers the zone's widget data exactly as the server's JSON was parsed.
Tache<ReponseCommande> commande_get_status(ContexteCommande& ctx) {
    AppState& etat = ctx.app.etat;
    std::int64_t zone = co_await resoudre_zone(etat);
    auto base = co_await etat.server_url.lire();
    co_return co_await envoyer_et_lire_json(etat, routes::requete_donnees_widget_zone(*base, zone));
}

Tache<ReponseCommande> commande_play_pause(ContexteCommande& ctx) {
    AppState& etat = ctx.app.etat;
    std::int64_t zone = co_await resoudre_zone(etat);
    auto base = co_await etat.server_url.lire();
    auto donnees =
        co_await envoyer_et_lire_json(etat, routes::requete_donnees_widget_zone(*base, zone));
    // A failed read returns its error, and no transport request is sent.
    if (!donnees) co_return donnees;
    // This is a toggle built from two requests under one read guard: if the widget data says the
    // zone is playing, "pause" is sent; if not, "resume".
    const char* verbe = est_en_lecture(*donnees) ? "pause" : "resume";
    co_return co_await envoyer_sans_reponse(
        etat, routes::requete_transport_zone(*base, routes::chemin_zone(zone, verbe), {}));
}

Tache<ReponseCommande> commande_next_track(ContexteCommande& ctx) {
    // This plain function only hands back the task of transport_sans_corps with its verb; the same
    // applies to prev_track.
    return transport_sans_corps(ctx.app.etat, "next");
}

Tache<ReponseCommande> commande_prev_track(ContexteCommande& ctx) {
    return transport_sans_corps(ctx.app.etat, "previous");
}

Tache<ReponseCommande> commande_set_volume(ContexteCommande& ctx, std::int32_t volume) {
    AppState& etat = ctx.app.etat;
    std::int64_t zone = co_await resoudre_zone(etat);
    auto base = co_await etat.server_url.lire();
    // The requested volume goes to corps_volume as received; this command sends it to the zone and
    // answers null.
    co_return co_await envoyer_sans_reponse(
        etat, routes::requete_volume(*base, zone, corps_volume(volume)));
}

Tache<ReponseCommande> commande_play_item(ContexteCommande& ctx, std::string genre,
                                          std::int64_t id) {
    AppState& etat = ctx.app.etat;
    std::int64_t zone = co_await resoudre_zone(etat);
    auto base = co_await etat.server_url.lire();
    // Any genre other than "album" is sent as a track: for example, genre "playlist" with id 7
    // gives the body {"track_id": 7}.
    Json corps = Json{{genre == "album" ? "album_id" : "track_id", id}};
    co_return co_await envoyer_sans_reponse(etat, routes::requete_lecture(*base, zone, corps));
}

// Only zone_visee is changed, under its write lock; the server is not contacted.
Tache<ReponseCommande> commande_select_zone(ContexteCommande& ctx, std::int64_t zone) {
    *(co_await ctx.app.etat.zone_visee.ecrire()) = zone;
    co_return Json(nullptr);
}

}  // namespace zelk
