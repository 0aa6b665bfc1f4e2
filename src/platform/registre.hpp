#pragma once
// The per-user registry values the program reads and writes: keys opened
// with an access mask, values read with their type, text values written,
// values deleted, and a missing key or value told apart from other errors
// (Erreur::Genre::Absent; the text is the system's).
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/erreur.hpp"

namespace zelk {

inline constexpr std::uint32_t KEY_READ = 0x20019;
inline constexpr std::uint32_t KEY_SET_VALUE = 0x0002;
inline constexpr std::uint32_t KEY_ALL_ACCESS = 0xF003F;

enum class TypeRegistre { Sz, ExpandSz, MultiSz, Dword, Binaire };

struct ValeurRegistre {
    TypeRegistre type = TypeRegistre::Sz;
    std::vector<std::string> textes;   // Sz and ExpandSz: one; MultiSz: the parts
    std::vector<std::uint8_t> octets;  // Dword and Binaire: the data

    bool est_texte() const {
        return type == TypeRegistre::Sz || type == TypeRegistre::ExpandSz ||
               type == TypeRegistre::MultiSz;
    }
};

class CleRegistre {
  public:
    virtual ~CleRegistre() = default;
    virtual std::expected<ValeurRegistre, Erreur> lire(std::string_view nom) = 0;
    virtual std::expected<void, Erreur> ecrire_sz(std::string_view nom,
                                                  std::string_view donnees) = 0;
    virtual std::expected<void, Erreur> supprimer(std::string_view nom) = 0;
};

// Keys under the current user's root; paths use "\" as in
// "Software\Microsoft\Windows\CurrentVersion\Run".
class Registre {
  public:
    virtual ~Registre() = default;
    virtual std::expected<std::unique_ptr<CleRegistre>, Erreur> ouvrir(std::string_view chemin,
                                                                       std::uint32_t acces) = 0;
    // Opens the key with KEY_ALL_ACCESS, creating it when missing.
    virtual std::expected<std::unique_ptr<CleRegistre>, Erreur> creer(std::string_view chemin) = 0;
};

// The platform's registry.
Registre& registre();

}  // namespace zelk
