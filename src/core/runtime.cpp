/*
 * Implements Runtime with three kinds of thread, each started through demarrer so that the
 * destructor can count them and wait for them. Workers resume ready coroutine handles from prets.
 * Blocking threads run Travail items from file_bloquante. One I/O loop owns the libcurl multi
 * handle and the timer map. Workers and the blocking pool share mutex, while the loop's queues sit
 * under mutex_es; other threads hand it work by pushing under that lock and waking it. Coroutines
 * that the loop has finished with go back to the workers through planifier.
 */
#include "core/runtime.hpp"

#include <algorithm>
#include <atomic>
#include <system_error>

#include "core/curl_differe.hpp"

namespace zelk {

namespace {
// With nothing due, the I/O loop sleeps until a timer, a transfer or a
// wake-up; this bound only keeps the wait within what the poll call takes.
constexpr auto ATTENTE_MAX_ES = std::chrono::hours(1);
}  // namespace

// Counters under mutex: ouvriers and bloquants count threads started or being started,
// bloquants_oisifs counts those waiting for work, and fils_vivants counts every thread from
// demarrer that has not yet finished its body.
struct Runtime::Etat {
    Reglages reglages;
    mutable std::mutex mutex;
    std::condition_variable cv_ouvriers;
    std::condition_variable cv_bloquants;
    std::condition_variable cv_fin;
    std::deque<std::coroutine_handle<>> prets;
    std::deque<Travail> file_bloquante;
    std::size_t ouvriers = 0;
    std::size_t bloquants = 0;
    std::size_t bloquants_oisifs = 0;
    std::size_t fils_vivants = 0;
    bool arret = false;

