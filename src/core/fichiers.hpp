#pragma once
// Whole-file reads and writes of the program's small files (configuration,
// cache marker), and the write loop that the log shares.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace zelk::fichiers {

// Far beyond any file of the program's own; a larger one is unreadable
// rather than loaded whole into memory.
inline constexpr std::size_t TAILLE_LECTURE_MAX = 16 * 1024 * 1024;

// Why a file gave no content: a file larger than the limit is one that
// exists and may hold anything, unlike a missing or unreadable one.
enum class EchecLecture { Illisible, TropGrand };

// The whole content of a plain file (links followed). Illisible when
// missing, not a plain file (a FIFO never holds the caller) or unreadable;
// TropGrand when larger than `taille_max`.
std::expected<std::string, EchecLecture> lire_ou_motif(const std::filesystem::path& chemin,
                                                       std::size_t taille_max = TAILLE_LECTURE_MAX);

// The same content, none whatever the reason.
std::optional<std::string> lire(const std::filesystem::path& chemin,
                                std::size_t taille_max = TAILLE_LECTURE_MAX);

// Writes as much as it can; the bytes that reached the descriptor. Fewer than
// asked after an error or a full disk.
std::size_t ecrire_au_plus(int fd, std::string_view octets);

// Replaces the file's whole content atomically: a new file beside the target
// is written, synced and renamed over it, so a reader sees the old content or
// the new one. A symbolic link stays a link: the file it leads to is
// replaced, in that file's own folder, when that is a regular file or
// nothing yet; a link to anything else (a device, a FIFO, a folder) is
// refused with `lien_vers_autre_chose()`. The file's permission bits are
// kept. Temporary files left there by writers that were killed are removed
// first. The system's error when nothing was replaced.
std::expected<void, std::error_code> remplacer(const std::filesystem::path& cible,
                                               std::string_view contenu);

// The refusal of a link that leads to something else than a regular file;
// its message says so.
std::error_code lien_vers_autre_chose();

// The temporary name that `remplacer` uses for `cible` in this process.
std::string nom_temporaire(const std::filesystem::path& cible, unsigned numero);

}  // namespace zelk::fichiers
