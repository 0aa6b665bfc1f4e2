#pragma once
// The program's run time: tasks and blocking work on an elastic pool (a task
// that waits for the network or a process never holds up the others: a new
// thread is started when none is idle), timers, and a way to run code on the
// main loop and wait for its result.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

namespace zelk {

class Runtime {
  public:
    using Tache = std::function<void()>;
    // Runs a function on the main loop; set by the host once its loop exists.
    using PosteurPrincipal = std::function<void(Tache)>;

    Runtime();
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Detached task.
    void spawn(Tache t);
    // Blocking work (mDNS, processes, files): the same elastic pool.
    void spawn_blocking(Tache t) { spawn(std::move(t)); }
    template <typename F>
    auto run_blocking(F f) -> decltype(f()) {
        std::packaged_task<decltype(f())()> pt(std::move(f));
        auto fut = pt.get_future();
        spawn([p = std::make_shared<decltype(pt)>(std::move(pt))] { (*p)(); });
        return fut.get();
    }
    // Task started after a delay.
    void after(std::chrono::milliseconds delai, Tache t);

    void set_posteur_principal(PosteurPrincipal p);
    bool a_posteur_principal() const;
    // Runs on the main loop without waiting.
    void post_main(Tache t);
    // Runs on the main loop and waits for the result. Must not be called from
    // the main thread itself (it runs the function inline there).
    template <typename F>
    auto run_main(F f) -> decltype(f()) {
        if (sur_fil_principal()) return f();
        std::packaged_task<decltype(f())()> pt(std::move(f));
        auto fut = pt.get_future();
        post_main([p = std::make_shared<decltype(pt)>(std::move(pt))] { (*p)(); });
        return fut.get();
    }

    void marquer_fil_principal() { fil_principal_ = std::this_thread::get_id(); }
    bool sur_fil_principal() const { return std::this_thread::get_id() == fil_principal_; }

    std::size_t fils_actifs() const;

    static Runtime& global();

  private:
    void boucle_ouvrier();

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Tache> file_;
    std::size_t fils_ = 0;
    std::size_t oisifs_ = 0;
    bool arret_ = false;
    PosteurPrincipal posteur_;
    std::thread::id fil_principal_;
};

}  // namespace zelk
