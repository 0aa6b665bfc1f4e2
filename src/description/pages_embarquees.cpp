/*
 * Looks up an embedded page by exact request path and decompresses it with brotli into a buffer of
 * its recorded original size.
 */
#include "description/pages_embarquees.hpp"

#include <brotli/decode.h>

namespace zelk {

std::optional<PageServie> RessourcesEmbarquees::page(std::string_view cle) const {
    for (std::size_t i = 0; i < NOMBRE_PAGES; ++i) {
        const PageCompressee& p = PAGES_COMPRESSEES[i];
        if (cle != p.cle) continue;
        std::string texte(p.taille_originale, '\0');
        std::size_t taille = texte.size();
        auto r = BrotliDecoderDecompress(p.taille, p.donnees, &taille,
                                         reinterpret_cast<uint8_t*>(texte.data()));
        // Corrupt data, or output shorter or longer than the recorded size, gives no page instead
        // of a truncated one.
        if (r != BROTLI_DECODER_RESULT_SUCCESS || taille != p.taille_originale) return std::nullopt;
        return PageServie{p.type_mime, std::move(texte)};
    }
    return std::nullopt;
}

}  // namespace zelk
