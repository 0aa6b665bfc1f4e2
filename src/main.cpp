// Start-up of the Zelk Client: log, cache purge, configuration, shared
// state, description, host, and the window loop.
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "application/application.hpp"
#include "application/commandes.hpp"
#include "application/commandes_table.hpp"
#include "application/preparation.hpp"
#include "application/raccourcis_globaux.hpp"
#include "application/telecommande_media.hpp"
#include "core/app_state.hpp"
#include "core/config.hpp"
#include "core/curl_differe.hpp"
#include "core/demarrage.hpp"
#include "core/evenements.hpp"
#include "core/journal.hpp"
#include "core/routes_serveur.hpp"
#include "core/runtime.hpp"
#include "core/seconde_instance.hpp"
#include "description/description.hpp"
#include "fenetres/rappel_fenetre.hpp"
#include "platform/commandes_systeme.hpp"
#include "platform/linux/chemins.hpp"
#include "platform/linux/dbus.connexion.hpp"
#include "platform/linux/dbus.mpris.hpp"
#include "platform/linux/dbus.tray.hpp"
#include "platform/linux/dossiers.hpp"
#include "platform/linux/glib.journal.hpp"
#include "platform/linux/hote_gtk.hpp"
#include "platform/linux/instance_unique.hpp"
#include "platform/linux/x11.raccourcis.hpp"
#include "platform/registre.hpp"

namespace zelk {

namespace {

// The process ends at once once the loop is over; queued log lines get a
// short chance to reach the file.
[[noreturn]] void terminer(int code) {
    journal::vider(std::chrono::milliseconds(200));
    std::fflush(nullptr);
    _exit(code);
}

[[noreturn]] void arret_demarrage(const std::string& ligne) {
    std::fprintf(stderr, "%s\n", ligne.c_str());
    terminer(101);
}

[[noreturn]] void echec_hote(const std::string& raison) {
    evt::widget_run_failed(raison);
    // Without this line a start with no display would end in silence.
    std::fprintf(stderr, "zelk-widget: cannot start the interface: %s\n", raison.c_str());
    terminer(1);
}

}  // namespace

// A second start: its folder and arguments are not used; the window comes back.
void sur_seconde_instance(Application& app, const std::string&, const std::vector<std::string>&) {
    evt::seconde_instance_ramene_la_fenetre();
    Runtime::global().lancer(ramener_fenetre(app.etat, app.hote));
}

int demarrer_application(int argc, char** argv) {
    // One malloc arena for every thread: none of them allocates much, and a
    // heap per thread would keep its freed memory to itself.
    mallopt(M_ARENA_MAX, 1);
    // libcurl loads in the background while the rest starts.
    curl::precharger();

    // 1. Log.
    const auto dossier = dossier_programme();
    definir_dossier_programme(dossier);
    if (auto r = preparer_journal(dossier); !r) arret_demarrage(r.error());
    installer_journal_glib();

    // 2. Web view caches of an older version.
    if (dossier) {
        std::optional<std::filesystem::path> donnees_web;
        if (auto c = dossier_cache()) donnees_web = *c / "web";
        purger_caches_webview(*dossier, donnees_web, VERSION_PROGRAMME);
    }

    // 3. What the single-instance guard hands to a running instance.
    std::vector<std::string> args(argv, argv + argc);
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    OptionsHote options;
    const std::string texte_transmis = texte_seconde_instance(cwd, args);

    // 4. Server address.
    std::string adresse = lire_adresse_serveur();

    // 5. Shared state.
    auto client = ClientHttp::creer(routes::DELAI_CLIENT);
    if (!client) arret_demarrage("failed to build the HTTP client: " + client.error());
    static AppState* etat = new AppState(std::move(*client), adresse);  // lives until the end

    // 6. Hooks.
    static const RegistreCommandes* commandes = new RegistreCommandes(table_des_commandes());
    static Application* application = nullptr;
    options.gestionnaire_commandes = [](AppelCommande appel) {
        return application && aiguiller_commande(*commandes, *application, std::move(appel));
    };
    options.sur_seconde_instance = [](const std::string& c, const std::vector<std::string>& a) {
        if (application) sur_seconde_instance(*application, c, a);
    };
    options.preparation = []() -> Resultat {
        // One session-bus connection for the tray and the media player, made
        // again whenever the bus goes away.
        auto bus = ConnexionBus::ouvrir({});
        if (!bus) return std::unexpected(bus.error());
        // The tray answers on the loop that runs this hook; it and its menu
        // live until the process ends.
        static TrayDbus* tray = new TrayDbus({.bus = *bus});
        auto r = preparer_application(*application, *tray, [bus = *bus] {
            installer_raccourcis(*application);
            // Media keys that the desktop keeps for itself come over the bus.
            static TelecommandeMpris* mpris =
                new TelecommandeMpris(bus, gestionnaire_telecommande(*application));
            (void)mpris;
        });
        if (!r) return std::unexpected(r.error());
        static TrayConstruit* garde = new TrayConstruit(std::move(*r));
        (void)garde;
        return {};
    };

    // 7. Description, on its own thread.
    auto description = construire_sur_fil_dedie(RessourcesEmbarquees{});
    if (!description) {
        if (description.error().genre == Erreur::Genre::FilNonDemarre)
            arret_demarrage("unable to create thread with 8MiB stack: " +
                            description.error().texte);
        arret_demarrage("building the application description failed during its creation: " +
                        description.error().texte);
    }

    // 8. Host and loop. The single-instance guard acts first: a second
    // start ends here.
    auto instance = std::make_unique<InstanceUnique>(description->identifiant, dossier_execution());
    switch (instance->acquerir(texte_transmis)) {
        case InstanceUnique::Issue::Transmise:
            terminer(0);
        case InstanceUnique::Issue::Echec:
            echec_hote(instance->derniere_erreur());
        case InstanceUnique::Issue::Premiere:
            break;
    }
    options.instance = std::move(instance);
    auto web = dossiers_web();
    options.dossier_cache_web = web.cache;
    options.dossier_donnees_web = web.donnees;
    options.dossier_icones = dossier_icones().string();

    auto construit = HoteGtk::construire(std::move(*description), std::move(options));
    if (!construit) echec_hote(construit.error().texte);
    std::unique_ptr<HoteGtk> hote = std::move(*construit);
    application = new Application(*etat, *hote, args);  // lives until the end
    application->raccourcis = creer_raccourcis_x11(gestionnaire_raccourcis(*application));
    application->commandes = &commandes_systeme();
    application->registre = &zelk::registre();
    application->chemin_programme = chemin_programme_ou_erreur();
    int code = hote->executer();
    terminer(code);
}

}  // namespace zelk

int main(int argc, char** argv) {
    return zelk::demarrer_application(argc, argv);
}
