#pragma once
// The web view host on GTK 3 and WebKitGTK. Toolkit types stay behind the
// private part; every hop to the main loop goes through `poster`.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "description/description.hpp"
#include "platform/appel_commande.hpp"
#include "platform/hote.hpp"
#include "platform/linux/instance_unique.hpp"

namespace zelk {

struct OptionsHote {
    // The running instance's guard; its hand-overs are read off the main
    // loop and reach `sur_seconde_instance` whole. May be null.
    std::unique_ptr<InstanceUnique> instance;
    // Called on the main thread when a second start hands over its text.
    std::function<void(const std::string& cwd, const std::vector<std::string>& args)>
        sur_seconde_instance;
    // The program's command handler: false for an unknown name.
    std::function<bool(AppelCommande)> gestionnaire_commandes;
    // Called once the loop runs and the description's windows exist; an error
    // stops the program.
    std::function<Resultat()> preparation;
    // Where the web views keep their caches and their data; empty: the
    // toolkit's defaults.
    std::string dossier_cache_web, dossier_donnees_web;
    // Folder of the program's icons; empty: none.
    std::string dossier_icones;
};

class HoteGtk final : public Hote {
  public:
    // Builds the host; the error is the host's text of the failure (no
    // display, for one).
    static std::expected<std::unique_ptr<HoteGtk>, Erreur> construire(
        DescriptionApplication description, OptionsHote options);
    ~HoteGtk() override;

    // Runs the window loop on the calling thread; returns the exit code.
    int executer();

    bool fenetre_existe(const std::string& label) override;
    Resultat creer_fenetre(const FenetreExterne& fenetre) override;
    Resultat naviguer(const std::string& label, const std::string& url) override;
    Resultat afficher(const std::string& label) override;
    Resultat masquer(const std::string& label) override;
    Resultat donner_focus(const std::string& label) override;
    Resultat restaurer(const std::string& label) override;
    Resultat appliquer_forme(const std::string& label, const FormeFenetre& forme) override;
    std::expected<bool, Erreur> est_visible(const std::string& label) override;
    std::expected<bool, Erreur> est_focalisee(const std::string& label) override;
    std::expected<bool, Erreur> est_minimisee(const std::string& label) override;
    std::expected<std::optional<Moniteur>, Erreur> moniteur_de(const std::string& label) override;
    std::expected<std::optional<Moniteur>, Erreur> moniteur_principal() override;
    void emettre(const std::string& evenement, const Json& charge) override;
    Resultat executer_script(const std::string& label, const std::string& script) override;
    Resultat ouvrir_lien(const std::string& label, const std::string& url) override;
    void quitter(int code) override;
    bool poster(std::function<void()> f) override;

    struct Interne;

  private:
    HoteGtk();
    std::unique_ptr<Interne> d_;
};

}  // namespace zelk
