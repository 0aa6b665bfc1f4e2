#pragma once
// libcurl, loaded when first needed rather than by the dynamic loader at
// exec: it and the libraries it pulls in (TLS, LDAP, SSH…) cost tens of
// milliseconds before main() that the window and its page need not wait for.
// `precharger()` starts the load on a thread of its own early; the first user
// waits for it if it is still under way. The table is typed after the
// library's own declarations.
#include <curl/curl.h>

namespace zelk::curl {

struct Fonctions {
    decltype(&::curl_global_init) global_init;
    decltype(&::curl_version_info) version_info;
    decltype(&::curl_free) free;
    decltype(&::curl_slist_append) slist_append;
    decltype(&::curl_slist_free_all) slist_free_all;

    decltype(&::curl_easy_init) easy_init;
    decltype(&::curl_easy_cleanup) easy_cleanup;
    decltype(&::curl_easy_setopt) easy_setopt;
    decltype(&::curl_easy_getinfo) easy_getinfo;
    decltype(&::curl_easy_strerror) easy_strerror;

    decltype(&::curl_multi_init) multi_init;
    decltype(&::curl_multi_cleanup) multi_cleanup;
    decltype(&::curl_multi_add_handle) multi_add_handle;
    decltype(&::curl_multi_remove_handle) multi_remove_handle;
    decltype(&::curl_multi_perform) multi_perform;
    decltype(&::curl_multi_info_read) multi_info_read;
    decltype(&::curl_multi_timeout) multi_timeout;
    decltype(&::curl_multi_poll) multi_poll;
    decltype(&::curl_multi_wakeup) multi_wakeup;

    decltype(&::curl_url) url;
    decltype(&::curl_url_cleanup) url_cleanup;
    decltype(&::curl_url_set) url_set;
    decltype(&::curl_url_get) url_get;
    decltype(&::curl_url_strerror) url_strerror;
};

// Starts loading the library in the background; later calls do nothing.
void precharger();

// The library's functions, once loaded (waiting for a load under way); null
// when it cannot be loaded or speaks no HTTP. Nothing of its global state is
// set up.
const Fonctions* charger();

// The same, with the library's global state (TLS included) set up once.
const Fonctions* initialiser();

}  // namespace zelk::curl
