#include "platform/linux/proc.commandes.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <utility>

#include "core/texte_utf8.hpp"

namespace zelk {

namespace fs = std::filesystem;

namespace {

struct Ecoute {
    std::string local;  // "0.0.0.0:8888" or "[::]:8888"
    std::string distant;
    std::uint64_t inode = 0;
};

std::optional<std::uint32_t> entier_hex(std::string_view t) {
    std::uint32_t v = 0;
    auto [fin, ec] = std::from_chars(t.data(), t.data() + t.size(), v, 16);
    if (ec != std::errc{} || fin != t.data() + t.size()) return std::nullopt;
    return v;
}

// "0100007F:1F90" as the kernel writes it: the address as 32-bit words in
// the machine's order, the port in plain hexadecimal.
std::optional<std::string> adresse_proc(std::string_view t, bool v6) {
    auto dp = t.find(':');
    if (dp == std::string_view::npos) return std::nullopt;
    auto adr = t.substr(0, dp);
    auto port = entier_hex(t.substr(dp + 1));
    if (!port || *port > 65535 || adr.size() != (v6 ? 32u : 8u)) return std::nullopt;
    unsigned char octets[16];
    for (std::size_t i = 0; i < adr.size() / 8; ++i) {
        auto mot = entier_hex(adr.substr(i * 8, 8));
        if (!mot) return std::nullopt;
        std::memcpy(octets + i * 4, &*mot, 4);
    }
    char texte[INET6_ADDRSTRLEN] = {};
    if (!inet_ntop(v6 ? AF_INET6 : AF_INET, octets, texte, sizeof texte)) return std::nullopt;
    return v6 ? "[" + std::string(texte) + "]:" + std::to_string(*port)
              : std::string(texte) + ":" + std::to_string(*port);
}

// The whole file in one buffer; empty when it cannot be read.
std::string lire_tout(const fs::path& p) {
    std::string r;
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return r;
    char tampon[16384];
    for (;;) {
        const ssize_t n = ::read(fd, tampon, sizeof tampon);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        r.append(tampon, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return r;
}

// Listening TCP sockets of one table (/proc/net/tcp or tcp6). The table
// holds every connection of the machine: lines are cut in place and only the
// listening ones get their addresses written out.
void lire_ecoutes(const fs::path& table, bool v6, std::vector<Ecoute>& ecoutes) {
    const std::string texte = lire_tout(table);
    std::string_view reste = texte;
    bool entete = true;
    while (!reste.empty()) {
        const auto nl = reste.find('\n');
        const std::string_view ligne = reste.substr(0, nl);
        reste = nl == std::string_view::npos ? std::string_view{} : reste.substr(nl + 1);
        if (std::exchange(entete, false)) continue;
        // sl local rem st tx:rx tr:when retrnsmt uid timeout inode
        std::string_view champs[10];
        std::size_t n = 0, i = 0;
        while (n < 10) {
            while (i < ligne.size() && (ligne[i] == ' ' || ligne[i] == '\t')) ++i;
            if (i >= ligne.size()) break;
            const std::size_t d = i;
            while (i < ligne.size() && ligne[i] != ' ' && ligne[i] != '\t') ++i;
            champs[n++] = ligne.substr(d, i - d);
        }
        if (n < 10 || champs[3] != "0A") continue;  // LISTEN
        const auto inode = champs[9];
        std::uint64_t num = 0;
        auto [fin, ec] = std::from_chars(inode.data(), inode.data() + inode.size(), num);
        if (ec != std::errc{} || fin != inode.data() + inode.size()) continue;
        auto l = adresse_proc(champs[1], v6);
        auto d = adresse_proc(champs[2], v6);
        if (!l || !d) continue;
        ecoutes.push_back({*l, *d, num});
    }
}

// The listening TCP sockets straight from the kernel (sock_diag): it walks
// only its table of listeners, where reading /proc/net/tcp has it write out
// every connection of the machine. False when the request cannot be made.
bool ecoutes_du_noyau(std::vector<Ecoute>& ecoutes) {
    const int s = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (s < 0) return false;
    bool ok = true;
    for (const std::uint8_t famille : {std::uint8_t{AF_INET}, std::uint8_t{AF_INET6}}) {
        struct {
            nlmsghdr entete;
            inet_diag_req_v2 requete;
        } demande{};
        demande.entete.nlmsg_len = sizeof demande;
        demande.entete.nlmsg_type = SOCK_DIAG_BY_FAMILY;
        demande.entete.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
        demande.requete.sdiag_family = famille;
        demande.requete.sdiag_protocol = IPPROTO_TCP;
        demande.requete.idiag_states = 1u << 10;  // TCP_LISTEN
        if (::send(s, &demande, sizeof demande, 0) != static_cast<ssize_t>(sizeof demande)) {
            ok = false;
            break;
        }
        alignas(nlmsghdr) char tampon[16384];
        bool fini = false;
        while (ok && !fini) {
            ssize_t n = ::recv(s, tampon, sizeof tampon, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                ok = false;
                break;
            }
            for (auto* h = reinterpret_cast<nlmsghdr*>(tampon); NLMSG_OK(h, n);
                 h = NLMSG_NEXT(h, n)) {
                if (h->nlmsg_type == NLMSG_DONE) {
                    fini = true;
                    break;
                }
                if (h->nlmsg_type == NLMSG_ERROR ||
                    h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
                    ok = false;
                    break;
                }
                const auto* m = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
                const bool v6 = m->idiag_family == AF_INET6;
                char local[INET6_ADDRSTRLEN] = {}, distant[INET6_ADDRSTRLEN] = {};
                if (!inet_ntop(m->idiag_family, m->id.idiag_src, local, sizeof local) ||
                    !inet_ntop(m->idiag_family, m->id.idiag_dst, distant, sizeof distant))
                    continue;
                auto texte = [v6](const char* a, std::uint16_t port) {
                    return v6 ? "[" + std::string(a) + "]:" + std::to_string(port)
                              : std::string(a) + ":" + std::to_string(port);
                };
                ecoutes.push_back({texte(local, ntohs(m->id.idiag_sport)),
                                   texte(distant, ntohs(m->id.idiag_dport)), m->idiag_inode});
            }
        }
        if (!ok) break;
    }
    ::close(s);
    return ok;
}

bool tout_chiffres(std::string_view t) {
    if (t.empty()) return false;
    for (char c : t)
        if (c < '0' || c > '9') return false;
    return true;
}

// The listening TCP sockets of the machine: from the kernel, or from the
// tables of a /proc other than the system's.
std::vector<Ecoute> ecoutes_tcp(const fs::path& proc) {
    std::vector<Ecoute> ecoutes;
    if (proc != "/proc" || !ecoutes_du_noyau(ecoutes)) {
        ecoutes.clear();
        lire_ecoutes(proc / "net" / "tcp", false, ecoutes);
        lire_ecoutes(proc / "net" / "tcp6", true, ecoutes);
    }
    return ecoutes;
}

// The names in an open directory, read with getdents64 straight into one
// buffer: no directory stream, whose set-up costs system calls of its own.
// `f` returns false to stop. False when the directory could not be read.
template <typename F>
bool parcourir(int fd, F&& f) {
    alignas(dirent64) char tampon[16384];
    for (;;) {
        const ssize_t n = ::getdents64(fd, tampon, sizeof tampon);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n == 0;
        for (ssize_t i = 0; i < n;) {
            const auto* e = reinterpret_cast<const dirent64*>(tampon + i);
            i += e->d_reclen;
            if (!f(e->d_name)) return true;
        }
    }
}

// Calls `f` with the inode of every socket in a process's "fd" folder.
// Plain system calls and no text per descriptor: this runs every few
// seconds from the tray.
template <class F>
void sockets_tenus(int fd_racine, const std::string& chemin_fd, F&& f) {
    const int fd_dossier =
        ::openat(fd_racine, chemin_fd.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_dossier < 0) return;
    constexpr std::string_view PREFIXE = "socket:[";
    char cible[64];
    parcourir(fd_dossier, [&](const char* d) {
        if (d[0] == '.') return true;
        const ssize_t n = ::readlinkat(fd_dossier, d, cible, sizeof cible);
        // The kernel lets us read all of a process's descriptors or none
        // (a process in a sandbox of its own): one refusal ends it.
        if (n < 0) return errno != EACCES && errno != EPERM;
        if (n <= static_cast<ssize_t>(PREFIXE.size()) + 1 || n == sizeof cible) return true;
        const std::string_view lien(cible, static_cast<std::size_t>(n));
        if (!lien.starts_with(PREFIXE) || lien.back() != ']') return true;
        const auto chiffres = lien.substr(PREFIXE.size(), lien.size() - PREFIXE.size() - 1);
        std::uint64_t inode = 0;
        auto [fin, ec] = std::from_chars(chiffres.data(), chiffres.data() + chiffres.size(), inode);
        if (ec != std::errc{} || fin != chiffres.data() + chiffres.size()) return true;
        f(inode);
        return true;
    });
    ::close(fd_dossier);
}

// Socket inodes -> the processes holding them, for the inodes asked. Only
// this user's processes are looked at: another user's server is never ours,
// and its socket keeps the id 0 as for a user who cannot see it. Process
// folders that vanish or cannot be read are skipped.
std::map<std::uint64_t, std::vector<std::uint32_t>> proprietaires(
    const fs::path& proc, const std::set<std::uint64_t>& voulus) {
    std::map<std::uint64_t, std::vector<std::uint32_t>> r;
    if (voulus.empty()) return r;
    const int fd_racine = ::open(proc.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_racine < 0) return r;
    const uid_t moi = ::geteuid();
    parcourir(fd_racine, [&](const char* nom_c) {
        const std::string_view nom = nom_c;
        std::uint32_t pid = 0;
        if (!tout_chiffres(nom) ||
            std::from_chars(nom.data(), nom.data() + nom.size(), pid).ec != std::errc{})
            return true;
        struct stat st {};
        if (::fstatat(fd_racine, nom_c, &st, 0) != 0 || st.st_uid != moi) return true;
        sockets_tenus(fd_racine, std::string(nom) + "/fd", [&](std::uint64_t inode) {
            if (!voulus.contains(inode)) return;
            auto& pids = r[inode];
            if (std::find(pids.begin(), pids.end(), pid) == pids.end()) pids.push_back(pid);
        });
        return true;
    });
    ::close(fd_racine);
    return r;
}

std::string colonne(std::string t, std::size_t largeur) {
    if (t.size() < largeur) t.append(largeur - t.size(), ' ');
    return t + " ";
}

std::optional<std::string> lire_fichier(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    if (!f) return std::nullopt;
    std::ostringstream s;
    s << f.rdbuf();
    if (f.bad()) return std::nullopt;
    return s.str();
}

// A field of /proc/<pid>/status ("Uid", "VmRSS"), its words.
std::vector<std::string> champ_status(const std::string& status, std::string_view nom) {
    std::istringstream in(status);
    std::string ligne;
    while (std::getline(in, ligne)) {
        if (!ligne.starts_with(nom) || ligne.size() <= nom.size() || ligne[nom.size()] != ':')
            continue;
        std::istringstream mots(ligne.substr(nom.size() + 1));
        std::vector<std::string> r;
        for (std::string m; mots >> m;) r.push_back(m);
        return r;
    }
    return {};
}

// The effective user of a process, from its status.
std::optional<std::string> uid_effectif(const std::string& status) {
    auto uids = champ_status(status, "Uid");
    if (uids.size() < 2) return std::nullopt;
    return uids[1];
}

// The program's file name; the process's own name when the link cannot be
// read. None when neither can.
std::optional<std::string> image_du_processus(const fs::path& dossier) {
    std::error_code ec;
    std::string image = fs::read_symlink(dossier / "exe", ec).filename().string();
    if (!ec && image.ends_with(" (deleted)")) image.resize(image.size() - 10);
    if (ec || image.empty()) {
        auto comm = lire_fichier(dossier / "comm");
        if (!comm) return std::nullopt;
        while (!comm->empty() && comm->back() == '\n') comm->pop_back();
        image = *comm;
    }
    if (image.empty()) return std::nullopt;
    return image;
}

std::optional<uid_t> uid_de_nom(const std::string& nom) {
    passwd pw{};
    passwd* res = nullptr;
    std::vector<char> tampon(16384);
    if (getpwnam_r(nom.c_str(), &pw, tampon.data(), tampon.size(), &res) != 0 || !res)
        return std::nullopt;
    return pw.pw_uid;
}

std::string csv(std::string_view champ) {
    std::string r = "\"";
    for (char c : champ) {
        if (c == '"') r += '"';
        r += c;
    }
    return r + "\"";
}

// "/PID n": a process id of kill(2)'s positive range only; 0 and the
// negative forms would signal whole groups.
std::optional<pid_t> pid_strict(std::string_view t) {
    if (!tout_chiffres(t)) return std::nullopt;
    long long v = 0;
    auto [fin, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (ec != std::errc{} || fin != t.data() + t.size() || v <= 0 || v > INT_MAX)
        return std::nullopt;
    return static_cast<pid_t>(v);
}

const std::string AUCUNE_TACHE =
    "INFO: No tasks are running which match the specified criteria.\r\n";
const std::string ARGUMENT_INVALIDE = "ERROR: Invalid argument/option.\r\n";

// The C library's header for these lacks C++ linkage: the calls are made
// directly.
int ouvrir_pidfd(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0u));
}

int signal_par_pidfd(int fd, int signal) {
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, fd, signal, nullptr, 0u));
}

}  // namespace

