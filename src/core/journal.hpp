#pragma once
// The log file: one line per event, formatted on the emitting thread and
// appended by a writer thread of its own from a bounded queue. Emitting never
// waits for the disk; a line that finds the queue full is dropped.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::journal {

enum class Niveau { Info, Warn, Error };

inline constexpr std::string_view CIBLE_PRINCIPALE = "zelk_widget";
inline constexpr std::string_view CIBLE_DECOUVERTE = "zelk_widget::decouverte";
inline constexpr std::string_view CIBLE_RACCOURCIS = "zelk_widget::raccourcis_globaux";

inline constexpr const char* NOM_FICHIER = "zelk-widget.log";
// A log larger than this is deleted at start; exactly this size stays.
inline constexpr std::uintmax_t TAILLE_MAX = 1'000'000;
// Lines waiting for the writer; one more is dropped.
inline constexpr std::size_t CAPACITE_FILE = 128'000;

// One named value of an event, already in its written form. A text value is
// only viewed, so a field must not outlive the emitting call.
class Champ {
  public:
    Champ(std::string_view nom, std::string valeur)
        : nom_(nom), possede_(std::move(valeur)), vue_(), a_vue_(false) {}
    static Champ vue(std::string_view nom, std::string_view valeur) {
        Champ c(nom, std::string());
        c.vue_ = valeur;
        c.a_vue_ = true;
        return c;
    }
    std::string_view nom() const { return nom_; }
    std::string_view valeur() const { return a_vue_ ? vue_ : std::string_view(possede_); }

  private:
    std::string_view nom_;
    std::string possede_;
    std::string_view vue_;
    bool a_vue_;
};

// Value forms.
Champ texte(std::string_view nom, std::string_view v);  // as is, no quotes; controls escaped
Champ cite(std::string_view nom, std::string_view v);   // "…" with escapes
Champ chemin(std::string_view nom, const std::filesystem::path& p);
Champ entier(std::string_view nom, std::int64_t v);
Champ booleen(std::string_view nom, bool v);
Champ optionnel(std::string_view nom, const std::optional<std::string>& v);  // Some("…") / None
Champ optionnel(std::string_view nom, std::optional<std::int64_t> v);        // Some(5) / None
Champ liste(std::string_view nom, std::span<const std::string> elements);    // [a, b]
Champ statut_http(std::string_view nom, int statut);                         // 404 Not Found

// The text in double quotes, with '"', '\' and control characters escaped.
std::string entre_guillemets(std::string_view v);

// One whole line, line end included.
std::string former_ligne(std::chrono::system_clock::time_point quand, Niveau niveau,
                         std::string_view cible, std::string_view code,
                         std::span<const Champ> champs);

// Formats the line now and queues it; returns at once. Without an installed
// log the event is dropped.
void emettre(Niveau niveau, std::string_view cible, std::string_view code,
             std::span<const Champ> champs);
inline void emettre(Niveau niveau, std::string_view cible, std::string_view code,
                    std::initializer_list<Champ> champs = {}) {
    emettre(niveau, cible, code, std::span<const Champ>(champs.begin(), champs.size()));
}

// Deletes the file when it is larger than TAILLE_MAX; every failure ignored.
void appliquer_regle_de_taille(const std::filesystem::path& fichier);

// Start-up's set-up: the size rule, the file opened for appending (created
// when missing) and the writer thread. The error is the text for the error
// stream. Installing again switches to the new file after the queued lines
// went to the old one.
// Anything but a plain file at that path (a FIFO, a device, a folder) is a
// log that cannot be opened.
std::expected<void, std::string> installer(const std::filesystem::path& fichier);
// The same on a descriptor already open for writing, which the log then owns
// (tests use a pipe to hold the writer). `ligne_entamee`: what is there ends
// inside a line.
std::expected<void, std::string> installer_sur(int fd, bool ligne_entamee = false);
bool installe();

// Waits until every line queued before the call has been written, at most
// `delai`. False when the time ran out.
bool vider(std::chrono::milliseconds delai);

// Flushes (bounded), closes the file; later events are dropped.
void desinstaller();

// Lines dropped because the queue was full, since the process started.
std::uint64_t lignes_perdues();

// For tests: the log installed into a fresh file of a temporary folder,
// uninstalled and removed at the end.
class JournalTemporaire {
  public:
    JournalTemporaire();
    ~JournalTemporaire();
    JournalTemporaire(const JournalTemporaire&) = delete;
    JournalTemporaire& operator=(const JournalTemporaire&) = delete;

    const std::filesystem::path& chemin() const { return fichier_; }
    // Flushes, then the lines of the file without their line ends.
    std::vector<std::string> lignes() const;
    // The same without the time and the space after it: " INFO cible: code …".
    std::vector<std::string> lignes_sans_heure() const;

  private:
    std::filesystem::path dossier_;
    std::filesystem::path fichier_;
};

}  // namespace zelk::journal
