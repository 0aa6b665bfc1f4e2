/*
 * Tests the tray menu built by construire_tray, the MenuTray model, the embedded tray icon bytes
 * and the click and menu handlers, against a recording tray and a recording host. The fixture
 * points the program folder at a fresh temporary directory, so option reads and writes land there.
 * Its construire method wires PreparationTray callbacks that capture the server items and the two
 * check-item handles in fixture fields. Tests then run menu choices through MenuTray::choisir and
 * pass any returned id to sur_menu_tray, or pass icon events to sur_clic_tray. They check the host
 * journal, the option file and the log.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>

#include "core/config.hpp"
#include "core/journal.hpp"
#include "fenetres/icone_tray.hpp"
#include "fenetres/menu_tray.hpp"
#include "hote_factice.hpp"

namespace fs = std::filesystem;
using namespace zelk;

namespace {

// Records what the tray would show; the image is taken as it is given.
class TrayFactice : public Tray {
  public:
    // Set by creer_icone to the last description it was given. It stays empty until the tray
    // builds its icon, which is what the first test checks.
    std::optional<DescriptionTray> montre;
    std::expected<ImageRgba, Erreur> decoder_png(std::span<const std::uint8_t> png) override {
        // Buffers under eight bytes take the error path. Anything longer decodes to a fixed 44x44
        // image whose buffer is 44*44*4 = 7744 bytes.
        if (png.size() < 8) return std::unexpected("short");
        return ImageRgba{44, 44, std::vector<std::uint8_t>(44 * 44 * 4)};
    }
    std::expected<std::unique_ptr<IconeTray>, Erreur> creer_icone(DescriptionTray d) override {
        montre = std::move(d);
        // Always succeeds, so construire_tray never meets an icon failure through this tray.
        return std::make_unique<IconeTray>();
    }
};

using test::HoteFactice;

// The windows the host was asked to hide, in order.
std::vector<std::string> masquees(const HoteFactice& hote) {
    std::vector<std::string> r;
    // Journal lines look like "masquer <window>". The eight-character prefix, seven letters and a
    // space, is cut off so only the window name is kept.
    for (const auto& l : hote.journal())
        if (l.starts_with("masquer ")) r.push_back(l.substr(8));
    return r;
}

class MenuTrayTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp rewrites the trailing XXXXXX in place, so it needs a writable buffer. The
        // program folder is a child of it that is not created here.
        std::string m = (fs::temp_directory_path() / "zelk-tray-XXXXXX").string();
        racine_ = ::mkdtemp(m.data());
        definir_dossier_programme(racine_ / "zelk-widget");
    }
    void TearDown() override {
        // The program folder is reset before the directory is removed. Removal errors go into ec
        // instead of throwing.
        definir_dossier_programme(std::nullopt);
        std::error_code ec;
        fs::remove_all(racine_, ec);
    }

    // Builds the tray with session as the answer to the login-start query. The callbacks store
    // what they receive in the fixture. When ordre is given, each callback also appends a tag, so
    // a test can check the order in which construire_tray registers them.
    TrayConstruit construire(bool session, std::vector<std::string>* ordre = nullptr) {
        PreparationTray p{tray_};
        p.ouverture_session_active = [=] { return session; };
        // ordre is a parameter and is captured by value. The fixture fields are reached through
        // the captured this.
        p.enregistrer_menu_serveur = [&, ordre](ElementMenu e, ElementMenu a) {
            etat_ = e;
            action_ = a;
            if (ordre) ordre->push_back("MenuServeur");
        };
        p.enregistrer_case_ouverture_session = [&, ordre](CaseOuvertureSession c) {
            case_session_ = c;
            if (ordre) ordre->push_back("CaseOuvertureSession");
        };
        p.enregistrer_case_demarrer_serveur = [&, ordre](CaseDemarrerServeur c) {
            case_demarrer_ = c;
            if (ordre) ordre->push_back("CaseDemarrerServeur");
        };
        auto r = construire_tray(p);
        // EXPECT_TRUE is used because gtest's ASSERT macros cannot appear in a function that
        // returns a value.
        EXPECT_TRUE(r.has_value()) << r.error();
        return std::move(*r);
    }

    fs::path racine_;
    TrayFactice tray_;
    ElementMenu etat_, action_;
    std::optional<CaseOuvertureSession> case_session_;
    std::optional<CaseDemarrerServeur> case_demarrer_;
};

// One expected menu row: id, label, kind, enabled and checked. Separators carry an empty id and
// text.
struct Attendu {
    const char* id;
    const char* texte;
    GenreEntree genre;
    bool actif;
    bool coche;
};

TEST_F(MenuTrayTest, LeMenuAuDepartSuitLaTable) {
    // Written before building, so the start-server check item must come up checked, as the table's
    // demarrer_serveur row requires.
    ecrire_option_bool(CLE_DEMARRER_SERVEUR_LOCAL, true);
    std::vector<std::string> ordre;
    auto t = construire(false, &ordre);
    // Both server rows start disabled. The fixture passes session false, so the login check item
    // starts unchecked.
    const Attendu table[] = {
        {"etat_serveur", "Serveur : …", GenreEntree::Element, false, false},
        {"action_serveur", "Arrêter le serveur", GenreEntree::Element, false, false},
        {"", "", GenreEntree::Separateur, true, false},
        {"open_web", "Fenêtre complète", GenreEntree::Element, true, false},
        {"open_mini", "Mini-lecteur", GenreEntree::Element, true, false},
        {"choisir_serveur", "Choisir un serveur…", GenreEntree::Element, true, false},
        {"ouverture_session", "Ouvrir Zelk Client à l'ouverture de session", GenreEntree::Case,
         true, false},
        {"demarrer_serveur", "Démarrer le serveur Zelk s'il ne tourne pas", GenreEntree::Case, true,
         true},
        {"quit", "Quitter", GenreEntree::Element, true, false},
    };
    auto es = t.menu->entrees();
    // ASSERT on the size first, so the indexed loop never reads past table.
    ASSERT_EQ(es.size(), std::size(table));
    for (std::size_t i = 0; i < es.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(es[i].id, table[i].id);
        EXPECT_EQ(es[i].texte, table[i].texte);
        EXPECT_EQ(es[i].genre, table[i].genre);
        EXPECT_EQ(es[i].actif, table[i].actif);
        EXPECT_EQ(es[i].coche, table[i].coche);
        EXPECT_TRUE(es[i].visible);
    }
    // construire_tray must register the server items first, then the login check item, then the
    // start-server one.
    EXPECT_EQ(ordre, (std::vector<std::string>{"MenuServeur", "CaseOuvertureSession",
                                               "CaseDemarrerServeur"}));
    EXPECT_EQ(etat_.id(), "etat_serveur");
    EXPECT_EQ(action_.id(), "action_serveur");
    ASSERT_TRUE(tray_.montre);
    // The description handed to the tray carries the tooltip, the 44-wide image from TrayFactice
    // and the built menu.
    EXPECT_EQ(tray_.montre->infobulle, "Zelk Client");
    EXPECT_EQ(tray_.montre->icone.largeur, 44u);
    EXPECT_EQ(tray_.montre->menu, t.menu);
}

TEST_F(MenuTrayTest, LesCasesPartentDeLEtatLu) {
    auto t = construire(true);
    // session true is read at build time and becomes the initial mark. No option file exists, so
    // the start-server mark falls back to false.
    EXPECT_EQ(t.menu->est_coche("ouverture_session"), true);
    EXPECT_EQ(t.menu->est_coche("demarrer_serveur"), false);  // option absent: false
}

TEST(IconeTray, LesOctetsEmbarquesSontUnPng44x44) {
    auto png = png_icone_tray();
    // More than 24 bytes guarantees that be32(20) reads indices 20 to 23 inside the buffer.
    ASSERT_GT(png.size(), 24u);
    const std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    EXPECT_TRUE(std::equal(std::begin(signature), std::end(signature), png.begin()));
    // Reads four bytes as a big-endian unsigned 32-bit value, the byte order PNG uses for its
    // header fields.
    auto be32 = [&](std::size_t i) {
        return std::uint32_t{png[i]} << 24 | std::uint32_t{png[i + 1]} << 16 |
               std::uint32_t{png[i + 2]} << 8 | png[i + 3];
    };
    // In a PNG, the IHDR chunk follows the 8-byte signature, its 4-byte length and its 4-byte
    // type. So the width sits at offset 16 and the height at 20.
    EXPECT_EQ(be32(16), 44u);
    EXPECT_EQ(be32(20), 44u);
}

TEST(MenuModele, UneCaseSeBasculeSeuleEtLesAutresNon) {
    auto m = MenuTray::creer();
    ASSERT_TRUE(m->ajouter(element("a", "A")));
    ASSERT_TRUE(m->ajouter(element("off", "Off", false)));
    ASSERT_TRUE(m->ajouter(separateur()));
    ASSERT_TRUE(m->ajouter(case_a_cocher("c", "C", false)));
    // A second item with id a is refused, even with different text.
    EXPECT_FALSE(m->ajouter(element("a", "again")));  // ids are unique
    std::vector<ChangementMenu> vus;
    m->observer([&](const ChangementMenu& c) { vus.push_back(c); });

    // For a check item, choisir flips its mark and returns its id. The second call flips it back.
    EXPECT_EQ(m->choisir("c"), "c");
    EXPECT_EQ(m->est_coche("c"), true);
    EXPECT_EQ(m->choisir("c"), "c");
    EXPECT_EQ(m->est_coche("c"), false);
    EXPECT_EQ(m->choisir("a"), "a");
    // A disabled item, an empty id and an unknown id all yield nullopt. So only a held value
    // should be passed on to sur_menu_tray.
    for (const char* rien : {"off", "", "inconnu"}) EXPECT_EQ(m->choisir(rien), std::nullopt);
    EXPECT_FALSE(m->regler_coche("a", true));  // not a check item
    EXPECT_FALSE(m->element("inconnu"));

    auto a = m->element("a");
    ASSERT_TRUE(a);
    ASSERT_TRUE(a->regler_texte("A2"));
    ASSERT_TRUE(a->regler_texte("A2"));  // unchanged: no notice
    // Three notices: the two toggles of c and the first text change. The repeated identical text
    // adds none.
    ASSERT_EQ(vus.size(), 3u);
    // position is the item's index in the menu. a was added first, so its index is 0.
    EXPECT_EQ(vus[2].position, 0u);
    EXPECT_EQ(vus[2].entree.texte, "A2");
    EXPECT_EQ(vus[2].propriete, Propriete::Texte);
    // revision grows with each notice, so a later change carries a larger number.
    EXPECT_LT(vus[0].revision, vus[2].revision);
}

TEST(MenuModele, ChaqueVueDuMenuEstTenueAuCourant) {
    auto m = MenuTray::creer();
    ASSERT_TRUE(m->ajouter(element("a", "A")));
    int principal = 0, bus = 0, icone = 0;
    // observer holds one main callback, which is replaced by a later call and cleared with
    // nullptr. abonner adds listeners, each identified by its own token, which desabonner removes.
    m->observer([&](const ChangementMenu&) { ++principal; });
    auto j1 = m->abonner([&](const ChangementMenu&) { ++bus; });
    auto j2 = m->abonner([&](const ChangementMenu&) { ++icone; });
    EXPECT_NE(j1, j2);
    ASSERT_TRUE(m->regler_texte("a", "A1"));
    m->desabonner(j1);
    ASSERT_TRUE(m->regler_texte("a", "A2"));
    m->observer(nullptr);
    ASSERT_TRUE(m->regler_texte("a", "A3"));
    // principal sees A1 and A2 before being cleared, bus sees only A1 before desabonner, and icone
    // sees all three.
    EXPECT_EQ(principal, 2);
    EXPECT_EQ(bus, 1);
    EXPECT_EQ(icone, 3);
}

// One icon event and window state, with the window expected to be hidden and whether the click
// task should start.
struct CasClic {
    const char* nom;
    EvenementIcone evenement;
    bool full_visible;  // etat_fenetre_full
    bool main_visible;
    const char* masquee;  // window hidden, or nullptr
    bool tache;           // the click task started
};

TEST_F(MenuTrayTest, LeClicNAgitQueSurUnRelachementGauche) {
    using G = GenreEvenementIcone;
    using B = BoutonSouris;
    using E = EtatBouton;
    // Only a left release acts. Press, right, middle, double click and hover do nothing. When full
    // or main is visible, that window is hidden and no task starts. With neither visible, the task
    // starts.
    const CasClic cas[] = {
        {"appui gauche", {G::Clic, B::Gauche, E::Appuye}, false, false, nullptr, false},
        {"droit", {G::Clic, B::Droit, E::Relache}, false, false, nullptr, false},
        {"milieu", {G::Clic, B::Milieu, E::Relache}, false, false, nullptr, false},
        {"double", {G::DoubleClic, B::Gauche, E::Relache}, false, false, nullptr, false},
        {"survol", {G::Deplacement, B::Aucun, E::Relache}, false, false, nullptr, false},
        {"full visible", {G::Clic, B::Gauche, E::Relache}, true, false, "full", false},
        {"main visible", {G::Clic, B::Gauche, E::Relache}, false, true, "main", false},
        {"rien de visible", {G::Clic, B::Gauche, E::Relache}, false, false, nullptr, true},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        // A fresh host per case, so one case's journal and visibility do not carry into the next.
        HoteFactice hote;
        hote.ajouter_fenetre("main");
        hote.ajouter_fenetre("full");
        hote.visibles["full"] = c.full_visible;
        hote.visibles["main"] = c.main_visible;
        std::optional<bool> lance;
        ContexteTray ctx{hote};
        // The host's visibility and the etat_fenetre_full callback report the same value, so the
        // case holds whichever source sur_clic_tray consults.
        ctx.etat_fenetre_full = [&] { return c.full_visible; };
        ctx.lancer_clic_icone = [&](bool full) { lance = full; };
        sur_clic_tray(ctx, c.evenement);
        if (c.masquee)
            EXPECT_EQ(masquees(hote), std::vector<std::string>{c.masquee});
        else
            EXPECT_TRUE(masquees(hote).empty());
        EXPECT_EQ(lance.has_value(), c.tache);
    }
}

TEST_F(MenuTrayTest, LeClicSansFenetreVisibleAppliqueLeModeEnregistre) {
    // The stored full mode must be passed to the task unchanged. Both true and false are tried.
    for (bool full : {true, false}) {
        enregistrer_full_mode(full);
        HoteFactice hote;
        hote.ajouter_fenetre("main");
        hote.visibles["main"] = true;
        // main is marked visible but its query fails, so it must be treated as hidden and the task
        // must start.
        hote.echecs["est_visible"] = "no answer";  // a failed query counts as not visible
        std::optional<bool> lance;
        ContexteTray ctx{hote};
        ctx.lancer_clic_icone = [&](bool f) { lance = f; };
        sur_clic_tray(ctx, {GenreEvenementIcone::Clic, BoutonSouris::Gauche, EtatBouton::Relache});
        EXPECT_EQ(lance, full);
        EXPECT_TRUE(masquees(hote).empty());
    }
}

TEST_F(MenuTrayTest, LesChoixDuMenuVontAuBonEndroit) {
    auto t = construire(false);
    HoteFactice hote;
    std::vector<std::string> lances;
    std::vector<bool> reglages;
    bool session = false;
    // The check-item handles captured by construire are passed in, so the two check items can be
    // handled.
    ContexteTray ctx{hote, &*case_session_, &*case_demarrer_};
    ctx.lancer_fenetre_complete = [&] { lances.push_back("complete"); };
    ctx.lancer_mini_lecteur = [&] { lances.push_back("mini"); };
    ctx.lancer_action_serveur = [&] { lances.push_back("action"); };
    ctx.ouverture_session_active = [&] { return session; };
    ctx.regler_ouverture_session = [&](bool v) -> Resultat {
        reglages.push_back(v);
        return std::unexpected("registre en lecture seule");
    };
    // Follows the real path: choisir drops disabled and unknown ids, and only a returned id
    // reaches sur_menu_tray.
    auto choisir = [&](const char* id) {
        if (auto c = t.menu->choisir(id)) sur_menu_tray(ctx, *c);
    };

    for (const char* id :
         {"open_web", "open_mini", "action_serveur", "choisir_serveur", "etat_serveur", "inconnu"})
        choisir(id);
    // action_serveur and etat_serveur start disabled, so choisir drops them. choisir_serveur is
    // enabled but has no recording callback here. inconnu is not in the menu.
    EXPECT_EQ(lances, (std::vector<std::string>{"complete", "mini"}));  // the rest is disabled
    // Enabling the item through the handle the tray registered lets the next choice reach
    // lancer_action_serveur.
    ASSERT_TRUE(action_.regler_actif(true));
    choisir("action_serveur");
    EXPECT_EQ(lances.back(), "action");

    // The check item has toggled itself; the option follows it at once.
    choisir("demarrer_serveur");
    // No option file existed, so the first toggle checks the item and writes true. The default
    // passed to lire_option_bool is the opposite value, so the check proves that a write happened.
    EXPECT_TRUE(lire_option_bool(CLE_DEMARRER_SERVEUR_LOCAL, false));
    choisir("demarrer_serveur");
    EXPECT_FALSE(lire_option_bool(CLE_DEMARRER_SERVEUR_LOCAL, true));

    // A refused write leaves the mark on what the system holds.
    choisir("ouverture_session");
    // The toggle asked for true and the callback refused it. The mark then matches what
    // ouverture_session_active reports, here false.
    EXPECT_EQ(reglages, std::vector<bool>{true});
    EXPECT_EQ(t.menu->est_coche("ouverture_session"), false);

    EXPECT_FALSE(hote.code_quitter);
    choisir("quit");
    // code_quitter stays empty until quit, which asks the host to exit with code 0.
    EXPECT_EQ(hote.code_quitter, 0);
}

// A configuration file that may not be replaced keeps the option as it was:
// the item's mark goes back to it and the file keeps every byte.
TEST_F(MenuTrayTest, OptionNonEnregistreeLaCaseRevient) {
    auto t = construire(false);
    HoteFactice hote;
    ContexteTray ctx{hote, &*case_session_, &*case_demarrer_};
    // The file holds the option as false followed by 200 nested arrays. The test expects saving
    // over it to be refused.
    const auto fichier = racine_ / "zelk-widget" / "config.json";
    fs::create_directories(fichier.parent_path());
    const std::string texte = R"({"demarrer_serveur_local":false,"x":)" + std::string(200, '[') +
                              std::string(200, ']') + "}";
    std::ofstream(fichier, std::ios::binary) << texte;
    // Collects log lines for this test only.
    journal::JournalTemporaire journal;
    for (int i = 0; i < 2; ++i) {
        if (auto c = t.menu->choisir("demarrer_serveur")) sur_menu_tray(ctx, *c);
        // Each choice flips the mark to true, the save fails, and the mark returns to false. Two
        // rounds give the two warnings checked below.
        EXPECT_EQ(t.menu->est_coche("demarrer_serveur"), false);
    }
    std::ifstream f(fichier, std::ios::binary);
    // Comparing the whole file shows that nothing was written to it.
    EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(f), {}) == texte);
    const auto lignes = journal.lignes_sans_heure();
    ASSERT_EQ(lignes.size(), 2u);
    for (const auto& l : lignes)
        EXPECT_TRUE(l.starts_with(" WARN zelk_widget: config_non_enregistree error=")) << l;
}

TEST_F(MenuTrayTest, SansCaseEnregistreeLesCasesNeFontRien) {
    auto t = construire(false);
    HoteFactice hote;
    // No check-item handles are given, so both check ids must do nothing.
    ContexteTray ctx{hote};
    bool regle = false;
    ctx.regler_ouverture_session = [&](bool) -> Resultat {
        regle = true;
        return {};
    };
    // Ids are passed directly, bypassing the menu, so the handler itself is tested without
    // handles.
    sur_menu_tray(ctx, "demarrer_serveur");
    sur_menu_tray(ctx, "ouverture_session");
    EXPECT_FALSE(regle);
    // No config file appears, so the start-server option was not written.
    EXPECT_FALSE(fs::exists(racine_ / "zelk-widget" / "config.json"));
}

TEST(OuvertParLaSession, CherchePartoutUnArgumentExact) {
    // Only an argument exactly equal to --session counts, in any position including the first.
    // Variants with a value, a single dash or other casing do not count, and neither does an empty
    // list.
    EXPECT_TRUE(ouvert_par_la_session({"/usr/bin/zelk-widget", "--session"}));
    EXPECT_TRUE(ouvert_par_la_session({"--session"}));
    EXPECT_FALSE(ouvert_par_la_session({"/usr/bin/zelk-widget"}));
    EXPECT_FALSE(ouvert_par_la_session({"zelk", "--session=1", "-session", "--Session"}));
    EXPECT_FALSE(ouvert_par_la_session({}));
}

}  // namespace
