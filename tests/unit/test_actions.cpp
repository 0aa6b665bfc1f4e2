/*
 * Checks the action tables: each enum value maps to a fixed id and display name in declaration
 * order, and ids parse back exactly. It also checks the menu table's entries, shortcuts and
 * groups, and which actions carry a page script and what that script looks like.
 */
#include <gtest/gtest.h>

#include "core/actions.hpp"

using namespace zelk;

TEST(Actions, IdsEtNomsDansLOrdreDeLEnumeration) {
    // Indexed by the enum's integer value, so this list must follow the enumeration's order and
    // hold at least NOMBRE_ACTIONS entries.
    const std::pair<std::string_view, std::string_view> attendus[] = {
        {"lecture_pause", "LecturePause"},
        {"piste_precedente", "PistePrecedente"},
        {"piste_suivante", "PisteSuivante"},
        {"volume_plus", "VolumePlus"},
        {"volume_moins", "VolumeMoins"},
        {"reculer", "Reculer"},
        {"avancer", "Avancer"},
        {"rechercher", "Rechercher"},
        {"basculer_mini", "BasculerMini"},
        {"choisir_serveur", "ChoisirServeur"},
    };
    for (std::size_t i = 0; i < NOMBRE_ACTIONS; ++i) {
        auto a = static_cast<Action>(i);
        EXPECT_EQ(id_action(a), attendus[i].first);
        EXPECT_EQ(afficher_action(a), attendus[i].second);
        // Every action is reachable from its own id.
        EXPECT_EQ(action_depuis_id(attendus[i].first), a);
    }
}

TEST(Actions, ActionDepuisId) {
    // Matching is exact: other casing, surrounding spaces and ids absent from the table give
    // nullopt. The explicit length 15 keeps the NUL and the x inside the view, which a plain
    // literal would cut at the NUL.
    const std::pair<std::string_view, std::optional<Action>> cas[] = {
        {"choisir_serveur", Action::ChoisirServeur},
        {"basculer_mini", Action::BasculerMini},
        {"lecture_pause", Action::LecturePause},
        {"Lecture_pause", std::nullopt},
        {"LECTURE_PAUSE", std::nullopt},
        {" lecture_pause", std::nullopt},
        {"lecture_pause ", std::nullopt},
        {"quit", std::nullopt},
        {"open_web", std::nullopt},
        {"demarrer_arreter_serveur", std::nullopt},
        {"", std::nullopt},
        {std::string_view("lecture_pause\0x", 15), std::nullopt},
    };
    for (const auto& [id, attendu] : cas) EXPECT_EQ(action_depuis_id(id), attendu) << id;
}

TEST(Actions, TableDeMenu) {
    ASSERT_EQ(ACTIONS_DE_MENU.size(), 10u);
    EXPECT_EQ(ACTIONS_DE_MENU[0].libelle, "Choisir un serveur…");
    EXPECT_FALSE(ACTIONS_DE_MENU[0].raccourci);
    EXPECT_EQ(ACTIONS_DE_MENU[9].id, "basculer_mini");
    EXPECT_EQ(ACTIONS_DE_MENU[9].libelle, "Mini-lecteur / fenêtre complète");
    EXPECT_EQ(ACTIONS_DE_MENU[9].raccourci, "CmdOrCtrl+Shift+M");
    EXPECT_EQ(ACTIONS_DE_MENU[9].groupe, 3);
    EXPECT_EQ(ACTIONS_DE_MENU[6].raccourci, "CmdOrCtrl+[");
}

TEST(Actions, ScriptsDePage) {
    EXPECT_EQ(script_de_page(Action::Reculer), "history.back()");
    EXPECT_EQ(script_de_page(Action::Avancer), "history.forward()");
    ASSERT_TRUE(script_de_page(Action::Rechercher));
    // The full length pins the whole script text, while only its start and end are spelled out
    // below.
    EXPECT_EQ(script_de_page(Action::Rechercher)->size(), 346u);
    EXPECT_TRUE(
        SCRIPT_RECHERCHER.starts_with("(function(){var champ=function(){return "
                                      "document.querySelector('.search-overlay input,"
                                      "input[type=\"search\"],#search-input');};"));
    EXPECT_TRUE(
        SCRIPT_RECHERCHER.ends_with("setTimeout(function(){var c=champ();if(c)c.focus();}"
                                    ",150);})()"));
    // Actions with no page script give nullopt.
    EXPECT_FALSE(script_de_page(Action::LecturePause));
    EXPECT_FALSE(script_de_page(Action::BasculerMini));
}
