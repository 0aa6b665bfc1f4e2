#pragma once
// Plain-thread helpers for the tests: a value written under its lock, the
// write lock held.
#include "core/runtime.hpp"
#include "core/verrou.hpp"

namespace zelk::test {

template <class T, class U>
void poser(VerrouLectureEcriture<T>& v, U valeur) {
    attendre([](VerrouLectureEcriture<T>& v, T x) -> Tache<void> {
        *(co_await v.ecrire()) = std::move(x);
    }(v, T(std::move(valeur))));
}

// The write lock, taken from a plain thread and held until the guard goes.
template <class T>
typename VerrouLectureEcriture<T>::Ecriture prendre_ecriture(VerrouLectureEcriture<T>& v) {
    return attendre(
        [](VerrouLectureEcriture<T>& v) -> Tache<typename VerrouLectureEcriture<T>::Ecriture> {
            co_return co_await v.ecrire();
        }(v));
}

}  // namespace zelk::test