std::expected<SortieCommande, Erreur> CommandesProc::executer(
    const std::string& programme, const std::vector<std::string>& arguments) {
    if (programme == "netstat") {
        if (arguments != std::vector<std::string>{"-ano"})
            return SortieCommande{ARGUMENT_INVALIDE, 1};
        return netstat();
    }
    if (programme == "tasklist") return tasklist(arguments);
    if (programme == "taskkill") return taskkill_commande(arguments);
    return std::unexpected(std::string(std::strerror(ENOENT)));
}

SortieCommande CommandesProc::netstat() const {
    const std::vector<Ecoute> ecoutes = ecoutes_tcp(proc_);
    std::set<std::uint64_t> inodes;
    for (const auto& e : ecoutes) inodes.insert(e.inode);
    auto pids = proprietaires(proc_, inodes);

    std::string r = "\r\nActive Connections\r\n\r\n";
    r += "  " + colonne("Proto", 6) + colonne("Local Address", 22) +
         colonne("Foreign Address", 22) + colonne("State", 15) + "PID\r\n";
    for (const auto& e : ecoutes) {
        // A socket whose holder cannot be seen (another user's process) is
        // written with the id 0, which names no process.
        std::vector<std::uint32_t> detenteurs = {0};
        if (auto it = pids.find(e.inode); it != pids.end() && !it->second.empty())
            detenteurs = it->second;
        for (auto pid : detenteurs)
            r += "  " + colonne("TCP", 6) + colonne(e.local, 22) + colonne(e.distant, 22) +
                 colonne("LISTENING", 15) + std::to_string(pid) + "\r\n";
    }
    return {r, 0};
}

