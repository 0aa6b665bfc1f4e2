// Runs one search and prints its JSON on one line (or "erreur: …" and exit
// code 2). With a second argument, the log goes to that file.
#include <sys/resource.h>

#include <chrono>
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
    auto cpu_us = [] {
        rusage u{};
        getrusage(RUSAGE_SELF, &u);
        return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000000LL + u.ru_utime.tv_usec +
               u.ru_stime.tv_usec;
    };
    const long long cpu_debut = cpu_us();
    const auto debut = std::chrono::steady_clock::now();
    auto r = zelk::decouvrir_mdns(std::chrono::milliseconds(ms));
    const auto fin = std::chrono::steady_clock::now();
    const long long cpu = cpu_us() - cpu_debut;
    zelk::journal::desinstaller();
    std::fprintf(stderr, "cpu_us=%lld\n", cpu);
    // For the benchmark: how long the answer took past the search's end.
    std::fprintf(stderr, "apres_echeance_us=%lld\n",
                 static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(
                                            fin - debut - std::chrono::milliseconds(ms))
                                            .count()));
    if (!r) {
        std::printf("erreur: %s\n", r.error().c_str());
        return 2;
    }
    std::printf("%s\n", zelk::serialiser_serveurs(*r).c_str());
    return 0;
}
