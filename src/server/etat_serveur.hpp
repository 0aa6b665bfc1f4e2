#pragma once
// What the tray shows of the current server: the record of one probe, its
// label, and the two menu items with the last texts shown on them.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "platform/tray.hpp"

namespace zelk {

struct EtatServeur {
    std::string url;  // as held, untrimmed
    // Absent: no answer; present without text: answered with no usable version.
    std::optional<std::optional<std::string>> version;
    std::optional<std::uint32_t> pid;
    bool local = false;

    bool repond() const { return version.has_value(); }
};

inline constexpr std::string_view TEXTE_DEMARRER = "Démarrer le serveur";
inline constexpr std::string_view TEXTE_ARRETER = "Arrêter le serveur";

// The tray's two server lines; their updates' failures are ignored.
struct MenuServeur {
    ElementMenu etat_serveur;    // id "etat_serveur"
    ElementMenu action_serveur;  // id "action_serveur"
    std::mutex dernier_mutex;
    std::optional<std::tuple<std::string, std::string, bool>> dernier;
    std::atomic<bool> occupe{false};
};

// The address designates this machine: http or https with localhost,
// 127.0.0.0/8 or ::1.
bool est_serveur_local(std::string_view adresse);

std::string libelle_etat_serveur(const EtatServeur& e);

struct ChoixAction {
    std::string_view texte;
    bool actif;
};
// The start-or-stop item for a record.
ChoixAction choisir_action_serveur(const EtatServeur& e);

// The version member of a version answer: 1 to 64 bytes after trimming.
std::optional<std::string> version_utilisable(std::string_view corps_json);

// Shows the triple unless it is the one shown last.
void maj_menu_serveur(MenuServeur& m, std::string etat, std::string_view action, bool actif);

}  // namespace zelk
