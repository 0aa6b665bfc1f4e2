/*
 * Finds this program's servers on the local network by mDNS and turns them into records for the
 * page. decouvrir_mdns browses until its deadline and feeds each resolved service to a Recherche,
 * which builds a record (best usable address, display name, trimmed version) and caps the log;
 * resultat yields one record per full instance name, sorted by name then URL. The records can be
 * written as compact JSON text or as a Json value.
 */
#include "server/decouverte.hpp"

#include <algorithm>
#include <map>

#include "core/evenements.hpp"
#include "core/texte_utf8.hpp"

namespace zelk {

namespace {

bool tous_nuls(std::span<const std::uint8_t> o) {
    return std::all_of(o.begin(), o.end(), [](auto b) { return b == 0; });
}

// First 16-bit group of an IPv6 address, high byte first: fe80::1 gives 0xfe80.
std::uint16_t premier_groupe(const AdresseIp& a) {
    return static_cast<std::uint16_t>((a.octets[0] << 8) | a.octets[1]);
}

// Inserted text is never scanned again: replacing "\." in "a\.b" yields "a.b".
void remplacer_tout(std::string& s, std::string_view de, std::string_view par) {
    std::string r;
    r.reserve(s.size());
    std::size_t i = 0;
    while (true) {
        auto j = s.find(de, i);
        if (j == std::string::npos) break;
        r.append(s, i, j - i);
        r += par;
        i = j + de.size();
    }
    r.append(s, i);
    s = std::move(r);
}

// Bytes 0x80 and above, left after the UTF-8 repair, are copied unchanged.
void json_texte(std::string& sortie, std::string_view brut) {
    // Names and TXT come from the network: anything not UTF-8 is replaced.
    const std::string t = utf8::reparer(brut);
    sortie += '"';
    for (char c : t) {
        auto u = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                sortie += "\\\"";
                break;
            case '\\':
                sortie += "\\\\";
                break;
            case '\b':
                sortie += "\\b";
                break;
            case '\f':
                sortie += "\\f";
                break;
            case '\n':
                sortie += "\\n";
                break;
            case '\r':
                sortie += "\\r";
                break;
            case '\t':
                sortie += "\\t";
                break;
            default:
                if (u < 0x20) {
                    char tampon[8];
                    std::snprintf(tampon, sizeof tampon, "\\u%04x", u);
                    sortie += tampon;
                } else {
                    sortie += c;
                }
        }
    }
    sortie += '"';
}

}  // namespace

bool adresse_utilisable(const AdresseIp& a) {
    const auto& o = a.octets;
    if (!a.v6) {
        if (o[0] >= 224 && o[0] <= 239) return false;
        if (tous_nuls(std::span(o.data(), 4))) return false;
        if (o[0] == 255 && o[1] == 255 && o[2] == 255 && o[3] == 255) return false;
        return true;
    }
    if (tous_nuls(o)) return false;
    const auto g = premier_groupe(a);
    if (g >= 0xff00) return false;
    if ((g & 0xffc0) == 0xfe80) return false;
    return true;
}

// Lower is better: 192.168/16 is 0, 10/8 is 1, 172.16/12 is 2, other IPv4 3, 169.254/16 4, IPv6 5,
// 127/8 and ::1 6.
int rang_adresse(const AdresseIp& a) {
    const auto& o = a.octets;
    if (!a.v6) {
        if (o[0] == 192 && o[1] == 168) return 0;
        if (o[0] == 10) return 1;
        if (o[0] == 172 && o[1] >= 16 && o[1] <= 31) return 2;
        if (o[0] == 169 && o[1] == 254) return 4;
        if (o[0] == 127) return 6;
        return 3;
    }
    bool boucle = tous_nuls(std::span(o.data(), 15)) && o[15] == 1;
    return boucle ? 6 : 5;
}

namespace {

auto cle_de_choix(const AdresseIp& a) {
    // Comparing the bytes in network order compares the numbers.
    return std::tuple(rang_adresse(a), a.v6, a.octets);
}

}  // namespace

std::optional<AdresseIp> choisir_adresse(std::span<const AdresseIp> adresses) {
    std::optional<AdresseIp> meilleure;
    for (const auto& a : adresses) {
        if (!adresse_utilisable(a)) continue;
        if (!meilleure || cle_de_choix(a) < cle_de_choix(*meilleure)) meilleure = a;
    }
    return meilleure;
}

bool adresse_preferee(const AdresseIp& a, const AdresseIp& b) {
    const bool ua = adresse_utilisable(a), ub = adresse_utilisable(b);
    // An unusable address always sorts after a usable one; two of the same kind go by the choice
    // key.
    if (ua != ub) return ua;
    return cle_de_choix(a) < cle_de_choix(b);
}

