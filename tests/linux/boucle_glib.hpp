#pragma once
// A GLib main loop on a thread of its own, for tests that need a bus or
// toolkit peer to be answered while the test waits; work is run inside it.
#include <gio/gio.h>

#include <functional>
#include <future>
#include <thread>

class Boucle {
  public:
    Boucle() {
        ctx_ = g_main_context_new();
        loop_ = g_main_loop_new(ctx_, FALSE);
        fil_ = std::thread([this] {
            g_main_context_push_thread_default(ctx_);
            g_main_loop_run(loop_);
            g_main_context_pop_thread_default(ctx_);
        });
    }
    ~Boucle() {
        executer([this] { g_main_loop_quit(loop_); });
        fil_.join();
        g_main_loop_unref(loop_);
        g_main_context_unref(ctx_);
    }
    Boucle(const Boucle&) = delete;
    Boucle& operator=(const Boucle&) = delete;

    // Runs f inside the loop and gives back its result.
    template <class F>
    auto executer(F f) -> decltype(f()) {
        std::packaged_task<decltype(f())()> t(std::move(f));
        auto fut = t.get_future();
        auto* p = new std::function<void()>([&t] { t(); });
        g_main_context_invoke_full(
            ctx_, G_PRIORITY_DEFAULT,
            [](gpointer d) {
                (*static_cast<std::function<void()>*>(d))();
                return G_SOURCE_REMOVE;
            },
            p, [](gpointer d) { delete static_cast<std::function<void()>*>(d); });
        return fut.get();
    }

  private:
    GMainContext* ctx_;
    GMainLoop* loop_;
    std::thread fil_;
};
