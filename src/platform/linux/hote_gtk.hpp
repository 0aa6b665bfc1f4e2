#pragma once
// The web view host on GTK 3 and WebKitGTK.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/commandes.hpp"
#include "description/description.hpp"
#include "platform/hote.hpp"

namespace zelk {

struct OptionsHote {
    // Text handed to the running instance by a second start.
    std::string texte_seconde_instance;
    // Called on the main thread when a second start hands over its text.
    std::function<void(const std::string& cwd, const std::vector<std::string>& args)>
        sur_seconde_instance;
    // The program's command handler: false for an unknown name.
    std::function<bool(AppelCommande)> gestionnaire_commandes;
    // Called once the loop runs and "main" exists; an error stops the program.
    std::function<Resultat()> preparation;
};

class HoteGtk final : public Hote {
  public:
    enum class Construction { Construit, AutreInstance };

    // Builds the host: the single-instance guard first, then the toolkit.
    // The error is the host's text of the failure.
    static std::expected<std::pair<Construction, std::unique_ptr<HoteGtk>>, std::string> construire(
        DescriptionApplication description, OptionsHote options);
    ~HoteGtk() override;

    // Runs the window loop; returns the exit code.
    int executer();

    bool fenetre_existe(const std::string& label) override;
    Resultat afficher(const std::string& label) override;
    Resultat masquer(const std::string& label) override;
    Resultat donner_focus(const std::string& label) override;
    Resultat restaurer(const std::string& label) override;
    std::expected<bool, std::string> est_visible(const std::string& label) override;
    void emettre(const std::string& evenement, const Json& charge) override;
    Resultat executer_script(const std::string& label, const std::string& script) override;
    void quitter(int code) override;

    struct Interne;

  private:
    HoteGtk();
    std::unique_ptr<Interne> d_;
};

}  // namespace zelk
