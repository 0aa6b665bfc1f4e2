// The program's HTTP client against one address, sequential GETs with the
// body parsed as JSON as http_get does; prints the median in milliseconds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "core/client_http.hpp"
#include "core/routes_serveur.hpp"
#include "core/runtime.hpp"

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    int n = std::stoi(argv[2]);
    auto client = zelk::ClientHttp::creer(std::chrono::seconds(10));
    if (!client) return 1;
    std::vector<double> t;
    for (int i = 0; i < n; ++i) {
        auto d = std::chrono::steady_clock::now();
        auto r = zelk::attendre((*client)->envoyer(zelk::routes::requete_relais_get(argv[1])));
        if (r) (void)zelk::ClientHttp::corps_json(*r);
        t.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - d)
                        .count());
    }
    std::sort(t.begin(), t.end());
    std::printf("%.4f\n", t[t.size() / 2]);
    return 0;
}
