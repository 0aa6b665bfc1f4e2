#pragma once
// The program's run time. Commands and tasks are coroutines (`Tache<T>`) run
// by a small fixed pool of workers; a task that waits for the network or a
// timer holds no thread: HTTP transfers and timers live on one I/O loop
// (libcurl's multi interface). Blocking work (processes, files, sockets) goes
// to a bounded pool with a queue. Nothing here throws or aborts when a thread
// cannot be started: a task that cannot start is refused with `false`.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <coroutine>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace zelk {

template <typename T = void>
class Tache;

namespace detail {

// The outcome of a computation: its value, or the exception it ended with.
template <class T>
struct Issue {
    std::optional<T> valeur;
    std::exception_ptr exception;
    template <class F>
    void executer(F& f) {
        try {
            valeur.emplace(f());
        } catch (...) {
            exception = std::current_exception();
        }
    }
    T prendre() {
        if (exception) std::rethrow_exception(exception);
        return std::move(*valeur);
    }
};

template <>
struct Issue<void> {
    std::exception_ptr exception;
    template <class F>
    void executer(F& f) {
        try {
            f();
        } catch (...) {
            exception = std::current_exception();
        }
    }
    void prendre() {
        if (exception) std::rethrow_exception(exception);
    }
};

struct PromesseBase {
    std::coroutine_handle<> suite;

    struct FinAttente {
        bool await_ready() noexcept { return false; }
        template <class P>
        std::coroutine_handle<> await_suspend(std::coroutine_handle<P> h) noexcept {
            auto s = h.promise().suite;
            return s ? s : std::noop_coroutine();
        }
        void await_resume() noexcept {}
    };

    std::suspend_always initial_suspend() noexcept { return {}; }
    FinAttente final_suspend() noexcept { return {}; }
};

// A task's promise keeps its outcome where its awaiter takes it.
template <class T>
struct Promesse : PromesseBase, Issue<T> {
    Tache<T> get_return_object() noexcept;
    template <class U>
    void return_value(U&& v) {
        this->valeur.emplace(std::forward<U>(v));
    }
    void unhandled_exception() noexcept { this->exception = std::current_exception(); }
};

template <>
struct Promesse<void> : PromesseBase, Issue<void> {
    Tache<void> get_return_object() noexcept;
    void return_void() noexcept {}
    void unhandled_exception() noexcept { exception = std::current_exception(); }
};

// A started coroutine that nobody awaits: it frees itself when it ends.
struct Detachee {
    struct promise_type {
        Detachee get_return_object() noexcept {
            return {std::coroutine_handle<promise_type>::from_promise(*this)};
        }
        std::suspend_always initial_suspend() noexcept { return {}; }
        std::suspend_never final_suspend() noexcept { return {}; }
        void return_void() noexcept {}
        void unhandled_exception() noexcept {}
    };
    std::coroutine_handle<promise_type> h;
};

}  // namespace detail

// A lazy coroutine: it starts when awaited (or handed to Runtime::lancer) and
// resumes its awaiter when it ends. Move-only.
template <typename T>
class [[nodiscard]] Tache {
  public:
    using promise_type = detail::Promesse<T>;
    using Poignee = std::coroutine_handle<promise_type>;

    Tache() = default;
    explicit Tache(Poignee h) : h_(h) {}
    Tache(Tache&& o) noexcept : h_(std::exchange(o.h_, {})) {}
    Tache& operator=(Tache&& o) noexcept {
        if (this != &o) {
            if (h_) h_.destroy();
            h_ = std::exchange(o.h_, {});
        }
        return *this;
    }
    Tache(const Tache&) = delete;
    Tache& operator=(const Tache&) = delete;
    ~Tache() {
        if (h_) h_.destroy();
    }

    bool await_ready() const noexcept { return !h_ || h_.done(); }
    std::coroutine_handle<> await_suspend(std::coroutine_handle<> appelant) noexcept {
        h_.promise().suite = appelant;
        return h_;
    }
    T await_resume() { return h_.promise().prendre(); }

  private:
    Poignee h_;
};

namespace detail {
template <class T>
Tache<T> Promesse<T>::get_return_object() noexcept {
    return Tache<T>(std::coroutine_handle<Promesse<T>>::from_promise(*this));
}
inline Tache<void> Promesse<void>::get_return_object() noexcept {
    return Tache<void>(std::coroutine_handle<Promesse<void>>::from_promise(*this));
}
}  // namespace detail

class Runtime {
  public:
    using Travail = std::function<void()>;

    struct Reglages {
        std::size_t ouvriers = 3;
        std::size_t bloquants_max = 8;
        std::size_t file_bloquante_max = 1024;
        // Starts a thread running the function; false when it cannot. The
        // default uses std::thread.
        std::function<bool(Travail)> demarrer_fil;
    };

    Runtime();
    explicit Runtime(Reglages r);
    // Stops and joins the threads. Tasks still suspended are abandoned.
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Never destroyed: tasks may still run while the process ends.
    static Runtime& global();

