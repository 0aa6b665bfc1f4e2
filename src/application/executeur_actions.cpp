/*
 * Carries out the actions named by menus, global shortcuts and media controls. executer_action
 * sends the page-script actions to the shown window and the mini toggle and server choice to the
 * main loop, and passes every other action to executer_action_lecture. That function copies the
 * address and resolves the zone once, then talks to the server through the helpers in the
 * anonymous namespace. Failures are logged through evt events, never returned, because every entry
 * point is a Tache<void>.
 */
#include "application/executeur_actions.hpp"

#include "application/application.hpp"
#include "core/app_state.hpp"
#include "core/evenements.hpp"
#include "core/lecteur_systeme.hpp"
#include "core/routes_serveur.hpp"
#include "core/volume.hpp"
#include "core/zone.hpp"
#include "fenetres/fenetre_complete.hpp"
#include "fenetres/modes_affichage.hpp"
#include "fenetres/rappel_fenetre.hpp"
#include "platform/hote.hpp"
#include "server/choix_serveur.hpp"

namespace zelk {

namespace {

// Steps of the volume actions on the zone's slider.
constexpr std::int32_t PAS_ACTION_VOLUME = 5;

// Whether the widget data of the zone says it plays, or why it could not be
// read (the server unreachable, or an answer that is not JSON).
Tache<std::expected<bool, std::string>> lire_en_lecture(const AppState& etat,
                                                        const std::string& base,
                                                        std::int64_t zone) {
    // The HTTP status is not checked: only a failed send or a body that is not JSON counts as an
    // error.
    auto reponse = co_await etat.client->envoyer(routes::requete_donnees_widget_zone(base, zone));
    if (!reponse) co_return std::unexpected(reponse.error());
    auto json = ClientHttp::corps_json(*reponse);
    if (!json) co_return std::unexpected(json.error());
    co_return est_en_lecture(*json);
}

// The widget data of the zone says it plays; any failure counts as not.
Tache<bool> zone_en_lecture(const AppState& etat, const std::string& base, std::int64_t zone) {
    // With value_or(false), an unreachable server or an unreadable body means the toggle is sent
    // as if the zone were not playing.
    co_return (co_await lire_en_lecture(etat, base, zone)).value_or(false);
}

Tache<void> transport(const AppState& etat, Action action, const std::string& base,
                      std::int64_t zone, CommandeTransport commande, bool en_lecture) {
    auto requete = requete_transport(commande, zone, en_lecture);
    // A failure is logged with the action's name and the zone, and it is not retried.
    auto r = co_await envoyer_transport(*etat.client, base, requete);
    if (!r) evt::action_lecture_echouee(afficher_action(action), zone, r.error());
}

Tache<void> volume(const AppState& etat, const std::string& base, std::int64_t zone,
                   std::int32_t pas) {
    // The step is relative, so the current gain and db60 are read from the zone list first.
    auto reponse = co_await etat.client->envoyer(routes::requete_zones(base));
    std::optional<VolumeZone> actuel;
    if (reponse) {
        if (auto json = ClientHttp::corps_json(*reponse)) actuel = volume_de_la_zone(*json, zone);
    }
    // A failed send, a body that is not JSON or a zone missing from the list all end here: the
    // zone is logged as unknown and nothing is sent.
    if (!actuel) {
        evt::raccourci_volume_zone_inconnue(zone);
        co_return;
    }
    // decaler_volume shifts the current gain by `pas` using the zone's db60, with +5 for
    // VolumePlus and -5 for VolumeMoins.
    const double gain = decaler_volume(actuel->gain, actuel->db60, pas);
    Json corps;
    corps["volume"] = gain;
    auto requete = routes::requete_volume(base, zone, corps);
    // The answer, its status and its failure are all left unread.
    (void)co_await etat.client->envoyer(requete);
}

}  // namespace

void sur_evenement_menu(Application& app, const std::string& id) {
    // An id that maps to no action does nothing here; a matching one starts as a detached task.
    if (auto action = action_depuis_id(id)) Runtime::global().lancer(executer_action(app, *action));
}

Tache<void> executer_action_lecture(Application& app, Action action) {
    AppState& etat = app.etat;
    // Copied first: a change of server during the action does not redirect it.
    const std::string base = co_await etat.server_url.copie();
    // The zone is resolved after the address copy.
    const std::int64_t zone = co_await resoudre_zone(etat);
    switch (action) {
        case Action::LecturePause: {
            const bool joue = co_await zone_en_lecture(etat, base, zone);
            co_await transport(etat, action, base, zone, CommandeTransport::Basculer, joue);
            break;
        }
        case Action::PistePrecedente:
            co_await transport(etat, action, base, zone, CommandeTransport::Precedente, false);
            break;
        case Action::PisteSuivante:
            co_await transport(etat, action, base, zone, CommandeTransport::Suivante, false);
            break;
        case Action::VolumePlus:
            co_await volume(etat, base, zone, PAS_ACTION_VOLUME);
            break;
        case Action::VolumeMoins:
            co_await volume(etat, base, zone, -PAS_ACTION_VOLUME);
            break;
        // Actions not listed above do nothing here.
        default:
            break;
    }
}

Tache<void> executer_lecture_voulue(Application& app, bool jouer) {
    AppState& etat = app.etat;
    const std::string base = co_await etat.server_url.copie();
    const std::int64_t zone = co_await resoudre_zone(etat);
    // Without the zone's state, a "play" could not tell a paused zone from
    // a playing one: nothing is sent.
    auto joue = co_await lire_en_lecture(etat, base, zone);
    // An unreadable state is logged under LecturePause's name.
    if (!joue) {
        evt::action_lecture_echouee(afficher_action(Action::LecturePause), zone, joue.error());
        co_return;
    }
    // If the zone is already in the wanted state, nothing is sent; for example, jouer=true while
    // the zone is playing.
    if (*joue == jouer) co_return;
    co_await transport(etat, Action::LecturePause, base, zone,
                       jouer ? CommandeTransport::Reprendre : CommandeTransport::Suspendre, false);
}

Tache<void> executer_action(Application& app, Action action) {
    switch (action) {
        case Action::Reculer:
        case Action::Avancer:
        case Action::Rechercher: {
            // script_de_page is dereferenced without a check, so each of these three actions must
            // have a script.
            const std::string script(*script_de_page(action));
            // The lambda runs on the main loop; it gives nullopt when there is no window to show,
            // so `r` is empty and nothing is logged.
            auto r = co_await sur_boucle(app.hote, [&]() -> std::optional<Resultat> {
                auto fenetre = fenetre_a_montrer(app.hote);
                if (!fenetre) return std::nullopt;
                return app.hote.executer_script(*fenetre, script);
            });
            // An error is logged only when a script actually ran and failed.
            if (r && !*r) evt::action_menu_echouee(afficher_action(action), r->error());
            co_return;
        }
        case Action::BasculerMini: {
            // The current presentation is read on the main loop, then the opposite one is applied.
            const bool full =
                co_await sur_boucle(app.hote, [&] { return etat_fenetre_full(app.hote); });
            co_await appliquer_mode_affichage(app.etat, app.hote, !full);
            co_return;
        }
        case Action::ChoisirServeur:
            co_await sur_boucle(app.hote, [&] { demander_choix_serveur(app.etat, app.hote); });
            co_return;
        default:
            co_await executer_action_lecture(app, action);
    }
}

}  // namespace zelk
