#pragma once
// The tray on a freedesktop session: a StatusNotifierItem with its menu
// exported as com.canonical.dbusmenu, over GDBus; where no watcher runs but
// an XEmbed tray does, GTK's status icon with the same menu.
//
// The D-Bus objects answer on the bus connection's own thread, so no flood of
// calls holds up the window loop. The menu and icon handlers run on the main
// context that is the thread's default when the icon is created (the GTK loop
// in the program). A desktop without a tray host is no error: the item
// registers itself whenever a watcher appears, and again on a new bus
// connection after the bus went away.
#include <memory>
#include <optional>
#include <string>

#include "platform/linux/dbus.connexion.hpp"
#include "platform/tray.hpp"

namespace zelk {

inline constexpr const char* CHEMIN_ITEM_SNI = "/StatusNotifierItem";
inline constexpr const char* CHEMIN_MENU_SNI = "/MenuBar";

struct OptionsTrayDbus {
    // A bus address to use instead of the session bus.
    std::optional<std::string> adresse_bus;
    // A connection shared with other users of the bus; when empty the icon
    // opens one of its own (at `adresse_bus`).
    std::shared_ptr<ConnexionBus> bus;
    // Fall back on an XEmbed tray (needs the GTK main thread and X11).
    bool xembed = true;
};

class TrayDbus final : public Tray {
  public:
    explicit TrayDbus(OptionsTrayDbus options = {}) : options_(std::move(options)) {}
    std::expected<ImageRgba, Erreur> decoder_png(std::span<const std::uint8_t> png) override;
    std::expected<std::unique_ptr<IconeTray>, Erreur> creer_icone(
        DescriptionTray description) override;

  private:
    OptionsTrayDbus options_;
};

// The bus name under which an icon registered itself ("" when none).
std::string nom_bus_icone(const IconeTray& icone);

}  // namespace zelk
