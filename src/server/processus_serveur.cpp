/*
 * Finds the process that listens on the local server's port and stops it. trouver_pid_serveur
 * reads "netstat -ano" for the address's port and checks each listening id with "tasklist",
 * filtered on the current user. It accepts a result only when exactly one id listens and its image
 * is the server program. arreter_pid_serveur re-checks that id before acting, asks taskkill for a
 * graceful stop and polls the port. It forces the stop only when the same id still holds the port.
 */
#include "server/processus_serveur.hpp"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>

#include "core/texte_utf8.hpp"
#include "core/url.hpp"

namespace zelk {

namespace {

// A final newline yields no empty last line, while empty lines in between are kept; a trailing
// carriage return is cut from each line.
std::vector<std::string_view> lignes(std::string_view t) {
    std::vector<std::string_view> r;
    while (!t.empty()) {
        auto fin = t.find('\n');
        auto l = t.substr(0, fin);
        if (l.ends_with('\r')) l.remove_suffix(1);
        r.push_back(l);
        if (fin == std::string_view::npos) break;
        t.remove_prefix(fin + 1);
    }
    return r;
}

bool espace_ascii(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Runs of ASCII whitespace separate columns; leading or trailing blanks produce no empty column.
std::vector<std::string_view> colonnes(std::string_view l) {
    std::vector<std::string_view> r;
    std::size_t i = 0;
    while (i < l.size()) {
        while (i < l.size() && espace_ascii(l[i])) ++i;
        std::size_t d = i;
        while (i < l.size() && !espace_ascii(l[i])) ++i;
        if (i > d) r.push_back(l.substr(d, i - d));
    }
    return r;
}

std::string_view rogner_ascii(std::string_view t) {
    while (!t.empty() && espace_ascii(t.front())) t.remove_prefix(1);
    while (!t.empty() && espace_ascii(t.back())) t.remove_suffix(1);
    return t;
}

// Unsigned 32-bit decimal: an optional "+", digits only, no overflow.
std::optional<std::uint32_t> u32_decimal(std::string_view t) {
    if (t.starts_with('+')) t.remove_prefix(1);
    if (t.empty()) return std::nullopt;
    for (char c : t)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint32_t v = 0;
    // from_chars reports overflow, so "4294967295" is accepted while "4294967296" gives none.
    auto [fin, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (ec != std::errc{} || fin != t.data() + t.size()) return std::nullopt;
    return v;
}

}  // namespace

std::optional<std::string> executer_commande_cachee(CommandesSysteme& c,
                                                    const std::string& programme,
                                                    const std::vector<std::string>& arguments) {
    auto r = c.executer(programme, arguments);
    if (!r) return std::nullopt;
    return std::move(r->sortie);
}

std::optional<std::string> image_du_pid(std::string_view sortie, std::uint32_t pid) {
    // Example row: "zelk-server.exe","1234","Console","1","10,000 K" matches pid 1234 on its exact
    // quoted second field and yields zelk-server.exe. A row for 12345 does not match.
    const std::string attendu = "\"" + std::to_string(pid) + "\"";
    for (auto brute : lignes(sortie)) {
        auto l = rogner_ascii(brute);
        auto virgule = l.find(',');
        if (virgule == std::string_view::npos) continue;
        auto premier = l.substr(0, virgule);
        if (premier.size() < 2 || premier.front() != '"' || premier.back() != '"') continue;
        auto reste = l.substr(virgule + 1);
        auto second = reste.substr(0, reste.find(','));
        if (second != attendu) continue;
        return std::string(premier.substr(1, premier.size() - 2));
    }
    return std::nullopt;
}

std::vector<std::uint32_t> pids_a_l_ecoute(std::string_view sortie, std::uint16_t port) {
    const std::string suffixe = ":" + std::to_string(port);
    std::vector<std::uint32_t> r;
    for (auto l : lignes(sortie)) {
        auto c = colonnes(l);
        if (c.size() != 5 || !utf8::egal_sans_casse_ascii(c[0], "tcp") ||
            !c[1].ends_with(suffixe) || c[2].size() < 2 || !c[2].ends_with(":0"))
            continue;
        auto pid = u32_decimal(c[4]);
        if (!pid) continue;
        // An id listening on both IPv4 and IPv6 shows up twice in netstat but is kept once.
        if (std::find(r.begin(), r.end(), *pid) == r.end()) r.push_back(*pid);
    }
    return r;
}

std::optional<std::uint16_t> port_de_l_adresse(std::string_view adresse) {
    auto u = Url::analyser(utf8::rogner(adresse));
    if (!u) return std::nullopt;
    return u->port;
}

std::optional<std::string> filtre_utilisateur() {
    std::string nom;
    // $USERNAME wins over the account of the effective user id. The name is trimmed, so "  user1 "
    // gives "USERNAME eq user1".
    if (const char* v = std::getenv("USERNAME")) {
        nom = v;
    } else if (passwd* pw = getpwuid(geteuid()); pw && pw->pw_name) {
        nom = pw->pw_name;
    }
    nom = std::string(utf8::rogner(nom));
    if (nom.empty() || nom.find('"') != std::string::npos) return std::nullopt;
    return "USERNAME eq " + nom;
}

std::vector<ProcessusCandidat> verifier_pids(CommandesSysteme& c,
                                             const std::vector<std::uint32_t>& pids,
                                             const std::optional<std::string>& filtre) {
    std::vector<ProcessusCandidat> r;
    for (auto pid : pids) {
        // A holder that cannot be seen is never confirmed.
        if (!filtre || pid == 0) {
            r.push_back({"", pid, false});
            continue;
        }
        // Both /FI filters apply together, so a process of another user yields no row and stays
        // unconfirmed. "/FO CSV /NH" gives bare CSV rows in the shape image_du_pid reads.
        auto sortie = executer_commande_cachee(
            c, "tasklist",
            {"/FI", "PID eq " + std::to_string(pid), "/FI", *filtre, "/FO", "CSV", "/NH"});
        auto image = sortie ? image_du_pid(*sortie, pid) : std::nullopt;
        if (image)
            r.push_back({*image, pid, true});
        else
            r.push_back({"", pid, false});
    }
    return r;
}

bool image_acceptee(std::string_view image) {
    image = rogner_ascii(image);
    // Everything up to the last slash or backslash is dropped, so "C:\x\ZELK-SERVER.EXE" is
    // accepted while "zelk-server.exe.bak" is not.
    if (auto sep = image.find_last_of("/\\"); sep != std::string_view::npos)
        image.remove_prefix(sep + 1);
    return utf8::egal_sans_casse_ascii(image, "zelk-server.exe") || image == "zelk-server";
}

std::optional<std::uint32_t> decider_pid(const std::vector<ProcessusCandidat>& candidats) {
    if (candidats.empty()) return std::nullopt;
    const auto pid = candidats.front().pid;
    // Every candidate must share the first one's id, be confirmed and run the server image. Since
    // the ids are unique, two listeners, or one listener plus a hidden one shown as 0, give none.
    for (const auto& c : candidats)
        if (c.pid != pid || !c.confirme || !image_acceptee(c.image)) return std::nullopt;
    return pid;
}

std::optional<std::uint32_t> trouver_pid_serveur(CommandesSysteme& c, std::string_view adresse) {
    auto port = port_de_l_adresse(adresse);
    if (!port) return std::nullopt;
    auto filtre = filtre_utilisateur();
    auto sortie = executer_commande_cachee(c, "netstat", {"-ano"});
    if (!sortie) return std::nullopt;
    // Any failure gives none: an unparsable address, netstat not starting, or no single confirmed
    // listener.
    return decider_pid(verifier_pids(c, pids_a_l_ecoute(*sortie, *port), filtre));
}

std::expected<std::uint32_t, std::string> taskkill_pid(CommandesSysteme& c, std::uint32_t pid,
                                                       std::uint16_t port, bool force) {
    // The pid, the port and image_acceptee go to CommandesSysteme::taskkill; its exit code, or its
    // error's text, is passed on.
    auto r = c.taskkill({pid, port, image_acceptee}, force);
    if (!r) return std::unexpected(r.error().texte);
    return r->code;
}

std::string texte_statut_sortie(std::uint32_t code) {
    // Codes with the top bit set are shown in hex, e.g. 3221225477 becomes 0xc0000005.
    if (code >= 0x80000000u) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%x", code);
        return std::string("exit code: ") + hex;
    }
    return "exit code: " + std::to_string(code);
}

std::expected<std::string, std::string> arreter_pid_serveur(CommandesSysteme& c,
                                                            std::string_view adresse,
                                                            std::uint32_t pid, const Pause& pause) {
    auto port = port_de_l_adresse(adresse);
    // The id is checked against the port before any kill, so an id that another process has taken
    // since the probe is never passed to taskkill.
    if (!port || trouver_pid_serveur(c, adresse) != pid)
        return std::unexpected("le PID " + std::to_string(pid) +
                               " n'est plus le serveur de ce port");
    (void)taskkill_pid(c, pid, *port, false);
    for (int i = 0; i < VERIFICATIONS_ARRET; ++i) {
        pause(PAUSE_ARRET);
        // Any other answer counts as stopped, including none when netstat cannot run or the port
        // is free. With six checks 500 ms apart, the forced stop comes after about three seconds.
        if (trouver_pid_serveur(c, adresse) != pid) return "PID " + std::to_string(pid) + " arrêté";
    }
    auto force = taskkill_pid(c, pid, *port, true);
    if (!force) return std::unexpected("taskkill : " + force.error());
    // Only a zero exit status of the forced taskkill is success; any other status is reported
    // through texte_statut_sortie.
    if (*force == 0) return "PID " + std::to_string(pid) + " arrêté (/F)";
    return std::unexpected("taskkill /F /PID " + std::to_string(pid) + " a échoué (" +
                           texte_statut_sortie(*force) + ")");
}

}  // namespace zelk
