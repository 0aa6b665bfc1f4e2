/*
 * Reads and rewrites the configuration object. Every read goes through lire_objet, which turns a
 * missing, invalid or non-object file into "no object" so that callers fall back to defaults. Only
 * a file blocked by the program's own size or nesting limits yields an error. Every write goes
 * through modifier. Under one process-wide mutex it re-reads the object, applies the change,
 * checks the serialised text against the same limits, creates the folder and replaces the file,
 * and it logs and returns the reason for any refusal. The program folder is kept under a separate
 * mutex.
 */
#include "core/config.hpp"

#include <mutex>
#include <system_error>

#include "core/evenements.hpp"
#include "core/fichiers.hpp"
#include "core/json.hpp"
#include "core/texte_utf8.hpp"

namespace zelk {

namespace {

// Every writer of the file in this process takes this lock for its whole
// read-modify-write.
std::mutex& mutex_ecriture() {
    // A function-local static is built on the first call, and that initialisation is thread-safe.
    static std::mutex m;
    return m;
}

// Held only while dossier_config is set or read. chemin_config builds its path under it and
// releases it before any file access.
std::mutex mutex_dossier;
std::optional<std::filesystem::path> dossier_config;

std::string refus(const std::filesystem::path& chemin, std::string_view raison) {
    return "configuration non enregistrée : " + chemin.string() + " " + std::string(raison) +
           ", fichier laissé tel quel";
}

std::string echec(const std::filesystem::path& chemin, const std::error_code& ec) {
    return "configuration non enregistrée : " + chemin.string() + " : " + ec.message();
}

// Counts whole mebibytes, rounded down. For example, 5242880 bytes gives "5 Mio" and 1048575 gives
// "0 Mio".
std::string mio(std::size_t octets) {
    return std::to_string(octets >> 20) + " Mio";
}

// The file's top-level object; none when the file is missing, unreadable,
// not UTF-8, not JSON, or not an object. A file that only the program's own
// limits keep from being read gives the refusal to replace it instead.
std::expected<std::optional<Json>, std::string> lire_objet(
    const std::optional<std::filesystem::path>& chemin) {
    if (!chemin) return std::nullopt;
    auto texte = fichiers::lire_ou_motif(*chemin);
    if (!texte) {
        // Only a file that is too large is an error. A missing or otherwise unreadable file reads
        // as no object, so a later write starts from a fresh object.
        if (texte.error() == fichiers::EchecLecture::TropGrand)
            return std::unexpected(refus(*chemin, "dépasse " + mio(fichiers::TAILLE_LECTURE_MAX)));
        return std::nullopt;
    }
    if (!utf8::valide(*texte)) return std::nullopt;
    // A byte order mark is not JSON white space.
    if (texte->starts_with("\xEF\xBB\xBF")) return std::nullopt;
    // The depth is checked on the raw text before lire_json parses it. Such a file becomes a
    // refusal rather than a set of defaults.
    if (trop_profond(*texte))
        return std::unexpected(
            refus(*chemin, "imbrique plus de " + std::to_string(PROFONDEUR_MAX_JSON) + " niveaux"));
    auto valeur = lire_json(*texte);
    // Valid JSON that is an array, a string or a number counts as no object. A write would then
    // replace it with an object.
    if (!valeur || !valeur->is_object()) return std::nullopt;
    return valeur;
}

// Takes no lock, and it turns a refusal into nothing as well, so readers never see an error, only
// an absent member.
std::optional<Json> lire_membre(std::string_view cle) {
    auto objet = lire_objet(chemin_config());
    if (!objet || !*objet) return std::nullopt;
    const Json* m = membre(**objet, cle);
    if (!m) return std::nullopt;
    return *m;
}

// The read is done inside the writing lock. Two writers therefore each apply their change on top
// of the other's result, never on a stale copy.
template <typename Modification>
Resultat modifier(Modification&& modification) {
    auto chemin = chemin_config();
    // When there is no program folder, this succeeds without writing anything.
    if (!chemin) return {};
    auto non_enregistree = [](std::string erreur) {
        evt::config_non_enregistree(erreur);
        return std::unexpected(std::move(erreur));
    };
    std::lock_guard verrou(mutex_ecriture());
    auto lu = lire_objet(chemin);
    if (!lu) return non_enregistree(lu.error());
    // A missing or non-object file starts from {} and drops whatever it held.
    Json objet = lu->value_or(Json::object());
    modification(objet);
    // The output is compact. Invalid UTF-8 inside strings is replaced instead of throwing, so the
    // dump itself cannot fail.
    const std::string texte = objet.dump(-1, ' ', false, Json::error_handler_t::replace);
    // A file that the next read would refuse is not written either.
    if (texte.size() > fichiers::TAILLE_LECTURE_MAX)
        return non_enregistree(refus(*chemin, "dépasserait " + mio(fichiers::TAILLE_LECTURE_MAX)));
    if (trop_profond(texte))
        return non_enregistree(refus(
            *chemin, "imbriquerait plus de " + std::to_string(PROFONDEUR_MAX_JSON) + " niveaux"));
    std::error_code ec;
    std::filesystem::create_directories(chemin->parent_path(), ec);
    if (ec) return non_enregistree(echec(*chemin, ec));
    if (auto e = fichiers::remplacer(*chemin, texte); !e)
        return non_enregistree(echec(*chemin, e.error()));
    return {};
}

}  // namespace

void definir_dossier_programme(std::optional<std::filesystem::path> dossier) {
    std::lock_guard l(mutex_dossier);
    dossier_config = std::move(dossier);
}

// The path is recomputed on each call, so a folder set after start-up is seen by the next read or
// write.
std::optional<std::filesystem::path> chemin_config() {
    std::lock_guard l(mutex_dossier);
    if (!dossier_config) return std::nullopt;
    return *dossier_config / NOM_FICHIER_CONFIG;
}

bool lire_option_bool(std::string_view cle, bool defaut) {
    auto v = lire_membre(cle);
    // Only a JSON boolean counts. A string "true" or the number 1 gives the default.
    return v && v->is_boolean() ? v->get<bool>() : defaut;
}

bool lire_full_mode() {
    return lire_option_bool(CLE_FULL_MODE, false);
}

std::optional<std::string> lire_option_texte(std::string_view cle) {
    auto v = lire_membre(cle);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

std::string lire_adresse_demarrage() {
    return lire_option_texte(CLE_SERVER_URL).value_or(std::string(ADRESSE_PAR_DEFAUT));
}

Resultat ecrire_option_bool(std::string_view cle, bool valeur) {
    return modifier([&](Json& o) { o[std::string(cle)] = valeur; });
}

Resultat enregistrer_full_mode(bool valeur) {
    return ecrire_option_bool(CLE_FULL_MODE, valeur);
}

// Both members change in one locked write. The address is stored as given, without normalisation.
Resultat enregistrer_serveur(std::string_view adresse, const std::optional<std::string>& cle) {
    return modifier([&](Json& o) {
        o[std::string(CLE_SERVER_URL)] = std::string(adresse);
        if (cle)
            o[std::string(CLE_SERVER_CLE)] = *cle;
        else
            o.erase(std::string(CLE_SERVER_CLE));
    });
}

std::string normaliser_url_serveur(std::string_view saisie) {
    auto reste = utf8::rogner(saisie);
    while (!reste.empty() && reste.back() == '/') reste.remove_suffix(1);
    // Any rest of four or more characters that starts with "http" is kept without adding a scheme,
    // "http" itself included.
    if (reste.size() >= 4 && reste.starts_with("http")) return std::string(reste);
    return "http://" + std::string(reste);
}

}  // namespace zelk