std::expected<SortieCommande, Erreur> CommandesProc::tasklist(
    const std::vector<std::string>& a) const {
    std::optional<std::uint32_t> filtre_pid;
    std::optional<std::string> filtre_utilisateur;
    bool csv_demande = false, sans_entete = false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (utf8::egal_sans_casse_ascii(a[i], "/NH")) {
            sans_entete = true;
        } else if (utf8::egal_sans_casse_ascii(a[i], "/FO") && i + 1 < a.size()) {
            csv_demande = utf8::egal_sans_casse_ascii(a[++i], "CSV");
        } else if (utf8::egal_sans_casse_ascii(a[i], "/FI") && i + 1 < a.size()) {
            std::istringstream in(a[++i]);
            std::string cle, op, valeur;
            in >> cle >> op;
            std::getline(in >> std::ws, valeur);
            if (!utf8::egal_sans_casse_ascii(op, "eq") || valeur.empty())
                return SortieCommande{ARGUMENT_INVALIDE, 1};
            if (utf8::egal_sans_casse_ascii(cle, "PID")) {
                auto p = pid_strict(valeur);
                if (!p) return SortieCommande{ARGUMENT_INVALIDE, 1};
                filtre_pid = static_cast<std::uint32_t>(*p);
            } else if (utf8::egal_sans_casse_ascii(cle, "USERNAME")) {
                filtre_utilisateur = valeur;
            } else {
                return SortieCommande{ARGUMENT_INVALIDE, 1};
            }
        } else {
            return SortieCommande{ARGUMENT_INVALIDE, 1};
        }
    }
    // Only the layout the search reads is written.
    if (!csv_demande || !sans_entete) return SortieCommande{ARGUMENT_INVALIDE, 1};

    std::optional<uid_t> uid_voulu;
    if (filtre_utilisateur) {
        uid_voulu = uid_de_nom(*filtre_utilisateur);
        if (!uid_voulu) return SortieCommande{AUCUNE_TACHE, 0};
    }
    std::vector<std::uint32_t> pids;
    if (filtre_pid) {
        pids.push_back(*filtre_pid);
    } else {
        std::error_code ec;
        for (fs::directory_iterator it(proc_, ec), fin; !ec && it != fin; it.increment(ec)) {
            const std::string nom = it->path().filename().string();
            std::uint32_t pid = 0;
            if (tout_chiffres(nom) &&
                std::from_chars(nom.data(), nom.data() + nom.size(), pid).ec == std::errc{})
                pids.push_back(pid);
        }
    }
    std::string r;
    for (auto pid : pids) {
        const fs::path dossier = proc_ / std::to_string(pid);
        auto status = lire_fichier(dossier / "status");
        if (!status) continue;  // no such process, or it just ended
        auto uid = uid_effectif(*status);
        if (!uid) continue;
        if (uid_voulu && *uid != std::to_string(*uid_voulu)) continue;
        auto image = image_du_processus(dossier);
        if (!image) continue;
        auto rss = champ_status(*status, "VmRSS");
        std::string memoire = (rss.empty() ? "0" : rss[0]) + " K";
        r += csv(*image) + "," + csv(std::to_string(pid)) + "," + csv("Console") + "," + csv("1") +
             "," + csv(memoire) + "\r\n";
    }
    if (r.empty()) r = AUCUNE_TACHE;
    return SortieCommande{r, 0};
}

