#pragma once
// System-wide keyboard shortcuts: accelerator texts such as
// "CmdOrCtrl+Shift+Space" or "MediaPlayPause" read into a key combination,
// and a facility that registers combinations with the system and reports
// their presses and releases.
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "core/erreur.hpp"

namespace zelk {

// Modifier bits of a combination.
enum Modificateur : std::uint8_t {
    MOD_MAJ = 1 << 0,    // Shift
    MOD_CTRL = 1 << 1,   // Control ("CmdOrCtrl" here)
    MOD_ALT = 1 << 2,    // Alt
    MOD_SUPER = 1 << 3,  // Super / Meta / Command
};

// The keys an accelerator may name.
enum class Touche : std::uint16_t {
    // Letters A..Z and digits 0..9 are consecutive.
    A,
    B,
    C,
    D,
    E,
    F,
    G,
    H,
    I,
    J,
    K,
    L,
    M,
    N,
    O,
    P,
    Q,
    R,
    S,
    T,
    U,
    V,
    W,
    X,
    Y,
    Z,
    Chiffre0,
    Chiffre1,
    Chiffre2,
    Chiffre3,
    Chiffre4,
    Chiffre5,
    Chiffre6,
    Chiffre7,
    Chiffre8,
    Chiffre9,
    // F1..F24 are consecutive.
    F1,
    F2,
    F3,
    F4,
    F5,
    F6,
    F7,
    F8,
    F9,
    F10,
    F11,
    F12,
    F13,
    F14,
    F15,
    F16,
    F17,
    F18,
    F19,
    F20,
    F21,
    F22,
    F23,
    F24,
    Espace,
    Tabulation,
    Entree,
    Echap,
    Retour,
    Suppr,
    Inser,
    Debut,
    Fin,
    PagePrec,
    PageSuiv,
    Haut,
    Bas,
    Gauche,
    Droite,
    CrochetOuvrant,
    CrochetFermant,
    PointVirgule,
    Apostrophe,
    Virgule,
    Point,
    Barre,
    BarreInverse,
    Moins,
    Egal,
    Plus,
    Accent,
    MediaLecturePause,
    MediaSuivante,
    MediaPrecedente,
    MediaArret,
    VolumeHaut,
    VolumeBas,
    VolumeMuet,
};

struct Raccourci {
    std::uint8_t modificateurs = 0;
    Touche touche = Touche::A;

    bool operator==(const Raccourci&) const = default;
};

enum class EtatTouche { Pressee, Relachee };

// Reads an accelerator: modifiers and one key joined by "+", in any order of
// modifiers, letter case ignored. The error text says what is wrong.
std::expected<Raccourci, std::string> analyser_accelerateur(std::string_view texte);

// Canonical text of a combination ("Control+Shift+Space"), for messages.
std::string texte_raccourci(const Raccourci& r);

class FaciliteRaccourcis {
  public:
    // Called for every press and release of a registered combination, on a
    // thread of the facility's choosing.
    using Gestionnaire = std::function<void(const Raccourci&, EtatTouche)>;

    virtual ~FaciliteRaccourcis() = default;
    // Fails when the system refuses the combination (another program holds
    // it), when it is already registered here, or when no shortcut can be
    // registered at all.
    virtual Resultat enregistrer(const Raccourci& r) = 0;
    virtual Resultat desenregistrer(const Raccourci& r) = 0;
};

}  // namespace zelk
