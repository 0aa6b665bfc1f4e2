/*
 * Start-up steps that run before the window: opening the log in a given folder, purging the web
 * view's caches when the version changes, and reading the server address. Each step carries on
 * past a missing folder or a failing file operation. Only a failed log installation is reported to
 * the caller. A marker file holds the version last purged for, so the purge runs only when that
 * version differs.
 */
#include "core/demarrage.hpp"

#include <system_error>

#include "core/config.hpp"
#include "core/evenements.hpp"
#include "core/fichiers.hpp"
#include "core/journal.hpp"
#include "core/texte_utf8.hpp"
#include "core/version.hpp"

namespace zelk {

namespace fs = std::filesystem;

std::expected<void, std::string> preparer_journal(const std::optional<fs::path>& dossier) {
    // When there is no folder, the program runs without a log and this reports success.
    if (!dossier) return {};
    std::error_code ec;
    // An error counts only when no directory exists afterwards.
    fs::create_directories(*dossier, ec);
    if (ec && !fs::is_directory(*dossier)) return {};  // runs without a log
    fs::path fichier = *dossier / journal::NOM_FICHIER;
    if (auto r = journal::installer(fichier); !r) return std::unexpected(r.error());
    evt::zelk_client_starting(VERSION_PROGRAMME, fichier);
    return {};
}

std::vector<fs::path> caches_a_purger(const std::optional<fs::path>& donnees_web) {
    std::vector<fs::path> liste;
    if (!donnees_web) return liste;
    std::error_code ec;
    fs::directory_iterator it(*donnees_web, ec);
    if (ec) return liste;
    // Iteration stops at the first error and keeps the paths gathered so far.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::error_code ec2;
        // is_directory follows links, as a linked profile folder counts.
        if (!fs::is_directory(it->path(), ec2)) continue;
        // Each profile folder yields two candidates, whether they exist or not. A folder named
        // Default, for example, gives Default/Cache and Default/Code Cache.
        liste.push_back(it->path() / "Cache");
        liste.push_back(it->path() / "Code Cache");
    }
    return liste;
}

void purger_caches_webview(const fs::path& dossier_programme,
                           const std::optional<fs::path>& donnees_web, std::string_view version) {
    fs::path marqueur = dossier_programme / NOM_MARQUEUR_CACHE;
    // A marker equal to the version after trimming, such as one with a trailing newline, skips the
    // purge. A missing or unreadable marker triggers it.
    if (auto texte = fichiers::lire(marqueur); texte && utf8::rogner(*texte) == version) return;

    for (const auto& cache : caches_a_purger(donnees_web)) {
        std::error_code ec;
        // symlink_status does not follow a link, so a Cache entry that is a link is removed
        // itself, not what it points to.
        auto etat = fs::symlink_status(cache, ec);
        if (ec || !fs::exists(etat)) continue;  // nothing there: silent
        fs::remove_all(cache, ec);
        if (ec)
            evt::webview_cache_purge_failed(cache, ec.message());
        else
            evt::webview_cache_purged(cache);
    }

    std::error_code ec;
    fs::create_directories(dossier_programme, ec);
    if (ec && !fs::is_directory(dossier_programme)) return;
    // The marker is written even when some removals failed. If writing it fails, the purge runs
    // again at the next start.
    fichiers::remplacer(marqueur, version);
}

std::string lire_adresse_serveur() {
    // Same file, key and reading rules as the configuration module.
    std::string adresse = lire_adresse_demarrage();
    evt::server_url_resolved(adresse);
    return adresse;
}

}  // namespace zelk
