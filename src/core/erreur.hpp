#pragma once
// The one error that the program's parts hand each other: what kind of
// failure it is, for the callers that act on it, and its text, which the log
// and the pages show as it is.
#include <expected>
#include <ostream>
#include <string>
#include <string_view>

namespace zelk {

struct Erreur {
    enum class Genre {
        Echec,          // a failure that only its text tells apart
        Absent,         // what was asked for does not exist (a key, a value)
        FilNonDemarre,  // the thread that the work needed could not be started
    };

    Genre genre = Genre::Echec;
    std::string texte;

    Erreur() = default;
    // A failure told by its text alone: the errors of libraries and of the
    // system come as texts.
    Erreur(std::string t) : texte(std::move(t)) {}
    Erreur(const char* t) : texte(t) {}
    Erreur(Genre g, std::string t) : genre(g), texte(std::move(t)) {}

    bool operator==(const Erreur&) const = default;

    // Logged and shown as its text.
    operator std::string_view() const noexcept { return texte; }
};

inline std::ostream& operator<<(std::ostream& o, const Erreur& e) {
    return o << e.texte;
}

// An operation that gives nothing back but may fail.
using Resultat = std::expected<void, Erreur>;

}  // namespace zelk
