/*
 * Tests accelerator parsing into a Raccourci of modifier bits and a key, the mapping of global
 * shortcuts to player actions, dispatch on key press only, and registration that carries on past a
 * refused combination. FaciliteEnregistreuse records each registration in order and refuses listed
 * combinations with a fixed error text, and JournalTemporaire captures the warning that the
 * refusal produces.
 */
#include <gtest/gtest.h>

#include <vector>

#include "application/raccourcis_globaux.hpp"
#include "core/journal.hpp"
#include "platform/raccourcis.hpp"

using namespace zelk;

namespace {

// Ctrl+Shift, the modifier set shared by most global shortcuts.
constexpr std::uint8_t CS = MOD_CTRL | MOD_MAJ;

// Records what is asked of it; refuses the combinations it is told to.
class FaciliteEnregistreuse : public FaciliteRaccourcis {
  public:
    // Successful registrations in call order; combinations in refuses are never added.
    std::vector<Raccourci> enregistres;
    std::vector<Raccourci> refuses;

    // A refused combination returns the error text that later appears in the logged warning.
    Resultat enregistrer(const Raccourci& r) override {
        for (const auto& x : refuses)
            if (x == r)
                return std::unexpected("BadAccess (attempt to access private resource denied)");
        enregistres.push_back(r);
        return {};
    }
    // Unregistering always succeeds and is not recorded.
    Resultat desenregistrer(const Raccourci&) override { return {}; }
};

}  // namespace

TEST(Accelerateur, TextesValides) {
    // Modifier order and letter case are free. CmdOrCtrl, CommandOrControl, Ctrl and Control all
    // give Ctrl, and Super and Meta give the same bit. A repeated modifier is harmless, blanks
    // around "+" are ignored, media keys stand alone and F24 is accepted.
    const std::pair<std::string_view, Raccourci> cas[] = {
        {"CmdOrCtrl+Shift+Space", {CS, Touche::Espace}},
        {"Shift+CmdOrCtrl+Space", {CS, Touche::Espace}},
        {"cmdorctrl+shift+space", {CS, Touche::Espace}},
        {"CommandOrControl+SHIFT+Right", {CS, Touche::Droite}},
        {"Ctrl+Shift+Left", {CS, Touche::Gauche}},
        {"Control+Shift+Up", {CS, Touche::Haut}},
        {"CmdOrCtrl+Shift+Down", {CS, Touche::Bas}},
        {"CmdOrCtrl+Shift+M", {CS, Touche::M}},
        {"CmdOrCtrl+Shift+m", {CS, Touche::M}},
        {"CmdOrCtrl+J", {MOD_CTRL, Touche::J}},
        {"CmdOrCtrl+[", {MOD_CTRL, Touche::CrochetOuvrant}},
        {"CmdOrCtrl+]", {MOD_CTRL, Touche::CrochetFermant}},
        {"Alt+F4", {MOD_ALT, Touche::F4}},
        {"Super+F12", {MOD_SUPER, Touche::F12}},
        {"Meta+Alt+Shift+Ctrl+0", {MOD_SUPER | MOD_ALT | MOD_MAJ | MOD_CTRL, Touche::Chiffre0}},
        {"Ctrl+Ctrl+A", {MOD_CTRL, Touche::A}},
        {"Ctrl + Shift + Plus", {CS, Touche::Plus}},
        {"MediaPlayPause", {0, Touche::MediaLecturePause}},
        {"MediaTrackNext", {0, Touche::MediaSuivante}},
        {"mediatrackprevious", {0, Touche::MediaPrecedente}},
        {"F24", {0, Touche::F24}},
    };
    for (const auto& [texte, attendu] : cas) {
        auto r = analyser_accelerateur(texte);
        ASSERT_TRUE(r) << texte << ": " << r.error();
        EXPECT_EQ(*r, attendu) << texte << " read as " << texte_raccourci(*r);
    }
}

