// One refresh of the tray's server lines against a local server that
// answers: the version probe plus the process search of /proc. Wall time
// and the process's CPU time per refresh (the in-process test server's own
// CPU is included, so the CPU figure is an upper bound). Goal: CPU < 5 ms.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "../tests/unit/serveur_test.hpp"
#include "core/app_state.hpp"
#include "core/routes_serveur.hpp"
#include "platform/commandes_systeme.hpp"
#include "server/sondes_serveur.hpp"

using namespace zelk;

namespace {

double cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

}  // namespace

int main() {
    test::ServeurTest serveur(test::ReponseScriptee{200, R"({"version":"1.4.2"})"});
    AppState etat(std::move(*ClientHttp::creer(routes::DELAI_CLIENT)), serveur.base());
    CommandesSysteme* commandes = &commandes_systeme();
    auto menu = MenuTray::creer();
    auto m = std::make_shared<MenuServeur>();
    m->etat_serveur = *menu->ajouter(element("etat_serveur", "Serveur : …", false));
    m->action_serveur = *menu->ajouter(element("action_serveur", "Arrêter le serveur", false));

    attendre(rafraichir_menu_serveur(etat, commandes, m));  // warm-up: connections, threads
    const int n = 100;
    std::vector<double> murs, cpus;
    for (int i = 0; i < n; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        double c0 = cpu_ms();
        attendre(rafraichir_menu_serveur(etat, commandes, m));
        cpus.push_back(cpu_ms() - c0);
        murs.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                .count());
    }
    std::sort(murs.begin(), murs.end());
    std::sort(cpus.begin(), cpus.end());
    std::printf("tray refresh (version probe + process search), %d runs:\n", n);
    std::printf("  wall  median %.2f ms  p90 %.2f ms\n", murs[n / 2], murs[n * 9 / 10]);
    std::printf("  cpu   median %.2f ms  p90 %.2f ms  (goal < 5 ms)\n", cpus[n / 2],
                cpus[n * 9 / 10]);
    return 0;
}