    // I/O loop: its own lock, so that the workers' queue never waits on it.
    std::mutex mutex_es;
    // Set by the loop once libcurl is loaded; null before, and for good when
    // it cannot be (timers then wait on cv_es, transfers fail at once).
    const curl::Fonctions* lc = nullptr;
    // Set only by the loop, and cleaned up only in the destructor, once every thread has ended.
    CURLM* multi = nullptr;
    std::condition_variable cv_es;
    bool es_demarree = false;
    // A wake-up is already on its way to the loop: one is enough for a burst.
    bool reveil_en_cours = false;
    // Transfers handed in by other threads; the loop's thread is the one that adds them to the
    // multi handle.
    std::vector<AttenteTransfert*> a_ajouter;
    // Timers keyed by deadline; a multimap keeps several handles that share a deadline.
    std::multimap<std::chrono::steady_clock::time_point, std::coroutine_handle<>> minuteries;
};

Runtime::Runtime() : Runtime(Reglages{}) {}

Runtime::Runtime(Reglages r) : e_(std::make_unique<Etat>()) {
    e_->reglages = std::move(r);
    // Zero workers is raised to one, so that lancer can succeed at all.
    if (e_->reglages.ouvriers == 0) e_->reglages.ouvriers = 1;
    if (!e_->reglages.demarrer_fil) {
        // Threads are detached: the destructor waits for fils_vivants to reach zero instead of
        // joining them.
        e_->reglages.demarrer_fil = [](Travail t) {
            try {
                std::thread(std::move(t)).detach();
                return true;
            } catch (const std::system_error&) {
                return false;
            }
        };
    }
    assurer_ouvriers();
}

Runtime::~Runtime() {
    {
        std::lock_guard l(e_->mutex);
        e_->arret = true;
    }
    e_->cv_ouvriers.notify_all();
    e_->cv_bloquants.notify_all();
    {
        std::lock_guard l(e_->mutex_es);
        e_->reveil_en_cours = true;
        // Breaks the I/O loop out of multi_poll, or out of its cv_es wait when libcurl never
        // loaded, so that it sees arret on its next turn.
        if (e_->multi) e_->lc->multi_wakeup(e_->multi);
        e_->cv_es.notify_all();
    }
    std::unique_lock l(e_->mutex);
    // The multi handle is cleaned up only after this wait, once no thread can use it any more.
    e_->cv_fin.wait(l, [&] { return e_->fils_vivants == 0; });
    l.unlock();
    if (e_->multi) e_->lc->multi_cleanup(e_->multi);
}

Runtime& Runtime::global() {
    static Runtime* r = new Runtime();
    return *r;
}

bool Runtime::demarrer(Travail corps) {
    {
        std::lock_guard l(e_->mutex);
        // The count rises before the thread exists, so the destructor cannot see zero while a
        // thread is still being started; a refused start takes it back down.
        ++e_->fils_vivants;
    }
    bool ok = e_->reglages.demarrer_fil([this, corps = std::move(corps)] {
        corps();
        // The decrement comes after corps returns, so the destructor waits for the whole body.
        std::lock_guard l(e_->mutex);
        --e_->fils_vivants;
        e_->cv_fin.notify_all();
    });
    if (!ok) {
        std::lock_guard l(e_->mutex);
        --e_->fils_vivants;
    }
    return ok;
}

bool Runtime::assurer_ouvriers() {
    for (;;) {
        {
            std::lock_guard l(e_->mutex);
            // Returns true as soon as at least one worker exists, so a pool that is only partly
            // started still accepts tasks.
            if (e_->ouvriers >= e_->reglages.ouvriers || e_->arret) return e_->ouvriers > 0;
            ++e_->ouvriers;
        }
        if (!demarrer([this] { boucle_ouvrier(); })) {
            std::lock_guard l(e_->mutex);
            // A failed start ends the loop at once rather than trying again.
            --e_->ouvriers;
            return e_->ouvriers > 0;
        }
    }
}

void Runtime::boucle_ouvrier() {
    std::unique_lock l(e_->mutex);
    for (;;) {
        // Leaves only once arret is set; handles still in prets are never resumed.
        e_->cv_ouvriers.wait(l, [&] { return !e_->prets.empty() || e_->arret; });
        if (e_->arret) break;
        auto h = e_->prets.front();
        e_->prets.pop_front();
        l.unlock();
        // Resumed without the lock, so other workers and planifier calls go on while the coroutine
        // runs.
        h.resume();
        l.lock();
    }
    --e_->ouvriers;
}

bool Runtime::lancer(Tache<void> t) {
    if (!assurer_ouvriers()) return false;
    // The wrapper starts suspended, so nothing runs until a worker pops its handle. It swallows
    // any exception and frees its own frame at the end.
    auto d = [](Tache<void> t) -> detail::Detachee {
        try {
            co_await std::move(t);
        } catch (...) {
            // A detached task has nobody to tell.
        }
    }(std::move(t));
    {
        std::lock_guard l(e_->mutex);
        if (e_->arret) {
            // The wrapper never ran, so destroying its frame also destroys the task that was moved
            // into it.
            d.h.destroy();
            return false;
        }
        e_->prets.push_back(d.h);
    }
    e_->cv_ouvriers.notify_one();
    return true;
}

void Runtime::planifier(std::coroutine_handle<> h) {
    {
        std::lock_guard l(e_->mutex);
        // A handle is queued only while some worker can take it; otherwise it is resumed below.
        if (e_->ouvriers > 0 && !e_->arret) {
            e_->prets.push_back(h);
            e_->cv_ouvriers.notify_one();
            return;
        }
    }
    // No worker at all: better late on this thread than never.
    h.resume();
}

// --- Blocking pool --------------------------------------------------------

bool Runtime::soumettre_bloquant(Travail t) {
    bool nouveau = false;
    {
        std::lock_guard l(e_->mutex);
        // Refused during shutdown or when the queue already holds file_bloquante_max items; the
        // caller then runs the work itself.
        if (e_->arret || e_->file_bloquante.size() >= e_->reglages.file_bloquante_max) return false;
        e_->file_bloquante.push_back(std::move(t));
        // A thread is added only when fewer threads are idle than items are queued, and the cap
        // allows it. Two idle threads with a third item queued start one more.
        if (e_->bloquants_oisifs < e_->file_bloquante.size() &&
            e_->bloquants < e_->reglages.bloquants_max) {
            ++e_->bloquants;
            nouveau = true;
        }
    }
    if (nouveau && !demarrer([this] { boucle_bloquante(); })) {
        std::lock_guard l(e_->mutex);
        --e_->bloquants;
        if (e_->bloquants == 0) {
            // Nobody would ever run it: hand it back to the caller.
            e_->file_bloquante.pop_back();
            return false;
        }
    }
    e_->cv_bloquants.notify_one();
    return true;
}

void Runtime::boucle_bloquante() {
    std::unique_lock l(e_->mutex);
    for (;;) {
        // This thread counts as idle only while it waits, the number soumettre_bloquant compares
        // with the queue length.
        ++e_->bloquants_oisifs;
        e_->cv_bloquants.wait(l, [&] { return !e_->file_bloquante.empty() || e_->arret; });
        --e_->bloquants_oisifs;
        if (e_->arret) break;
        Travail t = std::move(e_->file_bloquante.front());
        e_->file_bloquante.pop_front();
        l.unlock();
        t();
        // The Travail is destroyed before the lock is taken back, so its captures are released
        // outside it.
        t = nullptr;
        l.lock();
    }
    --e_->bloquants;
}

std::size_t Runtime::fils() const {
    std::lock_guard l(e_->mutex);
    return e_->fils_vivants;
}

// --- I/O loop: HTTP transfers and timers --------------------------------------

// The loop's thread loads libcurl itself: whoever first arms a timer or
// starts a transfer does not wait for the library.
bool Runtime::assurer_boucle_es() {
    // es_demarree is set before the thread starts, so only the first caller starts a loop; a
    // failed start clears it, so a later call can try again.
    std::unique_lock l(e_->mutex_es);
    if (e_->es_demarree) return true;
    e_->es_demarree = true;
    l.unlock();
    if (!demarrer([this] { boucle_es(); })) {
        l.lock();
        e_->es_demarree = false;
        return false;
    }
    return true;
}

bool Runtime::boucle_es_prete() {
    return assurer_boucle_es();
}

// Under mutex_es.
void Runtime::reveiller_es() {
    // Wakes the loop once per burst. The loop clears the flag at the top of each turn, so later
    // requests wake it again.
    if (e_->reveil_en_cours) return;
    e_->reveil_en_cours = true;
    if (e_->multi)
        e_->lc->multi_wakeup(e_->multi);
    else
        e_->cv_es.notify_one();
}

bool Runtime::armer_minuterie(std::chrono::steady_clock::time_point t, std::coroutine_handle<> h) {
    if (!assurer_boucle_es()) return false;  // resumes at once rather than never
    std::lock_guard l(e_->mutex_es);
    e_->minuteries.emplace(t, h);
    reveiller_es();
    return true;
}

bool Runtime::ajouter_transfert(AttenteTransfert* a) {
    if (!assurer_boucle_es()) {
        // The code is set before returning false, so the coroutine resumes at once and reads
        // CURLE_FAILED_INIT.
        a->code = CURLE_FAILED_INIT;
        return false;
    }
    std::lock_guard l(e_->mutex_es);
    e_->a_ajouter.push_back(a);
    reveiller_es();
    return true;
}

void Runtime::boucle_es() {
    // When loading or multi_init fails, lc and multi stay null in Etat and the loop serves timers
    // only.
    const curl::Fonctions* lc = curl::initialiser();
    CURLM* multi = lc ? lc->multi_init() : nullptr;
    if (multi) {
        std::lock_guard l(e_->mutex_es);
        e_->lc = lc;
        e_->multi = multi;
    }
    std::vector<AttenteTransfert*> nouveaux;
    std::vector<std::coroutine_handle<>> echus;
    for (;;) {
        {
            std::lock_guard l(e_->mutex);
            // Checked on every turn; the destructor wakes both multi_poll and the cv_es wait.
            if (e_->arret) break;
        }
        auto maintenant = std::chrono::steady_clock::now();
        std::chrono::milliseconds attente = ATTENTE_MAX_ES;
        {
            std::lock_guard l(e_->mutex_es);
            e_->reveil_en_cours = false;
            nouveaux.swap(e_->a_ajouter);
            // upper_bound stops at the first deadline later than now, so every timer due at or
            // before now fires this turn.
            auto fin = e_->minuteries.upper_bound(maintenant);
            for (auto it = e_->minuteries.begin(); it != fin; ++it) echus.push_back(it->second);
            e_->minuteries.erase(e_->minuteries.begin(), fin);
            // Rounding up to whole milliseconds keeps a timer from waking a fraction early and
            // needing another turn: 2.3 ms left gives 3 ms.
            if (!e_->minuteries.empty())
                attente = std::min(attente, std::chrono::ceil<std::chrono::milliseconds>(
                                                e_->minuteries.begin()->first - maintenant));
        }
        for (auto* a : nouveaux) {
            auto* easy = static_cast<CURL*>(a->easy);
            // CURLOPT_PRIVATE stores the AttenteTransfert pointer in the easy handle, so the
            // completion below can find which coroutine to resume.
            if (!multi || lc->easy_setopt(easy, CURLOPT_PRIVATE, a) != CURLE_OK ||
                lc->multi_add_handle(multi, easy) != CURLM_OK) {
                a->code = CURLE_FAILED_INIT;
                planifier(a->h);
            }
        }
        nouveaux.clear();
        // planifier runs after mutex_es is released. When there is no worker it resumes inline,
        // and a task resumed that way may arm a timer and take that lock again.
        for (auto h : echus) planifier(h);
        echus.clear();

        if (!multi) {
            // Timers only: nothing can be transferred without libcurl.
            if (attente.count() < 0) attente = std::chrono::milliseconds(0);
            std::unique_lock l(e_->mutex_es);
            // Returns once reveiller_es or the destructor sets reveil_en_cours, or when the next
            // timer is due.
            e_->cv_es.wait_for(l, attente, [&] { return e_->reveil_en_cours; });
            continue;
        }

        int en_cours = 0;
        lc->multi_perform(multi, &en_cours);
        int restants = 0;
        while (CURLMsg* m = lc->multi_info_read(multi, &restants)) {
            // Only finished transfers are handled. The easy handle leaves the multi handle before
            // its coroutine resumes, since the caller owns it and may clean it up.
            if (m->msg != CURLMSG_DONE) continue;
            CURL* easy = m->easy_handle;
            CURLcode code = m->data.result;
            lc->multi_remove_handle(multi, easy);
            char* p = nullptr;
            lc->easy_getinfo(easy, CURLINFO_PRIVATE, &p);
            auto* a = reinterpret_cast<AttenteTransfert*>(p);
            a->code = code;
            planifier(a->h);
        }

        long delai_curl = -1;
        lc->multi_timeout(multi, &delai_curl);
        // libcurl's own timeout shortens the wait; -1 means it has none.
        if (delai_curl >= 0) attente = std::min(attente, std::chrono::milliseconds(delai_curl));
        if (attente.count() < 0) attente = std::chrono::milliseconds(0);
        // Sleeps until a socket is ready, the wait ends, or multi_wakeup is called.
        lc->multi_poll(multi, nullptr, 0, static_cast<int>(attente.count()), nullptr);
    }
}

}  // namespace zelk