std::string url_de(const AdresseIp& a, std::uint16_t port) {
    if (a.v6) return "http://[" + a.texte() + "]:" + std::to_string(port);
    return "http://" + a.texte() + ":" + std::to_string(port);
}

// "Living\032Room._zelk-server._tcp.local." loses its type and trailing dot, then \032 becomes a
// space: "Living Room". A name without the type keeps its dots.
std::string nom_depuis_cle(std::string_view cle) {
    std::string nom(cle);
    if (nom.ends_with(TYPE_SERVICE_ZELK)) {
        nom.resize(nom.size() - TYPE_SERVICE_ZELK.size());
        while (!nom.empty() && nom.back() == '.') nom.pop_back();
    }
    remplacer_tout(nom, "\\032", " ");
    remplacer_tout(nom, "\\.", ".");
    remplacer_tout(nom, "\\\\", "\\");
    return nom;
}

// Trims both ends, so " 1.2 " becomes "1.2"; missing or all-blank gives nullopt.
std::optional<std::string> version_de(const std::optional<std::string>& propriete) {
    if (!propriete) return std::nullopt;
    constexpr std::string_view BLANCS = " \t\n\r\f\v";
    std::string_view v(*propriete);
    auto debut = v.find_first_not_of(BLANCS);
    if (debut == std::string_view::npos) return std::nullopt;
    auto fin = v.find_last_not_of(BLANCS);
    return std::string(v.substr(debut, fin - debut + 1));
}

std::vector<AdresseIp> adresses_du_service(const mdns::ServiceResolu& s) {
    return s.adresses;
}

namespace {

// The record of a resolved instance, or nullopt and the texts of its
// addresses for the line that says why there is none.
std::optional<ServeurTrouve> fiche_du_service(const mdns::ServiceResolu& s,
                                              std::vector<std::string>& adresses_lues) {
    const auto adresses = adresses_du_service(s);
    const auto version = version_de(s.propriete("version"));
    const auto choisie = choisir_adresse(adresses);
    // No record, and every address read is handed back for the log line.
    if (s.port == 0 || !choisie) {
        for (const auto& a : adresses) adresses_lues.push_back(a.texte());
        return std::nullopt;
    }
    ServeurTrouve r;
    r.url = url_de(*choisie, s.port);
    r.nom = nom_depuis_cle(s.nom_complet);
    r.hote = s.hote;
    while (!r.hote.empty() && r.hote.back() == '.') r.hote.pop_back();
    r.version = version;
    r.cle = s.nom_complet;
    return r;
}

void journaliser(const mdns::ServiceResolu& s, const std::optional<ServeurTrouve>& fiche,
                 std::span<const std::string> adresses) {
    if (fiche)
        evt::serveur_zelk_trouve(fiche->nom, fiche->url);
    else
        evt::serveur_zelk_sans_adresse_utilisable(s.nom_complet, adresses);
}

}  // namespace

std::optional<ServeurTrouve> traiter_service(const mdns::ServiceResolu& s) {
    std::vector<std::string> adresses;
    auto fiche = fiche_du_service(s, adresses);
    journaliser(s, fiche, adresses);
    return fiche;
}

// Past SERVICES_MAX names a new name is dropped, neither logged nor kept; tracked names still
// update.
void Recherche::traiter(const mdns::ServiceResolu& s) {
    auto it = services_.find(s.nom_complet);
    if (it == services_.end()) {
        if (services_.size() >= SERVICES_MAX) return;
        it = services_.emplace(s.nom_complet, Suivi{}).first;
    }
    auto& suivi = it->second;
    std::vector<std::string> adresses;
    auto fiche = fiche_du_service(s, adresses);
    // What the line would say; the same line again tells nothing new.
    std::string ligne;
    if (fiche) {
        ligne = "+" + fiche->nom + '\n' + fiche->url;
    } else {
        ligne = "-";
        for (const auto& a : adresses) ligne += a + '\n';
    }
    // A line counts against LIGNES_PAR_SERVICE and advances derniere_ligne even when LIGNES_MAX
    // makes it an omission, so a service whose port changes each time logs at most three lines.
    if (ligne != suivi.derniere_ligne && suivi.lignes < LIGNES_PAR_SERVICE) {
        if (lignes_ < LIGNES_MAX) {
            journaliser(s, fiche, adresses);
            ++lignes_;
        } else {
            ++omises_;
        }
        suivi.derniere_ligne = std::move(ligne);
        ++suivi.lignes;
    }
    // An instance without a usable address builds no record; an earlier one
    // stays.
    if (fiche) suivi.fiche = std::move(fiche);
}

