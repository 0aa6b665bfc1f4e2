#pragma once
// The tray icon in an XEmbed system tray (panels without a StatusNotifierItem
// host): GTK 3's status icon with the same menu, kept in step with it.
// Left button events go to the icon handler; a right click opens the menu.
// Everything here runs on the GTK main thread.
#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/tray.hpp"

namespace zelk {

class IconeXembed {
  public:
    struct Description {
        ImageRgba icone;
        std::string infobulle;
        std::shared_ptr<MenuTray> menu;
        std::function<void(const std::string& id)> sur_menu;
        std::function<void(const EvenementIcone&)> sur_icone;
        // The icon went into a tray or left it.
        std::function<void()> sur_integration;
    };

    // Null when there is no X11 display, or when not called on the GTK main
    // thread. The icon is not shown until `montrer(true)`.
    static std::unique_ptr<IconeXembed> creer(Description d);
    ~IconeXembed();
    IconeXembed(const IconeXembed&) = delete;
    IconeXembed& operator=(const IconeXembed&) = delete;

    void montrer(bool oui);
    // The icon sits in a tray.
    bool integree() const;
    // An XEmbed tray manager holds the screen's tray selection.
    static bool gestionnaire_present();

    // The menu shown on a right click (tests read and drive it).
    GtkMenu* menu_gtk() const;

    struct Interne;

  private:
    explicit IconeXembed(std::shared_ptr<Interne> i) : i_(std::move(i)) {}
    std::shared_ptr<Interne> i_;
};

}  // namespace zelk
