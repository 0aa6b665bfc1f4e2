/*
 * Converts between slider positions, the 100 steps and the linear gain used on the wire, on either
 * the linear or the db60 curve, and reads a zone's volume from a zones answer. pas_du_volume turns
 * a gain into a step, decaler_volume moves that step by whole steps and returns the new step's
 * gain, and corps_volume builds a request body from a percentage.
 */
#include "core/volume.hpp"

#include <algorithm>
#include <cmath>

#include "core/routes_serveur.hpp"

namespace zelk {

double gain_de_position(double p, bool db60) {
    if (!db60) return p;
    // NaN fails p > 0 and gives 0.
    if (!(p > 0.0)) return 0.0;
    if (p >= 1.0) return 1.0;
    // Below the knee the gain falls in a straight line to 0: at p = 0.05 it is half of GAIN_GENOU.
    if (p < GENOU) return p * GAIN_GENOU / GENOU;
    // At p = 0.1 this gives 10^(-2.7), GAIN_GENOU, so both pieces meet; at p = 0.5 it gives
    // 10^(-1.5).
    return std::pow(10.0, (1.0 - p) * -COURSE_DB / 20.0);
}

double position_de_gain(double c, bool db60) {
    if (!db60) return std::min(c, 1.0);
    if (!(c > 0.0)) return 0.0;
    if (c >= 1.0) return 1.0;
    // Inverse of the straight piece, held to at most GENOU.
    if (c < GAIN_GENOU) return std::min(c / GAIN_GENOU * GENOU, GENOU);
    // Clamped so that rounding cannot push the position below the knee or above 1.
    return std::clamp(std::log10(c) * 20.0 / COURSE_DB + 1.0, GENOU, 1.0);
}

namespace {

double normaliser_volume(double v) {
    if (!std::isfinite(v) || v < 0.0) return 0.0;
    if (v > 1.0) return v / 100.0;  // a percentage from an older server
    return v;
}

double gain_du_pas(int n, bool db60) {
    return gain_de_position(static_cast<double>(n) / PAS_VOLUME, db60);
}

}  // namespace

int pas_du_volume(double volume, bool db60) {
    double c = normaliser_volume(volume);
    double plancher = std::floor(position_de_gain(c, db60) * PAS_VOLUME + TOLERANCE_PLANCHER);
    int n = static_cast<int>(std::clamp(plancher, 0.0, static_cast<double>(PAS_VOLUME)));
    while (n > 0 && gain_du_pas(n, db60) > c + TOLERANCE_COMPARAISON) --n;
    return n;
}

double decaler_volume(double gain, bool db60, std::int32_t pas) {
    // The sum is taken in 64 bits so a pas near the int32 limits cannot overflow before the clamp.
    std::int64_t m = static_cast<std::int64_t>(pas_du_volume(gain, db60)) + pas;
    m = std::clamp<std::int64_t>(m, 0, PAS_VOLUME);
    return gain_du_pas(static_cast<int>(m), db60);
}

std::optional<VolumeZone> volume_de_la_zone(const Json& reponse, std::int64_t zone) {
    const Json* zones = routes::liste_des_zones(reponse);
    if (!zones) return std::nullopt;
    for (const Json& z : *zones) {
        const Json* id = routes::membre(z, "id");
        if (!id || entier_i64(*id) != zone) continue;
        // The first element with the id decides, even without a volume.
        const Json* volume = routes::membre(z, "volume");
        if (!volume || !volume->is_number()) return std::nullopt;
        const Json* courbe = routes::membre(z, "volume_curve");
        bool db60 =
            courbe && courbe->is_string() && courbe->get_ref<const std::string&>() == "db60";
        return VolumeZone{db60, volume->get<double>()};
    }
    return std::nullopt;
}

Json corps_volume(std::int32_t pourcentage) {
    // Always a linear gain, whatever the zone's curve: 50 gives 0.5.
    double g = static_cast<double>(std::clamp<std::int32_t>(pourcentage, 0, 100)) / 100.0;
    return Json{{"volume", g}};
}

}  // namespace zelk
