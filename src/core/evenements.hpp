#pragma once
// Every event that the program writes to its log: one function per event
// code, with its level, target and fields. Nothing else formats log lines.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zelk::evt {

inline constexpr std::string_view CODE_WIDGET_RUN_FAILED =
    "widget_run_failed : impossible de démarrer l'interface. Sous Linux, vérifier que « "
    "WebKitGTK 4.1 » est installé.";

// Start-up and second instance.
void zelk_client_starting(std::string_view version, const std::filesystem::path& journal);
void webview_cache_purged(const std::filesystem::path& cache);
void webview_cache_purge_failed(const std::filesystem::path& cache, std::string_view error);
void server_url_resolved(std::string_view server_url);
void widget_run_failed(std::string_view error);
void seconde_instance_ramene_la_fenetre();

// Web view host.
void web_process_terminated(std::string_view window, std::string_view reason);
// A page whose web process kept dying is set aside until the window is shown
// again; then it is loaded anew.
void page_arretee_apres_plantages(std::string_view window, std::string_view url,
                                  std::int64_t rechargements);
void page_reprise(std::string_view window, std::string_view url);
// Downloads: one that the user did not start is cancelled; the others are
// saved in the download folder.
void telechargement_refuse(std::string_view window, std::string_view url);
void telechargement_demarre(std::string_view window, std::string_view url,
                            const std::filesystem::path& chemin);
void telechargement_termine(const std::filesystem::path& chemin);
void telechargement_echoue(std::string_view url, std::string_view error);

// Actions.
void action_lecture_echouee(std::string_view action, std::int64_t zone_id, std::string_view error);
void raccourci_volume_zone_inconnue(std::int64_t zone_id);
void action_menu_echouee(std::string_view action, std::string_view error);

// Configuration file.
void config_non_enregistree(std::string_view error);

// Server and option commands, tray check item.
void serveur_choisi(std::string_view server_url, const std::optional<std::string>& cle);
void option_demarrer_serveur_local(bool actif);

// Discovery (target zelk_widget::decouverte for the first two).
void serveur_zelk_trouve(std::string_view nom, std::string_view url);
void serveur_zelk_sans_adresse_utilisable(std::string_view service,
                                          std::span<const std::string> adresses);
// The lines of the two above that one search left out past its limit (same
// target).
void serveur_zelk_lignes_omises(std::int64_t lignes);
void decouverte_impossible(std::string_view error);
void serveur_adopte_au_lancement(std::string_view nom, std::string_view url);
void liste_des_serveurs_proposee(std::int64_t trouves, std::string_view ancienne);

// Local server launch, start and stop.
void serveur_distant_rien_a_lancer(std::string_view server_url);
void serveur_local_lance(const std::filesystem::path& programme);
void serveur_local_non_lance(std::string_view error);
void serveur_local_pret();
void serveur_local_delai_depasse();
void arret_serveur_route_refusee_repli_processus(std::optional<int> statut, std::int64_t pid);
void serveur_demarre_depuis_le_menu(bool pret);
void serveur_arrete_depuis_le_menu(std::string_view fait);
void serveur_non_arrete(std::string_view error);

// Display modes and the full window.
void mini_layout_probe(std::string_view url, bool supported);
void mini_layout_probe_absent_keeping_two_windows(std::string_view url, int status);
void mini_layout_probe_failed_keeping_two_windows(std::string_view url, std::string_view error);
void unified_bad_url(std::string_view url, std::string_view error);
void unified_navigate_failed(std::string_view url, std::string_view error);
void unified_window_mode(bool full);
void full_window_bad_server_url(std::string_view url, std::string_view error);
void full_window_opened(std::string_view url);
void full_window_open_failed(std::string_view url, std::string_view error);
// A form given to a window (sizes, frame, task-bar entry) did not take whole.
void window_form_failed(std::string_view window, std::string_view error);

// Navigation rules and widget actions.
void zone_visee_signalee(std::int64_t zone_id);
void mini_epingle(bool epingle);
void mini_replie(bool replie);
void navigation_refusee(std::string_view url);
void nouvelle_fenetre_refusee(std::string_view url);
void lien_externe_refuse(std::string_view url);
void lien_externe_non_ouvert(std::string_view url, std::string_view error);
// The link opener handed the address of a link that the user clicked to the
// system's handler.
void lien_ouvert_au_clic(std::string_view window, std::string_view url);
// A page's mail address asked for files to be attached; it went to the
// mail program without them.
void pieces_jointes_retirees(std::string_view window, std::string_view url);

// Tray set-up and open at login.
void ouvert_par_la_session_sans_fenetre();
void ouverture_session(bool voulu, bool reel);
void ouverture_session_non_reglee(bool voulu, std::string_view error);
void tray_non_enregistre(std::string_view error);
void tray_bus_ferme(std::string_view error);
void tray_bus_retabli();
void tray_hote_trouve(std::string_view hote);
void tray_sans_hote();

// Global shortcuts (target zelk_widget::raccourcis_globaux).
void global_shortcut_register_failed(std::string_view shortcut, std::string_view error);
void global_shortcut_parse_failed(std::string_view shortcut, std::string_view error);
// The media controls offered on the session bus (same target).
void touches_media_par_le_bus(std::string_view service);
void touches_media_sans_bus(std::string_view error);

}  // namespace zelk::evt
