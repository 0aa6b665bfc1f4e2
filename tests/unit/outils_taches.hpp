#pragma once
// Plain-thread helpers for the tests: a value written under its lock.
#include "core/runtime.hpp"
#include "core/verrou.hpp"

namespace zelk::test {

template <class T, class U>
void poser(VerrouLectureEcriture<T>& v, U valeur) {
    attendre([](VerrouLectureEcriture<T>& v, T x) -> Tache<void> {
        *(co_await v.ecrire()) = std::move(x);
    }(v, T(std::move(valeur))));
}

}  // namespace zelk::test
