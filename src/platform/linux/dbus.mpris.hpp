#pragma once
// The program as a media player on the session bus (the MPRIS interfaces),
// so that desktops whose key daemon keeps the media keys for itself hand
// them to us as commands.
//
// It keeps a bus connection of its own. When that connection is lost, it
// connects again at the same address after a pause, until it succeeds, and
// owns its name again.
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "platform/telecommande.hpp"

namespace zelk {

inline constexpr const char* NOM_BUS_MPRIS = "org.mpris.MediaPlayer2.zelk_client";
inline constexpr const char* CHEMIN_MPRIS = "/org/mpris/MediaPlayer2";
inline constexpr const char* IDENTITE_MPRIS = "Zelk Client";

struct OptionsMpris {
    // A bus address to use instead of the session bus.
    std::optional<std::string> adresse_bus;
    // Between a lost or refused connection and the next attempt.
    std::chrono::milliseconds pause_reconnexion{2000};
};

class TelecommandeMpris {
  public:
    // Made, and destroyed, on a thread whose default main context runs: the
    // bus is answered there and the handler is called there. Connects in
    // the background; failures are logged, never returned.
    explicit TelecommandeMpris(GestionnaireTelecommande gestionnaire, OptionsMpris options = {});
    ~TelecommandeMpris();
    TelecommandeMpris(const TelecommandeMpris&) = delete;
    TelecommandeMpris& operator=(const TelecommandeMpris&) = delete;

    class Etat;

  private:
    std::shared_ptr<Etat> etat_;
};

}  // namespace zelk
