#include "core/client_http.hpp"

#include <curl/curl.h>

#include <cctype>
#include <mutex>
#include <string_view>

namespace zelk {

namespace {

void init_curl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Collecte {
    std::string corps;
    bool lire_corps = true;
    bool corps_si_reussi = false;
    int statut = 0;           // of the head being received
    bool a_location = false;  // that head names a new address
    bool arret_tete = false;  // stopped on purpose once the final head was in
    bool trop_gros = false;
};

bool commence_par_sans_casse(std::string_view texte, std::string_view debut) {
    if (texte.size() < debut.size()) return false;
    for (std::size_t i = 0; i < debut.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(texte[i])) != debut[i]) return false;
    return true;
}

size_t sur_donnees(char* p, size_t taille, size_t n, void* u) {
    auto* c = static_cast<Collecte*>(u);
    if (c->corps.size() + taille * n > ClientHttp::TAILLE_MAX_CORPS) {
        c->trop_gros = true;
        return 0;
    }
    c->corps.append(p, taille * n);
    return taille * n;
}

size_t sur_entete(char* p, size_t taille, size_t n, void* u) {
    auto* c = static_cast<Collecte*>(u);
    std::string_view ligne(p, taille * n);
    if (ligne.starts_with("HTTP/")) {
        // "HTTP/1.1 404 Not Found", "HTTP/2 200", or a status without phrase.
        auto espace = ligne.find(' ');
        c->statut = 0;
        if (espace != std::string_view::npos)
            for (std::size_t i = espace + 1;
                 i < ligne.size() && std::isdigit(static_cast<unsigned char>(ligne[i])); ++i)
                c->statut = c->statut * 10 + (ligne[i] - '0');
        c->a_location = false;
        return ligne.size();
    }
    if (commence_par_sans_casse(ligne, "location:")) c->a_location = true;
    if (ligne != "\r\n" && ligne != "\n") return ligne.size();

    // The blank line that ends a head. Interim answers and redirects that
    // are followed are not the answer.
    if (c->statut >= 100 && c->statut <= 199) return ligne.size();
    if (c->statut >= 300 && c->statut <= 399 && c->a_location) return ligne.size();
    bool reussi = c->statut >= 200 && c->statut <= 299;
    if (!c->lire_corps || (c->corps_si_reussi && !reussi)) {
        // The head is all that is wanted: end the transfer here, without
        // waiting for a body that may be slow or endless.
        c->arret_tete = true;
        return 0;
    }
    return ligne.size();
}

// An RFC 3986 scheme followed by ":" at the start: anything else is a
// relative reference.
bool a_un_schema(std::string_view url) {
    if (url.empty() || !std::isalpha(static_cast<unsigned char>(url[0]))) return false;
    for (char ch : url) {
        if (ch == ':') return true;
        if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '+' && ch != '-' && ch != '.')
            return false;
    }
    return false;
}

// Checks the address the way the client accepts it: absolute, http or https,
// with a host.
std::expected<void, std::string> verifier_url(const std::string& url) {
    auto erreur = [&](std::string_view raison) {
        return std::unexpected("builder error for url (" + url + "): " + std::string(raison));
    };
    if (!a_un_schema(url)) return erreur("relative URL without a base");
    auto fin_schema = url.find(':');
    std::string schema = url.substr(0, fin_schema);
    for (char& ch : schema) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (schema != "http" && schema != "https") return erreur("URL scheme is not allowed");
    // "http:///api/…" (an empty address with a route appended) or "http:/api/…"
    // (the same address trimmed) would be read as the host "api": an address
    // without "//" and a host after its scheme is refused instead.
    if (url.compare(fin_schema, 3, "://") != 0 || url.compare(fin_schema, 4, ":///") == 0)
        return erreur("empty host");
    CURLU* h = curl_url();
    if (!h) return erreur("out of memory");
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> g(h, curl_url_cleanup);
    CURLUcode rc = curl_url_set(h, CURLUPART_URL, url.c_str(), 0);
    if (rc == CURLUE_NO_HOST) return erreur("empty host");
    if (rc != CURLUE_OK) return erreur(curl_url_strerror(rc));
    return {};
}

}  // namespace

std::expected<std::unique_ptr<ClientHttp>, std::string> ClientHttp::creer(
    std::chrono::milliseconds delai_total) {
    init_curl();
    CURL* essai = curl_easy_init();
    if (!essai) return std::unexpected("the HTTP client could not be initialised");
    curl_easy_cleanup(essai);
    return std::unique_ptr<ClientHttp>(new ClientHttp(delai_total));
}

