#pragma once
// The volume law. On the wire a zone's volume is always a linear gain from 0
// to 1. A "db60" zone is moved on 100 steps spread over 60 dB, with a
// straight line to silence below a tenth of the travel; any other zone on
// 100 linear steps. A gain is turned into steps downward, so that sending
// back what was read never raises the sound. The page applies the same law
// with the same constants; both must give the same doubles.
#include <cstdint>
#include <optional>

#include "core/json.hpp"

namespace zelk {

inline constexpr double COURSE_DB = 60.0;
inline constexpr double GENOU = 0.1;
// 10^(-60 × (1 - 0.1) / 20) = 10^(-2.7).
inline constexpr double GAIN_GENOU = 0.001995262314968879;
// Added to a position × 100 before it is floored to a step: 0.29 × 100 is
// 28.999999999999996.
inline constexpr double TOLERANCE_PLANCHER = 1e-9;
// Added to the current gain when a step's gain is compared with it.
inline constexpr double TOLERANCE_COMPARAISON = 1e-12;
inline constexpr int PAS_VOLUME = 100;

// Gain of a slider position (0..1) on either curve.
double gain_de_position(double position, bool db60);
// Position (0..1) of a gain on either curve.
double position_de_gain(double gain, bool db60);

// The step (0..100) that a zone's published volume shows: a value that is
// not finite or is negative counts as 0, one above 1 is read as a
// percentage; then floored and lowered until its gain does not exceed the
// volume.
int pas_du_volume(double volume, bool db60);

// The new gain after moving a zone's volume by `pas` steps.
double decaler_volume(double gain, bool db60, std::int32_t pas);

struct VolumeZone {
    bool db60;    // "volume_curve" is "db60"
    double gain;  // "volume" as published
};

// The curve and volume of `zone` in an answer of GET "/api/v1/zones": the
// first element whose "id" is that integer; nothing when there is none or
// its "volume" is not a number.
std::optional<VolumeZone> volume_de_la_zone(const Json& reponse, std::int64_t zone);

// {"volume": g}, g = the percentage held to 0..100 and divided by 100, as a
// linear gain.
Json corps_volume(std::int32_t pourcentage);

}  // namespace zelk
