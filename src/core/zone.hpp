#pragma once
// Which zone of the server a playback request addresses: the zone that a
// page last chose, else one picked from the server's widget data, else 1.
#include <cstdint>
#include <optional>
#include <vector>

#include "core/json.hpp"
#include "core/runtime.hpp"

namespace zelk {

struct AppState;

// Never fails. Without a chosen zone it asks the server for its widget data
// (no lock is held while the request is in flight).
Tache<std::int64_t> resoudre_zone(AppState& etat);

// From a parsed widget data answer: the zones with an integer "zone_id",
// sorted by id; the first really playing, else the first paused, else the
// lowest id. None when no zone counts.
std::optional<std::int64_t> choisir_zone_cible(const Json& reponse);

// The elements of a "zones" array whose "zone_id" is an integer, in answer
// order.
std::vector<const Json*> zones_avec_id(const Json& zones);

// Stable sort by "zone_id", ascending.
void trier_zones(std::vector<const Json*>& zones);

}  // namespace zelk
