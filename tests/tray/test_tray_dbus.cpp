// The tray on a real session bus, seen by a test tray host as a desktop
// shell sees it. Needs DBUS_SESSION_BUS_ADDRESS (scripts/run-tests sets it).
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "fenetres/icone_tray.hpp"
#include "fenetres/menu_tray.hpp"
#include "linux/boucle_glib.hpp"
#include "linux/processus_pret.hpp"
#include "platform/linux/dbus.tray.hpp"

namespace fs = std::filesystem;
using namespace zelk;
using namespace std::chrono_literals;

namespace {

// Only a guard against a hung test, never a measure of speed.
constexpr auto GARDE = 60s;

// The test tray host, a process of its own; stopped by its PID.
class Veilleur {
  public:
    // Starts the watcher script and counts it as ready only when its first output is exactly
    // "pret\n".
    Veilleur() {
        pret_ = processus_.demarrer({"/usr/bin/python3", ZELK_SOURCE_DIR
                                     "/tests/fake_tray/veilleur_sni.py"}) == "pret\n";
    }
    // Stops the watcher early, so a test can replace it with a new one.
    void arreter() { processus_.arreter(); }
    bool pret() const { return pret_; }

  private:
    ProcessusPret processus_;
    bool pret_ = false;
};

// Within the test's guard.
using ::attendre_que;
// Short form bound to the test's guard; the using-declaration keeps the two-argument version
// visible inside this namespace.
bool attendre_que(const std::function<bool()>& p) {
    return attendre_que(p, GARDE);
}

// Collects menu choices and icon events as the handlers deliver them. The counters take the lock;
// tests read the vectors directly once the count they waited for is reached.
struct Enregistreur {
    std::mutex m;
    std::vector<std::string> choix;
    std::vector<EvenementIcone> icone;
    std::vector<std::string> signaux;
    size_t nb_choix() {
        std::lock_guard l(m);
        return choix.size();
    }
    size_t nb_icone() {
        std::lock_guard l(m);
        return icone.size();
    }
};

class TrayDbusTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* adresse = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        if (!adresse || !*adresse) GTEST_SKIP() << "no session bus";
        std::string m = (fs::temp_directory_path() / "zelk-tray-XXXXXX").string();
        racine_ = ::mkdtemp(m.data());
        ::setenv("XDG_CONFIG_HOME", racine_.c_str(), 1);
        GError* err = nullptr;
        // A separate connection plays the desktop shell's side for every call and read below.
        client_ = g_dbus_connection_new_for_address_sync(
            adresse,
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &err);
        ASSERT_TRUE(client_) << (err ? err->message : "");
        // The watcher is started and ready before the loop and any icon exist.
        veilleur_ = std::make_unique<Veilleur>();
        ASSERT_TRUE(veilleur_->pret());
        boucle_ = std::make_unique<Boucle>();
    }

    // The icon is destroyed on the loop thread before the loop itself goes; then the watcher, the
    // client connection and the folder follow.
    void TearDown() override {
        if (boucle_) boucle_->executer([this] { construit_.icone.reset(); });
        boucle_.reset();
        veilleur_.reset();
        if (client_) g_object_unref(client_);
        std::error_code ec;
        if (!racine_.empty()) fs::remove_all(racine_, ec);
    }

    // Builds the tray on the loop thread with handlers that record into rec_. session sets what
    // ouverture_session_active reports, and tray selects another TrayDbus than tray_.
    void montrer(bool session = false, Tray* tray = nullptr) {
        auto r = boucle_->executer([&] {
            PreparationTray p{tray ? *tray : tray_};
            // session is captured by value because the function outlives this call.
            p.ouverture_session_active = [=] { return session; };
            p.sur_menu = [this](const std::string& id) {
                std::lock_guard l(rec_.m);
                rec_.choix.push_back(id);
            };
            p.sur_icone = [this](const EvenementIcone& e) {
                std::lock_guard l(rec_.m);
                rec_.icone.push_back(e);
            };
            return construire_tray(p);
        });
        ASSERT_TRUE(r) << r.error();
        construit_ = std::move(*r);
        // Every later call is sent to this bus name.
        nom_ = nom_bus_icone(*construit_.icone);
        ASSERT_FALSE(nom_.empty());
    }

    // A call to the item; an error gives nullptr and its text.
    GVariant* appeler(const char* chemin, const char* iface, const char* methode, GVariant* args,
                      std::string* erreur = nullptr) {
        GError* err = nullptr;
        GVariant* r =
            g_dbus_connection_call_sync(client_, nom_.c_str(), chemin, iface, methode, args,
                                        nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &err);
        if (!r && erreur) *erreur = err ? err->message : "?";
        g_clear_error(&err);
        return r;
    }
    GVariant* menu(const char* methode, GVariant* args, std::string* erreur = nullptr) {
        return appeler(CHEMIN_MENU_SNI, "com.canonical.dbusmenu", methode, args, erreur);
    }

    // Reads the watcher's RegisteredStatusNotifierItems property; the list is empty when the call
    // fails.
    std::vector<std::string> items_du_veilleur() {
        GVariant* r = g_dbus_connection_call_sync(
            client_, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
            "org.freedesktop.DBus.Properties", "Get",
            g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems"),
            G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        std::vector<std::string> items;
        if (!r) return items;
        GVariant* v;
        g_variant_get(r, "(v)", &v);
        GVariantIter it;
        const char* s;
        g_variant_iter_init(&it, v);
        while (g_variant_iter_next(&it, "&s", &s)) items.emplace_back(s);
        g_variant_unref(v);
        g_variant_unref(r);
        return items;
    }

    // True when the watcher lists this icon's bus name.
    bool enregistre() {
        auto items = items_du_veilleur();
        return std::find(items.begin(), items.end(), nom_) != items.end();
    }

    // One menu entry as the layout reports it; the defaults stand when the property is absent.
    struct Ligne {
        gint32 id;
        std::string label, type, toggle_type;
        bool enabled = true, visible = true;
        gint32 toggle_state = -1;
    };

    // Asks for the layout from the root (id 0) at unlimited depth (-1) with all properties, and
    // flattens only the root's direct children, in order. The revision is returned through the
    // pointer when one is given.
    std::vector<Ligne> disposition(guint32* revision = nullptr) {
        GVariant* r =
            menu("GetLayout", g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
        std::vector<Ligne> lignes;
        if (!r) return lignes;
        guint32 rev;
        GVariant* racine;
        g_variant_get(r, "(u@(ia{sv}av))", &rev, &racine);
        if (revision) *revision = rev;
        // The root is (id, properties, children); child 2 is the array of children.
        GVariant* enfants = g_variant_get_child_value(racine, 2);
        for (gsize i = 0; i < g_variant_n_children(enfants); ++i) {
            GVariant* v = g_variant_get_child_value(enfants, i);
            // Each child is a variant wrapping its own (id, properties, children) tuple.
            GVariant* n = g_variant_get_variant(v);
            Ligne l;
            GVariant* props;
            // nullptr skips the grandchildren, which are not read.
            g_variant_get(n, "(i@a{sv}av)", &l.id, &props, nullptr);
            const char* s;
            gboolean b;
            if (g_variant_lookup(props, "label", "&s", &s)) l.label = s;
            if (g_variant_lookup(props, "type", "&s", &s)) l.type = s;
            if (g_variant_lookup(props, "toggle-type", "&s", &s)) l.toggle_type = s;
            if (g_variant_lookup(props, "enabled", "b", &b)) l.enabled = b;
            if (g_variant_lookup(props, "visible", "b", &b)) l.visible = b;
            // Leaves -1 in place when the entry has no toggle state.
            g_variant_lookup(props, "toggle-state", "i", &l.toggle_state);
            lignes.push_back(l);
            g_variant_unref(props);
            g_variant_unref(n);
            g_variant_unref(v);
        }
        g_variant_unref(enfants);
        g_variant_unref(racine);
        g_variant_unref(r);
        return lignes;
    }

    // Id of the first entry with exactly that label, or -1.
    gint32 id_bus(const std::string& texte) {
        for (const auto& l : disposition())
            if (l.label == texte) return l.id;
        return -1;
    }

    // Sends a "clicked" Event; true only means the call was answered, not that it had any effect.
    bool cliquer(gint32 id) {
        GVariant* r =
            menu("Event", g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
        if (r) g_variant_unref(r);
        return r != nullptr;
    }

    fs::path racine_;
    GDBusConnection* client_ = nullptr;
    std::unique_ptr<Veilleur> veilleur_;
    std::unique_ptr<Boucle> boucle_;
    TrayDbus tray_;
    TrayConstruit construit_;
    std::string nom_;
    Enregistreur rec_;
};

// The item registers with the watcher, and registers again with a new watcher after the first one
// stops.
TEST_F(TrayDbusTest, LItemSEnregistreEtSeReenregistreQuandLeVeilleurRevient) {
    montrer();
    EXPECT_TRUE(attendre_que([&] { return enregistre(); }));
    veilleur_->arreter();
    veilleur_ = std::make_unique<Veilleur>();
    ASSERT_TRUE(veilleur_->pret());
    EXPECT_TRUE(attendre_que([&] { return enregistre(); }));
}

TEST_F(TrayDbusTest, GetLayoutMontreLesNeufEntrees) {
    // session true, so the login entry is expected checked (toggle state 1).
    montrer(true);
    auto l = disposition();
    ASSERT_EQ(l.size(), 9u);
    const char* labels[] = {"Serveur : …",
                            "Arrêter le serveur",
                            "",
                            "Fenêtre complète",
                            "Mini-lecteur",
                            "Choisir un serveur…",
                            "Ouvrir Zelk Client à l'ouverture de session",
                            "Démarrer le serveur Zelk s'il ne tourne pas",
                            "Quitter"};
    // The first two entries are disabled; the separator counts as enabled.
    const bool actifs[] = {false, false, true, true, true, true, true, true, true};
    for (std::size_t i = 0; i < l.size(); ++i) {
        SCOPED_TRACE(i);
        // Ids run from 1 to 9 in display order; 0 is the root.
        EXPECT_EQ(l[i].id, static_cast<gint32>(i) + 1);
        EXPECT_EQ(l[i].label, labels[i]);
        EXPECT_EQ(l[i].enabled, actifs[i]);
        EXPECT_TRUE(l[i].visible);
    }
    EXPECT_EQ(l[2].type, "separator");
    EXPECT_EQ(l[6].toggle_type, "checkmark");
    EXPECT_EQ(l[6].toggle_state, 1);
    EXPECT_EQ(l[7].toggle_type, "checkmark");
    EXPECT_EQ(l[7].toggle_state, 0);
    EXPECT_EQ(l[0].toggle_type, "");
}

TEST_F(TrayDbusTest, UnTexteChangeEmetLeSignalEtGetLayoutLeMontre) {
    montrer();
    std::mutex m;
    std::vector<std::string> recus;
    // Signals are heard on a loop of the test's own.
    Boucle ecoute;
    // Subscribing on ecoute's thread makes the callbacks run there. The pair passed as data is
    // freed by the destroy function when the subscription ends.
    guint abonnement = ecoute.executer([&] {
        return g_dbus_connection_signal_subscribe(
            client_, nullptr, "com.canonical.dbusmenu", nullptr, CHEMIN_MENU_SNI, nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
               GVariant* params, gpointer d) {
                auto* p = static_cast<std::pair<std::mutex*, std::vector<std::string>*>*>(d);
                std::string t = signal;
                if (t == "ItemsPropertiesUpdated") {
                    // The printed parameters let the check below look for the new label and for
                    // item id 1.
                    gchar* s = g_variant_print(params, FALSE);
                    t += std::string(" ") + s;
                    g_free(s);
                }
                std::lock_guard l(*p->first);
                p->second->push_back(t);
            },
            new std::pair<std::mutex*, std::vector<std::string>*>(&m, &recus),
            [](gpointer d) {
                delete static_cast<std::pair<std::mutex*, std::vector<std::string>*>*>(d);
            });
    });
    // The subscription is in place once a round trip to the bus has been made.
    GVariant* ping = g_dbus_connection_call_sync(
        client_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.Peer",
        "Ping", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (ping) g_variant_unref(ping);

    guint32 avant = 0, apres = 0;
    disposition(&avant);
    ASSERT_TRUE(construit_.menu->regler_texte("etat_serveur", "Serveur local : en marche (1.4.2)"));
    ASSERT_TRUE(construit_.menu->regler_actif("action_serveur", true));
    // The two changes must bring at least two property signals and two layout signals in all.
    EXPECT_TRUE(attendre_que([&] {
        std::lock_guard l(m);
        int props = 0, dispo = 0;
        for (const auto& s : recus) {
            if (s.starts_with("ItemsPropertiesUpdated")) ++props;
            if (s == "LayoutUpdated") ++dispo;
        }
        return props >= 2 && dispo >= 2;
    }));
    {
        std::lock_guard l(m);
        // The first property signal must carry the new label for item 1.
        auto it = std::find_if(recus.begin(), recus.end(),
                               [](const std::string& s) { return s.starts_with("Items"); });
        ASSERT_NE(it, recus.end());
        EXPECT_NE(it->find("Serveur local : en marche (1.4.2)"), std::string::npos) << *it;
        EXPECT_NE(it->find("[(1, "), std::string::npos) << *it;
    }
    auto l = disposition(&apres);
    EXPECT_EQ(l[0].label, "Serveur local : en marche (1.4.2)");
    EXPECT_TRUE(l[1].enabled);
    // The layout revision must grow after the changes.
    EXPECT_GT(apres, avant);
    // Unsubscribes on the same loop the subscription was made on.
    ecoute.executer([&] { g_dbus_connection_signal_unsubscribe(client_, abonnement); });
}

TEST_F(TrayDbusTest, UnClicAppelleLeGestionnaireEtUneCaseSeBascule) {
    montrer();
    // Clicking the checkbox reports its id and toggles its mark, which the layout shows as toggle
    // state 1 at index 7.
    ASSERT_TRUE(cliquer(id_bus("Démarrer le serveur Zelk s'il ne tourne pas")));
    ASSERT_TRUE(attendre_que([&] { return rec_.nb_choix() == 1; }));
    EXPECT_EQ(rec_.choix[0], "demarrer_serveur");
    EXPECT_EQ(construit_.menu->est_coche("demarrer_serveur"), true);
    EXPECT_EQ(disposition()[7].toggle_state, 1);

    ASSERT_TRUE(cliquer(id_bus("Fenêtre complète")));
    ASSERT_TRUE(attendre_que([&] { return rec_.nb_choix() == 2; }));
    EXPECT_EQ(rec_.choix[1], "open_web");
}

TEST_F(TrayDbusTest, LesEvenementsMalFormesOuInconnusNeFontRien) {
    montrer();
    std::string erreur;
    // Unknown ids, a disabled item, a separator, the root, events other than "clicked".
    for (gint32 id : {999, -5}) {
        EXPECT_FALSE(menu(
            "Event", g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), &erreur));
    }
    // The root, the disabled item 1 and the separator 3 are answered without error, yet none
    // reaches the handler, as the final check of choix shows.
    for (gint32 id : {0, 1, 3}) EXPECT_TRUE(cliquer(id)) << id;
    GVariant* r =
        menu("Event", g_variant_new("(isvu)", 4, "hovered", g_variant_new_string("x"), 0u));
    EXPECT_TRUE(r);
    if (r) g_variant_unref(r);
    // Wrong argument types and counts.
    EXPECT_FALSE(menu("Event", g_variant_new("(ss)", "4", "clicked"), &erreur));
    EXPECT_FALSE(menu("Event", nullptr, &erreur));
    EXPECT_FALSE(menu("GetLayout", g_variant_new("(s)", "x"), &erreur));
    EXPECT_FALSE(menu("GetLayout", g_variant_new("(ii@as)", 77, -1, g_variant_new_strv(nullptr, 0)),
                      &erreur));
    // A group: the unknown id is reported, the good one acts.
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(isvu)"));
    // The reply lists the ids that were not found: only 999; item 5 ("open_mini") acts.
    g_variant_builder_add(&b, "(isvu)", 999, "clicked", g_variant_new_int32(0), 0u);
    g_variant_builder_add(&b, "(isvu)", 5, "clicked", g_variant_new_int32(0), 0u);
    r = menu("EventGroup", g_variant_new("(@a(isvu))", g_variant_builder_end(&b)));
    ASSERT_TRUE(r);
    gchar* s = g_variant_print(r, FALSE);
    EXPECT_EQ(std::string(s), "([999],)");
    g_free(s);
    g_variant_unref(r);
    // Only the good choice reached the handler, and the menu still answers.
    ASSERT_TRUE(attendre_que([&] { return rec_.nb_choix() >= 1; }));
    // Item 9 is "Quitter", reported as "quit".
    ASSERT_TRUE(cliquer(9));
    ASSERT_TRUE(attendre_que([&] { return rec_.nb_choix() >= 2; }));
    EXPECT_EQ(rec_.choix, (std::vector<std::string>{"open_mini", "quit"}));
    EXPECT_EQ(disposition().size(), 9u);
}

TEST_F(TrayDbusTest, ActivateEstUnRelachementGaucheEtLIconeFait44x44) {
    montrer();
    // Activate at coordinates 10,10.
    GVariant* r = appeler(CHEMIN_ITEM_SNI, "org.kde.StatusNotifierItem", "Activate",
                          g_variant_new("(ii)", 10, 10));
    ASSERT_TRUE(r);
    g_variant_unref(r);
    // Activate gives two icon events, the last of them a left-button release.
    ASSERT_TRUE(attendre_que([&] { return rec_.nb_icone() == 2; }));
    {
        std::lock_guard l(rec_.m);
        const auto& dernier = rec_.icone.back();
        EXPECT_EQ(dernier.genre, GenreEvenementIcone::Clic);
        EXPECT_EQ(dernier.bouton, BoutonSouris::Gauche);
        EXPECT_EQ(dernier.etat, EtatBouton::Relache);
    }
    r = appeler(CHEMIN_ITEM_SNI, "org.kde.StatusNotifierItem", "ContextMenu",
                g_variant_new("(ii)", 10, 10));
    if (r) g_variant_unref(r);
    // ContextMenu adds two more, the last with the right button.
    ASSERT_TRUE(attendre_que([&] { return rec_.nb_icone() == 4; }));
    EXPECT_EQ(rec_.icone.back().bouton, BoutonSouris::Droit);

    // Reads one item property, unwrapped from its variant, or nullptr on error.
    auto propriete = [&](const char* nom) {
        GVariant* p = appeler(CHEMIN_ITEM_SNI, "org.freedesktop.DBus.Properties", "Get",
                              g_variant_new("(ss)", "org.kde.StatusNotifierItem", nom));
        GVariant* v = nullptr;
        if (p) {
            g_variant_get(p, "(v)", &v);
            g_variant_unref(p);
        }
        return v;
    };
    GVariant* pix = propriete("IconPixmap");
    ASSERT_TRUE(pix);
    ASSERT_EQ(g_variant_n_children(pix), 1u);
    gint32 w, h;
    GVariant* octets;
    g_variant_get_child(pix, 0, "(ii@ay)", &w, &h, &octets);
    EXPECT_EQ(w, 44);
    EXPECT_EQ(h, 44);
    gsize n;
    auto* argb = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(octets, &n, 1));
    // 44 × 44 pixels × 4 bytes = 7744.
    ASSERT_EQ(n, 44u * 44u * 4u);
    auto rgba = tray_.decoder_png(png_icone_tray());
    ASSERT_TRUE(rgba);
    // The pixmap is ARGB and the decoded image RGBA: byte 0 matches pixels[i+3], byte 1 pixels[i],
    // byte 3 pixels[i+2]; byte 2 is not compared.
    for (std::size_t i = 0; i < n; i += 4) {
        ASSERT_EQ(argb[i], rgba->pixels[i + 3]) << i;
        ASSERT_EQ(argb[i + 1], rgba->pixels[i]) << i;
        ASSERT_EQ(argb[i + 3], rgba->pixels[i + 2]) << i;
    }
    g_variant_unref(octets);
    g_variant_unref(pix);

    for (auto [nom, attendu] :
         {std::pair{"ItemIsMenu", "false"}, std::pair{"Menu", "objectpath '/MenuBar'"},
          std::pair{"ToolTip", "('', @a(iiay) [], 'Zelk Client', '')"},
          std::pair{"Status", "'Active'"}}) {
        GVariant* v = propriete(nom);
        ASSERT_TRUE(v) << nom;
        // Printing with type annotations gives forms such as "objectpath '/MenuBar'" and "@a(iiay)
        // []".
        gchar* s = g_variant_print(v, TRUE);
        EXPECT_EQ(std::string(s), attendu) << nom;
        g_free(s);
        g_variant_unref(v);
    }
}

