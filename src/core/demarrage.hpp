#pragma once
// The platform-neutral steps of start-up, in the order the program runs
// them.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zelk {

inline constexpr const char* NOM_MARQUEUR_CACHE = "webview-cache-version";

// Step 1: the log. No program folder → runs without a log (success). The
// error (→ exit 101) is the line for the error stream.
std::expected<void, std::string> preparer_journal(
    const std::optional<std::filesystem::path>& dossier);

// Step 2: purges the web view caches unless the marker holds the version,
// then writes the marker. `donnees_web` is the folder that holds one
// sub-folder per web view profile, none when it cannot be known.
void purger_caches_webview(const std::filesystem::path& dossier_programme,
                           const std::optional<std::filesystem::path>& donnees_web,
                           std::string_view version);
// The folders the purge would remove, in order.
std::vector<std::filesystem::path> caches_a_purger(
    const std::optional<std::filesystem::path>& donnees_web);

// Step 4: the server address from config.json, exactly as stored, or the
// default address.
std::string lire_adresse_serveur();

}  // namespace zelk
