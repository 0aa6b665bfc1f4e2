// The XEmbed tray icon's menu under the test display: a GTK menu kept in
// step with the tray menu, whose choices reach the menu handler.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/gtk.tray_xembed.hpp"

using namespace std::chrono_literals;

namespace zelk {
namespace {

struct Ligne {
    std::string texte;
    bool actif = false;
    bool coche = false;
    bool separateur = false;
};

std::vector<Ligne> lignes(GtkMenu* menu) {
    std::vector<Ligne> r;
    GList* enfants = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList* l = enfants; l; l = l->next) {
        GtkWidget* w = GTK_WIDGET(l->data);
        Ligne li;
        li.separateur = GTK_IS_SEPARATOR_MENU_ITEM(w);
        if (!li.separateur) li.texte = gtk_menu_item_get_label(GTK_MENU_ITEM(w));
        li.actif = gtk_widget_get_sensitive(w);
        if (GTK_IS_CHECK_MENU_ITEM(w))
            li.coche = gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(w));
        r.push_back(li);
    }
    g_list_free(enfants);
    return r;
}

GtkMenuItem* entree_gtk(GtkMenu* menu, std::size_t position) {
    GList* enfants = gtk_container_get_children(GTK_CONTAINER(menu));
    auto* w = GTK_MENU_ITEM(g_list_nth_data(enfants, static_cast<guint>(position)));
    g_list_free(enfants);
    return w;
}

// Runs the main loop until the condition holds (bounded against a hung test).
template <class P>
bool tourner_jusqu_a(P p) {
    const auto fin = std::chrono::steady_clock::now() + 30s;
    while (!p()) {
        if (std::chrono::steady_clock::now() > fin) return false;
        g_main_context_iteration(nullptr, FALSE);
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST(TrayXembed, LeMenuSuitLeMenuDuTrayEtRapporteLesChoix) {
    const char* affichage = std::getenv("DISPLAY");
    if (!affichage || !*affichage || !gtk_init_check(nullptr, nullptr))
        GTEST_SKIP() << "no display";
    // The icon is made on the thread that runs the GTK loop.
    ASSERT_TRUE(g_main_context_acquire(g_main_context_default()));

    auto m = MenuTray::creer();
    ASSERT_TRUE(m->ajouter(element("etat_serveur", "Serveur : …", false)));
    ASSERT_TRUE(m->ajouter(separateur()));
    ASSERT_TRUE(m->ajouter(case_a_cocher("demarrer_serveur", "Démarrer_le serveur", false)));
    ASSERT_TRUE(m->ajouter(element("quit", "Quitter")));
    std::vector<std::string> choix;
    auto x = IconeXembed::creer({ImageRgba{},
                                 "Zelk Client",
                                 m,
                                 [&](const std::string& id) { choix.push_back(id); },
                                 {},
                                 {}});
    ASSERT_TRUE(x);
    GtkMenu* gm = x->menu_gtk();
    ASSERT_TRUE(gm);

    auto l = lignes(gm);
    ASSERT_EQ(l.size(), 4u);
    EXPECT_EQ(l[0].texte, "Serveur : …");
    EXPECT_FALSE(l[0].actif);
    EXPECT_TRUE(l[1].separateur);
    // No mnemonic: an underscore is shown as it is.
    EXPECT_EQ(l[2].texte, "Démarrer_le serveur");
    EXPECT_FALSE(l[2].coche);
    EXPECT_TRUE(l[3].actif);

    // Changes made on another thread (the refresh task) reach the menu.
    std::thread([&] {
        (void)m->regler_texte("etat_serveur", "Serveur local : en marche (1.4.2)");
        (void)m->regler_actif("quit", false);
    }).join();
    EXPECT_TRUE(tourner_jusqu_a([&] {
        auto l = lignes(gm);
        return l[0].texte == "Serveur local : en marche (1.4.2)" && !l[3].actif;
    }));

    // A choice toggles the check item in the tray menu and is reported.
    gtk_menu_item_activate(entree_gtk(gm, 2));
    EXPECT_EQ(choix, std::vector<std::string>{"demarrer_serveur"});
    EXPECT_EQ(m->est_coche("demarrer_serveur"), true);
    EXPECT_TRUE(lignes(gm)[2].coche);

    // A mark set by the program is no choice.
    ASSERT_TRUE(m->regler_coche("demarrer_serveur", false));
    EXPECT_TRUE(tourner_jusqu_a([&] { return !lignes(gm)[2].coche; }));
    EXPECT_EQ(choix.size(), 1u);

    // Disabled entries answer nothing.
    gtk_menu_item_activate(entree_gtk(gm, 0));
    gtk_menu_item_activate(entree_gtk(gm, 3));
    EXPECT_EQ(choix.size(), 1u);

    x.reset();
    g_main_context_release(g_main_context_default());
}

}  // namespace
}  // namespace zelk