std::expected<ReponseHttp, std::string> ClientHttp::envoyer(const RequeteHttp& r) const {
    if (auto ok = verifier_url(r.url); !ok) return std::unexpected(ok.error());

    CURL* c = curl_easy_init();
    if (!c) return std::unexpected("error sending request for url (" + r.url + "): out of memory");
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> g(c, curl_easy_cleanup);

    Collecte collecte;
    collecte.lire_corps = r.lire_corps;
    collecte.corps_si_reussi = r.corps_si_reussi;
    char tampon[CURL_ERROR_SIZE] = {0};
    auto delai = r.delai.value_or(delai_total_);

    curl_easy_setopt(c, CURLOPT_URL, r.url.c_str());
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(delai.count()));
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, tampon);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, sur_donnees);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &collecte);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, sur_entete);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &collecte);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");

    curl_slist* entetes = nullptr;
    // libcurl adds "Expect: 100-continue" to larger bodies and a form
    // content type to every POST and PUT; neither is wanted.
    entetes = curl_slist_append(entetes, "Expect:");
    entetes = curl_slist_append(entetes,
                                r.type_json ? "Content-Type: application/json" : "Content-Type:");
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> ge(entetes, curl_slist_free_all);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, entetes);

    const std::string vide;
    const std::string& b = r.corps ? *r.corps : vide;
    if (r.methode == "POST") {
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(b.size()));
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, b.data());
    } else if (r.methode == "PUT") {
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, "PUT");
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(b.size()));
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, b.data());
    } else if (r.methode != "GET") {
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, r.methode.c_str());
    }

    CURLcode rc = curl_easy_perform(c);
    long statut = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &statut);
    bool arret_voulu = rc == CURLE_WRITE_ERROR && collecte.arret_tete;
    if (rc == CURLE_WRITE_ERROR && collecte.trop_gros)
        return std::unexpected("error decoding response body: response body larger than " +
                               std::to_string(TAILLE_MAX_CORPS) + " bytes");
    if (rc != CURLE_OK && !arret_voulu) {
        std::string detail = tampon[0] ? tampon : curl_easy_strerror(rc);
        return std::unexpected("error sending request for url (" + r.url + "): " + detail);
    }
    ReponseHttp rep;
    rep.statut = static_cast<int>(statut);
    if (!arret_voulu) rep.corps = std::move(collecte.corps);
    return rep;
}

std::expected<Json, std::string> ClientHttp::corps_json(const ReponseHttp& r) {
    if (trop_profond(r.corps, PROFONDEUR_MAX_JSON))
        return std::unexpected("error decoding response body: JSON nested deeper than " +
                               std::to_string(PROFONDEUR_MAX_JSON) + " levels");
    std::string erreur;
    auto v = lire_json(r.corps, &erreur);
    if (!v) return std::unexpected("error decoding response body: " + erreur);
    return std::move(*v);
}

std::string phrase_de_statut(int s) {
    switch (s) {
        case 100:
            return "Continue";
        case 101:
            return "Switching Protocols";
        case 102:
            return "Processing";
        case 103:
            return "Early Hints";
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 202:
            return "Accepted";
        case 203:
            return "Non Authoritative Information";
        case 204:
            return "No Content";
        case 205:
            return "Reset Content";
        case 206:
            return "Partial Content";
        case 207:
            return "Multi-Status";
        case 208:
            return "Already Reported";
        case 226:
            return "IM Used";
        case 300:
            return "Multiple Choices";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 304:
            return "Not Modified";
        case 305:
            return "Use Proxy";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 402:
            return "Payment Required";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 406:
            return "Not Acceptable";
        case 407:
            return "Proxy Authentication Required";
        case 408:
            return "Request Timeout";
        case 409:
            return "Conflict";
        case 410:
            return "Gone";
        case 411:
            return "Length Required";
        case 412:
            return "Precondition Failed";
        case 413:
            return "Payload Too Large";
        case 414:
            return "URI Too Long";
        case 415:
            return "Unsupported Media Type";
        case 416:
            return "Range Not Satisfiable";
        case 417:
            return "Expectation Failed";
        case 418:
            return "I'm a teapot";
        case 421:
            return "Misdirected Request";
        case 422:
            return "Unprocessable Entity";
        case 423:
            return "Locked";
        case 424:
            return "Failed Dependency";
        case 426:
            return "Upgrade Required";
        case 428:
            return "Precondition Required";
        case 429:
            return "Too Many Requests";
        case 431:
            return "Request Header Fields Too Large";
        case 451:
            return "Unavailable For Legal Reasons";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        case 505:
            return "HTTP Version Not Supported";
        case 506:
            return "Variant Also Negotiates";
        case 507:
            return "Insufficient Storage";
        case 508:
            return "Loop Detected";
        case 510:
            return "Not Extended";
        case 511:
            return "Network Authentication Required";
        default:
            return "<unknown status code>";
    }
}

std::string statut_avec_phrase(int s) {
    return std::to_string(s) + " " + phrase_de_statut(s);
}

}  // namespace zelk
