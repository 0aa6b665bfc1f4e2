#pragma once
// The tray: an icon in the desktop's notification area with a menu of plain
// items, check items and separators. The menu's state lives here, platform
// neutral; a platform tray shows it and reports choices and icon events.
// Item texts, enabled and check states may be changed from any thread.
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/erreur.hpp"

namespace zelk {

enum class GenreEntree { Element, Case, Separateur };

struct EntreeMenu {
    std::string id;  // empty for a separator
    std::string texte;
    GenreEntree genre = GenreEntree::Element;
    bool actif = true;
    bool coche = false;  // check items only
    bool visible = true;
};

inline EntreeMenu element(std::string id, std::string texte, bool actif = true) {
    return {std::move(id), std::move(texte), GenreEntree::Element, actif, false};
}
inline EntreeMenu case_a_cocher(std::string id, std::string texte, bool coche) {
    return {std::move(id), std::move(texte), GenreEntree::Case, true, coche};
}
inline EntreeMenu separateur() {
    return {"", "", GenreEntree::Separateur, true, false};
}

// Which property of an entry changed.
enum class Propriete { Texte, Actif, Coche, Visible };

struct ChangementMenu {
    std::size_t position;  // in the menu, from 0
    EntreeMenu entree;     // the entry after the change
    Propriete propriete;
    std::uint32_t revision;
};

class MenuTray;

// A handle on one entry of a menu, kept by whoever updates it later.
class ElementMenu {
  public:
    ElementMenu() = default;
    const std::string& id() const { return id_; }
    explicit operator bool() const { return static_cast<bool>(menu_); }

    Resultat regler_texte(std::string texte) const;
    Resultat regler_actif(bool actif) const;
    Resultat regler_coche(bool coche) const;  // error on anything but a check item
    std::expected<bool, Erreur> est_coche() const;

  private:
    friend class MenuTray;
    ElementMenu(std::shared_ptr<MenuTray> menu, std::string id)
        : menu_(std::move(menu)), id_(std::move(id)) {}
    std::shared_ptr<MenuTray> menu_;
    std::string id_;
};

// The entries of the tray menu, top to bottom. Shared by the handles, the
// program and the platform tray that shows it.
class MenuTray : public std::enable_shared_from_this<MenuTray> {
  public:
    static std::shared_ptr<MenuTray> creer();

    // Appends an entry; an id already in the menu is refused.
    std::expected<ElementMenu, Erreur> ajouter(EntreeMenu entree);
    // Puts an entry at a position (0 = top, at most the number of entries).
    std::expected<ElementMenu, Erreur> inserer(std::size_t position, EntreeMenu entree);

    // The entry with an id, or an error when there is none.
    std::expected<ElementMenu, Erreur> element(std::string_view id);

    Resultat regler_texte(std::string_view id, std::string texte);
    Resultat regler_actif(std::string_view id, bool actif);
    Resultat regler_coche(std::string_view id, bool coche);
    std::expected<bool, Erreur> est_coche(std::string_view id) const;

    // A choice from the tray host. Only an enabled, visible item or check
    // item with an id answers; a check item toggles its own mark first. The
    // id of the chosen entry, or nothing.
    std::optional<std::string> choisir(std::string_view id);

    std::vector<EntreeMenu> entrees() const;
    std::uint32_t revision() const;

    // Told of every change, after it is made, on the thread that made it.
    // `observer` sets (or clears, with null) the main observer; each place
    // that shows the menu adds one of its own with `abonner`. An observer may
    // still be running on another thread when `desabonner` returns.
    void observer(std::function<void(const ChangementMenu&)> o);
    std::uint64_t abonner(std::function<void(const ChangementMenu&)> o);
    void desabonner(std::uint64_t jeton);

  private:
    MenuTray() = default;
    EntreeMenu* trouver(std::string_view id);
    const EntreeMenu* trouver(std::string_view id) const;
    std::expected<ElementMenu, Erreur> placer(std::size_t position, EntreeMenu entree);
    // Changes one entry under the lock, then tells the observer outside it.
    Resultat modifier(std::string_view id, Propriete propriete,
                      const std::function<Resultat(EntreeMenu&)>& changer);
    mutable std::mutex m_;
    std::vector<EntreeMenu> entrees_;
    std::uint32_t revision_ = 1;
    using Observateur = std::shared_ptr<const std::function<void(const ChangementMenu&)>>;
    // Key 0 is the main observer.
    std::map<std::uint64_t, Observateur> observateurs_;
    std::uint64_t prochain_jeton_ = 1;
};

// A decoded image: 8-bit RGBA, rows top to bottom, no padding, not
// premultiplied.
struct ImageRgba {
    std::uint32_t largeur = 0;
    std::uint32_t hauteur = 0;
    std::vector<std::uint8_t> pixels;
};

enum class GenreEvenementIcone { Clic, DoubleClic, Entree, Deplacement, Sortie };
enum class BoutonSouris { Gauche, Droit, Milieu, Aucun };
enum class EtatBouton { Appuye, Relache };

struct EvenementIcone {
    GenreEvenementIcone genre = GenreEvenementIcone::Clic;
    BoutonSouris bouton = BoutonSouris::Gauche;
    EtatBouton etat = EtatBouton::Relache;
};

struct DescriptionTray {
    ImageRgba icone;
    std::string infobulle;
    std::shared_ptr<MenuTray> menu;
    std::function<void(const std::string& id)> sur_menu;
    std::function<void(const EvenementIcone&)> sur_icone;
};

// The icon as shown; it goes away with this object.
class IconeTray {
  public:
    virtual ~IconeTray() = default;
};

// What the platform offers for the tray.
class Tray {
  public:
    virtual ~Tray() = default;
    virtual std::expected<ImageRgba, Erreur> decoder_png(std::span<const std::uint8_t> png) = 0;
    virtual std::expected<std::unique_ptr<IconeTray>, Erreur> creer_icone(
        DescriptionTray description) = 0;
};

}  // namespace zelk
