/*
 * Checks the fake host that the other tests use. It records the calls made on it as text lines in
 * journal() and answers from state the test presets: windows, visibility, full screen and the
 * primary monitor. An operation whose name is a key of echecs fails with the stored message. The
 * tests show that refused calls are still recorded in call order, that a configured failure
 * touches only its own operation, and that applying a FormeFenetre is recorded as one entry per
 * property and carries on past a failing one.
 */
#include <gtest/gtest.h>

#include "hote_factice.hpp"

using namespace zelk;

TEST(HoteFactice, NoteChaqueOperationDansLOrdre) {
    test::HoteFactice h;
    h.ajouter_fenetre("main");
    h.visibles["main"] = true;
    h.principal = Moniteur{1920, 1040, 1.0};

    EXPECT_TRUE(h.creer_fenetre({.label = "full", .url = "http://s/", .taille = {900, 600}}));
    // Refused because the label exists, yet still recorded: the journal below lists creer_fenetre
    // full twice, and creees keeps the first 900x600 descriptor.
    EXPECT_FALSE(h.creer_fenetre({.label = "full", .url = "http://s/"}));  // label taken
    FormeFenetre forme;
    // The setters chain; the journal shows an unset maximum as aucune and a size as its two
    // numbers joined by x, in the order used here.
    forme.taille_max(std::nullopt).taille({1200, 632}).toujours_dessus(false);
    EXPECT_TRUE(h.appliquer_forme("full", forme));
    EXPECT_FALSE(h.afficher("absente"));
    EXPECT_EQ(h.est_visible("main"), true);
    EXPECT_EQ(h.est_visible("full"), false);
    // value() unwraps the result, whose content is itself an optional monitor.
    EXPECT_EQ(h.moniteur_principal().value(), std::optional<Moniteur>(Moniteur{1920, 1040, 1.0}));
    h.emettre("choisir-serveur", nullptr);
    h.quitter(0);

    EXPECT_EQ(h.journal(), (std::vector<std::string>{
                               "creer_fenetre full http://s/",
                               "creer_fenetre full http://s/",
                               "regler_taille_max full aucune",
                               "regler_taille full 1200x632",
                               "regler_toujours_dessus full false",
                               "afficher absente",
                               "est_visible main",
                               "est_visible full",
                               "moniteur_principal",
                               "emettre choisir-serveur null",
                               "quitter 0",
                           }));
    EXPECT_EQ(h.creees.at("full").taille, (Taille{900, 600}));
    EXPECT_EQ(h.code_quitter, 0);
}

TEST(HoteFactice, EchecsConfigures) {
    test::HoteFactice h;
    h.ajouter_fenetre("full");
    h.echecs["masquer"] = "boom";
    h.echecs["est_visible"] = "no answer";
    EXPECT_EQ(h.masquer("full"), (Resultat(std::unexpected("boom"))));
    EXPECT_EQ(h.est_visible("full").error(), "no answer");
    EXPECT_TRUE(h.afficher("full"));  // the others still succeed
    // Three entries: the two failing calls are recorded like the successful one.
    EXPECT_EQ(h.journal().size(), 3u);
}

TEST(HoteFactice, UneFormeSeNoteProprieteParPropriete) {
    test::HoteFactice h;
    h.ajouter_fenetre("full");
    h.plein_ecran["full"] = true;
    h.echecs["regler_taille"] = "too small";
    FormeFenetre forme;
    forme.sans_plein_ecran()
        .taille_min(Taille{320, 140})
        .taille({0, 140})
        .toujours_dessus(true)
        .redimensionnable(true)
        .barre_des_taches(false)
        .decorations(true);
    // The failing property does not stop the next ones.
    EXPECT_EQ(h.appliquer_forme("full", forme), (Resultat(std::unexpected("too small"))));
    // The full-screen state is queried before leaving it, and the properties after the failing
    // size are still applied.
    EXPECT_EQ(h.journal(), (std::vector<std::string>{
                               "est_plein_ecran full",
                               "quitter_plein_ecran full",
                               "regler_taille_min full 320x140",
                               "regler_taille full 0x140",
                               "regler_toujours_dessus full true",
                               "regler_redimensionnable full true",
                               "regler_barre_des_taches full false",
                               "regler_decorations full true",
                           }));
    // Out of full screen already: only the query.
    h.effacer_journal();
    h.plein_ecran["full"] = false;
    FormeFenetre sortie;
    sortie.sans_plein_ecran();
    EXPECT_TRUE(h.appliquer_forme("full", sortie));
    EXPECT_EQ(h.journal(), std::vector<std::string>{"est_plein_ecran full"});
}
