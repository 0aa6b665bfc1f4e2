#pragma once
// The program as a media player on the session bus (the MPRIS interfaces),
// so that desktops whose key daemon keeps the media keys for itself hand
// them to us as commands.
//
// It answers on a bus connection that it shares with the program's other
// bus users. The connection is made again whenever the bus goes away; the
// player exports its objects and owns its name again on each new one.
#include <memory>

#include "platform/linux/dbus.connexion.hpp"
#include "platform/telecommande.hpp"

namespace zelk {

inline constexpr const char* NOM_BUS_MPRIS = "org.mpris.MediaPlayer2.zelk_client";
inline constexpr const char* CHEMIN_MPRIS = "/org/mpris/MediaPlayer2";
inline constexpr const char* IDENTITE_MPRIS = "Zelk Client";

class TelecommandeMpris {
  public:
    // Made, and destroyed, on a thread whose default main context runs: the
    // handler is called there. The bus is answered on the connection's own
    // thread. Failures are logged, never returned.
    TelecommandeMpris(std::shared_ptr<ConnexionBus> bus, GestionnaireTelecommande gestionnaire);
    ~TelecommandeMpris();
    TelecommandeMpris(const TelecommandeMpris&) = delete;
    TelecommandeMpris& operator=(const TelecommandeMpris&) = delete;

    class Etat;

  private:
    std::shared_ptr<ConnexionBus> bus_;
    std::shared_ptr<Etat> etat_;
    ConnexionBus::Jeton jeton_ = 0;
};

}  // namespace zelk
