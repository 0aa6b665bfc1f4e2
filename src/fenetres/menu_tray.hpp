#pragma once
// The tray menu and icon: the entries, their construction, and the two
// handlers (menu choices, icon clicks). Longer work is handed to callbacks
// that start tasks; the handlers themselves never wait.
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/hote.hpp"
#include "platform/tray.hpp"

namespace zelk {

inline constexpr std::string_view ID_ETAT_SERVEUR = "etat_serveur";
inline constexpr std::string_view ID_ACTION_SERVEUR = "action_serveur";
inline constexpr std::string_view ID_OPEN_WEB = "open_web";
inline constexpr std::string_view ID_OPEN_MINI = "open_mini";
inline constexpr std::string_view ID_CHOISIR_SERVEUR = "choisir_serveur";
inline constexpr std::string_view ID_OUVERTURE_SESSION = "ouverture_session";
inline constexpr std::string_view ID_DEMARRER_SERVEUR = "demarrer_serveur";
inline constexpr std::string_view ID_QUIT = "quit";

inline constexpr std::string_view INFOBULLE_TRAY = "Zelk Client";
inline constexpr std::string_view TEXTE_ETAT_SERVEUR_INITIAL = "Serveur : …";
inline constexpr std::string_view TEXTE_ARRETER_SERVEUR = "Arrêter le serveur";

// The tray's check item for open-at-login.
struct CaseOuvertureSession {
    ElementMenu element;
};

// The tray's check item for the option "demarrer_serveur_local".
struct CaseDemarrerServeur {
    ElementMenu element;
};

// What the construction needs from the rest of the program.
struct PreparationTray {
    Tray& tray;
    // The open-at-login state; never fails.
    std::function<bool()> ouverture_session_active;
    // Called as each record is ready, in the order of construction.
    std::function<void(ElementMenu etat_serveur, ElementMenu action_serveur)>
        enregistrer_menu_serveur;
    std::function<void(CaseOuvertureSession)> enregistrer_case_ouverture_session;
    std::function<void(CaseDemarrerServeur)> enregistrer_case_demarrer_serveur;
    std::function<void(const std::string& id)> sur_menu;
    std::function<void(const EvenementIcone&)> sur_icone;
};

struct TrayConstruit {
    std::shared_ptr<MenuTray> menu;
    std::unique_ptr<IconeTray> icone;
};

// Builds the menu (its records registered on the way), decodes the icon and
// shows it. The first error of a menu or tray step ends it.
std::expected<TrayConstruit, Erreur> construire_tray(const PreparationTray& p);

// The carried PNG decoded by the platform.
std::expected<ImageRgba, Erreur> decoder_icone_tray(Tray& tray);
// The same; the program stops with "tray icon" when it cannot be decoded.
ImageRgba exiger_icone_tray(Tray& tray);

// True when one argument (the program's path included) is exactly "--session".
bool ouvert_par_la_session(const std::vector<std::string>& args);

// What the menu and click handlers reach outside the menu.
struct ContexteTray {
    Hote& hote;
    // Registered records; null until registered.
    const CaseOuvertureSession* case_ouverture_session = nullptr;
    const CaseDemarrerServeur* case_demarrer_serveur = nullptr;

    // Task starters.
    std::function<void()> lancer_fenetre_complete;
    std::function<void()> lancer_mini_lecteur;
    std::function<void()> lancer_action_serveur;
    std::function<void(bool full_mode)> lancer_clic_icone;

    // Whether "full" exists and is visible.
    std::function<bool()> etat_fenetre_full;
    // Open at login.
    std::function<bool()> ouverture_session_active;
    std::function<Resultat(bool voulu)> regler_ouverture_session;
};

void sur_menu_tray(const ContexteTray& c, const std::string& id);
void sur_clic_tray(const ContexteTray& c, const EvenementIcone& e);

}  // namespace zelk