TEST(Accelerateur, TextesInvalides) {
    // Each error must contain the given fragment. The key must come last, F-keys need 1 to 24 with
    // no leading zero, and only the listed English key names are known.
    const std::pair<std::string_view, std::string_view> cas[] = {
        {"", "empty accelerator"},    {"   ", "empty accelerator"},
        {"CmdOrCtrl+", "empty part"}, {"+A", "empty part"},
        {"Ctrl++A", "empty part"},    {"CmdOrCtrl+Shift", "no key"},
        {"Shift", "no key"},          {"Space+Ctrl", "must come last"},
        {"A+B", "must come last"},    {"Ctrl+Hyper+A", "unknown key or modifier \"Hyper\""},
        {"Ctrl+F0", "unknown"},       {"Ctrl+F25", "unknown"},
        {"Ctrl+F01", "unknown"},      {"Ctrl+Espace", "unknown"},
        {"Ctrl+é", "unknown"},        {"MediaNext", "unknown"},
    };
    for (const auto& [texte, fragment] : cas) {
        auto r = analyser_accelerateur(texte);
        ASSERT_FALSE(r) << texte << " read as " << texte_raccourci(*r);
        EXPECT_NE(r.error().find(fragment), std::string::npos) << texte << ": " << r.error();
    }
}

TEST(RaccourcisGlobaux, ActionDuRaccourci) {
    // Only Ctrl+Shift with Space, the arrows or M, and the bare media keys map to actions. An
    // extra or missing modifier, a modified media key or a media stop key maps to nothing.
    const std::pair<Raccourci, std::optional<Action>> cas[] = {
        {{CS, Touche::Espace}, Action::LecturePause},
        {{CS, Touche::Droite}, Action::PisteSuivante},
        {{CS, Touche::Gauche}, Action::PistePrecedente},
        {{CS, Touche::Haut}, Action::VolumePlus},
        {{CS, Touche::Bas}, Action::VolumeMoins},
        {{CS, Touche::M}, Action::BasculerMini},
        {{0, Touche::MediaLecturePause}, Action::LecturePause},
        {{0, Touche::MediaSuivante}, Action::PisteSuivante},
        {{0, Touche::MediaPrecedente}, Action::PistePrecedente},
        // Not global shortcuts.
        {{MOD_CTRL, Touche::J}, std::nullopt},
        {{MOD_CTRL, Touche::Espace}, std::nullopt},
        {{CS | MOD_ALT, Touche::Espace}, std::nullopt},
        {{MOD_CTRL, Touche::MediaLecturePause}, std::nullopt},
        {{0, Touche::Espace}, std::nullopt},
        {{0, Touche::MediaArret}, std::nullopt},
    };
    for (const auto& [r, attendu] : cas)
        EXPECT_EQ(action_du_raccourci(r), attendu) << texte_raccourci(r);
}

// Releases and non-global combinations are ignored, and actions fire in press order.
TEST(RaccourcisGlobaux, SeuleLaPressionLanceLAction) {
    std::vector<Action> lancees;
    auto lancer = [&](Action a) { lancees.push_back(a); };
    sur_raccourci_global({CS, Touche::Espace}, EtatTouche::Pressee, lancer);
    sur_raccourci_global({CS, Touche::Espace}, EtatTouche::Relachee, lancer);
    sur_raccourci_global({MOD_CTRL, Touche::J}, EtatTouche::Pressee, lancer);
    sur_raccourci_global({0, Touche::MediaSuivante}, EtatTouche::Pressee, lancer);
    sur_raccourci_global({CS, Touche::M}, EtatTouche::Relachee, lancer);
    EXPECT_EQ(lancees, (std::vector<Action>{Action::LecturePause, Action::PisteSuivante}));
}

TEST(RaccourcisGlobaux, UnRefusNEmpechePasLesAutres) {
    journal::JournalTemporaire j;
    FaciliteEnregistreuse f;
    f.refuses.push_back({CS, Touche::Haut});
    enregistrer_raccourcis_globaux(f);

    std::vector<Raccourci> attendus;
    // The expected list is rebuilt from RACCOURCIS_GLOBAUX minus the refused entry, so the test
    // follows the table's contents and order.
    for (const auto& e : RACCOURCIS_GLOBAUX)
        if (e.accelerateur != "CmdOrCtrl+Shift+Up")
            attendus.push_back(*analyser_accelerateur(e.accelerateur));
    EXPECT_EQ(f.enregistres, attendus);
    // Exactly one WARN line, naming the refused accelerator text and the error returned by the
    // facility.
    EXPECT_EQ(j.lignes_sans_heure(),
              (std::vector<std::string>{
                  " WARN zelk_widget::raccourcis_globaux: global_shortcut_register_failed "
                  "shortcut=\"CmdOrCtrl+Shift+Up\" "
                  "error=BadAccess (attempt to access private resource denied)"}));
}
