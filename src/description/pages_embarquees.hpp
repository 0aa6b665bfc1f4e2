#pragma once
// The pages carried in the program, brotli-compressed at build time.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zelk {

struct PageCompressee {
    const char* cle;  // "/index.html"
    const char* type_mime;
    const unsigned char* donnees;
    std::size_t taille;
    std::size_t taille_originale;
};

extern const PageCompressee PAGES_COMPRESSEES[];
extern const std::size_t NOMBRE_PAGES;
// contrat.js first, then app.js.
extern const char* const EMPREINTES_SCRIPTS[2];

struct PageServie {
    std::string type_mime;
    std::string contenu;
};

// The record of embedded pages that start-up hands to the description.
class RessourcesEmbarquees {
  public:
    // The page for a request path, decompressed; none for a path that names
    // no page.
    std::optional<PageServie> page(std::string_view cle) const;
    const char* const* empreintes_scripts() const { return EMPREINTES_SCRIPTS; }
};

}  // namespace zelk
