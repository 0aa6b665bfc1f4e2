// Reference for the start-up and footprint benchmarks: a bare GTK/WebKitGTK
// program that serves the same embedded pages from the same scheme in a
// hidden 320 × 520 window (the benchmarks watch its page from outside,
// through the remote inspector).
//
// With "--montrer N" it is the reference of the display-mode benchmark
// instead: a second window with a web view is shown N times (hidden between
// two), and the time from the show to the window mapped is printed per show
// as "zelk: montre <microseconds>".
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "description/pages_embarquees.hpp"

namespace {
zelk::RessourcesEmbarquees pages;

void servir(WebKitURISchemeRequest* requete, gpointer) {
    auto page = pages.page(webkit_uri_scheme_request_get_path(requete));
    if (!page) {
        GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not Found");
        webkit_uri_scheme_request_finish_error(requete, e);
        g_error_free(e);
        return;
    }
    auto* texte = new std::string(std::move(page->contenu));
    GBytes* octets = g_bytes_new_with_free_func(
        texte->data(), texte->size(), [](gpointer p) { delete static_cast<std::string*>(p); },
        texte);
    GInputStream* flux = g_memory_input_stream_new_from_bytes(octets);
    webkit_uri_scheme_request_finish(requete, flux, static_cast<gint64>(g_bytes_get_size(octets)),
                                     page->type_mime.c_str());
    g_object_unref(flux);
    g_bytes_unref(octets);
}
}  // namespace

struct Montrer {
    GtkWidget* fenetre = nullptr;
    int reste = 0;
    std::chrono::steady_clock::time_point debut;
};

gboolean montrer_encore(gpointer p) {
    auto* m = static_cast<Montrer*>(p);
    if (m->reste-- <= 0) {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
    }
    m->debut = std::chrono::steady_clock::now();
    gtk_widget_show(m->fenetre);
    gtk_window_present(GTK_WINDOW(m->fenetre));
    return G_SOURCE_REMOVE;
}

int montrer(int n) {
    Montrer m;
    m.reste = n;
    m.fenetre = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(m.fenetre), 1200, 752);
    GtkWidget* vue = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(m.fenetre), vue);
    gtk_widget_show(vue);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(vue), "about:blank");
    g_signal_connect(m.fenetre, "map-event",
                     G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer p) -> gboolean {
                         auto* m = static_cast<Montrer*>(p);
                         auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                                       std::chrono::steady_clock::now() - m->debut)
                                       .count();
                         std::fprintf(stderr, "zelk: montre %lld\n", static_cast<long long>(us));
                         gtk_widget_hide(w);
                         g_timeout_add(20, montrer_encore, m);
                         return FALSE;
                     }),
                     &m);
    g_timeout_add(500, montrer_encore, &m);
    gtk_main();
    return 0;
}

int main(int argc, char** argv) {
    if (!gtk_init_check(nullptr, nullptr)) return 1;
    if (argc == 3 && std::strcmp(argv[1], "--montrer") == 0) return montrer(std::atoi(argv[2]));
    WebKitWebContext* ctx = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(ctx, "zelk", servir, nullptr, nullptr);
    GtkWidget* fenetre = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget* vue = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, nullptr));
    gtk_widget_set_size_request(vue, 320, 520);
    gtk_container_add(GTK_CONTAINER(fenetre), vue);
    gtk_widget_show(vue);
    // As the program does when the remote inspector is asked for.
    if (g_getenv("WEBKIT_INSPECTOR_HTTP_SERVER") || g_getenv("WEBKIT_INSPECTOR_SERVER"))
        webkit_settings_set_enable_developer_extras(
            webkit_web_view_get_settings(WEBKIT_WEB_VIEW(vue)), TRUE);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(vue), "zelk://localhost/index.html");
    gtk_widget_realize(fenetre);
    gtk_main();
    return 0;
}
