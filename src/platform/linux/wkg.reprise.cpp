// A web process that dies is started again with its page, a few times in a
// short span only: a page that keeps killing it would otherwise be loaded
// again without end. Past that, the window shows a page of the program's own
// until the user shows the window again.
#include <chrono>
#include <deque>
#include <optional>

#include "core/evenements.hpp"
#include "description/page_arretee.hpp"
#include "platform/linux/gtk.interne.hpp"

namespace zelk {

namespace {

using Horloge = std::chrono::steady_clock;

constexpr std::size_t RECHARGEMENTS_MAX = 3;
constexpr auto PERIODE = std::chrono::minutes(1);

constexpr const char* CLE_REPRISE = "zelk-reprise";

struct Reprise {
    std::string label;
    // The reloads made in the last minute.
    std::deque<Horloge::time_point> rechargements;
    // While the program's page stands in: the address to load again.
    std::optional<std::string> a_reprendre;
};

Reprise* reprise_de(WebKitWebView* vue) {
    return static_cast<Reprise*>(g_object_get_data(G_OBJECT(vue), CLE_REPRISE));
}

const char* raison_fin(WebKitWebProcessTerminationReason r) {
    switch (r) {
        case WEBKIT_WEB_PROCESS_CRASHED:
            return "crashed";
        case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
            return "exceeded memory limit";
        case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
            return "terminated by API";
    }
    return "unknown";
}

void sur_fin_processus(WebKitWebView* vue, WebKitWebProcessTerminationReason raison, gpointer) {
    Reprise* r = reprise_de(vue);
    if (!r) return;
    evt::web_process_terminated(r->label, raison_fin(raison));
    if (raison == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    // The program's page already stands in: nothing more until the window
    // is shown.
    if (r->a_reprendre) return;

    const auto maintenant = Horloge::now();
    while (!r->rechargements.empty() && maintenant - r->rechargements.front() >= PERIODE)
        r->rechargements.pop_front();
    if (r->rechargements.size() < RECHARGEMENTS_MAX) {
        r->rechargements.push_back(maintenant);
        webkit_web_view_reload(vue);
        return;
    }
    const char* uri = webkit_web_view_get_uri(vue);
    r->a_reprendre = uri ? uri : "";
    evt::page_arretee_apres_plantages(r->label, *r->a_reprendre,
                                      static_cast<std::int64_t>(RECHARGEMENTS_MAX));
    // Shown in the page's place, as an error page is: no navigation for the
    // guards to judge.
    webkit_web_view_load_alternate_html(vue, PAGE_ARRETEE, uri ? uri : "about:blank", nullptr);
}

}  // namespace

void HoteGtk::Interne::installer_reprise(Fenetre& f) {
    auto* r = new Reprise{f.label, {}, std::nullopt};
    g_object_set_data_full(G_OBJECT(f.vue), CLE_REPRISE, r,
                           [](gpointer p) { delete static_cast<Reprise*>(p); });
    g_signal_connect(f.vue, "web-process-terminated", G_CALLBACK(sur_fin_processus), nullptr);
}

void HoteGtk::Interne::reprendre_page(Fenetre& f) {
    Reprise* r = reprise_de(f.vue);
    if (!r || !r->a_reprendre) return;
    const std::string url = std::move(*r->a_reprendre);
    r->a_reprendre.reset();
    r->rechargements.clear();
    evt::page_reprise(f.label, url);
    if (url.empty())
        webkit_web_view_reload(f.vue);
    else
        webkit_web_view_load_uri(f.vue, url.c_str());
}

}  // namespace zelk
