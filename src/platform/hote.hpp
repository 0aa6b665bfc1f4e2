#pragma once
// What the program asks of the web view host: labelled windows with web
// views, events and scripts sent to pages, monitors, the link opener and the
// end of the program. Sizes are logical pixels.
//
// The operations belong to the host's main loop: made there, they act at
// once. A task reaches them through `sur_boucle`, which runs a function on
// that loop and lets the task go on with its result without holding a
// thread in between. A plain thread may still call an operation: the host
// carries it to its loop and waits.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/erreur.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"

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

// A window's form: its size, limits, frame, place among other windows and
// task-bar entry, set in one operation. The properties are made in the
// order they were given, each one whether or not the one before failed:
// the order matters (a maximum is lifted before a larger minimum is set).
class FormeFenetre {
  public:
    struct SansPleinEcran {};  // out of full screen, when the window is
    struct TailleMax {
        std::optional<Taille> taille;  // none: no maximum
    };
    struct TailleMin {
        std::optional<Taille> taille;  // none: no minimum
    };
    struct TailleInterieure {
        Taille taille;
    };
    struct ToujoursDessus {
        bool oui;
    };
    struct Redimensionnable {
        bool oui;
    };
    struct BarreDesTaches {
        bool oui;  // a button in the task bar
    };
    struct Decorations {
        bool oui;  // frame and title bar
    };
    using Propriete = std::variant<SansPleinEcran, TailleMax, TailleMin, TailleInterieure,
                                   ToujoursDessus, Redimensionnable, BarreDesTaches, Decorations>;

    FormeFenetre& sans_plein_ecran() { return avec(SansPleinEcran{}); }
    FormeFenetre& taille_max(std::optional<Taille> t) { return avec(TailleMax{t}); }
    FormeFenetre& taille_min(std::optional<Taille> t) { return avec(TailleMin{t}); }
    FormeFenetre& taille(Taille t) { return avec(TailleInterieure{t}); }
    FormeFenetre& toujours_dessus(bool oui) { return avec(ToujoursDessus{oui}); }
    FormeFenetre& redimensionnable(bool oui) { return avec(Redimensionnable{oui}); }
    FormeFenetre& barre_des_taches(bool oui) { return avec(BarreDesTaches{oui}); }
    FormeFenetre& decorations(bool oui) { return avec(Decorations{oui}); }

    const std::vector<Propriete>& proprietes() const { return proprietes_; }

  private:
    FormeFenetre& avec(Propriete p) {
        proprietes_.push_back(std::move(p));
        return *this;
    }
    std::vector<Propriete> proprietes_;
};

// A navigation, or a request for a new window, that a page's guard decides.
struct NavigationDemandee {
    std::string url;
    // The window's top frame, a frame inside its page, or not known yet.
    enum Cadre { Principal, Secondaire, Inconnu } cadre = Principal;
    // Started by the user's click or key (the redirects it leads to included),
    // and that gesture has not opened an address outside yet.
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

    // Every property of the form is made; the error tells those that failed.
    virtual Resultat appliquer_forme(const std::string& label, const FormeFenetre& forme) = 0;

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
    // Opens an address that a page of window `label` asked for with the
    // system's default handler, and logs it. One press of a button or key on
    // the page allows one such opening: without one left it opens nothing.
    virtual Resultat ouvrir_lien(const std::string& label, const std::string& url) = 0;

    // Ends the window loop; the process then ends with this code.
    virtual void quitter(int code) = 0;

    // Hands `f` to the main loop, which runs it later; false, and `f`
    // dropped, once the loop has ended.
    virtual bool poster(std::function<void()> f) = 0;
};

// From a task: `co_await sur_boucle(hote, [&] { return hote.afficher(label); })`.
// The function runs on the host's main loop, where the operations it makes
// act at once; the task holds no thread meanwhile and goes on with the
// function's result on a worker. Once the loop has ended, the function runs
// on the task's own thread, where each operation answers that it has ended.
template <class F>
auto sur_boucle(Hote& hote, F f) {
    return Runtime::global().ailleurs(
        std::move(f), [&hote](Runtime::Travail t) { return hote.poster(std::move(t)); });
}

}  // namespace zelk
