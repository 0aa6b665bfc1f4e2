// The GTK host for real, under the test display: the test's steps run on a
// thread of their own, as the program's tasks do, while the window loop runs
// on the main thread.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>

#include "platform/linux/hote_gtk.hpp"
#include "unit/serveur_test.hpp"

using namespace std::chrono_literals;

namespace zelk {
namespace {

constexpr const char* PAGE_AVEC_CADRE =
    "<!doctype html><title>t</title><p>page</p><iframe src=\"/cadre\"></iframe>";

// What the navigation guard saw, main thread in, test thread out.
struct Navigations {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> urls;

    bool attendre(const std::string& url) {
        std::unique_lock l(m);
        // Generous bound for a loaded machine; the test normally goes on at once.
        return cv.wait_for(l, 120s,
                           [&] { return std::find(urls.begin(), urls.end(), url) != urls.end(); });
    }
};

TEST(HoteGtk, OperationsDesFenetres) {
    const char* affichage = std::getenv("DISPLAY");
    if (!affichage || !*affichage) GTEST_SKIP() << "no display";

    test::ServeurTest serveur([](const test::RequeteRecue& r) {
        if (r.chemin == "/cadre") return test::ReponseScriptee{200, "<p>cadre</p>", "text/html"};
        return test::ReponseScriptee{200, PAGE_AVEC_CADRE, "text/html"};
    });
    auto hote = HoteGtk::construire(DescriptionApplication{}, OptionsHote{});
    ASSERT_TRUE(hote) << hote.error();
    HoteGtk& h = **hote;

    Navigations nav;
    std::thread etapes([&] {
        FenetreExterne f{.label = "full",
                         .url = serveur.base() + "/",
                         .titre = "Zelk Client",
                         .taille = {900, 600},
                         .taille_min = Taille{900, 600}};
        f.garde_navigation = [&](const NavigationDemandee& n) {
            std::lock_guard l(nav.m);
            nav.urls.push_back(n.url);
            nav.cv.notify_all();
            return DecisionNavigation::Autoriser;
        };
        f.garde_nouvelle_fenetre = [](const NavigationDemandee&) {};
        EXPECT_TRUE(h.creer_fenetre(f));
        EXPECT_TRUE(h.fenetre_existe("full"));
        EXPECT_FALSE(h.fenetre_existe("autre"));

        // Refusals: the same label again, an address that is not one.
        EXPECT_FALSE(h.creer_fenetre(f));
        FenetreExterne mauvaise = f;
        mauvaise.label = "mauvaise";
        mauvaise.url = "pas une adresse";
        EXPECT_FALSE(h.creer_fenetre(mauvaise));
        EXPECT_FALSE(h.fenetre_existe("mauvaise"));

        // The guard is asked for the top frame and for the frame inside it.
        EXPECT_TRUE(nav.attendre(serveur.base() + "/"));
        EXPECT_TRUE(nav.attendre(serveur.base() + "/cadre"));

        EXPECT_EQ(h.est_visible("full"), true);
        EXPECT_TRUE(h.masquer("full"));
        EXPECT_EQ(h.est_visible("full"), false);
        EXPECT_TRUE(h.afficher("full"));
        EXPECT_EQ(h.est_visible("full"), true);

        EXPECT_TRUE(h.regler_taille_max("full", Taille{1200, 800}));
        EXPECT_TRUE(h.regler_taille_max("full", std::nullopt));
        EXPECT_TRUE(h.regler_taille_min("full", Taille{320, 140}));
        EXPECT_TRUE(h.regler_taille("full", {1000, 700}));
        EXPECT_FALSE(h.regler_taille("full", {0, 700}));
        EXPECT_TRUE(h.regler_toujours_dessus("full", true));
        EXPECT_TRUE(h.regler_toujours_dessus("full", false));
        EXPECT_TRUE(h.regler_redimensionnable("full", true));
        EXPECT_TRUE(h.regler_barre_des_taches("full", false));
        EXPECT_TRUE(h.regler_decorations("full", true));
        EXPECT_EQ(h.est_plein_ecran("full"), false);
        EXPECT_TRUE(h.quitter_plein_ecran("full"));
        EXPECT_EQ(h.est_minimisee("full"), false);
        EXPECT_TRUE(h.restaurer("full"));
        EXPECT_TRUE(h.donner_focus("full"));
        EXPECT_TRUE(h.executer_script("full", "1 + 1"));

        auto principal = h.moniteur_principal();
        ASSERT_TRUE(principal && *principal);
        EXPECT_GT((*principal)->largeur, 0u);
        EXPECT_GT((*principal)->hauteur, 0u);
        EXPECT_GE((*principal)->echelle, 1.0);
        auto de_full = h.moniteur_de("full");
        ASSERT_TRUE(de_full && *de_full);
        EXPECT_EQ(**de_full, **principal);  // one screen

        // Operations on a window that does not exist are errors, not crashes.
        EXPECT_FALSE(h.afficher("absente"));
        EXPECT_FALSE(h.est_visible("absente"));
        EXPECT_FALSE(h.moniteur_de("absente"));
        EXPECT_FALSE(h.naviguer("absente", serveur.base()));
        EXPECT_FALSE(h.naviguer("full", "pas une adresse"));
        EXPECT_TRUE(h.naviguer("full", serveur.base() + "/autre"));
        EXPECT_TRUE(nav.attendre(serveur.base() + "/autre"));

        h.quitter(3);
    });
    EXPECT_EQ(h.executer(), 3);
    etapes.join();

    // Once the loop is over, a call from another thread is answered at once.
    std::expected<bool, Erreur> apres;
    std::thread([&] { apres = h.est_visible("full"); }).join();
    EXPECT_FALSE(apres);
}

}  // namespace
}  // namespace zelk
