/*
 * Tests how the client judges its server: whether an address is local, which label and tray action
 * a state yields, which version texts in a JSON body are usable, and that the tray menu hears only
 * of real changes. EtatServeur combines the address, the answered version, a process id and the
 * locality flag from est_serveur_local.
 */
#include <gtest/gtest.h>

#include "server/etat_serveur.hpp"

namespace zelk {
namespace {

TEST(EtatServeur, AdresseLocale) {
    struct Cas {
        std::string adresse;
        bool local;
    };
    const Cas cas[] = {
        {"http://LOCALHOST:8888", true},
        {"https://127.5.5.5", true},
        {"http://[::1]:8888", true},
        {" http://localhost:8888/ ", true},
        {"http://127.0.0.1", true},
        {"http://[0:0:0:0:0:0:0:1]/", true},
        {"ws://localhost:8888", false},
        {"http://0.0.0.0:8888", false},
        {"localhost:8888", false},
        {"http://128.0.0.1", false},
        {"http://localhost.lan", false},
        {"http://192.168.1.20:8888", false},
        {"http://[::2]", false},
        {"nas local", false},
        {"", false},
        {"file:///tmp/x", false},
    };
    for (const auto& c : cas) EXPECT_EQ(est_serveur_local(c.adresse), c.local) << c.adresse;
}

TEST(EtatServeur, LibelleEtAction) {
    using V = std::optional<std::optional<std::string>>;
    const V silencieux = std::nullopt;
    const V sans_texte = std::optional<std::string>();
    struct Cas {
        std::string url;
        V version;
        std::optional<std::uint32_t> pid;
        std::string libelle;
        std::string_view action;
        bool actif;
    };
    // Only a local server gets an enabled action: Démarrer when it is silent, Arrêter when a
    // process id is known. Remote labels drop the default port (80 for http, 443 for https) and
    // keep IPv6 brackets; a remote or unparsable address always offers Arrêter, disabled.
    const Cas cas[] = {
        {"http://localhost:8888/", std::optional<std::string>("1.4.2"), 4242,
         "Serveur local : en marche (1.4.2)", TEXTE_ARRETER, true},
        {"http://127.0.0.1:9000", silencieux, std::nullopt, "Serveur local : arrêté",
         TEXTE_DEMARRER, true},
        {"http://localhost:8888", sans_texte, std::nullopt, "Serveur local : en marche",
         TEXTE_ARRETER, false},
        {"http://localhost:8888", sans_texte, 7, "Serveur local : en marche", TEXTE_ARRETER, true},
        {"http://192.168.1.20:8888", silencieux, std::nullopt,
         "Serveur 192.168.1.20:8888 : injoignable", TEXTE_ARRETER, false},
        {"http://192.168.1.20:80", sans_texte, std::nullopt, "Serveur 192.168.1.20 : en marche",
         TEXTE_ARRETER, false},
        {"nas local", silencieux, std::nullopt, "Serveur nas local : injoignable", TEXTE_ARRETER,
         false},
        {" https://[fe80::1]:8443/ ", silencieux, std::nullopt,
         "Serveur [fe80::1]:8443 : injoignable", TEXTE_ARRETER, false},
        {"https://nas.lan:443", std::optional<std::string>("2"), std::nullopt,
         "Serveur nas.lan : en marche (2)", TEXTE_ARRETER, false},
    };
    for (const auto& c : cas) {
        EtatServeur e{c.url, c.version, c.pid, est_serveur_local(c.url)};
        EXPECT_EQ(libelle_etat_serveur(e), c.libelle) << c.url;
        auto a = choisir_action_serveur(e);
        EXPECT_EQ(a.texte, c.action) << c.url;
        EXPECT_EQ(a.actif, c.actif) << c.url;
    }
}

TEST(EtatServeur, VersionUtilisable) {
    struct Cas {
        std::string corps;
        std::optional<std::string> version;
    };
    // The version is trimmed and kept only if it is a non-blank string of at most 64 characters
    // under the "version" key of an object. Deeply nested arrays must be refused without failing.
    const Cas cas[] = {
        {R"({"version":"  1.4.2\n"})", "1.4.2"},
        {R"({"version":")" + std::string(64, 'a') + "\"}", std::string(64, 'a')},
        {R"({"version":")" + std::string(65, 'a') + "\"}", std::nullopt},
        {R"({"version":"   "})", std::nullopt},
        {R"({"version":2})", std::nullopt},
        {R"({"autre":"1"})", std::nullopt},
        {R"(["1.0"])", std::nullopt},
        {"pas du JSON", std::nullopt},
        {std::string(1000, '[') + std::string(1000, ']'), std::nullopt},
    };
    for (const auto& c : cas) EXPECT_EQ(version_utilisable(c.corps), c.version) << c.corps;
}

TEST(EtatServeur, MiseAJourDuMenuSeulementQuandElleChange) {
    auto menu = MenuTray::creer();
    std::vector<std::string> j;
    // Records each change the menu reports as the entry id followed by its new text or enabled
    // state.
    menu->observer([&](const ChangementMenu& c) {
        j.push_back(c.entree.id +
                    (c.propriete == Propriete::Texte
                         ? " texte " + c.entree.texte
                         : std::string(" actif ") + (c.entree.actif ? "oui" : "non")));
    });
    MenuServeur m;
    m.etat_serveur = *menu->ajouter(element("etat_serveur", "Serveur : …", false));
    m.action_serveur = *menu->ajouter(element("action_serveur", "Arrêter le serveur", false));
    maj_menu_serveur(m, "Serveur local : arrêté", TEXTE_DEMARRER, true);
    // The second, identical call reports nothing, so the three expected entries all come from the
    // first call.
    maj_menu_serveur(m, "Serveur local : arrêté", TEXTE_DEMARRER, true);
    EXPECT_EQ(j, (std::vector<std::string>{"etat_serveur texte Serveur local : arrêté",
                                           "action_serveur texte Démarrer le serveur",
                                           "action_serveur actif oui"}));
    j.clear();
    // Only the enabled state differs from the previous call.
    maj_menu_serveur(m, "Serveur local : arrêté", TEXTE_DEMARRER, false);
    // Only what changed reaches the tray host.
    EXPECT_EQ(j, (std::vector<std::string>{"action_serveur actif non"}));
}

}  // namespace
}  // namespace zelk