std::expected<SortieCommande, Erreur> CommandesProc::taskkill_commande(
    const std::vector<std::string>& a) const {
    bool force = false;
    std::optional<pid_t> pid;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (utf8::egal_sans_casse_ascii(a[i], "/F")) {
            force = true;
        } else if (utf8::egal_sans_casse_ascii(a[i], "/PID") && i + 1 < a.size() && !pid) {
            pid = pid_strict(a[++i]);
            if (!pid) return SortieCommande{ARGUMENT_INVALIDE, 1};
        } else {
            return SortieCommande{ARGUMENT_INVALIDE, 1};
        }
    }
    if (!pid) return SortieCommande{ARGUMENT_INVALIDE, 1};
    return signaler(*pid, force, nullptr);
}

std::expected<SortieCommande, Erreur> CommandesProc::taskkill(const ServeurAArreter& s,
                                                              bool force) {
    auto pid = pid_strict(std::to_string(s.pid));
    if (!pid) return SortieCommande{ARGUMENT_INVALIDE, 1};
    return signaler(*pid, force, &s);
}

bool CommandesProc::est_le_serveur(int pid, const ServeurAArreter& attendu) const {
    const fs::path dossier = proc_ / std::to_string(pid);
    auto status = lire_fichier(dossier / "status");
    if (!status || uid_effectif(*status) != std::to_string(::geteuid())) return false;
    auto image = image_du_processus(dossier);
    if (!image || !attendu.image_acceptee || !attendu.image_acceptee(*image)) return false;
    const std::string suffixe = ":" + std::to_string(attendu.port);
    std::set<std::uint64_t> ecoutes_du_port;
    for (const auto& e : ecoutes_tcp(proc_))
        if (e.local.ends_with(suffixe)) ecoutes_du_port.insert(e.inode);
    bool ecoute = false;
    const int fd_racine = ::open(proc_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_racine < 0) return false;
    sockets_tenus(fd_racine, std::to_string(pid) + "/fd",
                  [&](std::uint64_t inode) { ecoute = ecoute || ecoutes_du_port.contains(inode); });
    ::close(fd_racine);
    return ecoute;
}

