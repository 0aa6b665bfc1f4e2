// Log writer figures: the time an emitting thread spends per event (the
// writer runs meanwhile), and how many lines per second reach the file.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/evenements.hpp"
#include "core/journal.hpp"

namespace fs = std::filesystem;
using namespace std::chrono;
using namespace zelk;

namespace {

// Picks the value at index floor(p × (size − 1)) with nth_element, reordering v in place; for
// 200,000 samples and p = 0.99 that is index 197,999. A second call on the same vector still finds
// the right element, since nth_element needs no prior order.
double percentile(std::vector<double>& v, double p) {
    auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1));
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(i), v.end());
    return v[i];
}

// Times each call to emettre alone in nanoseconds, so every figure includes one pair of clock
// reads. Every 50,000th event, after indices 49,999, 99,999 and so on, it waits up to 30 s for the
// log to drain. That wait falls outside the timed span and is not counted.
void mesurer_emission(const char* nom, int n, auto&& emettre) {
    std::vector<double> durees;
    durees.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        auto t0 = steady_clock::now();
        emettre(i);
        auto t1 = steady_clock::now();
        durees.push_back(duration<double, std::nano>(t1 - t0).count());
        // Stay below the queue bound so that no line is dropped.
        if (i % 50'000 == 49'999) journal::vider(seconds(30));
    }
    // The median is taken first and the 99th percentile second, on the vector that the first call
    // has already partly reordered.
    double p50 = percentile(durees, 0.50);
    double p99 = percentile(durees, 0.99);
    std::printf("%-34s median %7.0f ns   p99 %8.0f ns   (%d events)\n", nom, p50, p99, n);
}

}  // namespace

int main() {
    // mkdtemp needs the trailing XXXXXX and rewrites it in place through data(), so modele then
    // holds the created directory's name.
    std::string modele = (fs::temp_directory_path() / "zelk-bench-XXXXXX").string();
    if (!::mkdtemp(modele.data())) return 1;
    fs::path dossier = modele;
    auto fichier = dossier / journal::NOM_FICHIER;
    // The log must be installed on the file before any event is emitted; without it the figures
    // below would not measure writes to this file.
    if (auto r = journal::installer(fichier); !r) {
        std::fprintf(stderr, "%s\n", r.error().c_str());
        return 1;
    }

    // Clock overhead, to read the figures below against.
    mesurer_emission("empty (clock only)", 200'000, [](int) {});
    mesurer_emission("server_url_resolved", 200'000,
                     [](int) { evt::server_url_resolved("http://192.168.1.20:8888"); });
    mesurer_emission("action_lecture_echouee (3 fields)", 200'000, [](int i) {
        evt::action_lecture_echouee("lecture_pause", i,
                                    "error sending request for url "
                                    "(http://192.168.1.20:8888/api/v1/zones/1/play_pause)");
    });
    // The list lives outside the lambda and is captured by reference, so building it is not part
    // of the timed span.
    std::vector<std::string> adresses = {"192.168.1.20", "fe80::1"};
    mesurer_emission("serveur_zelk_sans_adresse (list)", 200'000, [&](int) {
        evt::serveur_zelk_sans_adresse_utilisable("Salon._zelk-server._tcp.local.", adresses);
    });

    // Isolated events, as the program emits them: the writer is idle between.
    {
        std::vector<double> d;
        for (int i = 0; i < 5'000; ++i) {
            // The pause comes before t0, so only the emission is timed and not the idle gap.
            std::this_thread::sleep_for(microseconds(200));
            auto t0 = steady_clock::now();
            evt::server_url_resolved("http://192.168.1.20:8888");
            d.push_back(duration<double, std::nano>(steady_clock::now() - t0).count());
        }
        std::printf("%-34s median %7.0f ns   p99 %8.0f ns   (5000 events)\n",
                    "isolated events (200 us apart)", percentile(d, 0.5), percentile(d, 0.99));
    }

    // Throughput: bursts that fit the queue, each flushed before the next.
    constexpr int RAFALE = 100'000, RAFALES = 20;
    // The elapsed time covers emitting and flushing all 20 bursts, 2,000,000 lines in all, so the
    // rate is lines actually written per second.
    auto debut = steady_clock::now();
    for (int r = 0; r < RAFALES; ++r) {
        for (int i = 0; i < RAFALE; ++i)
            evt::action_lecture_echouee("volume_plus", i, "HTTP status server error (500)");
        journal::vider(seconds(60));
    }
    double s = duration<double>(steady_clock::now() - debut).count();
    double total = static_cast<double>(RAFALE) * RAFALES;
    std::printf("%-34s %.0f lines/s (%.0f lines in %.3f s, %llu dropped)\n", "writer throughput",
                total / s, total, s, static_cast<unsigned long long>(journal::lignes_perdues()));

    // Several emitting threads at once.
    constexpr int FILS = 4, PAR_FIL = 30'000;
    // Each thread writes only its own slot, so no lock is needed; the slots are read only after
    // every join.
    std::vector<double> medianes(FILS);
    std::vector<std::thread> fils;
    for (int t = 0; t < FILS; ++t)
        fils.emplace_back([t, &medianes] {
            std::vector<double> d;
            d.reserve(PAR_FIL);
            for (int i = 0; i < PAR_FIL; ++i) {
                auto t0 = steady_clock::now();
                evt::zone_visee_signalee(i);
                d.push_back(duration<double, std::nano>(steady_clock::now() - t0).count());
            }
            medianes[static_cast<std::size_t>(t)] = percentile(d, 0.5);
        });
    for (auto& f : fils) f.join();
    // Flushes after the joins so that the file size below counts every line of the four threads.
    journal::vider(seconds(60));
    for (int t = 0; t < FILS; ++t)
        std::printf("%-34s median %7.0f ns\n", ("4 threads, thread " + std::to_string(t)).c_str(),
                    medianes[static_cast<std::size_t>(t)]);

    // With an error_code, file_size does not throw; on failure it returns the largest uintmax_t
    // value, which is what gets printed.
    std::error_code ec;
    std::printf("log file size %ju bytes\n",
                static_cast<std::uintmax_t>(fs::file_size(fichier, ec)));
    // The log is uninstalled before its directory is removed.
    journal::desinstaller();
    fs::remove_all(dossier, ec);
    return 0;
}
