#include "core/client_http.hpp"

#include <cctype>
#include <string_view>
#include <utility>

#include "core/curl_differe.hpp"

namespace zelk {

namespace {

constexpr std::string_view SANS_CLIENT = "the HTTP client could not be initialised";

struct Collecte {
    std::string corps;
    bool lire_corps = true;
    bool corps_si_reussi = false;
    bool tete_seule = false;   // a HEAD: the Content-Length is no body to come
    int statut = 0;            // of the head being received
    std::string location;      // of the head being received
    long long longueur = -1;   // Content-Length of the head being received
    bool redirection = false;  // the final head is a redirect to follow
    bool arret_tete = false;   // stopped on purpose once the final head was in
    bool tete_finale = false;  // the answer's own head is in; its body follows
    bool trop_gros = false;
};

bool commence_par_sans_casse(std::string_view texte, std::string_view debut) {
    if (texte.size() < debut.size()) return false;
    for (std::size_t i = 0; i < debut.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(texte[i])) != debut[i]) return false;
    return true;
}

std::string_view sans_blancs(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// The decimal value of a Content-Length, or -1.
long long longueur_annoncee(std::string_view v) {
    if (v.empty() || v.size() > 18) return -1;
    long long n = 0;
    for (char ch : v) {
        if (!std::isdigit(static_cast<unsigned char>(ch))) return -1;
        n = n * 10 + (ch - '0');
    }
    return n;
}

bool statut_suivi(int s) {
    return s == 301 || s == 302 || s == 303 || s == 307 || s == 308;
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
        c->location.clear();
        c->longueur = -1;
        return ligne.size();
    }
    if (commence_par_sans_casse(ligne, "location:"))
        c->location = std::string(sans_blancs(ligne.substr(9)));
    if (commence_par_sans_casse(ligne, "content-length:"))
        c->longueur = longueur_annoncee(sans_blancs(ligne.substr(15)));
    if (ligne != "\r\n" && ligne != "\n") return ligne.size();

    // The blank line that ends a head. Interim answers are not the answer.
    if (c->statut >= 100 && c->statut <= 199) return ligne.size();
    bool reussi = c->statut >= 200 && c->statut <= 299;
    c->redirection = statut_suivi(c->statut) && !c->location.empty();
    if (c->redirection || !c->lire_corps || (c->corps_si_reussi && !reussi)) {
        // The head is all that is wanted: end the transfer here, without
        // waiting for a body that may be slow or endless.
        c->arret_tete = true;
        return 0;
    }
    c->tete_finale = true;
    // The whole body in one allocation rather than a string that doubles
    // its way there, copying what it has each time.
    const bool sans_corps = c->tete_seule || c->statut == 204 || c->statut == 304;
    if (!sans_corps && c->longueur > 0 &&
        static_cast<std::size_t>(c->longueur) <= ClientHttp::TAILLE_MAX_CORPS)
        c->corps.reserve(static_cast<std::size_t>(c->longueur));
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
// with a host. `affichee` is the address as the caller gave it.
std::expected<void, std::string> verifier_url(const curl::Fonctions& lc, const std::string& url,
                                              const std::string& affichee) {
    auto erreur = [&](std::string_view raison) {
        return std::unexpected("builder error for url (" + affichee + "): " + std::string(raison));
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
    CURLU* h = lc.url();
    if (!h) return erreur("out of memory");
    std::unique_ptr<CURLU, decltype(lc.url_cleanup)> g(h, lc.url_cleanup);
    CURLUcode rc = lc.url_set(h, CURLUPART_URL, url.c_str(), 0);
    if (rc == CURLUE_NO_HOST) return erreur("empty host");
    if (rc != CURLUE_OK) return erreur(lc.url_strerror(rc));
    return {};
}

// Where a redirect leads: the Location resolved against the current address.
std::expected<std::string, std::string> resoudre_location(const curl::Fonctions& lc,
                                                          const std::string& actuelle,
                                                          const std::string& location) {
    auto erreur = [&](std::string_view raison) {
        return std::unexpected("error following redirect for url (" + actuelle +
                               "): " + std::string(raison));
    };
    CURLU* h = lc.url();
    if (!h) return erreur("out of memory");
    std::unique_ptr<CURLU, decltype(lc.url_cleanup)> g(h, lc.url_cleanup);
    if (lc.url_set(h, CURLUPART_URL, actuelle.c_str(), 0) != CURLUE_OK)
        return erreur("unusable address");
    std::string cible = adresse_comme_navigateur(location);
    if (CURLUcode rc = lc.url_set(h, CURLUPART_URL, cible.c_str(), 0); rc != CURLUE_OK)
        return erreur(lc.url_strerror(rc));
    char* u = nullptr;
    if (lc.url_get(h, CURLUPART_URL, &u, 0) != CURLUE_OK || !u) return erreur("unusable address");
    std::string nouvelle(u);
    lc.free(u);
    if (auto ok = verifier_url(lc, nouvelle, nouvelle); !ok) return erreur(ok.error());
    return nouvelle;
}

std::string texte_delai_depasse(const std::string& url, std::chrono::milliseconds d) {
    return "error sending request for url (" + url + "): Operation timed out after " +
           std::to_string(d.count()) + " milliseconds";
}

}  // namespace

std::string adresse_comme_navigateur(std::string_view url) {
    std::size_t a = 0, b = url.size();
    while (a < b && static_cast<unsigned char>(url[a]) <= 0x20) ++a;
    while (b > a && static_cast<unsigned char>(url[b - 1]) <= 0x20) --b;
    std::string s;
    for (char ch : url.substr(a, b - a))
        if (ch != '\t' && ch != '\n' && ch != '\r') s += ch;

    // The path starts after the authority, when there is one.
    std::size_t debut = 0;
    auto autorite = s.find("://");
    if (a_un_schema(s) && autorite != std::string::npos && autorite == s.find(':'))
        debut = s.find_first_of("/?#", autorite + 3);
    else if (s.starts_with("//"))
        debut = s.find_first_of("/?#", 2);
    if (debut == std::string::npos) return s;

    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string r = s.substr(0, debut);
    bool requete = false;
    for (std::size_t i = debut; i < s.size(); ++i) {
        auto ch = static_cast<unsigned char>(s[i]);
        if (ch == '#') break;  // never sent
        if (ch == '?' && !requete) {
            requete = true;
            r += '?';
            continue;
        }
        bool encoder = ch <= 0x20 || ch >= 0x7F || ch == '"' || ch == '<' || ch == '>' ||
                       (requete ? ch == '\'' : (ch == '`' || ch == '{' || ch == '}'));
        if (encoder) {
            r += '%';
            r += HEX[ch >> 4];
            r += HEX[ch & 0xF];
        } else {
            r += static_cast<char>(ch);
        }
    }
    return r;
}

std::expected<std::unique_ptr<ClientHttp>, std::string> ClientHttp::creer(
    std::chrono::milliseconds delai_total, Runtime& rt) {
    // libcurl is loaded in the background from here on (unless that is under
    // way already); its global state (TLS included) and the I/O loop are set
    // up by the first request, which waits for the load. Without a usable
    // library every request fails with the client's error.
    curl::precharger();
    return std::unique_ptr<ClientHttp>(new ClientHttp(delai_total, rt));
}

Tache<std::expected<ReponseHttp, std::string>> ClientHttp::envoyer(RequeteHttp r) const {
    std::string url = adresse_comme_navigateur(r.url);
    const curl::Fonctions* f = curl::initialiser();
    if (!f)
        co_return std::unexpected("error sending request for url (" + url +
                                  "): " + std::string(SANS_CLIENT));
    const curl::Fonctions& lc = *f;
    if (auto ok = verifier_url(lc, url, r.url); !ok) co_return std::unexpected(ok.error());

    const auto delai = r.delai.value_or(delai_total_);
    const auto limite = std::chrono::steady_clock::now() + delai;
    std::string methode = r.methode;
    std::optional<std::string> corps = std::move(r.corps);
    bool type_json = r.type_json;

    for (int sauts = 0;; ++sauts) {
        auto restant =
            std::chrono::ceil<std::chrono::milliseconds>(limite - std::chrono::steady_clock::now());
        if (restant.count() <= 0) co_return std::unexpected(texte_delai_depasse(url, delai));

        CURL* c = lc.easy_init();
        if (!c)
            co_return std::unexpected("error sending request for url (" + url + "): out of memory");
        std::unique_ptr<CURL, decltype(lc.easy_cleanup)> g(c, lc.easy_cleanup);

        Collecte collecte;
        collecte.lire_corps = r.lire_corps;
        collecte.corps_si_reussi = r.corps_si_reussi;
        collecte.tete_seule = methode == "HEAD";
        char tampon[CURL_ERROR_SIZE] = {0};

        lc.easy_setopt(c, CURLOPT_URL, url.c_str());
        lc.easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
        lc.easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(restant.count()));
        lc.easy_setopt(c, CURLOPT_ERRORBUFFER, tampon);
        lc.easy_setopt(c, CURLOPT_WRITEFUNCTION, sur_donnees);
        lc.easy_setopt(c, CURLOPT_WRITEDATA, &collecte);
        lc.easy_setopt(c, CURLOPT_HEADERFUNCTION, sur_entete);
        lc.easy_setopt(c, CURLOPT_HEADERDATA, &collecte);
        lc.easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
        // Redirects are followed here, not by libcurl: see the rules above.
        lc.easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);

        curl_slist* entetes = nullptr;
        // libcurl adds "Accept", "Expect: 100-continue" on larger bodies and a
        // form content type on POST and PUT; none of them is wanted.
        entetes = lc.slist_append(entetes, "Accept:");
        entetes = lc.slist_append(entetes, "Expect:");
        entetes = lc.slist_append(entetes,
                                  type_json ? "Content-Type: application/json" : "Content-Type:");
        std::unique_ptr<curl_slist, decltype(lc.slist_free_all)> ge(entetes, lc.slist_free_all);
        lc.easy_setopt(c, CURLOPT_HTTPHEADER, entetes);

        const std::string vide;
        const std::string& b = corps ? *corps : vide;
        if (methode == "GET") {
            lc.easy_setopt(c, CURLOPT_HTTPGET, 1L);
        } else if (methode == "HEAD") {
            lc.easy_setopt(c, CURLOPT_NOBODY, 1L);
        } else if (methode == "POST") {
            lc.easy_setopt(c, CURLOPT_POST, 1L);
            lc.easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(b.size()));
            lc.easy_setopt(c, CURLOPT_POSTFIELDS, b.data());
        } else {
            lc.easy_setopt(c, CURLOPT_CUSTOMREQUEST, methode.c_str());
            if (corps) {
                lc.easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(b.size()));
                lc.easy_setopt(c, CURLOPT_POSTFIELDS, b.data());
            }
        }

        auto rc = static_cast<CURLcode>(co_await rt_.transferer(c));
        long statut = 0;
        lc.easy_getinfo(c, CURLINFO_RESPONSE_CODE, &statut);
        bool arret_voulu = rc == CURLE_WRITE_ERROR && collecte.arret_tete;
        std::optional<std::string> erreur;
        if (rc == CURLE_WRITE_ERROR && collecte.trop_gros)
            erreur = "error decoding response body: response body larger than " +
                     std::to_string(TAILLE_MAX_CORPS) + " bytes";
        else if (rc != CURLE_OK && !arret_voulu)
            erreur = "error sending request for url (" + url +
                     "): " + (tampon[0] ? tampon : lc.easy_strerror(rc));
        if (erreur) {
            // Once the answer's head is in, the server has answered: what
            // failed is only the reading of its body.
            if (!collecte.tete_finale) co_return std::unexpected(std::move(*erreur));
            ReponseHttp rep;
            rep.statut = static_cast<int>(statut);
            rep.erreur_corps = std::move(erreur);
            co_return rep;
        }

        if (collecte.redirection) {
            if (sauts >= REDIRECTIONS_MAX)
                co_return std::unexpected("error following redirect for url (" + url +
                                          "): too many redirects");
            auto suivante = resoudre_location(lc, url, collecte.location);
            if (!suivante) co_return std::unexpected(suivante.error());
            url = std::move(*suivante);
            // 301, 302 and 303 turn anything but GET and HEAD into a GET
            // without body; 307 and 308 keep the method and the body.
            if (collecte.statut <= 303 && methode != "GET" && methode != "HEAD") {
                methode = "GET";
                corps.reset();
                type_json = false;
            }
            continue;
        }

        ReponseHttp rep;
        rep.statut = static_cast<int>(statut);
        if (!arret_voulu) rep.corps = std::move(collecte.corps);
        co_return rep;
    }
}

std::expected<Json, std::string> ClientHttp::corps_json(ReponseHttp&& r) {
    auto v = corps_json(std::as_const(r));
    // The text is no longer needed once the value holds it.
    std::string().swap(r.corps);
    return v;
}

std::expected<Json, std::string> ClientHttp::corps_json(const ReponseHttp& r) {
    if (r.erreur_corps) return std::unexpected(*r.erreur_corps);
    if (trop_profond(r.corps, PROFONDEUR_MAX_JSON))
        return std::unexpected("error decoding response body: JSON nested deeper than " +
                               std::to_string(PROFONDEUR_MAX_JSON) + " levels");
    std::string erreur;
    auto v = lire_json(r.corps, &erreur);
    if (!v) return std::unexpected("error decoding response body: " + erreur);
    return std::move(*v);
}

}  // namespace zelk
