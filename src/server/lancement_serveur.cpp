/*
 * Locates the server program installed for this user and starts it detached. lancer_serveur_local
 * builds at most two candidate paths: one beside the uninstaller named in the registry's uninstall
 * entry, one under the user's data folder. It keeps the first that is a regular file and hands it
 * to demarrer_detache. That function forks twice so the program runs in its own session, and
 * reports a failed step back through a pipe.
 */
#include "server/lancement_serveur.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "core/texte_utf8.hpp"
#include "platform/dossiers_xdg.hpp"

extern char** environ;

namespace zelk {

namespace {

std::string_view rogner_ascii(std::string_view t) {
    // Space and the control characters from tab to carriage return count as blanks.
    auto espace = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!t.empty() && espace(t.front())) t.remove_prefix(1);
    while (!t.empty() && espace(t.back())) t.remove_suffix(1);
    return t;
}

}  // namespace

std::optional<std::string> chaine_desinstallation(Registre& r) {
    auto cle = r.ouvrir(CLE_DESINSTALLATION, KEY_READ);
    if (!cle) return std::nullopt;
    auto v = (*cle)->lire(VALEUR_DESINSTALLATION);
    if (!v || !v->est_texte()) return std::nullopt;
    std::string t;
    // A multi-string value is joined with newlines; a single text comes back unchanged.
    for (std::size_t i = 0; i < v->textes.size(); ++i) t += (i ? "\n" : "") + v->textes[i];
    return t;
}

std::optional<std::string> candidat_de_desinstallation(std::string_view chaine) {
    auto t = rogner_ascii(chaine);
    if (t.size() > 1 && t.front() == '"' && t.back() == '"') t = t.substr(1, t.size() - 2);
    auto sep = t.rfind('\\');
    if (sep == std::string_view::npos ||
        !utf8::egal_sans_casse_ascii(t.substr(sep + 1), "uninstall.exe"))
        return std::nullopt;
    auto dossier = t.substr(0, sep);
    if (dossier.size() < 3 || !std::isalpha(static_cast<unsigned char>(dossier[0])) ||
        static_cast<unsigned char>(dossier[0]) > 0x7f || dossier[1] != ':' || dossier[2] != '\\' ||
        dossier.find('"') != std::string_view::npos)
        return std::nullopt;
    return std::string(dossier) + "\\zelk-server.exe";
}

std::optional<std::string> dossier_donnees_locales() {
    if (auto d = dossier_donnees_utilisateur()) return d->string();
    return std::nullopt;
}

std::optional<std::string> candidat_de_secours(std::string_view base) {
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    if (base.empty()) return std::nullopt;
    return std::string(base) + "/Programs/Zelk Server/" + std::string(NOM_PROGRAMME_SERVEUR);
}

std::vector<std::string> candidats_programme(const std::optional<std::string>& chaine,
                                             const std::optional<std::string>& base) {
    std::vector<std::string> r;
    // The uninstall entry's candidate comes first, so it wins when both files exist.
    if (chaine)
        if (auto c = candidat_de_desinstallation(*chaine)) r.push_back(*c);
    if (base)
        if (auto c = candidat_de_secours(*base)) {
            bool deja = false;
            for (const auto& x : r) deja = deja || utf8::egal_sans_casse_ascii(x, *c);
            if (!deja) r.push_back(*c);
        }
    return r;
}

std::optional<std::string> choisir_candidat(const std::vector<std::string>& candidats) {
    for (const auto& c : candidats) {
        std::error_code ec;
        // The error_code overload turns an unreadable path into "not a file" instead of an
        // exception, so the next candidate is still tried.
        if (std::filesystem::is_regular_file(c, ec)) return c;
    }
    return std::nullopt;
}

std::expected<void, std::string> demarrer_detache(const std::string& programme) {
    // Everything the children need is prepared here: between fork and exec
    // only async-signal-safe calls are made.
    const std::string dossier = std::filesystem::path(programme).parent_path().string();
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        std::string_view v(*e);
        // Only entries named exactly VARIABLE_NAVIGATEUR are dropped, by matching the name
        // followed by "="; a longer name that merely starts with it is kept.
        if (v.starts_with(std::string(VARIABLE_NAVIGATEUR) + "=")) continue;
        env.emplace_back(v);
    }
    std::vector<char*> envp;
    for (auto& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string arg0 = programme, arg1(ARGUMENT_SANS_CONSOLE);
    char* argv[] = {arg0.data(), arg1.data(), nullptr};

    // The grandchild reports a failed start through this pipe; a successful
    // exec closes it.
    int tube[2];
    if (::pipe2(tube, O_CLOEXEC) != 0) return std::unexpected(std::string(std::strerror(errno)));
    const pid_t enfant = ::fork();
    if (enfant < 0) {
        int e = errno;
        ::close(tube[0]);
        ::close(tube[1]);
        return std::unexpected(std::string(std::strerror(e)));
    }
    // The first child starts a new session, forks again and exits at once. The grandchild, no
    // longer a child of this process, is the one that runs the program.
    if (enfant == 0) {
        ::close(tube[0]);
        ::setsid();
        const pid_t petit = ::fork();
        if (petit != 0) {
            // A failed second fork is reported through the pipe by the intermediate child itself,
            // which still exits with 0.
            if (petit < 0) {
                int e = errno;
                (void)!::write(tube[1], &e, sizeof e);
            }
            ::_exit(0);
        }
        int e = 0;
        int nul = ::open("/dev/null", O_RDWR);
        if (nul < 0 || ::dup2(nul, 0) < 0 || ::dup2(nul, 1) < 0 || ::dup2(nul, 2) < 0) e = errno;
        // A descriptor from 0 to 2 is already one of the standard streams after dup2 and must stay
        // open.
        if (nul > 2) ::close(nul);
        if (!e && ::chdir(dossier.c_str()) != 0) e = errno;
        if (!e) {
            ::execve(arg0.c_str(), argv, envp.data());
            e = errno;
        }
        (void)!::write(tube[1], &e, sizeof e);
        ::_exit(127);
    }
    ::close(tube[1]);
    int statut = 0;
    while (::waitpid(enfant, &statut, 0) < 0 && errno == EINTR) {
    }
    int e = 0;
    ssize_t n;
    // Zero bytes read means every write end closed without a report, which is the successful exec.
    // A full int with a nonzero value is the errno of the step that failed.
    while ((n = ::read(tube[0], &e, sizeof e)) < 0 && errno == EINTR) {
    }
    ::close(tube[0]);
    if (n == static_cast<ssize_t>(sizeof e) && e != 0)
        return std::unexpected(std::string(std::strerror(e)));
    return {};
}

std::expected<std::string, std::string> lancer_serveur_local(Registre* r) {
    auto base = dossier_donnees_locales();
    auto chaine = r ? chaine_desinstallation(*r) : std::nullopt;
    auto choisi = choisir_candidat(candidats_programme(chaine, base));
    if (!choisi) return std::unexpected(std::string(ERREUR_INTROUVABLE));
    // A bare file name has no folder to change into, so it is refused before anything is started.
    if (std::filesystem::path(*choisi).parent_path().empty())
        return std::unexpected(std::string(ERREUR_DOSSIER));
    if (auto d = demarrer_detache(*choisi); !d) return std::unexpected(*choisi + ": " + d.error());
    return *choisi;
}

}  // namespace zelk
