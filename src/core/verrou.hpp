#pragma once
// A value behind an asynchronous read-write lock: readers share it, a writer
// has it alone, and a task that waits for it holds no thread. It is fair to
// writers: once a writer waits, later readers queue behind it, so a change of
// the server address is not held off for ever by overlapping commands. The
// main thread's guards never wait: they only try.
#include <coroutine>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include "core/runtime.hpp"

namespace zelk {

template <typename T>
class VerrouLectureEcriture {
  public:
    explicit VerrouLectureEcriture(T valeur = T{}, Runtime* rt = nullptr)
        : valeur_(std::move(valeur)), rt_(rt) {}
    VerrouLectureEcriture(const VerrouLectureEcriture&) = delete;
    VerrouLectureEcriture& operator=(const VerrouLectureEcriture&) = delete;

    class Lecture {
      public:
        Lecture(Lecture&& o) noexcept : v_(std::exchange(o.v_, nullptr)) {}
        Lecture& operator=(Lecture&&) = delete;
        ~Lecture() {
            if (v_) v_->liberer_lecture();
        }
        const T& operator*() const { return v_->valeur_; }
        const T* operator->() const { return &v_->valeur_; }

      private:
        friend class VerrouLectureEcriture;
        explicit Lecture(const VerrouLectureEcriture* v) : v_(v) {}
        const VerrouLectureEcriture* v_;
    };

    class Ecriture {
      public:
        Ecriture(Ecriture&& o) noexcept : v_(std::exchange(o.v_, nullptr)) {}
        Ecriture& operator=(Ecriture&&) = delete;
        ~Ecriture() {
            if (v_) v_->liberer_ecriture();
        }
        T& operator*() const { return v_->valeur_; }
        T* operator->() const { return &v_->valeur_; }

      private:
        friend class VerrouLectureEcriture;
        explicit Ecriture(VerrouLectureEcriture* v) : v_(v) {}
        VerrouLectureEcriture* v_;
    };

    // co_await v.lire()
    struct AttenteLecture {
        const VerrouLectureEcriture* v;
        bool await_ready() const { return v->essayer_prendre(false); }
        bool await_suspend(std::coroutine_handle<> h) const { return v->mettre_en_file(false, h); }
        Lecture await_resume() const { return Lecture(v); }
    };
    // co_await v.ecrire()
    struct AttenteEcriture {
        VerrouLectureEcriture* v;
        bool await_ready() const { return v->essayer_prendre(true); }
        bool await_suspend(std::coroutine_handle<> h) const { return v->mettre_en_file(true, h); }
        Ecriture await_resume() const { return Ecriture(v); }
    };

    AttenteLecture lire() const { return {this}; }
    AttenteEcriture ecrire() { return {this}; }

    // Never waits: empty while a writer holds the lock or waits for it.
    std::optional<Lecture> essayer_lire() const {
        if (!essayer_prendre(false)) return std::nullopt;
        return Lecture(this);
    }

    // A copy taken under the read lock, released at once.
    Tache<T> copie() const {
        auto l = co_await lire();
        co_return *l;
    }

  private:
    struct Attente {
        bool ecriture;
        std::coroutine_handle<> h;
    };

    bool essayer_prendre(bool ecriture) const {
        std::lock_guard l(mutex_);
        if (!file_.empty() || ecrivain_) return false;
        if (ecriture) {
            if (lecteurs_ > 0) return false;
            ecrivain_ = true;
        } else {
            ++lecteurs_;
        }
        return true;
    }

    // False when the lock was granted meanwhile (the caller goes on at once).
    bool mettre_en_file(bool ecriture, std::coroutine_handle<> h) const {
        std::lock_guard l(mutex_);
        if (file_.empty() && !ecrivain_ && (!ecriture || lecteurs_ == 0)) {
            if (ecriture)
                ecrivain_ = true;
            else
                ++lecteurs_;
            return false;
        }
        file_.push_back({ecriture, h});
        return true;
    }

    void liberer_lecture() const {
        std::deque<std::coroutine_handle<>> a_reprendre;
        {
            std::lock_guard l(mutex_);
            --lecteurs_;
            accorder(a_reprendre);
        }
        reprendre(a_reprendre);
    }

    void liberer_ecriture() const {
        std::deque<std::coroutine_handle<>> a_reprendre;
        {
            std::lock_guard l(mutex_);
            ecrivain_ = false;
            accorder(a_reprendre);
        }
        reprendre(a_reprendre);
    }

    // Under the mutex: grants the head of the queue, a writer alone or every
    // reader up to the next writer.
    void accorder(std::deque<std::coroutine_handle<>>& a_reprendre) const {
        if (ecrivain_) return;
        while (!file_.empty()) {
            const Attente& a = file_.front();
            if (a.ecriture) {
                if (lecteurs_ > 0 || !a_reprendre.empty()) return;
                ecrivain_ = true;
                a_reprendre.push_back(a.h);
                file_.pop_front();
                return;
            }
            ++lecteurs_;
            a_reprendre.push_back(a.h);
            file_.pop_front();
        }
    }

    // Resumed on the workers: the releasing task goes on at once.
    void reprendre(std::deque<std::coroutine_handle<>>& hs) const {
        Runtime& rt = rt_ ? *rt_ : Runtime::global();
        for (auto h : hs) rt.planifier(h);
    }

    mutable std::mutex mutex_;
    mutable std::deque<Attente> file_;
    mutable std::size_t lecteurs_ = 0;
    mutable bool ecrivain_ = false;
    T valeur_;
    Runtime* rt_;
};

}  // namespace zelk
