#pragma once
// The tray icon's PNG, carried in the program (built from icons/tray.png).
#include <cstdint>
#include <span>

namespace zelk {

std::span<const std::uint8_t> png_icone_tray();

}  // namespace zelk
