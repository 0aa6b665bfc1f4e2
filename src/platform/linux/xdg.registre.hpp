#pragma once
// The registry on a freedesktop session: the Run value "Zelk Client" is the
// autostart entry $XDG_CONFIG_HOME/autostart/zelk-client.desktop (its Exec
// line holds the value's data), and the start-up approval value reads as
// switched off when that entry says X-GNOME-Autostart-enabled=false or
// Hidden=true. Every other key and value reads as missing. The entry is read
// back with the desktop's own loader: one that it would not start reads as a
// value of another type, and the value is never written as such an entry.
// A failed write or removal of the entry, or of its folder, names the
// entry's file: "{path}: {reason}".
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registre.hpp"

namespace zelk {

inline constexpr const char* NOM_ENTREE_AUTOSTART = "zelk-client.desktop";

// The entry's path; none when the configuration folder is unknown.
std::optional<std::filesystem::path> chemin_entree_autostart();

// One argument quoted for an Exec line when it needs it (the first one
// always is), then escaped as a string value of a desktop file.
std::string exec_desktop(const std::vector<std::string>& arguments);
// The arguments of an Exec line as written in the file; none when the line
// is malformed.
std::optional<std::vector<std::string>> lire_exec_desktop(std::string_view valeur);

// A Run value's data ("\"path\" --session") and the arguments it stands for.
std::vector<std::string> arguments_de_la_ligne(std::string_view donnees);
std::string ligne_des_arguments(const std::vector<std::string>& arguments);

class RegistreXdg : public Registre {
  public:
    std::expected<std::unique_ptr<CleRegistre>, Erreur> ouvrir(std::string_view chemin,
                                                               std::uint32_t acces) override;
    std::expected<std::unique_ptr<CleRegistre>, Erreur> creer(std::string_view chemin) override;
};

}  // namespace zelk
