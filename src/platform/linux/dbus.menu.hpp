#pragma once
// A MenuTray exported as com.canonical.dbusmenu. Item ids on the bus are
// integers: 0 is the root, the entry at position p is p + 1.
//
// Reads are answered where the connection dispatches calls; a click is
// handed to `vers_principal` (in place when it is empty), where the menu
// toggles its check items and `sur_menu` hears of the choice.
#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/tray.hpp"

namespace zelk {

class MenuDbus {
  public:
    MenuDbus(GDBusConnection* connexion, std::shared_ptr<MenuTray> menu,
             std::function<void(const std::string& id)> sur_menu,
             std::function<void(std::function<void()>)> vers_principal = {});
    ~MenuDbus();
    MenuDbus(const MenuDbus&) = delete;
    MenuDbus& operator=(const MenuDbus&) = delete;

    Resultat exporter(const char* chemin);

    struct Etat;

  private:
    std::shared_ptr<Etat> etat_;
    guint enregistrement_ = 0;
};

}  // namespace zelk
