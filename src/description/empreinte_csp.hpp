#pragma once
// The script-source hash of a page's script, as the content security policy
// names it: 'sha256-<base64 of SHA-256>' over the text with every CR LF
// turned into LF (so the hash does not depend on how the file was checked out).
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <string>
#include <string_view>

namespace zelk {

inline std::string empreinte_csp(std::string_view script) {
    std::string texte;
    texte.reserve(script.size());
    for (std::size_t i = 0; i < script.size(); ++i) {
        if (script[i] == '\r' && i + 1 < script.size() && script[i + 1] == '\n') continue;
        texte.push_back(script[i]);
    }
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(texte.data()), texte.size(), digest);
    unsigned char b64[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
    int n = EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
    return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n)) +
           "'";
}

}  // namespace zelk
