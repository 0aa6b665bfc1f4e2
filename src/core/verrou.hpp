#pragma once
// A value behind a read-write lock: readers share it, a writer has it alone,
// and a reader that must not wait (the main thread's guards) can only try.
#include <mutex>
#include <optional>
#include <shared_mutex>

namespace zelk {

template <typename T>
class VerrouLectureEcriture {
public:
    explicit VerrouLectureEcriture(T valeur = T{}) : valeur_(std::move(valeur)) {}

    class Lecture {
    public:
        explicit Lecture(const VerrouLectureEcriture& v) : v_(&v), lock_(v.mutex_) {}
        Lecture(const VerrouLectureEcriture& v, std::shared_lock<std::shared_mutex>&& l)
            : v_(&v), lock_(std::move(l)) {}
        const T& operator*() const { return v_->valeur_; }
        const T* operator->() const { return &v_->valeur_; }

    private:
        const VerrouLectureEcriture* v_;
        std::shared_lock<std::shared_mutex> lock_;
    };

    class Ecriture {
    public:
        explicit Ecriture(VerrouLectureEcriture& v) : v_(&v), lock_(v.mutex_) {}
        T& operator*() const { return v_->valeur_; }
        T* operator->() const { return &v_->valeur_; }

    private:
        VerrouLectureEcriture* v_;
        std::unique_lock<std::shared_mutex> lock_;
    };

    Lecture lire() const { return Lecture(*this); }
    Ecriture ecrire() { return Ecriture(*this); }
    std::optional<Lecture> essayer_lire() const {
        std::shared_lock<std::shared_mutex> l(mutex_, std::try_to_lock);
        if (!l.owns_lock()) return std::nullopt;
        return Lecture(*this, std::move(l));
    }
    // Copy taken under the lock, released at once.
    T copie() const { return *lire(); }

private:
    mutable std::shared_mutex mutex_;
    T valeur_;
};

}  // namespace zelk
