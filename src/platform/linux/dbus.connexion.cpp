#include "platform/linux/dbus.connexion.hpp"

#include <algorithm>
#include <future>
#include <map>
#include <mutex>
#include <thread>

namespace zelk {

namespace {

constexpr auto DRAPEAUX = GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                               G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);

// An attempt that neither succeeds nor fails (a bus that accepts and then
// says nothing) is given up after this, and tried again.
constexpr guint DELAI_TENTATIVE_MS = 10000;

std::string message(GError* e, const char* defaut) {
    std::string m = e && e->message ? e->message : defaut;
    g_clear_error(&e);
    return m;
}

}  // namespace

struct ConnexionBus::Interne {
    std::string adresse;
    std::chrono::milliseconds pause;
    // Grows while the bus stays away, up to ten times the first pause.
    std::chrono::milliseconds pause_actuelle;
    GMainContext* ctx = nullptr;
    GMainLoop* boucle = nullptr;
    std::thread fil;

    // The process-wide session connection (the toolkit, the web engine and
    // the settings backend share it) when this is the session bus.
    bool bus_de_session = false;
    GDBusConnection* partagee = nullptr;

    // Bus-thread state.
    GDBusConnection* connexion = nullptr;
    gulong fermeture = 0;
    GSource* minuterie = nullptr;
    GCancellable* tentative = nullptr;
    GSource* abandon = nullptr;
    bool arret = false;

    // Users; the map is only changed on the bus thread.
    std::map<Jeton, Suivi> suivis;
    Jeton prochain = 1;

    ~Interne() {
        if (partagee) g_object_unref(partagee);
        if (boucle) g_main_loop_unref(boucle);
        if (ctx) g_main_context_unref(ctx);
    }

    bool sur_le_fil() const { return g_main_context_is_owner(ctx); }

    void executer(const std::function<void()>& f) {
        if (sur_le_fil()) {
            f();
            return;
        }
        std::promise<void> fait;
        auto fut = fait.get_future();
        struct Appel {
            const std::function<void()>* f;
            std::promise<void>* fait;
        };
        g_main_context_invoke_full(
            ctx, G_PRIORITY_HIGH,
            [](gpointer d) {
                auto* a = static_cast<Appel*>(d);
                (*a->f)();
                a->fait->set_value();
                return G_SOURCE_REMOVE;
            },
            new Appel{&f, &fait}, [](gpointer d) { delete static_cast<Appel*>(d); });
        fut.wait();
    }

    // By default the process-wide connection ends the program when the bus
    // goes away; the program outlives its bus. Taken again after each loss,
    // since a new one may have been made in between.
    void proteger_connexion_partagee() {
        if (!bus_de_session) return;
        GDBusConnection* c = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (!c) return;
        g_dbus_connection_set_exit_on_close(c, FALSE);
        if (partagee) g_object_unref(partagee);
        partagee = c;
    }

    void adopter(GDBusConnection* c) {
        proteger_connexion_partagee();
        connexion = c;
        // Our own connection: a bus that goes away never ends the program.
        g_dbus_connection_set_exit_on_close(c, FALSE);
        fermeture = g_signal_connect(c, "closed", G_CALLBACK(sur_fermeture), this);
    }

    static void sur_fermeture(GDBusConnection*, gboolean, GError* e, gpointer d) {
        static_cast<Interne*>(d)->perdre(e && e->message ? e->message : "session bus closed");
    }

    void perdre(const std::string& raison) {
        if (!connexion) return;
        g_signal_handler_disconnect(connexion, fermeture);
        fermeture = 0;
        GDBusConnection* c = connexion;
        connexion = nullptr;
        for (auto& [_, s] : suivis)
            if (s.perdue) s.perdue(raison);
        g_object_unref(c);
        if (!arret) programmer();
    }