SortieCommande CommandesProc::signaler(int pid, bool force, const ServeurAArreter* attendu) const {
    const std::string n = std::to_string(pid);
    const SortieCommande introuvable{"ERROR: The process \"" + n + "\" not found.\r\n", 128};
    auto echec = [&](int err) {
        return SortieCommande{"ERROR: The process with PID " + n +
                                  " could not be terminated.\r\nReason: " + std::strerror(err) +
                                  "\r\n",
                              1};
    };
    // Held from here: whatever happens to the id, the signal below reaches
    // this process or nobody. The checks read /proc under the id; if the
    // process ended and the id went to another one meanwhile, the signal
    // finds the held process gone.
    const int fd = ouvrir_pidfd(pid);
    if (fd < 0) return errno == ESRCH ? introuvable : echec(errno);
    if (attendu && !est_le_serveur(pid, *attendu)) {
        ::close(fd);
        return introuvable;
    }
    const int rc = signal_par_pidfd(fd, force ? SIGKILL : SIGTERM);
    const int err = errno;
    ::close(fd);
    if (rc == 0) {
        return SortieCommande{
            force ? "SUCCESS: The process with PID " + n + " has been terminated.\r\n"
                  : "SUCCESS: Sent termination signal to the process with PID " + n + ".\r\n",
            0};
    }
    if (err == ESRCH) return introuvable;
    return echec(err);
}

CommandesSysteme& commandes_systeme() {
    static CommandesProc commandes;
    return commandes;
}

}  // namespace zelk
