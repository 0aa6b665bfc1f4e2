// Reference for the start-up benchmark: a bare GTK/WebKitGTK program that
// serves the same embedded pages from the same scheme in a hidden 320 × 520
// window and says when the page has loaded.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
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

int main() {
    if (!gtk_init_check(nullptr, nullptr)) return 1;
    WebKitWebContext* ctx = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(ctx, "zelk", servir, nullptr, nullptr);
    GtkWidget* fenetre = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget* vue = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, nullptr));
    gtk_widget_set_size_request(vue, 320, 520);
    gtk_container_add(GTK_CONTAINER(fenetre), vue);
    gtk_widget_show(vue);
    g_signal_connect(vue, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer) {
                         if (e != WEBKIT_LOAD_FINISHED) return;
                         std::fprintf(stderr, "zelk: loaded\n");
                         std::fflush(stderr);
                     }),
                     nullptr);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(vue), "zelk://localhost/index.html");
    gtk_widget_realize(fenetre);
    gtk_main();
    return 0;
}
