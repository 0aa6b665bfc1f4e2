/*
 * Holds a tray menu's entries under one mutex, counts each change in revision_, and notifies
 * observers of changes to text, state or visibility. ElementMenu is a handle made of the shared
 * menu and an entry id, and each of its calls looks the entry up again by id. Insertions raise the
 * revision but notify no one; edits go through modifier, which calls the observers after the lock
 * is released.
 */
#include "platform/tray.hpp"

#include <algorithm>

namespace zelk {

// Menus are owned by a shared_ptr because placer and element call shared_from_this, which requires
// the object to be owned that way.
std::shared_ptr<MenuTray> MenuTray::creer() {
    return std::shared_ptr<MenuTray>(new MenuTray());
}

// Callers must hold m_. The empty id never matches, so separators, whose ids are cleared, cannot
// be found.
EntreeMenu* MenuTray::trouver(std::string_view id) {
    if (id.empty()) return nullptr;
    auto it = std::ranges::find(entrees_, id, &EntreeMenu::id);
    return it == entrees_.end() ? nullptr : &*it;
}

const EntreeMenu* MenuTray::trouver(std::string_view id) const {
    return const_cast<MenuTray*>(this)->trouver(id);
}

// Separators lose their id, and other entries must have one. coche is forced false unless the
// entry is a check item. The id is copied before the move so the handle can use it. A position may
// range from 0 to size, where size appends. Duplicate ids are rejected.
std::expected<ElementMenu, Erreur> MenuTray::placer(std::size_t position, EntreeMenu entree) {
    if (entree.genre == GenreEntree::Separateur) {
        entree.id.clear();
    } else if (entree.id.empty()) {
        return std::unexpected("menu entry without an id");
    }
    if (entree.genre != GenreEntree::Case) entree.coche = false;
    std::string id = entree.id;
    {
        std::lock_guard l(m_);
        if (position > entrees_.size())
            return std::unexpected("menu position " + std::to_string(position) + " out of range");
        if (trouver(id)) return std::unexpected("menu id \"" + id + "\" already used");
        entrees_.insert(entrees_.begin() + static_cast<std::ptrdiff_t>(position),
                        std::move(entree));
        ++revision_;
    }
    return ElementMenu(shared_from_this(), std::move(id));
}

// The size is read under a lock separate from the one placer takes, so a concurrent insertion can
// leave this entry just before the true end.
std::expected<ElementMenu, Erreur> MenuTray::ajouter(EntreeMenu entree) {
    std::size_t fin;
    {
        std::lock_guard l(m_);
        fin = entrees_.size();
    }
    return placer(fin, std::move(entree));
}

std::expected<ElementMenu, Erreur> MenuTray::inserer(std::size_t position, EntreeMenu entree) {
    return placer(position, std::move(entree));
}

std::expected<ElementMenu, Erreur> MenuTray::element(std::string_view id) {
    std::lock_guard l(m_);
    if (!trouver(id)) return std::unexpected("no menu entry \"" + std::string(id) + "\"");
    return ElementMenu(shared_from_this(), std::string(id));
}

// Only texte, actif, coche and visible are compared; when none differ, neither the revision nor
// the observers are touched. The index comes from the entry's offset in the vector's contiguous
// storage.
Resultat MenuTray::modifier(std::string_view id, Propriete propriete,
                            const std::function<Resultat(EntreeMenu&)>& changer) {
    std::optional<ChangementMenu> changement;
    std::vector<Observateur> os;
    {
        std::lock_guard l(m_);
        EntreeMenu* e = trouver(id);
        if (!e) return std::unexpected("no menu entry \"" + std::string(id) + "\"");
        EntreeMenu avant = *e;
        if (auto r = changer(*e); !r) return r;
        bool pareil = avant.texte == e->texte && avant.actif == e->actif &&
                      avant.coche == e->coche && avant.visible == e->visible;
        if (pareil) return {};
        ++revision_;
        changement =
            ChangementMenu{static_cast<std::size_t>(e - entrees_.data()), *e, propriete, revision_};
        // The observers are copied under the lock and called after it is released, so callbacks
        // that reach back into the menu do not run under m_.
        for (const auto& [_, o] : observateurs_) os.push_back(o);
    }
    for (const auto& o : os) (*o)(*changement);
    return {};
}

Resultat MenuTray::regler_texte(std::string_view id, std::string texte) {
    return modifier(id, Propriete::Texte, [&](EntreeMenu& e) -> Resultat {
        e.texte = std::move(texte);
        return {};
    });
}

Resultat MenuTray::regler_actif(std::string_view id, bool actif) {
    return modifier(id, Propriete::Actif, [&](EntreeMenu& e) -> Resultat {
        e.actif = actif;
        return {};
    });
}

Resultat MenuTray::regler_coche(std::string_view id, bool coche) {
    return modifier(id, Propriete::Coche, [&](EntreeMenu& e) -> Resultat {
        if (e.genre != GenreEntree::Case)
            return std::unexpected("menu entry \"" + e.id + "\" is not a check item");
        e.coche = coche;
        return {};
    });
}

std::expected<bool, Erreur> MenuTray::est_coche(std::string_view id) const {
    std::lock_guard l(m_);
    const EntreeMenu* e = trouver(id);
    if (!e) return std::unexpected("no menu entry \"" + std::string(id) + "\"");
    if (e->genre != GenreEntree::Case)
        return std::unexpected("menu entry \"" + e->id + "\" is not a check item");
    return e->coche;
}

// A plain entry passes through modifier unchanged, so its id is returned without a notification.
// Separators, disabled or hidden entries, and unknown ids give nullopt.
std::optional<std::string> MenuTray::choisir(std::string_view id) {
    // Checked and flipped under one lock, so two quick choices give two flips.
    auto r = modifier(id, Propriete::Coche, [](EntreeMenu& e) -> Resultat {
        if (e.genre == GenreEntree::Separateur || !e.actif || !e.visible)
            return std::unexpected("not choosable");
        if (e.genre == GenreEntree::Case) e.coche = !e.coche;
        return {};
    });
    if (!r) return std::nullopt;
    return std::string(id);
}

std::vector<EntreeMenu> MenuTray::entrees() const {
    std::lock_guard l(m_);
    return entrees_;
}

std::uint32_t MenuTray::revision() const {
    std::lock_guard l(m_);
    return revision_;
}

// Slot 0 holds one replaceable observer, and a null function clears it.
void MenuTray::observer(std::function<void(const ChangementMenu&)> o) {
    std::lock_guard l(m_);
    if (o)
        observateurs_[0] =
            std::make_shared<const std::function<void(const ChangementMenu&)>>(std::move(o));
    else
        observateurs_.erase(0);
}

std::uint64_t MenuTray::abonner(std::function<void(const ChangementMenu&)> o) {
    std::lock_guard l(m_);
    const std::uint64_t j = prochain_jeton_++;
    observateurs_[j] =
        std::make_shared<const std::function<void(const ChangementMenu&)>>(std::move(o));
    return j;
}

// An unknown token is ignored.
void MenuTray::desabonner(std::uint64_t jeton) {
    std::lock_guard l(m_);
    observateurs_.erase(jeton);
}

// A handle without a menu reports an error instead of dereferencing it. Because the handle names
// its entry by id, it keeps working when other entries shift positions.
Resultat ElementMenu::regler_texte(std::string texte) const {
    if (!menu_) return std::unexpected("menu entry without a menu");
    return menu_->regler_texte(id_, std::move(texte));
}

Resultat ElementMenu::regler_actif(bool actif) const {
    if (!menu_) return std::unexpected("menu entry without a menu");
    return menu_->regler_actif(id_, actif);
}

Resultat ElementMenu::regler_coche(bool coche) const {
    if (!menu_) return std::unexpected("menu entry without a menu");
    return menu_->regler_coche(id_, coche);
}

std::expected<bool, Erreur> ElementMenu::est_coche() const {
    if (!menu_) return std::unexpected("menu entry without a menu");
    return menu_->est_coche(id_);
}

}  // namespace zelk
