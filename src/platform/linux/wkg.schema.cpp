// The zelk:// scheme: the program's embedded pages with their policy.
#include "platform/linux/gtk.interne.hpp"

namespace zelk {

namespace {
// One name serves both to register the handler and to mark the scheme as CORS-enabled, so the two
// cannot drift apart.
constexpr const char* SCHEMA_PAGES = "zelk";
// The pages use no frames: none may be loaded into them, so no page of
// another origin ever runs inside a window that has the bridge.
constexpr const char* SANS_CADRES = "; frame-src 'none'";
}  // namespace

void HoteGtk::Interne::enregistrer_schema() {
    // `this` is passed with no destroy function, so this Interne must outlive any request the
    // context can still send here.
    webkit_web_context_register_uri_scheme(
        contexte, SCHEMA_PAGES,
        [](WebKitURISchemeRequest* r, gpointer p) { static_cast<Interne*>(p)->servir_page(r); },
        this, nullptr);
    WebKitSecurityManager* securite = webkit_web_context_get_security_manager(contexte);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(securite, SCHEMA_PAGES);
}

void HoteGtk::Interne::servir_page(WebKitURISchemeRequest* requete) {
    const char* uri = webkit_uri_scheme_request_get_uri(requete);
    const char* chemin = webkit_uri_scheme_request_get_path(requete);
    std::optional<PageServie> page;
    // A page is looked up only for the pages' own origin with a path; any other address, or a path
    // the description lacks, falls through to the 404.
    if (origine_de(uri) == ORIGINE_PAGES && chemin) page = description.pages.page(chemin);

    if (!page) {
        static const char corps[] = "Not Found";
        // The body is static, so no free function is needed; `sizeof corps - 1` leaves out the
        // closing NUL, giving 9 bytes.
        GInputStream* flux = g_memory_input_stream_new_from_data(corps, sizeof corps - 1, nullptr);
        WebKitURISchemeResponse* r = webkit_uri_scheme_response_new(flux, sizeof corps - 1);
        webkit_uri_scheme_response_set_status(r, 404, "Not Found");
        webkit_uri_scheme_response_set_content_type(r, "text/plain; charset=utf-8");
        webkit_uri_scheme_request_finish_with_response(requete, r);
        g_object_unref(r);
        g_object_unref(flux);
        return;
    }

    // The content moves to the heap and the GBytes owns it, so the stream can keep reading after
    // this function returns; the string is deleted when the last reference to the bytes goes.
    auto* texte = new std::string(std::move(page->contenu));
    GBytes* octets = g_bytes_new_with_free_func(
        texte->data(), texte->size(), [](gpointer p) { delete static_cast<std::string*>(p); },
        texte);
    GInputStream* flux = g_memory_input_stream_new_from_bytes(octets);
    WebKitURISchemeResponse* r =
        webkit_uri_scheme_response_new(flux, static_cast<gint64>(g_bytes_get_size(octets)));
    webkit_uri_scheme_response_set_status(r, 200, "OK");
    webkit_uri_scheme_response_set_content_type(r, page->type_mime.c_str());
    SoupMessageHeaders* entetes = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(entetes, "Content-Type", page->type_mime.c_str());
    // Only HTML gets the policy: a description policy P goes out as "P; frame-src 'none'".
    if (page->type_mime.starts_with("text/html")) {
        std::string politique = description.politique_pour_page() + SANS_CADRES;
        soup_message_headers_append(entetes, "Content-Security-Policy", politique.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(r, entetes);
    webkit_uri_scheme_request_finish_with_response(requete, r);
    // These unrefs drop only this function's references, after the request has been finished with
    // the response.
    g_object_unref(r);
    g_object_unref(flux);
    g_bytes_unref(octets);
}

}  // namespace zelk
