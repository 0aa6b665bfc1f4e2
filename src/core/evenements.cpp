/*
 * Implements each log event declared in evenements.hpp as one call to journal::emettre, with a
 * fixed level, target and event code and a list of named fields built by the journal helpers.
 * Callers pass only the values: the level, target and field keys are fixed here, so a given event
 * always produces the same set of fields. Most events go to CIBLE_PRINCIPALE. Discovery results
 * use CIBLE_DECOUVERTE, and global-shortcut and media-key events use CIBLE_RACCOURCIS. The
 * functions hold no state of their own, and the order in which they are called does not matter.
 */
#include "core/evenements.hpp"

#include "core/journal.hpp"

namespace zelk::evt {

using namespace zelk::journal;

// The version is built with cite and the log folder with chemin. The event code is the string
// literal, not the function name, so renaming the function leaves the logged code unchanged.
void zelk_client_starting(std::string_view version, const std::filesystem::path& journal) {
    emettre(Niveau::Info, CIBLE_PRINCIPALE, "zelk_client_starting",
            {cite("version", version), chemin("journal", journal)});
}

void webview_cache_purged(const std::filesystem::path& cache) {
    emettre(Niveau::Info, CIBLE_PRINCIPALE, "webview_cache_purged", {chemin("cache", cache)});
}

// A failed purge is logged at Warn with the folder and the error text, while a successful one is
// logged at Info with the folder alone.
void webview_cache_purge_failed(const std::filesystem::path& cache, std::string_view error) {
    emettre(Niveau::Warn, CIBLE_PRINCIPALE, "webview_cache_purge_failed",
            {chemin("cache", cache), texte("error", error)});
}

void server_url_resolved(std::string_view server_url) {
    emettre(Niveau::Info, CIBLE_PRINCIPALE, "server_url_resolved",
            {texte("server_url", server_url)});
}

// This is the only event whose code is a named constant, CODE_WIDGET_RUN_FAILED. That text begins
// with the event name and adds the hint to check that WebKitGTK 4.1 is installed under Linux.
void widget_run_failed(std::string_view error) {
    emettre(Niveau::Error, CIBLE_PRINCIPALE, CODE_WIDGET_RUN_FAILED, {texte("error", error)});
}

// An event with no fields calls emettre without a field list.
void seconde_instance_ramene_la_fenetre() {
    emettre(Niveau::Info, CIBLE_PRINCIPALE, "seconde_instance_ramene_la_fenetre");
}

void web_process_terminated(std::string_view window, std::string_view reason) {
    emettre(Niveau::Warn, CIBLE_PRINCIPALE, "web_process_terminated",
            {texte("window", window), texte("reason", reason)});
}

// The reload count goes through entier, the integer builder that is also used for zone ids and the
// discovery counts.
void page_arretee_apres_plantages(std::string_view window, std::string_view url,
                                  std::int64_t rechargements) {
    emettre(Niveau::Warn, CIBLE_PRINCIPALE, "page_arretee_apres_plantages",
            {texte("window", window), texte("url", url), entier("rechargements", rechargements)});
}

void page_reprise(std::string_view window, std::string_view url) {
    emettre(Niveau::Info, CIBLE_PRINCIPALE, "page_reprise",
            {texte("window", window), texte("url", url)});
}

void telechargement_refuse(std::string_view window, std::string_view url) {
    emettre(Niveau::Warn, CIBLE_PRINCIPALE, "telechargement_refuse",
            {texte("window", window), texte("url", url)});
}

// The parameter named chemin hides the journal::chemin builder inside this function. The builder
// must therefore be called with its namespace, because an unqualified chemin(...) here would refer
// to the path.
void telechargement_demarre(std::string_view window, std::string_view url,
                            const std::filesystem::path& chemin) {
    emettre(Niveau::Info, CIBLE_PRINCIPALE, "telechargement_demarre",
            {texte("window", window), texte("url", url), journal::chemin("chemin", chemin)});
}

// The same shadowing applies here, so the field is built with journal::chemin.
void telechargement_termine(const std::filesystem::path& chemin) {
    emettre(Niveau::Info, CIBLE_PRINCIPALE, "telechargement_termine",
            {journal::chemin("chemin", chemin)});
}

void telechargement_echoue(std::string_view url, std::string_view error) {
    emettre(Niveau::Warn, CIBLE_PRINCIPALE, "telechargement_echoue",
            {texte("url", url), texte("error", error)});
}

// The failed action is logged at Warn with its name, the zone id it aimed at and the error text.
void action_lecture_echouee(std::string_view action, std::int64_t zone_id, std::string_view error) {
    emettre(Niveau::Warn, CIBLE_PRINCIPALE, "action_lecture_echouee",
            {texte("action", action), entier("zone_id", zone_id), texte("error", error)});
}

void raccourci_volume_zone_inconnue(std::int64_t zone_id) {
    emettre(Niveau::Info, CIBLE_PRINCIPALE, "raccourci_volume_zone_inconnue",
            {entier("zone_id", zone_id)});
}

void action_menu_echouee(std::string_view action, std::string_view error) {
    emettre(Niveau::Warn, CIBLE_PRINCIPALE, "action_menu_echouee",
            {texte("action", action), texte("error", error)});
}

void config_non_enregistree(std::string_view error) {
    emettre(Niveau::Warn, CIBLE_PRINCIPALE, "config_non_enregistree", {texte("error", error)});
}

// The key may be missing. It is handed to optionnel as it stands, and the server address is logged
// either way.
void serveur_choisi(std::string_view server_url, const std::optional<std::string>& cle) {
    emettre(Niveau::Info, CIBLE_PRINCIPALE, "serveur_choisi",
            {texte("server_url", server_url), optionnel("cle", cle)});
}

void option_demarrer_serveur_local(bool actif) {
    emettre(Niveau::Info, CIBLE_PRINCIPALE, "option_demarrer_serveur_local",
            {booleen("actif", actif)});
}

// This event and the next two use CIBLE_DECOUVERTE, the target that the header gives to discovery
// lines.
void serveur_zelk_trouve(std::string_view nom, std::string_view url) {
    emettre(Niveau::Info, CIBLE_DECOUVERTE, "serveur_zelk_trouve",
            {texte("nom", nom), texte("url", url)});
}

// The service name goes through cite, and all the addresses given for it go in as a single list
// field.
void serveur_zelk_sans_adresse_utilisable(std::string_view service,
                                          std::span<const std::string> adresses) {
    emettre(Niveau::Info, CIBLE_DECOUVERTE, "serveur_zelk_sans_adresse_utilisable",
            {cite("service", service), liste("adresses", adresses)});
}

// Only the number of omitted lines is logged, on the same discovery target as the two events
// above.
void serveur_zelk_lignes_omises(std::int64_t lignes) {
    emettre(Niveau::Info, CIBLE_DECOUVERTE, "serveur_zelk_lignes_omises",
            {entier("lignes", lignes)});
}

// A discovery that could not run at all is logged on CIBLE_PRINCIPALE, not on the discovery
// target.
void decouverte_impossible(std::string_view error) {
    emettre(Niveau::Warn, CIBLE_PRINCIPALE, "decouverte_impossible", {texte("error", error)});
}

void serveur_adopte_au_lancement(std::string_view nom, std::string_view url) {
    emettre(Niveau::Info, CIBLE_PRINCIPALE, "serveur_adopte_au_lancement",
            {texte("nom", nom), texte("url", url)});
}

void liste_des_serveurs_proposee(std::int64_t trouves, std::string_view ancienne) {
    emettre(Niveau::Info, CIBLE_PRINCIPALE, "liste_des_serveurs_proposee",
            {entier("trouves", trouves), texte("ancienne", ancienne)});
}

// Logged at Info when the chosen server address is not local, so there is nothing to launch.
void serveur_distant_rien_a_lancer(std::string_view server_url) {
    emettre(Niveau::Info, CIBLE_PRINCIPALE, "serveur_distant_rien_a_lancer",
            {texte("server_url", server_url)});
}

void serveur_local_lance(const std::filesystem::path& programme) {
    emettre(Niveau::Info, CIBLE_PRINCIPALE, "serveur_local_lance",
            {chemin("programme", programme)});
}

void serveur_local_non_lance(std::string_view error) {
    emettre(Niveau::Warn, CIBLE_PRINCIPALE, "serveur_local_non_lance", {texte("error", error)});
}

void serveur_local_pret() {
    emettre(Niveau::Info, CIBLE_PRINCIPALE, "serveur_local_pret");
}

void serveur_local_delai_depasse() {
    emettre(Niveau::Warn, CIBLE_PRINCIPALE, "serveur_local_delai_depasse");
}

// The int status is widened to std::int64_t for optionnel, and a missing status is passed on as
// std::nullopt. For example, a status of 403 becomes the int64 value 403, and no status stays
// absent.
void arret_serveur_route_refusee_repli_processus(std::optional<int> statut, std::int64_t pid) {
    emettre(Niveau::Info, CIBLE_PRINCIPALE, "arret_serveur_route_refusee_repli_processus",
            {optionnel("statut", statut ? std::optional<std::int64_t>(*statut) : std::nullopt),
             entier("pid", pid)});
}

// The boolean records whether the server was ready after a start from the menu.
void serveur_demarre_depuis_le_menu(bool pret) {
    emettre(Niveau::Info, CIBLE_PRINCIPALE, "serveur_demarre_depuis_le_menu",
            {booleen("pret", pret)});
}

void serveur_arrete_depuis_le_menu(std::string_view fait) {
    emettre(Niveau::Info, CIBLE_PRINCIPALE, "serveur_arrete_depuis_le_menu", {texte("fait", fait)});
}

void serveur_non_arrete(std::string_view error) {
    emettre(Niveau::Warn, CIBLE_PRINCIPALE, "serveur_non_arrete", {texte("error", error)});
}

void mini_layout_probe(std::string_view url, bool supported) {
    emettre(Niveau::Info, CIBLE_PRINCIPALE, "mini_layout_probe",
            {texte("url", url), booleen("supported", supported)});
}

// The HTTP status is an int that goes through statut_http, not entier.
void mini_layout_probe_absent_keeping_two_windows(std::string_view url, int status) {
    emettre(Niveau::Info, CIBLE_PRINCIPALE, "mini_layout_probe_absent_keeping_two_windows",
            {texte("url", url), statut_http("status", status)});
}

void mini_layout_probe_failed_keeping_two_windows(std::string_view url, std::string_view error) {
    emettre(Niveau::Info, CIBLE_PRINCIPALE, "mini_layout_probe_failed_keeping_two_windows",
            {texte("url", url), texte("error", error)});
}

void unified_bad_url(std::string_view url, std::string_view error) {
    emettre(Niveau::Warn, CIBLE_PRINCIPALE, "unified_bad_url",
            {texte("url", url), texte("error", error)});
}

void unified_navigate_failed(std::string_view url, std::string_view error) {
    emettre(Niveau::Warn, CIBLE_PRINCIPALE, "unified_navigate_failed",
            {texte("url", url), texte("error", error)});
}

// The boolean records whether the unified window is in full mode.
void unified_window_mode(bool full) {
    emettre(Niveau::Info, CIBLE_PRINCIPALE, "unified_window_mode", {booleen("full", full)});
}

void full_window_bad_server_url(std::string_view url, std::string_view error) {
    emettre(Niveau::Warn, CIBLE_PRINCIPALE, "full_window_bad_server_url",
            {texte("url", url), texte("error", error)});
}

void full_window_opened(std::string_view url) {
    emettre(Niveau::Info, CIBLE_PRINCIPALE, "full_window_opened", {texte("url", url)});
}

// Logged at Error. Only this event, widget_run_failed and tray_bus_ferme use that level in this
// file.
void full_window_open_failed(std::string_view url, std::string_view error) {
    emettre(Niveau::Error, CIBLE_PRINCIPALE, "full_window_open_failed",
            {texte("url", url), texte("error", error)});
}

// The window's name and the error text are logged at Info.
void window_form_failed(std::string_view window, std::string_view error) {
    emettre(Niveau::Info, CIBLE_PRINCIPALE, "window_form_failed",
            {texte("window", window), texte("error", error)});
}

void zone_visee_signalee(std::int64_t zone_id) {
    emettre(Niveau::Info, CIBLE_PRINCIPALE, "zone_visee_signalee", {entier("zone_id", zone_id)});
}

// Each of these two widget toggles logs its new state as a single boolean.
void mini_epingle(bool epingle) {
    emettre(Niveau::Info, CIBLE_PRINCIPALE, "mini_epingle", {booleen("epingle", epingle)});
}

void mini_replie(bool replie) {
    emettre(Niveau::Info, CIBLE_PRINCIPALE, "mini_replie", {booleen("replie", replie)});
}

// Each of the three refusals logs only the refused address at Warn.
void navigation_refusee(std::string_view url) {
    emettre(Niveau::Warn, CIBLE_PRINCIPALE, "navigation_refusee", {texte("url", url)});
}

void nouvelle_fenetre_refusee(std::string_view url) {
    emettre(Niveau::Warn, CIBLE_PRINCIPALE, "nouvelle_fenetre_refusee", {texte("url", url)});
}

void lien_externe_refuse(std::string_view url) {
    emettre(Niveau::Warn, CIBLE_PRINCIPALE, "lien_externe_refuse", {texte("url", url)});
}

// Unlike lien_externe_refuse, this event also carries the error text of the failed open.
void lien_externe_non_ouvert(std::string_view url, std::string_view error) {
    emettre(Niveau::Warn, CIBLE_PRINCIPALE, "lien_externe_non_ouvert",
            {texte("url", url), texte("error", error)});
}

void lien_ouvert_au_clic(std::string_view window, std::string_view url) {
    emettre(Niveau::Info, CIBLE_PRINCIPALE, "lien_ouvert_au_clic",
            {texte("window", window), texte("url", url)});
}

void pieces_jointes_retirees(std::string_view window, std::string_view url) {
    emettre(Niveau::Warn, CIBLE_PRINCIPALE, "pieces_jointes_retirees",
            {texte("window", window), texte("url", url)});
}

void ouvert_par_la_session_sans_fenetre() {
    emettre(Niveau::Info, CIBLE_PRINCIPALE, "ouvert_par_la_session_sans_fenetre");
}

// voulu and reel are logged side by side, so a difference between the two shows up in one line.
void ouverture_session(bool voulu, bool reel) {
    emettre(Niveau::Info, CIBLE_PRINCIPALE, "ouverture_session",
            {booleen("voulu", voulu), booleen("reel", reel)});
}

// The wanted setting is logged with the error, because the actual state is not known here.
void ouverture_session_non_reglee(bool voulu, std::string_view error) {
    emettre(Niveau::Warn, CIBLE_PRINCIPALE, "ouverture_session_non_reglee",
            {booleen("voulu", voulu), texte("error", error)});
}

void tray_non_enregistre(std::string_view error) {
    emettre(Niveau::Warn, CIBLE_PRINCIPALE, "tray_non_enregistre", {texte("error", error)});
}

// Logged at Error. tray_bus_retabli below records the return of the bus at Info, with no fields.
void tray_bus_ferme(std::string_view error) {
    emettre(Niveau::Error, CIBLE_PRINCIPALE, "tray_bus_ferme", {texte("error", error)});
}

void tray_bus_retabli() {
    emettre(Niveau::Info, CIBLE_PRINCIPALE, "tray_bus_retabli");
}

// The host's name is logged as a text field, and tray_sans_hote logs its absence at Warn.
void tray_hote_trouve(std::string_view hote) {
    emettre(Niveau::Info, CIBLE_PRINCIPALE, "tray_hote_trouve", {texte("hote", hote)});
}

void tray_sans_hote() {
    emettre(Niveau::Warn, CIBLE_PRINCIPALE, "tray_sans_hote");
}

// From here to the end of the file, the target is CIBLE_RACCOURCIS. The shortcut text goes through
// cite and the error through texte.
void global_shortcut_register_failed(std::string_view shortcut, std::string_view error) {
    emettre(Niveau::Warn, CIBLE_RACCOURCIS, "global_shortcut_register_failed",
            {cite("shortcut", shortcut), texte("error", error)});
}

void global_shortcut_parse_failed(std::string_view shortcut, std::string_view error) {
    emettre(Niveau::Warn, CIBLE_RACCOURCIS, "global_shortcut_parse_failed",
            {cite("shortcut", shortcut), texte("error", error)});
}

// The bus service name is quoted through cite, as the shortcut texts are.
void touches_media_par_le_bus(std::string_view service) {
    emettre(Niveau::Info, CIBLE_RACCOURCIS, "touches_media_par_le_bus", {cite("service", service)});
}

// Logged at Warn with the error text when media controls could not be offered on the session bus.
void touches_media_sans_bus(std::string_view error) {
    emettre(Niveau::Warn, CIBLE_RACCOURCIS, "touches_media_sans_bus", {texte("error", error)});
}

}  // namespace zelk::evt