TEST_F(TrayDbusTest, GetGroupPropertiesPrendChaqueIdUneFoisEtIgnoreLesInconnus) {
    montrer();
    // A million ids, most of them repeated or unknown, and a long list of
    // property names of which one is known.
    std::vector<gint32> ids = {9, 1, 9, 0, 42, -1};
    // From here the ids cycle through 3, 77777 and -8.
    for (int i = 0; i < 1'000'000; ++i) ids.push_back(i % 3 == 0 ? 3 : (i % 3 == 1 ? 77777 : -8));
    std::vector<const char*> noms(100'000, "x");
    noms[50'000] = "label";
    // The null entry ends the list, since g_variant_new_strv is given -1 as its length.
    noms.push_back(nullptr);
    GVariant* r = menu("GetGroupProperties",
                       g_variant_new("(@ai@as)",
                                     g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, ids.data(),
                                                               ids.size(), sizeof(gint32)),
                                     g_variant_new_strv(noms.data(), -1)));
    ASSERT_TRUE(r);
    gchar* s = g_variant_print(r, FALSE);
    // Each known id appears once, in first-seen order: 9, 1, 0, 3. The ids 42, -1, 77777 and -8
    // are dropped, and the root 0 and separator 3 have no label, so their dictionaries are empty.
    EXPECT_EQ(std::string(s),
              "([(9, {'label': <'Quitter'>}), (1, {'label': <'Serveur : …'>}), "
              "(0, {}), (3, {})],)");
    g_free(s);
    g_variant_unref(r);
    // The item is still there and answers.
    EXPECT_TRUE(attendre_que([&] { return enregistre(); }));
    EXPECT_EQ(disposition().size(), 9u);
}

TEST_F(TrayDbusTest, LeMenuRepondQuandLaBoucleDesGestionnairesEstOccupee) {
    montrer();
    // The loop where the handlers run is held until the end of the test.
    std::promise<void> tenue, liberee;
    // The occupant runs a task on boucle_ that signals tenue, then blocks until liberee is set.
    std::thread occupant([&, liberation = liberee.get_future()] {
        boucle_->executer([&] {
            tenue.set_value();
            liberation.wait();
        });
    });
    bool libre = false;
    // Releases once: it sets the promise and joins. Garde calls it on every way out, a failed
    // ASSERT included, so the thread is never left joinable.
    auto liberer = [&] {
        if (libre) return;
        libre = true;
        liberee.set_value();
        occupant.join();
    };
    struct Garde {
        std::function<void()> f;
        ~Garde() { f(); }
    } garde{liberer};
    tenue.get_future().wait();

    // The layout and a property read are still answered while the handlers' loop is blocked.
    EXPECT_EQ(disposition().size(), 9u);
    GVariant* r = appeler(CHEMIN_ITEM_SNI, "org.freedesktop.DBus.Properties", "Get",
                          g_variant_new("(ss)", "org.kde.StatusNotifierItem", "ToolTip"));
    EXPECT_TRUE(r);
    if (r) g_variant_unref(r);
    // A click is answered at once and handled when the loop is free again.
    EXPECT_TRUE(cliquer(id_bus("Quitter")));
    // The click was answered, but its handler has not run yet.
    EXPECT_EQ(rec_.nb_choix(), 0u);
    liberer();
    EXPECT_TRUE(attendre_que([&] { return rec_.nb_choix() == 1; }));
}

TEST_F(TrayDbusTest, LItemSEnregistreDeNouveauApresUneConnexionPerdue) {
    // A connection of the test's own, opened with pause = 50ms and given to a local TrayDbus, so
    // the test can close it at will.
    auto bus = ConnexionBus::ouvrir({.pause = 50ms});
    ASSERT_TRUE(bus) << bus.error();
    TrayDbus tray({.bus = *bus});
    montrer(false, &tray);
    ASSERT_TRUE(attendre_que([&] { return enregistre(); }));
    // Done twice, so a reconnection also survives a second loss.
    for (int fois = 0; fois < 2; ++fois) {
        SCOPED_TRACE(fois);
        (*bus)->fermer();
        // The watcher forgets an item whose name went away; the item comes
        // back on a new connection, with its menu.
        EXPECT_TRUE(attendre_que([&] { return !enregistre(); }));
        EXPECT_TRUE(attendre_que([&] { return enregistre(); }));
        EXPECT_EQ(disposition().size(), 9u);
    }
    // The icon made from the local tray is destroyed here, on the loop, while that tray still
    // exists; TearDown runs only after the tray has gone.
    boucle_->executer([this] { construit_.icone.reset(); });
}

TEST(TrayDbusSansBus, PasDeBusDeSessionEstUneErreur) {
    // An address where no bus can be found: creating an icon must fail with an error.
    TrayDbus tray({.adresse_bus = "unix:path=/nonexistent/zelk-bus"});
    auto m = MenuTray::creer();
    auto r = tray.creer_icone({ImageRgba{}, "Zelk Client", m, {}, {}});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().texte.starts_with("no session bus")) << r.error();
    // Three bytes are no PNG, so decoding fails.
    EXPECT_FALSE(tray.decoder_png(std::vector<std::uint8_t>{1, 2, 3}));
}

