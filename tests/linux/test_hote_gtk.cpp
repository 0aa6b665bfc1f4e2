// The GTK host for real, under the test display: the test's steps run on a
// thread of their own, as the program's tasks do, while the window loop runs
// on the main thread.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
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

// Tasks that wait for the window loop hold no worker: while the loop is
// busy (here, inside its set-up hook), more of them than there are workers
// wait and another task still runs; once the loop is free, each one goes on
// with what the loop answered. First in this file: it makes no window, and
// the windows of a host that has ended stay with the toolkit.
TEST(HoteGtk, LesTachesAttendentLaBoucleSansTenirDOuvrier) {
    const char* affichage = std::getenv("DISPLAY");
    if (!affichage || !*affichage) GTEST_SKIP() << "no display";

    constexpr int TACHES = 6;  // twice the workers
    const auto principal = std::this_thread::get_id();
    std::atomic<int> faites{0}, sur_la_boucle{0};
    auto tache = [](Hote& h, std::thread::id principal, std::atomic<int>& faites,
                    std::atomic<int>& sur_la_boucle) -> Tache<void> {
        const bool la = co_await sur_boucle(h, [&] {
            return std::this_thread::get_id() == principal && !h.fenetre_existe("absente");
        });
        if (la) ++sur_la_boucle;
        ++faites;
    };

    HoteGtk* hote = nullptr;
    std::thread etapes;
    std::promise<void> libre;
    OptionsHote options;
    options.preparation = [&]() -> Resultat {
        etapes = std::thread([&] {
            for (int i = 0; i < TACHES; ++i)
                EXPECT_TRUE(
                    Runtime::global().lancer(tache(*hote, principal, faites, sur_la_boucle)));
            std::promise<void> passee;
            auto signal = passee.get_future();
            EXPECT_TRUE(Runtime::global().lancer([](std::promise<void>& p) -> Tache<void> {
                p.set_value();
                co_return;
            }(passee)));
            // A free worker takes it at once; the bound only keeps a failure
            // from hanging the run.
            EXPECT_EQ(signal.wait_for(30s), std::future_status::ready);
            EXPECT_EQ(faites.load(), 0);
            libre.set_value();
            for (auto fin = std::chrono::steady_clock::now() + 60s;
                 faites.load() < TACHES && std::chrono::steady_clock::now() < fin;)
                std::this_thread::sleep_for(5ms);
            hote->quitter(0);
        });
        // The loop stays busy here until the tasks have been seen waiting.
        libre.get_future().wait();
        return {};
    };
    auto construit = HoteGtk::construire(DescriptionApplication{}, std::move(options));
    ASSERT_TRUE(construit) << construit.error();
    hote = construit->get();
    EXPECT_EQ(hote->executer(), 0);
    etapes.join();
    EXPECT_EQ(faites.load(), TACHES);
    EXPECT_EQ(sur_la_boucle.load(), TACHES);

    // Once the loop is over, a task's call is answered at once, on its own
    // thread, with the loop's end.
    Resultat apres;
    std::thread([&] {
        apres = attendre([](Hote& h) -> Tache<Resultat> {
            co_return co_await sur_boucle(h, [&] { return h.afficher("full"); });
        }(*hote));
    }).join();
    EXPECT_EQ(apres, (Resultat(std::unexpected("the window loop has ended"))));
}

// The toplevel of a given title, on the main loop.
GtkWidget* fenetre_titree(const char* titre) {
    GtkWidget* trouvee = nullptr;
    GList* toutes = gtk_window_list_toplevels();
    for (GList* l = toutes; l; l = l->next) {
        const char* t = gtk_window_get_title(GTK_WINDOW(l->data));
        if (t && std::string(t) == titre) trouvee = GTK_WIDGET(l->data);
    }
    g_list_free(toutes);
    return trouvee;
}

// A close request hides a window of the description that asks for it and
// closes any other; the loop ends once the last window is gone. Every window
// is gone at the end, so that no later host of this process sees them.
TEST(HoteGtk, UneDemandeDeFermetureMasqueLaFenetreQuiLeDemande) {
    const char* affichage = std::getenv("DISPLAY");
    if (!affichage || !*affichage) GTEST_SKIP() << "no display";

    DescriptionApplication description;
    DescriptionFenetre mini;
    mini.label = "mini";
    mini.titre = "fenetre-mini";
    mini.visible = true;
    mini.masquee_a_la_fermeture = true;
    description.fenetres.push_back(mini);

    HoteGtk* hote = nullptr;
    std::thread etapes;
    auto attendre_que = [](auto condition) {
        for (auto fin = std::chrono::steady_clock::now() + 60s;
             !condition() && std::chrono::steady_clock::now() < fin;)
            std::this_thread::sleep_for(10ms);
        return condition();
    };
    auto fermer = [&](const char* titre) {
        hote->poster([titre] {
            if (GtkWidget* w = fenetre_titree(titre)) gtk_window_close(GTK_WINDOW(w));
        });
    };
    OptionsHote options;
    options.preparation = [&]() -> Resultat {
        etapes = std::thread([&] {
            HoteGtk& h = *hote;
            EXPECT_EQ(h.est_visible("mini"), true);
            fermer("fenetre-mini");
            EXPECT_TRUE(attendre_que([&] { return h.est_visible("mini") == false; }));
            EXPECT_TRUE(h.fenetre_existe("mini"));

            FenetreExterne autre{.label = "autre",
                                 .url = "about:blank",
                                 .titre = "fenetre-autre",
                                 .taille = {400, 300}};
            autre.garde_navigation = [](const NavigationDemandee&) {
                return DecisionNavigation::Autoriser;
            };
            EXPECT_TRUE(h.creer_fenetre(autre));
            fermer("fenetre-autre");
            EXPECT_TRUE(attendre_que([&] { return !h.fenetre_existe("autre"); }));
            EXPECT_TRUE(h.fenetre_existe("mini"));

            // The last window gone, the loop ends with 0.
            h.poster([] {
                if (GtkWidget* w = fenetre_titree("fenetre-mini")) gtk_widget_destroy(w);
            });
        });
        return {};
    };
    auto construit = HoteGtk::construire(std::move(description), std::move(options));
    ASSERT_TRUE(construit) << construit.error();
    hote = construit->get();
    EXPECT_EQ(hote->executer(), 0);
    etapes.join();
}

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
        // Asked while it stands shown: right after a hide and a show, the
        // toolkit counts a window as minimised until the display has mapped
        // it again.
        EXPECT_EQ(h.est_minimisee("full"), false);
        EXPECT_TRUE(h.masquer("full"));
        EXPECT_EQ(h.est_visible("full"), false);
        EXPECT_TRUE(h.afficher("full"));
        EXPECT_EQ(h.est_visible("full"), true);

        FormeFenetre forme;
        forme.taille_max(Taille{1200, 800})
            .taille_max(std::nullopt)
            .taille_min(Taille{320, 140})
            .taille({1000, 700})
            .toujours_dessus(true)
            .toujours_dessus(false)
            .redimensionnable(true)
            .barre_des_taches(false)
            .decorations(true)
            .sans_plein_ecran();
        EXPECT_TRUE(h.appliquer_forme("full", forme));
        // A size that is none: that property fails, the next ones are made.
        FormeFenetre nulle;
        nulle.taille({0, 700}).toujours_dessus(false);
        EXPECT_EQ(h.appliquer_forme("full", nulle), (Resultat(std::unexpected("invalid size"))));
        EXPECT_FALSE(h.appliquer_forme("absente", forme));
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
