/*
 * Reads accelerator texts into a Raccourci and writes a Raccourci back as text. Parsing splits the
 * text at '+', trims and lower-cases each part, and looks the part up first as a modifier, then as
 * a key. Because '+' is the separator, the plus key is named "plus". Writing puts the modifiers in
 * a fixed order and then the key's canonical name; each name written here is one the parser
 * accepts.
 */
#include "platform/raccourcis.hpp"

#include <array>
#include <cctype>
#include <optional>

namespace zelk {

namespace {

struct NomModificateur {
    std::string_view nom;
    std::uint8_t bit;
};

// Names are lower case because parts are compared only after minuscules. Both "cmdorctrl" and
// "ctrl" give MOD_CTRL, while "cmd" gives MOD_SUPER.
constexpr std::array<NomModificateur, 11> MODIFICATEURS{{
    {"cmdorctrl", MOD_CTRL},
    {"commandorcontrol", MOD_CTRL},
    {"ctrl", MOD_CTRL},
    {"control", MOD_CTRL},
    {"shift", MOD_MAJ},
    {"alt", MOD_ALT},
    {"option", MOD_ALT},
    {"super", MOD_SUPER},
    {"meta", MOD_SUPER},
    {"cmd", MOD_SUPER},
    {"command", MOD_SUPER},
}};

struct NomTouche {
    std::string_view nom;  // lower case
    Touche touche;
};

// Names other than letters, digits and F-keys. The first name of a key is
// its canonical one.
constexpr std::array<NomTouche, 40> TOUCHES{{
    {"space", Touche::Espace},
    {"tab", Touche::Tabulation},
    {"enter", Touche::Entree},
    {"return", Touche::Entree},
    {"escape", Touche::Echap},
    {"esc", Touche::Echap},
    {"backspace", Touche::Retour},
    {"delete", Touche::Suppr},
    {"del", Touche::Suppr},
    {"insert", Touche::Inser},
    {"home", Touche::Debut},
    {"end", Touche::Fin},
    {"pageup", Touche::PagePrec},
    {"pagedown", Touche::PageSuiv},
    {"up", Touche::Haut},
    {"down", Touche::Bas},
    {"left", Touche::Gauche},
    {"right", Touche::Droite},
    {"[", Touche::CrochetOuvrant},
    {"]", Touche::CrochetFermant},
    {";", Touche::PointVirgule},
    {"'", Touche::Apostrophe},
    {",", Touche::Virgule},
    {".", Touche::Point},
    {"/", Touche::Barre},
    {"\\", Touche::BarreInverse},
    {"-", Touche::Moins},
    {"=", Touche::Egal},
    {"plus", Touche::Plus},
    {"`", Touche::Accent},
    {"mediaplaypause", Touche::MediaLecturePause},
    {"mediatracknext", Touche::MediaSuivante},
    {"mediatrackprevious", Touche::MediaPrecedente},
    {"mediastop", Touche::MediaArret},
    {"audiovolumeup", Touche::VolumeHaut},
    {"volumeup", Touche::VolumeHaut},
    {"audiovolumedown", Touche::VolumeBas},
    {"volumedown", Touche::VolumeBas},
    {"audiovolumemute", Touche::VolumeMuet},
    {"volumemute", Touche::VolumeMuet},
}};

// The cast to unsigned char keeps std::tolower away from negative values, which are undefined for
// it.
std::string minuscules(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return r;
}

// Only spaces and tabs at the ends are trimmed. Inner spaces stay, so "page up" is an unknown
// name.
std::string_view sans_espaces(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

std::optional<std::uint8_t> modificateur(const std::string& nom) {
    for (const auto& m : MODIFICATEURS)
        if (m.nom == nom) return m.bit;
    return std::nullopt;
}

// Letters and digits are computed as offsets from Touche::A and Touche::Chiffre0, which relies on
// the enum keeping them consecutive. A lone "f" is the letter F; "f1" to "f24" are the F-keys.
std::optional<Touche> touche(const std::string& nom) {
    if (nom.size() == 1 && nom[0] >= 'a' && nom[0] <= 'z')
        return static_cast<Touche>(static_cast<int>(Touche::A) + (nom[0] - 'a'));
    if (nom.size() == 1 && nom[0] >= '0' && nom[0] <= '9')
        return static_cast<Touche>(static_cast<int>(Touche::Chiffre0) + (nom[0] - '0'));
    if (nom.size() >= 2 && nom.size() <= 3 && nom[0] == 'f') {
        int n = 0;
        for (std::size_t i = 1; i < nom.size(); ++i) {
            if (nom[i] < '0' || nom[i] > '9') return std::nullopt;
            n = n * 10 + (nom[i] - '0');
        }
        // A leading zero is rejected, as are values outside 1..24: "f01", "f0" and "f25" all fail.
        // For "f12", n = 12 gives F1 + 11, which is F12.
        if (nom[1] == '0' || n < 1 || n > 24) return std::nullopt;
        return static_cast<Touche>(static_cast<int>(Touche::F1) + n - 1);
    }
    for (const auto& t : TOUCHES)
        if (t.nom == nom) return t.touche;
    return std::nullopt;
}

std::string nom_touche(Touche t) {
    int v = static_cast<int>(t);
    // 'A' + v works only because Touche::A has the value 0.
    if (t >= Touche::A && t <= Touche::Z) return std::string(1, static_cast<char>('A' + v));
    if (t >= Touche::Chiffre0 && t <= Touche::Chiffre9)
        return std::string(1, static_cast<char>('0' + v - static_cast<int>(Touche::Chiffre0)));
    if (t >= Touche::F1 && t <= Touche::F24)
        return "F" + std::to_string(v - static_cast<int>(Touche::F1) + 1);
    // Named keys get mixed-case canonical names here. Punctuation falls through to the first
    // matching entry of TOUCHES.
    switch (t) {
        case Touche::Espace:
            return "Space";
        case Touche::Tabulation:
            return "Tab";
        case Touche::Entree:
            return "Enter";
        case Touche::Echap:
            return "Escape";
        case Touche::Retour:
            return "Backspace";
        case Touche::Suppr:
            return "Delete";
        case Touche::Inser:
            return "Insert";
        case Touche::Debut:
            return "Home";
        case Touche::Fin:
            return "End";
        case Touche::PagePrec:
            return "PageUp";
        case Touche::PageSuiv:
            return "PageDown";
        case Touche::Haut:
            return "Up";
        case Touche::Bas:
            return "Down";
        case Touche::Gauche:
            return "Left";
        case Touche::Droite:
            return "Right";
        case Touche::Plus:
            return "Plus";
        case Touche::MediaLecturePause:
            return "MediaPlayPause";
        case Touche::MediaSuivante:
            return "MediaTrackNext";
        case Touche::MediaPrecedente:
            return "MediaTrackPrevious";
        case Touche::MediaArret:
            return "MediaStop";
        case Touche::VolumeHaut:
            return "AudioVolumeUp";
        case Touche::VolumeBas:
            return "AudioVolumeDown";
        case Touche::VolumeMuet:
            return "AudioVolumeMute";
        default:
            break;
    }
    for (const auto& n : TOUCHES)
        if (n.touche == t) return std::string(n.nom);
    return "?";
}

}  // namespace

// Errors, in order of detection: an empty text, an empty part (as in "Ctrl++" or a trailing "+"),
// any part after the key, an unknown name, and no key at all (as in "Ctrl+Shift"). Repeated
// modifiers simply OR together, so "Ctrl+Control+A" equals "Ctrl+A".
std::expected<Raccourci, std::string> analyser_accelerateur(std::string_view texte) {
    if (sans_espaces(texte).empty()) return std::unexpected("empty accelerator");
    Raccourci r;
    bool a_touche = false;
    std::size_t debut = 0;
    while (true) {
        auto fin = texte.find('+', debut);
        bool dernier = fin == std::string_view::npos;
        std::string_view brut =
            sans_espaces(texte.substr(debut, dernier ? std::string_view::npos : fin - debut));
        if (brut.empty())
            return std::unexpected("empty part in accelerator \"" + std::string(texte) + "\"");
        // This check runs before the lookup, so "A+Ctrl" fails here even though "Ctrl" is a valid
        // modifier.
        if (a_touche)
            return std::unexpected("the key must come last in \"" + std::string(texte) + "\"");
        std::string nom = minuscules(brut);
        if (auto m = modificateur(nom)) {
            r.modificateurs |= *m;
        } else if (auto t = touche(nom)) {
            r.touche = *t;
            a_touche = true;
        } else {
            return std::unexpected("unknown key or modifier \"" + std::string(brut) + "\"");
        }
        if (dernier) break;
        debut = fin + 1;
    }
    if (!a_touche) return std::unexpected("no key in accelerator \"" + std::string(texte) + "\"");
    return r;
}

// The order is always Control, Alt, Shift, Super, whatever the input order, and MOD_CTRL is
// written as "Control" even when it was read from "CmdOrCtrl". For example,
// "shift+cmdorctrl+space" gives "Control+Shift+Space".
std::string texte_raccourci(const Raccourci& r) {
    std::string s;
    if (r.modificateurs & MOD_CTRL) s += "Control+";
    if (r.modificateurs & MOD_ALT) s += "Alt+";
    if (r.modificateurs & MOD_MAJ) s += "Shift+";
    if (r.modificateurs & MOD_SUPER) s += "Super+";
    return s + nom_touche(r.touche);
}

}  // namespace zelk
