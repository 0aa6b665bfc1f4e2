#pragma once
// The fixed description from which the web view host is built: identity,
// the window "main", the content security policy, the permission table and
// the embedded pages.
#include <expected>
#include <string>
#include <vector>

#include "core/erreur.hpp"
#include "core/version.hpp"
#include "description/pages_embarquees.hpp"

namespace zelk {

inline constexpr const char* NOM_PRODUIT = "Zelk Client";
inline constexpr const char* IDENTIFIANT_APPLICATION = "fr.zelk.zelk-widget";
inline constexpr const char* ORIGINE_PAGES = "zelk://localhost";
inline constexpr const char* POLITIQUE_CSP =
    "default-src * 'unsafe-inline' 'unsafe-eval' data: blob:";

// The labels of the program's two windows: its mini player, and the
// server's own interface.
inline constexpr const char* LABEL_MAIN = "main";
inline constexpr const char* LABEL_FULL = "full";

struct VersionSemantique {
    unsigned long long majeure = 0, mineure = 0, correctif = 0;
    std::string pre_version, metadonnees;
};
// Semantic versioning 2.0.0: MAJOR.MINOR.PATCH[-pre][+build], no leading zeros.
std::expected<VersionSemantique, std::string> lire_version_semantique(std::string_view texte);

struct InfosPaquet {
    std::string nom;
    VersionSemantique version;
    std::string auteurs;
    std::string description;
    std::string nom_paquet;
};

struct DescriptionFenetre {
    std::string label = LABEL_MAIN;
    std::string page = "index.html";
    std::string titre;
    int largeur = 800, hauteur = 600;  // logical pixels
    bool redimensionnable = true;
    bool maximisable = true;
    bool visible = true;
    bool decorations = true;
    bool toujours_dessus = false;
    bool bouton_barre_taches = true;
    bool titre_cache = false;
    // A close request hides the window; it is never closed.
    bool masquee_a_la_fermeture = false;
};

// The host's own page operations that a page may ask for.
enum class OperationHote {
    EcouterEvenement,  // events: listen
    MasquerFenetre,    // windows: hide its own window
    DeplacerFenetre,   // windows: start a move of its own window
    ZoomWebview,       // web views: set the zoom of its own view
};

struct Autorisation {
    OperationHote operation;
    std::string fenetre;  // window label, matched exactly
    std::string origine;  // the page origin the grant applies to
};

class TableAutorisations {
  public:
    explicit TableAutorisations(std::vector<Autorisation> a) : autorisations_(std::move(a)) {}
    bool autorise(OperationHote op, std::string_view fenetre, std::string_view origine) const;

  private:
    std::vector<Autorisation> autorisations_;
};

struct DescriptionApplication {
    std::string nom_produit;
    std::string version;
    std::string identifiant;
    InfosPaquet paquet;
    std::vector<DescriptionFenetre> fenetres;
    std::string politique_securite;
    bool interface_page = true;
    TableAutorisations autorisations{{}};
    RessourcesEmbarquees pages;

    // The policy sent with an HTML page: the base policy with a script-src
    // made of the default sources followed by the two script hashes.
    std::string politique_pour_page() const;
};

// Fails when the version is not a semantic version.
std::expected<DescriptionApplication, Erreur> construire_description_application(
    RessourcesEmbarquees pages);
// Body of the description thread.
std::expected<DescriptionApplication, Erreur> corps_fil_contexte(RessourcesEmbarquees pages);

// Builds the description on a thread with an 8 MiB stack and joins it. The
// error's kind is Erreur::Genre::FilNonDemarre when the thread could not be
// started; otherwise the building failed.
std::expected<DescriptionApplication, Erreur> construire_sur_fil_dedie(RessourcesEmbarquees pages);

}  // namespace zelk
