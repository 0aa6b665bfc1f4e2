/*
 * Loads libcurl with dlopen and fills a table of its functions once per process, whichever of
 * precharger, charger or initialiser comes first. A three-step state under one mutex decides who
 * loads: the caller that moves it from nothing to loading does the work outside the lock. Every
 * other caller waits on the condition variable until the state reads done. The outcome, a table or
 * nothing, is kept for the life of the process. initialiser additionally runs the library's global
 * setup once.
 */
#include "core/curl_differe.hpp"

#include <dlfcn.h>

#include <condition_variable>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>

namespace zelk::curl {

namespace {

// Steps go Rien, EnCours, Fini. The only step back to Rien happens when precharger cannot start
// its thread.
enum class Etape { Rien, EnCours, Fini };

struct Chargement {
    std::mutex m;
    std::condition_variable cv;
    Etape etape = Etape::Rien;
    // Read only once the step is Fini. When it is false, f stays zeroed.
    bool pret = false;
    Fonctions f{};
};

Chargement& chargement() {
    static Chargement* c = new Chargement();  // never destroyed: threads may still ask
    return *c;
}

template <class T>
bool lier(void* lib, const char* nom, T& dest) {
    // A missing symbol gives null, and that fails the whole table.
    dest = reinterpret_cast<T>(dlsym(lib, nom));
    return dest != nullptr;
}

bool ouvrir(Fonctions& f) {
    // The run-time name of the library the program was built against.
    void* lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return false;
    // The && chain stops at the first missing symbol and leaves the rest of f unset. charger_ici
    // therefore copies the table only on success.
    bool ok = lier(lib, "curl_global_init", f.global_init) &&
              lier(lib, "curl_version_info", f.version_info) && lier(lib, "curl_free", f.free) &&
              lier(lib, "curl_slist_append", f.slist_append) &&
              lier(lib, "curl_slist_free_all", f.slist_free_all) &&
              lier(lib, "curl_easy_init", f.easy_init) &&
              lier(lib, "curl_easy_cleanup", f.easy_cleanup) &&
              lier(lib, "curl_easy_setopt", f.easy_setopt) &&
              lier(lib, "curl_easy_getinfo", f.easy_getinfo) &&
              lier(lib, "curl_easy_strerror", f.easy_strerror) &&
              lier(lib, "curl_multi_init", f.multi_init) &&
              lier(lib, "curl_multi_cleanup", f.multi_cleanup) &&
              lier(lib, "curl_multi_add_handle", f.multi_add_handle) &&
              lier(lib, "curl_multi_remove_handle", f.multi_remove_handle) &&
              lier(lib, "curl_multi_perform", f.multi_perform) &&
              lier(lib, "curl_multi_info_read", f.multi_info_read) &&
              lier(lib, "curl_multi_timeout", f.multi_timeout) &&
              lier(lib, "curl_multi_poll", f.multi_poll) &&
              lier(lib, "curl_multi_wakeup", f.multi_wakeup) && lier(lib, "curl_url", f.url) &&
              lier(lib, "curl_url_cleanup", f.url_cleanup) &&
              lier(lib, "curl_url_set", f.url_set) && lier(lib, "curl_url_get", f.url_get) &&
              lier(lib, "curl_url_strerror", f.url_strerror);
    if (!ok) return false;  // the library stays loaded: unloading it gains nothing
    const curl_version_info_data* v = f.version_info(CURLVERSION_NOW);
    // A library whose protocol list has no "http" counts as unusable. A build listing only "file"
    // and "ftp", for example, makes charger return null.
    if (!v || !v->protocols) return false;
    for (const char* const* p = v->protocols; *p; ++p)
        if (std::string_view(*p) == "http") return true;
    return false;
}

// Loads on the calling thread; the state says Rien → EnCours already.
void charger_ici(Chargement& c) {
    // The slow load fills a local table without holding the mutex. c.f is then written whole under
    // the lock, together with the step change.
    Fonctions f{};
    bool ok = ouvrir(f);
    {
        std::lock_guard l(c.m);
        if (ok) c.f = f;
        c.pret = ok;
        c.etape = Etape::Fini;
    }
    c.cv.notify_all();
}

}  // namespace

void precharger() {
    auto& c = chargement();
    {
        std::lock_guard l(c.m);
        // When a load is already under way or done, a second precharger call does nothing, and so
        // does a call made after charger.
        if (c.etape != Etape::Rien) return;
        c.etape = Etape::EnCours;
    }
    try {
        // The thread captures the never-destroyed Chargement by reference, so a detached thread
        // that outlives main still finds it.
        std::thread([&c] { charger_ici(c); }).detach();
    } catch (const std::system_error&) {
        // No thread: the first user loads it.
        std::lock_guard l(c.m);
        // Resetting to Rien lets the first charger load inline instead of waiting for a thread
        // that never ran.
        c.etape = Etape::Rien;
    }
}

const Fonctions* charger() {
    auto& c = chargement();
    std::unique_lock l(c.m);
    // When nobody has started the load, this thread loads inline. When precharger's thread is
    // under way, it goes straight to the wait.
    if (c.etape == Etape::Rien) {
        c.etape = Etape::EnCours;
        l.unlock();
        charger_ici(c);
        l.lock();
    }
    // Returns at once when the step is already Fini, so later calls cost only one lock.
    c.cv.wait(l, [&] { return c.etape == Etape::Fini; });
    return c.pret ? &c.f : nullptr;
}

const Fonctions* initialiser() {
    const Fonctions* f = charger();
    if (!f) return nullptr;
    static std::once_flag once;
    // Runs only after a successful load, and once per process even with concurrent callers. A
    // plain charger call never triggers it.
    std::call_once(once, [f] { f->global_init(CURL_GLOBAL_DEFAULT); });
    return f;
}

}  // namespace zelk::curl