// Rvalue-qualified because the records are moved out of services_.
std::vector<ServeurTrouve> Recherche::resultat() && {
    if (omises_ > 0) evt::serveur_zelk_lignes_omises(omises_);
    std::vector<ServeurTrouve> liste;
    liste.reserve(services_.size());
    // The map's order is the keys' byte order.
    for (auto& [cle, suivi] : services_)
        if (suivi.fiche) liste.push_back(std::move(*suivi.fiche));
    trier_serveurs(liste);
    return liste;
}

// Names compare through utf8::minuscules; equal names fall back to the URL.
std::strong_ordering comparer_serveurs(const ServeurTrouve& a, const ServeurTrouve& b) {
    // std::string compares as unsigned bytes through char_traits.
    if (auto c = utf8::minuscules(a.nom) <=> utf8::minuscules(b.nom); c != 0) return c;
    return a.url <=> b.url;
}

void trier_serveurs(std::vector<ServeurTrouve>& serveurs) {
    std::stable_sort(
        serveurs.begin(), serveurs.end(),
        [](const ServeurTrouve& a, const ServeurTrouve& b) { return comparer_serveurs(a, b) < 0; });
}

// insert_or_assign lets a later record with the same cle replace an earlier one.
std::vector<ServeurTrouve> finaliser_serveurs(std::vector<ServeurTrouve> construits) {
    std::map<std::string, ServeurTrouve> par_cle;
    for (auto& s : construits) par_cle.insert_or_assign(s.cle, std::move(s));
    std::vector<ServeurTrouve> liste;
    liste.reserve(par_cle.size());
    for (auto& [cle, s] : par_cle) liste.push_back(std::move(s));
    trier_serveurs(liste);
    return liste;
}

std::string serialiser_serveur_trouve(const ServeurTrouve& s) {
    std::string o = "{\"nom\":";
    json_texte(o, s.nom);
    o += ",\"url\":";
    json_texte(o, s.url);
    o += ",\"hote\":";
    json_texte(o, s.hote);
    o += ",\"version\":";
    if (s.version)
        json_texte(o, *s.version);
    else
        o += "null";
    o += ",\"cle\":";
    json_texte(o, s.cle);
    o += '}';
    return o;
}

std::string serialiser_serveurs(std::span<const ServeurTrouve> serveurs) {
    std::string o = "[";
    for (std::size_t i = 0; i < serveurs.size(); ++i) {
        if (i) o += ',';
        o += serialiser_serveur_trouve(serveurs[i]);
    }
    o += ']';
    return o;
}

Json json_serveurs(std::span<const ServeurTrouve> serveurs) {
    // The URL is copied as is; the other texts go through utf8::reparer.
    Json tableau = Json::array();
    for (const auto& s : serveurs) {
        Json o = Json::object();
        o["nom"] = utf8::reparer(s.nom);
        o["url"] = s.url;
        o["hote"] = utf8::reparer(s.hote);
        o["version"] = s.version ? Json(utf8::reparer(*s.version)) : Json(nullptr);
        o["cle"] = utf8::reparer(s.cle);
        tableau.push_back(std::move(o));
    }
    return tableau;
}

std::expected<std::vector<ServeurTrouve>, std::string> decouvrir_mdns(
    std::chrono::milliseconds duree) {
    mdns::Limites limites;
    // The order the daemon uses to keep addresses of a host that announces too many.
    limites.avant = adresse_preferee;
    auto demon = mdns::Demon::demarrer(std::move(limites));
    if (!demon) return std::unexpected("démon mDNS : " + demon.error().texte);
    // A failed browse stops the daemon before the error is returned.
    if (auto p = (*demon)->parcourir(TYPE_SERVICE_ZELK); !p) {
        (*demon)->arreter();
        return std::unexpected("parcours mDNS : " + p.error().texte);
    }
    const auto echeance = std::chrono::steady_clock::now() + duree;
    Recherche recherche;
    while (true) {
        // Recomputed each round, so recevoir never waits past the deadline.
        const auto reste = std::chrono::duration_cast<std::chrono::milliseconds>(
            echeance - std::chrono::steady_clock::now());
        if (reste <= std::chrono::milliseconds::zero()) break;
        auto e = (*demon)->recevoir(reste);
        // A failed receive ends the search early; the records gathered so far are still returned.
        if (!e) break;
        if (e->genre != mdns::GenreEvenement::Resolu || !e->service) continue;
        recherche.traiter(*e->service);
    }
    (void)(*demon)->arreter_parcours(TYPE_SERVICE_ZELK);
    (void)(*demon)->arreter();
    return std::move(recherche).resultat();
}

Tache<ResultatDecouverte> tache_bloquante_decouverte() {
    // Named outside the await (see runtime.hpp).
    auto chercher = [] { return decouvrir_mdns(std::chrono::milliseconds(DUREE_DECOUVERTE)); };
    co_return co_await Runtime::global().bloquant(chercher);
}

}  // namespace zelk
