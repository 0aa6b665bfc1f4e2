// 1,000 commands pending on a server that never answers: threads added, how
// long a command without network takes meanwhile, and how they all end.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../tests/unit/hote_factice.hpp"
#include "application/application.hpp"
#include "application/commandes.hpp"
#include "application/commandes_table.hpp"
#include "core/app_state.hpp"
#include "core/routes_serveur.hpp"

namespace {

// Reads the "Threads:" line of /proc/self/status; stoi skips the whitespace left after the
// 8-character label. Returns −1 when the line is absent.
int fils() {
    std::ifstream f("/proc/self/status");
    std::string l;
    while (std::getline(f, l))
        if (l.starts_with("Threads:")) return std::stoi(l.substr(8));
    return -1;
}

}  // namespace

int main() {
    using namespace zelk;
    using horloge = std::chrono::steady_clock;
    // Raises the soft limit on open descriptors to the hard limit before the 1,000 requests start.
    rlimit lim{};
    getrlimit(RLIMIT_NOFILE, &lim);
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);

    // Binds to loopback with a zeroed port, so the kernel picks a free one, which getsockname
    // reads back. Nothing ever accepts a connection, so connects wait in the 4,096-entry backlog
    // and no request gets a reply.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 4096);
    socklen_t n = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    std::string base = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port));

    auto client = ClientHttp::creer(routes::DELAI_CLIENT);
    if (!client) return 1;
    AppState etat(std::move(*client), base);
    test::HoteFactice hote;
    Application app(etat, hote);
    const RegistreCommandes commandes = table_des_commandes();

    // The thread count before any command, the baseline for "threads added".
    const int avant = fils();
    constexpr int N = 1000;
    std::mutex m;
    std::condition_variable cv;
    int finies = 0, delais = 0;
    auto debut = horloge::now();
    for (int i = 0; i < N; ++i) {
        aiguiller_commande(
            commandes, app,
            {"get_zones", ChargeAppel{Json::object()}, "main", [&](ReponseCommande r) {
                 std::lock_guard l(m);
                 ++finies;
                 if (!r && r.error().texte.find("timed out") != std::string::npos) ++delais;
                 cv.notify_all();
             }});
    }
    // The first thread count is taken right after the loop has dispatched all 1,000 commands.
    int max_fils = fils();
    // One call right behind the 1,000 starts (it queues behind them), then,
    // once they are all waiting on the network, twenty more.
    auto select_zone = [&](int i) {
        // The promise is local and captured by reference; waiting on its future keeps it alive
        // until the callback has set it.
        std::promise<void> p;
        auto t = horloge::now();
        aiguiller_commande(commandes, app,
                           {"select_zone", ChargeAppel{Json{{"zoneId", i}}}, "main",
                            [&](ReponseCommande) { p.set_value(); }});
        p.get_future().wait();
        return std::chrono::duration<double, std::milli>(horloge::now() - t).count();
    };
    const double premier = select_zone(0);
    // One second lets the 1,000 commands reach the point where they wait on the network before the
    // 20 timed calls.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::vector<double> ms;
    for (int i = 1; i <= 20; ++i) {
        ms.push_back(select_zone(i));
        max_fils = std::max(max_fils, fils());
    }
    std::sort(ms.begin(), ms.end());
    {
        std::unique_lock l(m);
        // Returns only when every command has replied, which for this silent server depends on the
        // client's time limit.
        cv.wait(l, [&] { return finies == N; });
    }
    double total = std::chrono::duration<double>(horloge::now() - debut).count();
    // The peak over all samples minus the baseline.
    std::printf("threads added while %d commands wait: %d\n", N, max_fils - avant);
    std::printf("select_zone while they wait: median %.3f ms, worst %.3f ms\n", ms[ms.size() / 2],
                ms.back());
    std::printf("select_zone right behind their 1,000 starts: %.3f ms\n", premier);
    std::printf("ended: %d of %d (%d by the time limit) after %.2f s\n", finies, N, delais, total);
    ::close(fd);
    return 0;
}
