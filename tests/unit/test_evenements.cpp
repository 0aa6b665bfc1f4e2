/*
 * Checks the exact text of every event log line while a JournalTemporaire captures them. Each evt
 * function writes one line: a level padded to five characters, a target (zelk_widget or its
 * decouverte or raccourcis_globaux part), the event name, then its fields as key=value.
 * lignes_sans_heure drops the time, so the lines compare exactly and in call order.
 */
#include <gtest/gtest.h>

#include "core/evenements.hpp"
#include "core/journal.hpp"

using namespace zelk;

TEST(Evenements, LignesCompletes) {
    journal::JournalTemporaire j;
    std::vector<std::string> adresses = {"192.168.1.20", "fe80::1"};

    // Some fields are written quoted with inner quotes escaped (version, service, shortcut, and
    // cle inside Some), while paths, addresses, URLs and errors go out bare even when they hold
    // spaces.
    evt::zelk_client_starting("0.1.7", "/home/u/.config/zelk-widget/zelk-widget.log");
    // This event inserts a fixed hint about WebKitGTK before its error field.
    evt::widget_run_failed("no display");
    evt::seconde_instance_ramene_la_fenetre();
    evt::action_lecture_echouee("lecture_pause", 2, "error sending request for url (x)");
    evt::serveur_choisi("http://192.168.1.20:8888",
                        std::string("Salon \"1\"._zelk-server._tcp.local."));
    // An empty optional prints as None and a filled one as Some(...).
    evt::serveur_choisi("http://192.168.1.20:8888", std::nullopt);
    evt::option_demarrer_serveur_local(true);
    evt::serveur_zelk_trouve("Salon", "http://192.168.1.20:8888");
    // The addresses are listed in brackets and separated by commas, without quotes.
    evt::serveur_zelk_sans_adresse_utilisable("Salon._zelk-server._tcp.local.", adresses);
    evt::serveur_zelk_lignes_omises(2968);
    evt::decouverte_impossible("no interface");
    evt::liste_des_serveurs_proposee(0, "http://localhost:8888");
    // The optional status prints as Some(405) with no reason phrase, unlike the plain status of
    // the probe event below.
    evt::arret_serveur_route_refusee_repli_processus(405, 4242);
    evt::arret_serveur_route_refusee_repli_processus(std::nullopt, 4242);
    // A plain status code is written with its reason phrase, so 404 becomes "404 Not Found".
    evt::mini_layout_probe_absent_keeping_two_windows("http://s/vue-mini.json", 404);
    evt::full_window_open_failed("http://s/", "boom");
    evt::ouverture_session(true, false);
    evt::global_shortcut_parse_failed("Ctrl+\"X\"", "unknown key");
    evt::serveur_local_lance("/opt/zelk/zelk-server");
    evt::serveur_local_delai_depasse();
    evt::lien_ouvert_au_clic("full", "mailto:a@b.fr?subject=x y");
    evt::tray_sans_hote();
    evt::tray_hote_trouve("XEmbed");
    evt::tray_bus_ferme("Underlying GIOStream returned 0 bytes on an async read");
    evt::tray_bus_retabli();

    EXPECT_EQ(
        j.lignes_sans_heure(),
        (std::vector<std::string>{
            " INFO zelk_widget: zelk_client_starting version=\"0.1.7\" "
            "journal=/home/u/.config/zelk-widget/zelk-widget.log",
            "ERROR zelk_widget: widget_run_failed : impossible de démarrer l'interface. Sous "
            "Linux, vérifier que « WebKitGTK 4.1 » est installé. "
            "error=no display",
            " INFO zelk_widget: seconde_instance_ramene_la_fenetre",
            " WARN zelk_widget: action_lecture_echouee action=lecture_pause zone_id=2 "
            "error=error sending request for url (x)",
            " INFO zelk_widget: serveur_choisi server_url=http://192.168.1.20:8888 "
            "cle=Some(\"Salon \\\"1\\\"._zelk-server._tcp.local.\")",
            " INFO zelk_widget: serveur_choisi server_url=http://192.168.1.20:8888 cle=None",
            " INFO zelk_widget: option_demarrer_serveur_local actif=true",
            " INFO zelk_widget::decouverte: serveur_zelk_trouve nom=Salon "
            "url=http://192.168.1.20:8888",
            " INFO zelk_widget::decouverte: serveur_zelk_sans_adresse_utilisable "
            "service=\"Salon._zelk-server._tcp.local.\" adresses=[192.168.1.20, fe80::1]",
            " INFO zelk_widget::decouverte: serveur_zelk_lignes_omises lignes=2968",
            " WARN zelk_widget: decouverte_impossible error=no interface",
            " INFO zelk_widget: liste_des_serveurs_proposee trouves=0 "
            "ancienne=http://localhost:8888",
            " INFO zelk_widget: arret_serveur_route_refusee_repli_processus statut=Some(405) "
            "pid=4242",
            " INFO zelk_widget: arret_serveur_route_refusee_repli_processus statut=None pid=4242",
            " INFO zelk_widget: mini_layout_probe_absent_keeping_two_windows "
            "url=http://s/vue-mini.json status=404 Not Found",
            "ERROR zelk_widget: full_window_open_failed url=http://s/ error=boom",
            " INFO zelk_widget: ouverture_session voulu=true reel=false",
            " WARN zelk_widget::raccourcis_globaux: global_shortcut_parse_failed "
            "shortcut=\"Ctrl+\\\"X\\\"\" error=unknown key",
            " INFO zelk_widget: serveur_local_lance programme=/opt/zelk/zelk-server",
            " WARN zelk_widget: serveur_local_delai_depasse",
            " INFO zelk_widget: lien_ouvert_au_clic window=full url=mailto:a@b.fr?subject=x y",
            " WARN zelk_widget: tray_sans_hote",
            " INFO zelk_widget: tray_hote_trouve hote=XEmbed",
            "ERROR zelk_widget: tray_bus_ferme error=Underlying GIOStream returned 0 bytes on an "
            "async read",
            " INFO zelk_widget: tray_bus_retabli",
        }));
}
