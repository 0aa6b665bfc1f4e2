#pragma once
// What the program asks of the web view host: labelled windows with web
// views, events and scripts sent to pages, monitors, the link opener and the
// end of the program. Every operation may be called from any thread; the
// host carries it to its main loop and waits for the outcome (inline when
// already there). Sizes are logical pixels.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "core/erreur.hpp"
#include "core/json.hpp"

namespace zelk {

struct Taille {
    double largeur = 0;
    double hauteur = 0;
    bool operator==(const Taille&) const = default;
};

// A monitor's work area in physical pixels, and its scale factor.
struct Moniteur {
    std::uint32_t largeur = 0;
    std::uint32_t hauteur = 0;
    double echelle = 1.0;
    bool operator==(const Moniteur&) const = default;
};

// A navigation, or a request for a new window, that a page's guard decides.
struct NavigationDemandee {
    std::string url;
    // The window's top frame, a frame inside its page, or not known yet.
    enum Cadre { Principal, Secondaire, Inconnu } cadre = Principal;
    // Started by the user's click or key (the redirects it leads to included).
    bool geste = false;
};

enum class DecisionNavigation {
    Autoriser,
    Refuser,
    // Allowed inside a frame of the page only: should the top frame turn out
    // to take it, the host stops it and asks again with the frame known.
    DansUnCadreSeulement,
};

// A window on an outside address.
struct FenetreExterne {
    std::string label, url, titre;
    Taille taille;
    std::optional<Taille> taille_min;
    bool redimensionnable = true, decorations = true, zoom_utilisateur = true, visible = true;
    // Main thread, never waits; every navigation of every frame.
    std::function<DecisionNavigation(const NavigationDemandee&)> garde_navigation;
    // Main thread; the new window is always denied.
    std::function<void(const NavigationDemandee&)> garde_nouvelle_fenetre;
    // Main thread; true cancels the close.
    std::function<bool()> sur_demande_fermeture;
};

class Hote {
  public:
    virtual ~Hote() = default;

    virtual bool fenetre_existe(const std::string& label) = 0;
    // Fails when the label exists or the address is not an absolute URL.
    virtual Resultat creer_fenetre(const FenetreExterne& fenetre) = 0;
    virtual Resultat naviguer(const std::string& label, const std::string& url) = 0;

    virtual Resultat afficher(const std::string& label) = 0;
    virtual Resultat masquer(const std::string& label) = 0;
    virtual Resultat donner_focus(const std::string& label) = 0;
    virtual Resultat restaurer(const std::string& label) = 0;  // out of the minimised state

    virtual Resultat regler_taille(const std::string& label, Taille taille) = 0;
    virtual Resultat regler_taille_min(const std::string& label, std::optional<Taille> t) = 0;
    virtual Resultat regler_taille_max(const std::string& label, std::optional<Taille> t) = 0;
    virtual Resultat regler_toujours_dessus(const std::string& label, bool oui) = 0;
    virtual Resultat regler_redimensionnable(const std::string& label, bool oui) = 0;
    virtual Resultat regler_barre_des_taches(const std::string& label, bool oui) = 0;
    virtual Resultat regler_decorations(const std::string& label, bool oui) = 0;

    virtual std::expected<bool, Erreur> est_plein_ecran(const std::string& label) = 0;
    virtual Resultat quitter_plein_ecran(const std::string& label) = 0;
    virtual std::expected<bool, Erreur> est_visible(const std::string& label) = 0;
    virtual std::expected<bool, Erreur> est_focalisee(const std::string& label) = 0;
    virtual std::expected<bool, Erreur> est_minimisee(const std::string& label) = 0;

    virtual std::expected<std::optional<Moniteur>, Erreur> moniteur_de(
        const std::string& label) = 0;
    virtual std::expected<std::optional<Moniteur>, Erreur> moniteur_principal() = 0;

    // Sends a named event with its payload to every page of the program's own.
    virtual void emettre(const std::string& evenement, const Json& charge) = 0;
    // Runs a script in the page of a window; the result is not waited for.
    virtual Resultat executer_script(const std::string& label, const std::string& script) = 0;
    // Opens an address with the system's default handler.
    virtual Resultat ouvrir_lien(const std::string& url) = 0;

    // Ends the window loop; the process then ends with this code.
    virtual void quitter(int code) = 0;
};

}  // namespace zelk