    void programmer() {
        if (minuterie || tentative || arret) return;
        minuterie = g_timeout_source_new(static_cast<guint>(pause_actuelle.count()));
        pause_actuelle = std::min(pause_actuelle * 2, pause * 10);
        g_source_set_callback(
            minuterie,
            [](gpointer d) {
                auto* i = static_cast<Interne*>(d);
                g_source_unref(i->minuterie);
                i->minuterie = nullptr;
                i->tenter();
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
        g_source_attach(minuterie, ctx);
    }

    void tenter() {
        tentative = g_cancellable_new();
        abandon = g_timeout_source_new(DELAI_TENTATIVE_MS);
        g_source_set_callback(
            abandon,
            [](gpointer d) {
                auto* i = static_cast<Interne*>(d);
                g_cancellable_cancel(i->tentative);
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
        g_source_attach(abandon, ctx);
        g_dbus_connection_new_for_address(
            adresse.c_str(), DRAPEAUX, nullptr, tentative,
            [](GObject*, GAsyncResult* res, gpointer d) {
                auto* i = static_cast<Interne*>(d);
                GError* err = nullptr;
                GDBusConnection* c = g_dbus_connection_new_for_address_finish(res, &err);
                g_clear_error(&err);
                g_source_destroy(i->abandon);
                g_source_unref(i->abandon);
                i->abandon = nullptr;
                g_clear_object(&i->tentative);
                if (i->arret) {
                    if (c) g_object_unref(c);
                    return;
                }
                if (!c) {
                    i->programmer();
                    return;
                }
                i->pause_actuelle = i->pause;
                i->adopter(c);
                for (auto& [_, s] : i->suivis)
                    if (s.connectee) s.connectee(c);
            },
            this);
    }

    // On the bus thread, before the loop stops: nothing runs after this.
    void arreter() {
        arret = true;
        if (minuterie) {
            g_source_destroy(minuterie);
            g_source_unref(minuterie);
            minuterie = nullptr;
        }
        suivis.clear();
        // An attempt under way holds this object: wait for its end.
        if (tentative) g_cancellable_cancel(tentative);
        while (tentative) g_main_context_iteration(ctx, TRUE);
        if (connexion) {
            g_signal_handler_disconnect(connexion, fermeture);
            g_clear_object(&connexion);
        }
    }
};

ConnexionBus::ConnexionBus(std::unique_ptr<Interne> i) : i_(std::move(i)) {}

std::expected<std::shared_ptr<ConnexionBus>, Erreur> ConnexionBus::ouvrir(Options options) {
    auto i = std::make_unique<Interne>();
    i->pause = i->pause_actuelle = options.pause;
    if (options.adresse) {
        i->adresse = *options.adresse;
    } else {
        i->bus_de_session = true;
        GError* err = nullptr;
        gchar* a = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &err);
        if (!a) return std::unexpected("no session bus: " + message(err, "unknown error"));
        i->adresse = a;
        g_free(a);
    }
    i->ctx = g_main_context_new();
    i->boucle = g_main_loop_new(i->ctx, FALSE);

    // The first connection is made on the thread, so that its "closed" signal
    // and everything registered on it answer there.
    std::promise<std::string> premiere;
    auto resultat = premiere.get_future();
    Interne* p = i.get();
    try {
        i->fil = std::thread([p, &premiere] {
            g_main_context_push_thread_default(p->ctx);
            GError* err = nullptr;
            GDBusConnection* c = g_dbus_connection_new_for_address_sync(
                p->adresse.c_str(), DRAPEAUX, nullptr, nullptr, &err);
            if (!c) {
                premiere.set_value("no session bus: " + message(err, "unknown error"));
                g_main_context_pop_thread_default(p->ctx);
                return;
            }
            p->adopter(c);
            premiere.set_value("");
            g_main_loop_run(p->boucle);
            p->arreter();
            // Sources still attached (a cancelled attempt) end with the context.
            while (g_main_context_iteration(p->ctx, FALSE)) {
            }
            g_main_context_pop_thread_default(p->ctx);
        });
    } catch (const std::system_error& e) {
        return std::unexpected(std::string("bus thread not started: ") + e.what());
    }
    std::string erreur = resultat.get();
    if (!erreur.empty()) {
        i->fil.join();
        return std::unexpected(erreur);
    }
    return std::shared_ptr<ConnexionBus>(new ConnexionBus(std::move(i)));
}

ConnexionBus::~ConnexionBus() {
    if (!i_->fil.joinable()) return;
    g_main_context_invoke_full(
        i_->ctx, G_PRIORITY_HIGH,
        [](gpointer d) {
            g_main_loop_quit(static_cast<GMainLoop*>(d));
            return G_SOURCE_REMOVE;
        },
        i_->boucle, nullptr);
    if (i_->fil.get_id() == std::this_thread::get_id()) {
        // Dropped by a callback of its own thread: the thread ends on its
        // own and keeps what it uses.
        i_->fil.detach();
        (void)i_.release();
        return;
    }
    i_->fil.join();
}

ConnexionBus::Jeton ConnexionBus::suivre(Suivi suivi) {
    Jeton j = 0;
    i_->executer([&] {
        j = i_->prochain++;
        auto& s = i_->suivis[j] = std::move(suivi);
        if (i_->connexion && s.connectee) s.connectee(i_->connexion);
    });
    return j;
}

void ConnexionBus::oublier(Jeton jeton) {
    i_->executer([&] { i_->suivis.erase(jeton); });
}

void ConnexionBus::executer(const std::function<void()>& f) {
    i_->executer(f);
}

GMainContext* ConnexionBus::contexte() const {
    return i_->ctx;
}

void ConnexionBus::fermer() {
    i_->executer([&] {
        if (i_->connexion) g_dbus_connection_close_sync(i_->connexion, nullptr, nullptr);
    });
}

void poster_sur_contexte(GMainContext* ctx, std::function<void()> f) {
    GSource* s = g_idle_source_new();
    g_source_set_priority(s, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        s,
        [](gpointer d) {
            (*static_cast<std::function<void()>*>(d))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(f)),
        [](gpointer d) { delete static_cast<std::function<void()>*>(d); });
    g_source_attach(s, ctx);
    g_source_unref(s);
}

}  // namespace zelk
