/*
 * Checks the volume law against test vectors read from a JSON file in the source tree, then covers
 * out-of-range inputs, reading a zone's volume from a reply and building the volume request body.
 * Each vector row names its curve, and db60 turns that into the flag the volume functions take.
 * All comparisons use exact double equality, so the law must reproduce the vector values bit for
 * bit.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

#include "core/volume.hpp"

namespace zelk {
namespace {

// The cases shared with the page's copy of the law.
const Json& vecteurs() {
    // Loaded once on first use and shared by every test in the file.
    static const Json v = [] {
        std::ifstream f(std::string(ZELK_SOURCE_DIR) + "/tests/vectors/volume.json");
        std::stringstream ss;
        ss << f.rdbuf();
        return Json::parse(ss.str());
    }();
    return v;
}

bool db60(const Json& cas) {
    return cas.at("courbe") == "db60";
}

TEST(Volume, ConstantesDeLaLoi) {
    // A 60 dB range scaled by 0.9 gives -54 dB, so the gain is 10^-2.7, about 0.0020.
    EXPECT_EQ(GAIN_GENOU, std::pow(10.0, -60.0 * (1.0 - 0.1) / 20.0));
    EXPECT_EQ(GAIN_GENOU, vecteurs().at("gain_genou").get<double>());
}

TEST(Volume, ChaquePasRevientIntactSurLesDeuxCourbes) {
    const auto& cas = vecteurs().at("aller_retour");
    // The count is fixed so that a truncated vector file fails here instead of passing on fewer
    // rows.
    ASSERT_EQ(cas.size(), 202u);
    for (const auto& c : cas) {
        int n = c.at("points");
        // A position is steps divided by 100, so 37 steps becomes 0.37, and the gain must convert
        // back to the same step count.
        double g = gain_de_position(n / 100.0, db60(c));
        EXPECT_EQ(g, c.at("gain").get<double>()) << c.dump();
        EXPECT_EQ(pas_du_volume(g, db60(c)), n) << c.dump();
    }
}

TEST(Volume, PasAffichesPourUnVolumePublie) {
    for (const auto& c : vecteurs().at("volume_vers_points"))
        EXPECT_EQ(pas_du_volume(c.at("volume").get<double>(), db60(c)), c.at("points").get<int>())
            << c.dump();
}

TEST(Volume, GainDesPas) {
    for (const auto& c : vecteurs().at("points_vers_gain")) {
        // Steps are clamped to 0–100 first, so rows outside that range test the clamped position.
        int n = std::clamp(c.at("points").get<int>(), 0, 100);
        EXPECT_EQ(gain_de_position(n / 100.0, db60(c)), c.at("gain").get<double>()) << c.dump();
    }
}

TEST(Volume, DecalerVolume) {
    for (const auto& c : vecteurs().at("decaler"))
        EXPECT_EQ(decaler_volume(c.at("volume").get<double>(), db60(c), c.at("pas").get<int>()),
                  c.at("gain").get<double>())
            << c.dump();
}

TEST(Volume, ValeursHorsDomaine) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (bool courbe : {false, true}) {
        const double un_pas = gain_de_position(0.05, courbe);
        // NaN, infinities and negative volumes act as 0, so shifting by 5 steps lands on the gain
        // at position 0.05.
        EXPECT_EQ(decaler_volume(nan, courbe, 5), un_pas);
        EXPECT_EQ(decaler_volume(inf, courbe, 5), un_pas);
        EXPECT_EQ(decaler_volume(-inf, courbe, 5), un_pas);
        EXPECT_EQ(decaler_volume(-0.5, courbe, 5), un_pas);
        // Extreme step counts neither overflow nor leave the slider.
        EXPECT_EQ(decaler_volume(0.5, courbe, std::numeric_limits<std::int32_t>::max()), 1.0);
        EXPECT_EQ(decaler_volume(0.5, courbe, std::numeric_limits<std::int32_t>::min()), 0.0);
        EXPECT_EQ(decaler_volume(1e308, courbe, 0), gain_de_position(1.0, courbe));
    }
}

TEST(Volume, VolumeDeLaZone) {
    struct Cas {
        const char* reponse;
        std::int64_t zone;
        std::optional<VolumeZone> attendu;
    };
    // The first object whose integer id matches decides the result, and float or string ids are
    // skipped. The curve is db60 only for the exact lowercase string "db60". The volume is
    // returned as given, even 40 or -3.5. Only a top-level array or a "zones" array is searched.
    const Cas cas[] = {
        {R"({"zones":[{"id":3,"volume":0.4,"volume_curve":"db60"}]})", 3, VolumeZone{true, 0.4}},
        {R"({"zones":[{"id":3,"volume":0.4,"volume_curve":"db60"}]})", 4, std::nullopt},
        {R"([{"id":3,"volume":40}])", 3, VolumeZone{false, 40.0}},
        // The first element with the id decides, even without a usable volume.
        {R"([{"id":3,"volume":null},{"id":3,"volume":0.2}])", 3, std::nullopt},
        {R"([{"id":3,"volume":"0.5"},{"id":3,"volume":0.2}])", 3, std::nullopt},
        {R"([{"id":3},{"id":3,"volume":0.2}])", 3, std::nullopt},
        // Ids that are not integers do not count.
        {R"([{"id":"3","volume":0.1},{"id":3.0,"volume":0.2},{"id":3,"volume":0.3}])", 3,
         VolumeZone{false, 0.3}},
        {R"([{"id":3e0,"volume":0.2}])", 3, std::nullopt},
        {R"([{"id":-2,"volume":0.7,"volume_curve":"DB60"}])", -2, VolumeZone{false, 0.7}},
        {R"([{"id":1,"volume":1,"volume_curve":60}])", 1, VolumeZone{false, 1.0}},
        {R"([{"id":1,"volume":-3.5,"volume_curve":"db60"}])", 1, VolumeZone{true, -3.5}},
        {R"([{"id":9223372036854775807,"volume":0.1}])", INT64_MAX, VolumeZone{false, 0.1}},
        {R"([7,"x",null,{"id":7,"volume":0.9}])", 7, VolumeZone{false, 0.9}},
        {R"({"zones":{"id":3,"volume":0.4}})", 3, std::nullopt},
        {R"({"zone":[{"id":3,"volume":0.4}]})", 3, std::nullopt},
        {R"("zones")", 3, std::nullopt},
        {R"(null)", 3, std::nullopt},
    };
    for (const auto& c : cas) {
        auto r = volume_de_la_zone(Json::parse(c.reponse), c.zone);
        ASSERT_EQ(r.has_value(), c.attendu.has_value()) << c.reponse;
        if (r) {
            EXPECT_EQ(r->db60, c.attendu->db60) << c.reponse;
            EXPECT_EQ(r->gain, c.attendu->gain) << c.reponse;
        }
    }
}

TEST(Volume, CorpsVolume) {
    // The percentage is clamped to 0–100 and divided by 100, and is always written as a float, so
    // 37 gives 0.37 and INT32_MAX gives 1.0.
    const std::pair<std::int32_t, double> cas[] = {{50, 0.5},        {150, 1.0},      {-5, 0.0},
                                                   {37, 0.37},       {0, 0.0},        {100, 1.0},
                                                   {INT32_MIN, 0.0}, {INT32_MAX, 1.0}};
    for (auto [pourcentage, gain] : cas) {
        Json c = corps_volume(pourcentage);
        ASSERT_TRUE(c.is_object());
        ASSERT_EQ(c.size(), 1u);
        EXPECT_TRUE(c.at("volume").is_number_float()) << pourcentage;
        EXPECT_EQ(c.at("volume").get<double>(), gain) << pourcentage;
    }
    EXPECT_EQ(corps_volume(37).dump(), R"({"volume":0.37})");
}

}  // namespace
}  // namespace zelk
