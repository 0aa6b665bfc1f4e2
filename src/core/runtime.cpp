#include "core/runtime.hpp"

namespace zelk {

namespace {
// An idle worker that finds nothing to do for this long ends.
constexpr auto DUREE_OISIVE = std::chrono::seconds(30);
}  // namespace

Runtime::Runtime() = default;

Runtime::~Runtime() {
    std::unique_lock l(mutex_);
    arret_ = true;
    cv_.notify_all();
    // Workers are detached; they see arret_ and end by themselves.
}

Runtime& Runtime::global() {
    // Never destroyed: tasks may still run while the process ends.
    static Runtime* r = new Runtime();
    return *r;
}

void Runtime::spawn(Tache t) {
    std::unique_lock l(mutex_);
    file_.push_back(std::move(t));
    if (oisifs_ > file_.size() - 1) {
        cv_.notify_one();
        return;
    }
    ++fils_;
    l.unlock();
    std::thread([this] { boucle_ouvrier(); }).detach();
}

void Runtime::boucle_ouvrier() {
    std::unique_lock l(mutex_);
    for (;;) {
        if (!file_.empty()) {
            Tache t = std::move(file_.front());
            file_.pop_front();
            l.unlock();
            t();
            t = nullptr;
            l.lock();
            continue;
        }
        if (arret_) break;
        ++oisifs_;
        bool reveille = cv_.wait_for(l, DUREE_OISIVE, [this] { return !file_.empty() || arret_; });
        --oisifs_;
        if (!reveille) break;
    }
    --fils_;
}

void Runtime::after(std::chrono::milliseconds delai, Tache t) {
    spawn([delai, t = std::move(t)] {
        std::this_thread::sleep_for(delai);
        t();
    });
}

void Runtime::set_posteur_principal(PosteurPrincipal p) {
    std::lock_guard l(mutex_);
    posteur_ = std::move(p);
}

bool Runtime::a_posteur_principal() const {
    std::lock_guard l(mutex_);
    return static_cast<bool>(posteur_);
}

void Runtime::post_main(Tache t) {
    PosteurPrincipal p;
    {
        std::lock_guard l(mutex_);
        p = posteur_;
    }
    if (p) p(std::move(t));
}

std::size_t Runtime::fils_actifs() const {
    std::lock_guard l(mutex_);
    return fils_;
}

}  // namespace zelk
