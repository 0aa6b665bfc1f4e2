// The run time: tasks, timers, the blocking pool and the awaited lock.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <stdexcept>
#include <string>

#include "core/runtime.hpp"
#include "core/verrou.hpp"

namespace zelk {
namespace {

using namespace std::chrono_literals;

Tache<int> un() {
    co_return 1;
}

Tache<int> somme() {
    int a = co_await un();
    int b = co_await un();
    co_return a + b;
}

Tache<void> un_vide() {
    co_return;
}

Tache<int> echoue() {
    throw std::runtime_error("perdu");
    co_return 0;
}

TEST(Runtime, TachesEnChaineEtExceptions) {
    EXPECT_EQ(attendre(somme()), 2);
    EXPECT_THROW(attendre(echoue()), std::runtime_error);
}

// Many tasks asleep hold no thread; all of them wake.
TEST(Runtime, DormirNeTientAucunFil) {
    Runtime rt;
    constexpr int N = 300;
    std::atomic<int> reveillees{0};
    std::mutex m;
    std::condition_variable cv;
    for (int i = 0; i < N; ++i) {
        ASSERT_TRUE(rt.lancer([](Runtime& rt, std::atomic<int>& n, std::mutex& m,
                                 std::condition_variable& cv) -> Tache<void> {
            co_await rt.dormir(50ms);
            std::lock_guard l(m);
            ++n;
            cv.notify_all();
        }(rt, reveillees, m, cv)));
    }
    EXPECT_LE(rt.fils(), 4u);  // three workers and the I/O loop
    std::unique_lock l(m);
    ASSERT_TRUE(cv.wait_for(l, 60s, [&] { return reveillees == N; }));
}

// More blocking work than the pool holds: all of it runs, on a bounded number
// of threads, and each result comes back to its task.
TEST(Runtime, PoolBloquantBorne) {
    Runtime::Reglages r;
    r.bloquants_max = 4;
    Runtime rt(r);
    constexpr int N = 40;
    std::atomic<int> en_meme_temps{0}, max{0}, sommes{0}, finies{0};
    for (int i = 0; i < N; ++i) {
        ASSERT_TRUE(
            rt.lancer([](Runtime& rt, int i, std::atomic<int>& en, std::atomic<int>& max,
                         std::atomic<int>& sommes, std::atomic<int>& finies) -> Tache<void> {
                int v = co_await rt.bloquant([&, i] {
                    int n = ++en;
                    for (int m = max; n > m && !max.compare_exchange_weak(m, n);) {
                    }
                    std::this_thread::sleep_for(5ms);
                    --en;
                    return i;
                });
                sommes += v;
                ++finies;
            }(rt, i, en_meme_temps, max, sommes, finies)));
    }
    for (int i = 0; i < 6000 && finies < N; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(finies, N);
    EXPECT_EQ(sommes, N * (N - 1) / 2);
    EXPECT_LE(max, 4);
    EXPECT_LE(rt.fils(), 3u + 1u + 4u);
}

// A run time that cannot start a single thread refuses tasks instead of
// aborting, and blocking work then runs on the caller's thread.
TEST(Runtime, AucunFilNeDemarre) {
    Runtime::Reglages r;
    r.demarrer_fil = [](Runtime::Travail) { return false; };
    Runtime rt(r);
    EXPECT_FALSE(rt.lancer(un_vide()));
    EXPECT_EQ(rt.fils(), 0u);
    auto f = [](Runtime& rt) -> Tache<int> { co_return co_await rt.bloquant([] { return 7; }); };
    EXPECT_EQ(attendre(f(rt)), 7);
}

// The lock is fair to writers: once a writer waits, a new reader waits behind
// it, and a reader that only tries gets nothing.
TEST(Verrou, EquitableEnversLesEcrivains) {
    VerrouLectureEcriture<std::string> v("a");
    auto lecture = v.essayer_lire();
    ASSERT_TRUE(lecture);

    std::atomic<int> etape{0};
    std::vector<std::string> ordre;
    std::mutex m;
    auto noter = [&](std::string s) {
        std::lock_guard l(m);
        ordre.push_back(std::move(s));
    };
    std::thread ecrivain([&] {
        attendre([](VerrouLectureEcriture<std::string>& v, auto* noter) -> Tache<void> {
            auto e = co_await v.ecrire();
            *e = "b";
            (*noter)("ecriture");
        }(v, &noter));
    });
    // Wait until the writer is queued: a try then fails.
    for (int i = 0; i < 2000; ++i) {
        if (!v.essayer_lire()) break;
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_FALSE(v.essayer_lire());
    std::thread lecteur([&] {
        attendre([](VerrouLectureEcriture<std::string>& v, auto* noter) -> Tache<void> {
            auto l = co_await v.lire();
            (*noter)("lecture " + *l);
        }(v, &noter));
    });
    lecture.reset();
    ecrivain.join();
    lecteur.join();
    EXPECT_EQ(ordre, (std::vector<std::string>{"ecriture", "lecture b"}));
    EXPECT_EQ(attendre(v.copie()), "b");
    (void)etape;
}

}  // namespace
}  // namespace zelk
