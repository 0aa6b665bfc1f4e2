// Build-time tool: compresses the pages with brotli and writes them, with
// the script hashes of the content security policy, into a C++ source file.
//   embarquer_pages OUT.cpp page...
#include <brotli/encode.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "description/empreinte_csp.hpp"

namespace {

std::string lire(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    if (!f) throw std::runtime_error("cannot read " + p.string());
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

std::string type_mime(const std::filesystem::path& p) {
    auto ext = p.extension().string();
    if (ext == ".html") return "text/html; charset=utf-8";
    if (ext == ".js") return "text/javascript; charset=utf-8";
    if (ext == ".css") return "text/css; charset=utf-8";
    return "application/octet-stream";
}

std::string compresser(const std::string& texte) {
    std::vector<uint8_t> sortie(BrotliEncoderMaxCompressedSize(texte.size()) + 64);
    size_t taille = sortie.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                               texte.size(), reinterpret_cast<const uint8_t*>(texte.data()),
                               &taille, sortie.data()))
        throw std::runtime_error("brotli compression failed");
    return std::string(reinterpret_cast<char*>(sortie.data()), taille);
}

}  // namespace

int main(int argc, char** argv) try {
    if (argc < 3) {
        std::cerr << "usage: embarquer_pages OUT.cpp page...\n";
        return 2;
    }
    std::ostringstream o;
    o << "// Generated at build time from pages/. Do not edit.\n"
         "#include \"description/pages_embarquees.hpp\"\n\n"
         "namespace zelk {\nnamespace {\n";
    std::vector<std::string> entrees;
    std::string empreinte_contrat, empreinte_app;
    for (int i = 2; i < argc; ++i) {
        std::filesystem::path p(argv[i]);
        std::string texte = lire(p);
        std::string z = compresser(texte);
        std::string nom = p.filename().string();
        if (nom == "contrat.js") empreinte_contrat = zelk::empreinte_csp(texte);
        if (nom == "app.js") empreinte_app = zelk::empreinte_csp(texte);
        o << "const unsigned char page_" << i << "[] = {";
        for (size_t k = 0; k < z.size(); ++k) {
            if (k % 20 == 0) o << "\n";
            o << static_cast<unsigned>(static_cast<unsigned char>(z[k])) << ",";
        }
        o << "};\n";
        std::ostringstream e;
        e << "    {\"/" << nom << "\", \"" << type_mime(p) << "\", page_" << i << ", sizeof page_"
          << i << ", " << texte.size() << "},\n";
        entrees.push_back(e.str());
    }
    if (empreinte_contrat.empty() || empreinte_app.empty())
        throw std::runtime_error("contrat.js and app.js must both be embedded");
    o << "}  // namespace\n\nconst PageCompressee PAGES_COMPRESSEES[] = {\n";
    for (auto& e : entrees) o << e;
    o << "};\nconst std::size_t NOMBRE_PAGES = " << entrees.size() << ";\n";
    o << "const char* const EMPREINTES_SCRIPTS[2] = {\"" << empreinte_contrat << "\", \""
      << empreinte_app << "\"};\n}  // namespace zelk\n";

    // Write only when the content changed, so dependants rebuild only then.
    std::filesystem::path sortie(argv[1]);
    std::string nouveau = o.str();
    std::error_code ec;
    if (std::filesystem::exists(sortie, ec) && lire(sortie) == nouveau) return 0;
    std::ofstream f(sortie, std::ios::binary | std::ios::trunc);
    f << nouveau;
    return f ? 0 : 1;
} catch (const std::exception& e) {
    std::cerr << "embarquer_pages: " << e.what() << "\n";
    return 1;
}