TEST(TrayDbusSansBus, UnBusQuiDisparaitNeFaitPasTomberLeProgramme) {
    // A bus of this test's own, stopped under the tray's feet.
    int tube[2];
    ASSERT_EQ(pipe(tube), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // --print-address=1 makes the daemon write its address to fd 1, which goes into the pipe.
    posix_spawn_file_actions_adddup2(&fa, tube[1], 1);
    posix_spawn_file_actions_addclose(&fa, tube[0]);
    char* argv[] = {const_cast<char*>("dbus-daemon"),       const_cast<char*>("--session"),
                    const_cast<char*>("--nofork"),          const_cast<char*>("--nopidfile"),
                    const_cast<char*>("--print-address=1"), nullptr};
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, "dbus-daemon", &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    // The parent keeps only the read end, so fgets sees end of file if the daemon exits without
    // printing.
    close(tube[1]);
    if (rc != 0) {
        close(tube[0]);
        GTEST_SKIP() << "no dbus-daemon";
    }
    // Stops the daemon on any way out of the test.
    struct Arret {
        pid_t pid;
        ~Arret() {
            if (pid > 0) {
                kill(pid, SIGTERM);
                waitpid(pid, nullptr, 0);
            }
        }
    } arret{pid};
    FILE* f = fdopen(tube[0], "r");
    char adresse[512] = {};
    ASSERT_TRUE(std::fgets(adresse, sizeof adresse, f));
    std::fclose(f);
    std::string a = adresse;
    while (!a.empty() && a.back() == '\n') a.pop_back();

    Boucle boucle;
    TrayDbus tray({.adresse_bus = a});
    auto m = MenuTray::creer();
    ASSERT_TRUE(m->ajouter(element("etat_serveur", "Serveur : …", false)));
    auto icone = boucle.executer([&] {
        return tray.creer_icone({ImageRgba{}, "Zelk Client", m, {}, {}});
    });
    ASSERT_TRUE(icone) << icone.error();

    // The bus goes away while the icon exists; clearing arret.pid keeps the guard from killing it
    // a second time.
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    arret.pid = -1;
    // Changes after the loss are dropped quietly.
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(m->regler_texte("etat_serveur", std::to_string(i)));
    // The icon is destroyed on the loop it was made on.
    boucle.executer([&] { icone->reset(); });
    SUCCEED();
}

}  // namespace
