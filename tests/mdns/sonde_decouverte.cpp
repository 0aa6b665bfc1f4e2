// Runs one search and prints its JSON on one line (or "erreur: …" and exit
// code 2). With a second argument, the log goes to that file.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/journal.hpp"
#include "server/decouverte.hpp"

int main(int argc, char** argv) {
    long ms = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 3000;
    if (argc > 2) {
        if (auto r = zelk::journal::installer(argv[2]); !r) {
            std::fprintf(stderr, "%s\n", r.error().c_str());
            return 3;
        }
    }
    auto r = zelk::decouvrir_mdns(std::chrono::milliseconds(ms));
    zelk::journal::desinstaller();
    if (!r) {
        std::printf("erreur: %s\n", r.error().c_str());
        return 2;
    }
    std::printf("%s\n", zelk::serialiser_serveurs(*r).c_str());
    return 0;
}
