#pragma once
// A value behind a read-write lock: readers share it, a writer has it alone,
// and a reader that must not wait (the main thread's guards) can only try.
// The lock is fair to writers: once a writer waits, new readers queue behind
// it, so a change of the server address is not held off for ever by
// overlapping commands. A thread must not take the read lock twice.
#include <pthread.h>

#include <optional>
#include <utility>

namespace zelk {

class VerrouEquitable {
  public:
    VerrouEquitable() {
        pthread_rwlockattr_t attr;
        pthread_rwlockattr_init(&attr);
        pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
        pthread_rwlock_init(&rw_, &attr);
        pthread_rwlockattr_destroy(&attr);
    }
    ~VerrouEquitable() { pthread_rwlock_destroy(&rw_); }
    VerrouEquitable(const VerrouEquitable&) = delete;
    VerrouEquitable& operator=(const VerrouEquitable&) = delete;

    void lock() { pthread_rwlock_wrlock(&rw_); }
    void unlock() { pthread_rwlock_unlock(&rw_); }
    void lock_shared() { pthread_rwlock_rdlock(&rw_); }
    bool try_lock_shared() { return pthread_rwlock_tryrdlock(&rw_) == 0; }
    void unlock_shared() { pthread_rwlock_unlock(&rw_); }

  private:
    pthread_rwlock_t rw_;
};

template <typename T>
class VerrouLectureEcriture {
  public:
    explicit VerrouLectureEcriture(T valeur = T{}) : valeur_(std::move(valeur)) {}

    class Lecture {
      public:
        Lecture(Lecture&& o) noexcept : v_(std::exchange(o.v_, nullptr)) {}
        Lecture& operator=(Lecture&&) = delete;
        ~Lecture() {
            if (v_) v_->verrou_.unlock_shared();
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
            if (v_) v_->verrou_.unlock();
        }
        T& operator*() const { return v_->valeur_; }
        T* operator->() const { return &v_->valeur_; }

      private:
        friend class VerrouLectureEcriture;
        explicit Ecriture(VerrouLectureEcriture* v) : v_(v) {}
        VerrouLectureEcriture* v_;
    };

    Lecture lire() const {
        verrou_.lock_shared();
        return Lecture(this);
    }
    Ecriture ecrire() {
        verrou_.lock();
        return Ecriture(this);
    }
    std::optional<Lecture> essayer_lire() const {
        if (!verrou_.try_lock_shared()) return std::nullopt;
        return Lecture(this);
    }
    // Copy taken under the lock, released at once.
    T copie() const { return *lire(); }

  private:
    mutable VerrouEquitable verrou_;
    T valeur_;
};

}  // namespace zelk