    // Starts a detached task on the workers; false when no worker can run it.
    bool lancer(Tache<void> t);

    // Resumes a suspended coroutine on a worker (inline when there is none).
    void planifier(std::coroutine_handle<> h);

    // co_await rt.dormir(500ms): a timer on the I/O loop.
    struct AttenteDormir {
        Runtime* rt;
        std::chrono::steady_clock::time_point echeance;
        bool await_ready() const noexcept { return echeance <= std::chrono::steady_clock::now(); }
        bool await_suspend(std::coroutine_handle<> h) { return rt->armer_minuterie(echeance, h); }
        void await_resume() const noexcept {}
    };
    AttenteDormir dormir(std::chrono::milliseconds d) {
        return {this, std::chrono::steady_clock::now() + d};
    }

    // co_await rt.ailleurs(f, envoyer): f's result, computed wherever
    // `envoyer` hands it (the blocking pool, a window loop). `envoyer` takes
    // a Travail and says whether it was taken; refused work runs on the
    // caller's thread. The task holds no thread meanwhile and goes on on a
    // worker (on its own thread when the work was done before it could
    // wait).
    template <class F, class Envoyer>
    auto ailleurs(F f, Envoyer envoyer) {
        using R = std::invoke_result_t<F&>;
        struct Attente {
            Runtime* rt;
            F f;
            Envoyer envoyer;
            detail::Issue<R> issue{};
            std::coroutine_handle<> h{};
            // Who comes second, the work or the suspension, resumes the task.
            enum : int { EN_COURS, FAIT, SUSPENDU };
            std::atomic<int> etape{EN_COURS};

            bool await_ready() const noexcept { return false; }
            bool await_suspend(std::coroutine_handle<> appelant) {
                h = appelant;
                if (!envoyer([this] {
                        issue.executer(f);
                        if (etape.exchange(FAIT) == SUSPENDU) rt->planifier(h);
                    })) {
                    issue.executer(f);
                    return false;
                }
                return etape.exchange(SUSPENDU) == EN_COURS;
            }
            R await_resume() { return issue.prendre(); }
        };
        return Attente{this, std::move(f), std::move(envoyer)};
    }

    // co_await rt.bloquant(f): f's result, computed on the blocking pool (on
    // the caller's thread when the pool can take nothing more).
    //
    // g++ 12 destroys twice a lambda or brace-built aggregate that is written
    // inside a co_await expression. Name it first when it captures anything
    // with a destructor:
    //     auto chercher = [dossier] { ... };
    //     auto r = co_await rt.bloquant(chercher);
    template <class F>
    auto bloquant(F f) {
        return ailleurs(std::move(f),
                        [this](Travail t) { return soumettre_bloquant(std::move(t)); });
    }

    // One HTTP transfer on the I/O loop; the result is a CURLcode. The easy
    // handle stays the caller's.
    struct AttenteTransfert {
        Runtime* rt;
        void* easy;
        int code = 0;
        std::coroutine_handle<> h;
        bool await_ready() const noexcept { return false; }
        bool await_suspend(std::coroutine_handle<> appelant) {
            h = appelant;
            return rt->ajouter_transfert(this);
        }
        int await_resume() const noexcept { return code; }
    };
    AttenteTransfert transferer(void* easy) { return {this, easy}; }

    // Whether the I/O loop runs (started on demand).
    bool boucle_es_prete();

    // Threads that this run time has started and that still run.
    std::size_t fils() const;

  private:
    struct Etat;
    bool armer_minuterie(std::chrono::steady_clock::time_point t, std::coroutine_handle<> h);
    bool soumettre_bloquant(Travail t);
    bool ajouter_transfert(AttenteTransfert* a);
    void reveiller_es();
    bool assurer_ouvriers();
    bool assurer_boucle_es();
    bool demarrer(Travail corps);
    void boucle_ouvrier();
    void boucle_bloquante();
    void boucle_es();

    std::unique_ptr<Etat> e_;
};

namespace detail {
template <class T>
struct Attendu {
    std::mutex m;
    std::condition_variable cv;
    bool fini = false;
    Issue<T> issue;
};

template <class T>
Detachee mener(Tache<T> t, Attendu<T>* a) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(t);
        } else {
            a->issue.valeur.emplace(co_await std::move(t));
        }
    } catch (...) {
        a->issue.exception = std::current_exception();
    }
    std::lock_guard l(a->m);
    a->fini = true;
    a->cv.notify_all();
}
}  // namespace detail

// Blocks the calling thread until the task has ended (tests, benchmarks,
// plain threads); never call it from a worker.
template <class T>
T attendre(Tache<T> t) {
    detail::Attendu<T> a;
    detail::mener(std::move(t), &a).h.resume();
    std::unique_lock l(a.m);
    a.cv.wait(l, [&] { return a.fini; });
    return a.issue.prendre();
}

}  // namespace zelk
