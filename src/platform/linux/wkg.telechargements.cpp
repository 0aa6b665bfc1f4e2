// Downloads of the web views: only one that the user started (a click or a
// key led to it) is saved, in the user's download folder, under a name of
// its own and never over a file; any other is cancelled before a byte is
// written. Each one is logged.
#include <deque>
#include <string>
#include <system_error>
#include <utility>

#include "core/evenements.hpp"
#include "core/texte_utf8.hpp"
#include "core/url.hpp"
#include "platform/linux/chemins.hpp"
#include "platform/linux/gtk.interne.hpp"
#include "platform/linux/telechargements.hpp"

namespace zelk {

namespace fs = std::filesystem;

// --- Names -------------------------------------------------------------------

namespace {

constexpr std::size_t NOM_MAX = 200;
constexpr std::size_t EXTENSION_MAX = 16;
constexpr const char* NOM_PAR_DEFAUT = "telechargement";

// Separators, controls, and what turns the direction of the text around (a
// name that reads as another).
bool a_remplacer(std::uint32_t c) {
    return c < 0x20 || c == 0x7f || (c >= 0x80 && c <= 0x9f) || c == '/' || c == '\\' ||
           c == 0x061c || c == 0x200e || c == 0x200f || (c >= 0x202a && c <= 0x202e) ||
           (c >= 0x2066 && c <= 0x2069);
}

std::pair<std::string, std::string> base_et_extension(const std::string& nom) {
    auto point = nom.rfind('.');
    if (point == std::string::npos || point == 0 || nom.size() - point > EXTENSION_MAX)
        return {nom, ""};
    return {nom.substr(0, point), nom.substr(point)};
}

}  // namespace

std::string nom_de_fichier_sur(std::string_view propose) {
    const std::string decode = decode_pourcents(propose);
    std::string nom;
    for (std::size_t i = 0; i < decode.size();) {
        auto c = utf8::point_a(decode, i);
        if (!c) {
            nom += '_';
            ++i;
            continue;
        }
        if (a_remplacer(c->valeur))
            nom += '_';
        else
            nom.append(decode, i, c->longueur);
        i += c->longueur;
    }
    // No hidden file, no "." or "..".
    const auto debut = nom.find_first_not_of(". ");
    nom.erase(0, debut == std::string::npos ? nom.size() : debut);
    while (!nom.empty() && (nom.back() == ' ' || nom.back() == '.')) nom.pop_back();
    if (nom.size() > NOM_MAX) {
        auto [base, ext] = base_et_extension(nom);
        std::size_t n = NOM_MAX - ext.size();
        while (n > 0 && (static_cast<unsigned char>(base[n]) & 0xC0) == 0x80) --n;
        nom = base.substr(0, n) + ext;
    }
    if (nom.empty()) nom = NOM_PAR_DEFAUT;
    return nom;
}

std::optional<fs::path> destination_libre(const fs::path& dossier, const std::string& nom,
                                          const std::set<std::string>& reservees) {
    auto [base, ext] = base_et_extension(nom);
    for (int n = 0; n < 10000; ++n) {
        fs::path p = dossier / (n == 0 ? nom : base + " (" + std::to_string(n) + ")" + ext);
        if (reservees.contains(p.string())) continue;
        std::error_code ec;
        if (fs::symlink_status(p, ec).type() == fs::file_type::not_found) return p;
    }
    return std::nullopt;
}

// --- WebKit ------------------------------------------------------------------

namespace {

constexpr const char* CLE_GESTES = "zelk-gestes";
constexpr std::size_t GESTES_MAX = 64;

// The navigations of a view that WebKit let through, newest last: the
// address and whether the user started it. A download is matched to the
// navigation that led to it by its address.
using Gestes = std::deque<std::pair<std::string, bool>>;

Gestes& gestes_de(WebKitWebView* vue) {
    auto* g = static_cast<Gestes*>(g_object_get_data(G_OBJECT(vue), CLE_GESTES));
    if (!g) {
        g = new Gestes;
        g_object_set_data_full(G_OBJECT(vue), CLE_GESTES, g,
                               [](gpointer p) { delete static_cast<Gestes*>(p); });
    }
    return *g;
}

// Connected after the guards: it sees only what they let through.
gboolean noter_navigation(WebKitWebView* vue, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* requete = webkit_navigation_action_get_request(action);
    Gestes& g = gestes_de(vue);
    if (g.size() >= GESTES_MAX) g.pop_front();
    g.emplace_back(sans_fragment(requete ? webkit_uri_request_get_uri(requete) : nullptr),
                   webkit_navigation_action_is_user_gesture(action) != FALSE);
    return FALSE;
}

// Whether the newest navigation of the view to `cle` was the user's; that
// navigation is used up: it starts one download at most.
bool prendre_geste(WebKitWebView* vue, const std::string& cle) {
    Gestes& g = gestes_de(vue);
    for (auto it = g.end(); it != g.begin();) {
        if ((--it)->first != cle) continue;
        const bool geste = it->second;
        g.erase(it);
        return geste;
    }
    return false;
}

// Destinations of the downloads under way: two at once never get one name.
std::set<std::string>& reservees() {
    static std::set<std::string> r;
    return r;
}

struct Telechargement {
    std::string label, url;
    std::string chemin;
    bool fini = false;
};

gboolean decider_destination(WebKitDownload* dl, const char* propose, gpointer p) {
    auto* t = static_cast<Telechargement*>(p);
    auto echec = [&](const std::string& erreur) {
        t->fini = true;
        evt::telechargement_echoue(t->url, erreur);
        webkit_download_cancel(dl);
        return TRUE;
    };
    auto dossier = dossier_telechargements();
    if (!dossier) return echec("no download folder (no home folder)");
    std::error_code ec;
    fs::create_directories(*dossier, ec);
    if (ec) return echec(dossier->string() + ": " + ec.message());
    auto dest =
        destination_libre(*dossier, nom_de_fichier_sur(propose ? propose : ""), reservees());
    if (!dest) return echec("no free name in " + dossier->string());
    t->chemin = dest->string();
    reservees().insert(t->chemin);
    webkit_download_set_allow_overwrite(dl, FALSE);
    webkit_download_set_destination(dl, t->chemin.c_str());
    evt::telechargement_demarre(t->label, t->url, *dest);
    return TRUE;
}

void sur_echec(WebKitDownload*, GError* erreur, gpointer p) {
    auto* t = static_cast<Telechargement*>(p);
    if (t->fini) return;
    t->fini = true;
    evt::telechargement_echoue(t->url, erreur ? erreur->message : "download failed");
}

// Also after a failure.
void sur_fin(WebKitDownload*, gpointer p) {
    auto* t = static_cast<Telechargement*>(p);
    if (!t->chemin.empty()) reservees().erase(t->chemin);
    if (t->fini) return;
    t->fini = true;
    evt::telechargement_termine(t->chemin);
}

void sur_telechargement(WebKitWebContext*, WebKitDownload* dl, gpointer p) {
    auto* soi = static_cast<HoteGtk::Interne*>(p);
    WebKitWebView* vue = webkit_download_get_web_view(dl);
    WebKitURIRequest* requete = webkit_download_get_request(dl);
    const char* uri = requete ? webkit_uri_request_get_uri(requete) : nullptr;
    Fenetre* f = vue ? soi->par_vue(vue) : nullptr;
    auto* t = new Telechargement{f ? f->label : "", uri ? uri : "", "", false};
    g_object_set_data_full(G_OBJECT(dl), "zelk-telechargement", t,
                           [](gpointer p) { delete static_cast<Telechargement*>(p); });
    if (!f || !prendre_geste(vue, sans_fragment(uri))) {
        t->fini = true;
        evt::telechargement_refuse(t->label, t->url);
        webkit_download_cancel(dl);
        return;
    }
    g_signal_connect(dl, "decide-destination", G_CALLBACK(decider_destination), t);
    g_signal_connect(dl, "failed", G_CALLBACK(sur_echec), t);
    g_signal_connect(dl, "finished", G_CALLBACK(sur_fin), t);
}

}  // namespace

void HoteGtk::Interne::suivre_telechargements() {
    g_signal_connect(contexte, "download-started", G_CALLBACK(sur_telechargement), this);
}

void HoteGtk::Interne::suivre_navigations(WebKitWebView* vue) {
    g_signal_connect(vue, "decide-policy", G_CALLBACK(noter_navigation), nullptr);
}

}  // namespace zelk
