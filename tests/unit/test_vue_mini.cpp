#include <gtest/gtest.h>

#include "core/app_state.hpp"
#include "core/journal.hpp"
#include "core/url.hpp"
#include "fenetres/vue_mini.hpp"
#include "outils_taches.hpp"

using namespace zelk;

namespace {

using C = ClasseNavigation;
using A = ActionWidget;

C demande(A::Genre g, std::int64_t zone = 0) {
    return C::demande(A{g, zone});
}

const char* nom(C::Genre g) {
    switch (g) {
        case C::Autorisee:
            return "Autorisee";
        case C::Demande:
            return "Demande";
        case C::Externe:
            return "Externe";
        case C::Refusee:
            return "Refusee";
    }
    return "?";
}

}  // namespace

TEST(VueMini, ClasserNavigation) {
    const std::string S = "http://serveur:8888";
    struct Cas {
        std::string serveur;
        std::string cible;
        C attendu;
    };
    const Cas cas[] = {
        // The server's own pages.
        {S, "http://serveur:8888/", C::autorisee()},
        {S, "http://serveur:8888/albums?x=1#y", C::autorisee()},
        {S, "http://SERVEUR:8888/albums", C::autorisee()},
        {S, "http://user@serveur:8888/albums", C::autorisee()},
        {S, "http://serveur:8888/__WIDGET/epingle", C::autorisee()},
        {S, "http://serveur:8888/__widget", C::autorisee()},
        {S, "http://serveur:8888/__widget%2Fepingle", C::autorisee()},
        // Reserved paths.
        {S, "http://serveur:8888/__widget/epingle", demande(A::Epingle)},
        {S, "http://serveur:8888/__widget/epingle?x=1", demande(A::Epingle)},
        {S, "http://serveur:8888/__widget/epingle#f", demande(A::Epingle)},
        {S, "http://serveur:8888/__widget/replier", demande(A::Replier)},
        {S, "http://serveur:8888/__widget/deplier", demande(A::Deplier)},
        {S, "http://serveur:8888/__widget/complet", demande(A::Complet)},
        {S, "http://serveur:8888/__widget/zone/3", demande(A::Zone, 3)},
        {S, "http://serveur:8888/__widget/zone/+3", demande(A::Zone, 3)},
        {S, "http://serveur:8888/__widget/zone/003", demande(A::Zone, 3)},
        {S, "http://serveur:8888/__widget/zone/9223372036854775807", demande(A::Zone, INT64_MAX)},
        {S, "http://serveur:8888/__widget/zone/1?z=2", demande(A::Zone, 1)},
        // Reserved paths that name nothing.
        {S, "http://serveur:8888/__widget/", C::refusee()},
        {S, "http://serveur:8888/__widget/epingle/", C::refusee()},
        {S, "http://serveur:8888/__widget/Epingle", C::refusee()},
        {S, "http://serveur:8888/__widget/%65pingle", C::refusee()},
        {S, "http://serveur:8888/__widget/zone/", C::refusee()},
        {S, "http://serveur:8888/__widget/zone", C::refusee()},
        {S, "http://serveur:8888/__widget/zone/0", C::refusee()},
        {S, "http://serveur:8888/__widget/zone/-0", C::refusee()},
        {S, "http://serveur:8888/__widget/zone/-1", C::refusee()},
        {S, "http://serveur:8888/__widget/zone/+", C::refusee()},
        {S, "http://serveur:8888/__widget/zone/-", C::refusee()},
        {S, "http://serveur:8888/__widget/zone/3a", C::refusee()},
        {S, "http://serveur:8888/__widget/zone/3/", C::refusee()},
        {S, "http://serveur:8888/__widget/zone/%33", C::refusee()},
        {S, "http://serveur:8888/__widget/zone/3%00", C::refusee()},
        {S, "http://serveur:8888/__widget/zone/ 3", C::refusee()},
        {S, "http://serveur:8888/__widget/zone/9223372036854775808", C::refusee()},
        {S, "http://serveur:8888/__widget/zone/99999999999999999999999", C::refusee()},
        {S, "http://serveur:8888/__widget/zone/-9223372036854775808", C::refusee()},
        {S, "http://serveur:8888/__widget/zone/" + std::string(5000, '1'), C::refusee()},
        // Other origins.
        {S, "http://192.168.1.20:8888/", C::externe()},
        {S, "http://serveur:8889/__widget/epingle", C::externe()},
        {S, "https://serveur:8888/", C::externe()},
        {S, "http://serveur@evil/__widget/epingle", C::externe()},
        {S, "http://serveur:8888@evil/", C::externe()},
        {S, "http://xn--bcher-kva.de/", C::externe()},
        {"http://serveur", "http://serveur:80/__widget/complet", demande(A::Complet)},
        {"http://serveur:80/", "http://serveur/albums", C::autorisee()},
        {"https://serveur", "https://serveur:443/", C::autorisee()},
        {"https://serveur", "http://serveur/", C::externe()},
        {"http://[::1]:8888", "http://[::1]:8888/__widget/zone/2", demande(A::Zone, 2)},
        // Not the web.
        {S, "about:blank", C::autorisee()},
        {S, "about:blank#x", C::refusee()},
        {S, "ABOUT:blank", C::refusee()},
        {S, "mailto:a@b.fr", C::refusee()},
        {S, "file:///etc/passwd", C::refusee()},
        {S, "javascript:alert(1)", C::refusee()},
        {S, "data:text/html,x", C::refusee()},
        {S, "ftp://serveur:8888/", C::refusee()},
        {S, "zelk://localhost/index.html", C::refusee()},
        {S, "/__widget/epingle", C::refusee()},
        {S, "http://", C::refusee()},
        {S, "http://a b/", C::refusee()},
        {S, "http:///__widget/epingle", C::refusee()},
        {S, "", C::refusee()},
        // A server address that does not parse refuses everything.
        {"http://", "http://serveur:8888/", C::refusee()},
        {"", "about:blank", C::refusee()},
        {"serveur:8888", "http://serveur:8888/", C::externe()},
        {"http://serveur:99999", "http://serveur:8888/", C::refusee()},
    };
    for (const auto& c : cas) {
        auto r = classer_navigation(c.serveur, std::string_view(c.cible));
        EXPECT_EQ(r, c.attendu) << c.serveur << " → " << c.cible.substr(0, 80) << ": got "
                                << nom(r.genre) << " " << r.action.zone;
    }
}

TEST(VueMini, EstLienWeb) {
    const std::pair<std::string_view, bool> cas[] = {
        {"http://a/", true},    {"https://a:1/x", true}, {"HTTPS://A/", true},
        {"about:blank", false}, {"mailto:a@b", false},   {"file:///tmp/x", false},
        {"ftp://a/", false},    {"javascript:x", false}, {"zelk://localhost/", false},
    };
    for (const auto& [texte, attendu] : cas) {
        auto u = Url::analyser(texte);
        ASSERT_TRUE(u) << texte;
        EXPECT_EQ(est_lien_web(*u), attendu) << texte;
    }
}

TEST(Url, Parties) {
    auto u = Url::analyser("HTTP://User@Serveur:0080/a/b%2F?q=1#f");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->schema, "http");
    EXPECT_EQ(u->hote, "serveur");
    EXPECT_EQ(u->port, 80);
    EXPECT_EQ(u->chemin, "/a/b%2F");
    EXPECT_EQ(u->texte, "HTTP://User@Serveur:0080/a/b%2F?q=1#f");

    auto o = Url::analyser("mailto:a@b");
    ASSERT_TRUE(o);
    EXPECT_EQ(o->schema, "mailto");
    EXPECT_FALSE(o->hote);
    EXPECT_FALSE(o->port);

    for (std::string_view mauvais : {"", "serveur", "/x", "1http://a/", "http://", "http:///x",
                                     "http:/x", "http:x", "http://a b/", "https://a:70000/"})
        EXPECT_FALSE(Url::analyser(mauvais)) << mauvais;
    EXPECT_FALSE(Url::analyser(std::string_view("http://a/\0x", 11)));
}

namespace {

struct Gardes {
    AppState etat{nullptr, "http://serveur:8888"};
    std::vector<ActionWidget> actions;
    std::vector<std::string> ouverts;
    std::optional<std::string> echec_ouverture;
    SortiesGardes sorties{[this](ActionWidget a) { actions.push_back(a); },
                          [this](const std::string& url) -> std::expected<void, std::string> {
                              ouverts.push_back(url);
                              if (echec_ouverture) return std::unexpected(*echec_ouverture);
                              return {};
                          }};
};

}  // namespace

TEST(VueMini, GardeNavigation) {
    using N = NavigationDemandee;
    using D = DecisionNavigation;
    struct Cas {
        std::string cible;
        N::Cadre cadre;
        bool geste;
        D decision;
        std::vector<ActionWidget> actions;
        bool ouvert;
        std::string log;  // "" none
    };
    const std::string W = " WARN zelk_widget: ";
    const std::string AILLEURS = "https://ailleurs.fr/page#s";
    const Cas cas[] = {
        {"http://serveur:8888/albums", N::Inconnu, false, D::Autoriser, {}, false, ""},
        {"http://serveur:8888/albums", N::Principal, false, D::Autoriser, {}, false, ""},
        {"http://serveur:8888/albums", N::Secondaire, true, D::Autoriser, {}, false, ""},
        // Reserved paths act from any frame, with or without the user.
        {"http://serveur:8888/__widget/zone/3",
         N::Inconnu,
         false,
         D::Refuser,
         {{A::Zone, 3}},
         false,
         ""},
        {"http://serveur:8888/__widget/zone/3",
         N::Secondaire,
         false,
         D::Refuser,
         {{A::Zone, 3}},
         false,
         ""},
        {"http://serveur:8888/__widget/epingle?x=1",
         N::Inconnu,
         true,
         D::Refuser,
         {{A::Epingle}},
         false,
         ""},
        {"http://serveur:8888/__widget/zone/0",
         N::Inconnu,
         true,
         D::Refuser,
         {},
         false,
         W + "navigation_refusee url=http://serveur:8888/__widget/zone/0"},
        // Another web origin: in a frame inside the page as in a browser; the
        // top frame goes outside only when the user asked.
        {AILLEURS, N::Inconnu, true, D::DansUnCadreSeulement, {}, false, ""},
        {AILLEURS, N::Inconnu, false, D::DansUnCadreSeulement, {}, false, ""},
        {AILLEURS, N::Secondaire, false, D::Autoriser, {}, false, ""},
        {AILLEURS, N::Secondaire, true, D::Autoriser, {}, false, ""},
        {AILLEURS, N::Principal, true, D::Refuser, {}, true, ""},
        {AILLEURS,
         N::Principal,
         false,
         D::Refuser,
         {},
         false,
         W + "navigation_refusee url=" + AILLEURS},
        {"http://serveur@evil/", N::Principal, true, D::Refuser, {}, true, ""},
        {"about:blank", N::Inconnu, false, D::Autoriser, {}, false, ""},
        // Anything else is refused in every frame.
        {"mailto:a@b.fr",
         N::Inconnu,
         true,
         D::Refuser,
         {},
         false,
         W + "navigation_refusee url=mailto:a@b.fr"},
        {"mailto:a@b.fr",
         N::Secondaire,
         true,
         D::Refuser,
         {},
         false,
         W + "navigation_refusee url=mailto:a@b.fr"},
        {"file:///etc/passwd",
         N::Principal,
         true,
         D::Refuser,
         {},
         false,
         W + "navigation_refusee url=file:///etc/passwd"},
        {"not a url",
         N::Inconnu,
         false,
         D::Refuser,
         {},
         false,
         W + "navigation_refusee url=not a url"},
    };
    for (const auto& c : cas) {
        journal::JournalTemporaire j;
        Gardes g;
        const std::string quoi =
            c.cible + " cadre=" + std::to_string(c.cadre) + " geste=" + std::to_string(c.geste);
        EXPECT_EQ(garde_navigation(g.etat, {c.cible, c.cadre, c.geste}, g.sorties), c.decision)
            << quoi;
        EXPECT_EQ(g.actions, c.actions) << quoi;
        EXPECT_EQ(g.ouverts,
                  c.ouvert ? std::vector<std::string>{c.cible} : std::vector<std::string>{})
            << quoi;
        EXPECT_EQ(j.lignes_sans_heure(),
                  c.log.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.log})
            << quoi;
    }
}

TEST(VueMini, GardeNouvelleFenetre) {
    struct Cas {
        std::string cible;
        bool geste;
        std::vector<ActionWidget> actions;
        bool ouvert;
        std::string log;
    };
    const std::string W = " WARN zelk_widget: nouvelle_fenetre_refusee url=";
    const Cas cas[] = {
        {"http://serveur:8888/albums", true, {}, true, ""},
        {"http://serveur:8888/albums", false, {}, false, W + "http://serveur:8888/albums"},
        {"http://serveur:8888/__widget/zone/3", false, {{A::Zone, 3}}, false, ""},
        {"http://serveur:8888/__widget/zone/0",
         true,
         {},
         false,
         W + "http://serveur:8888/__widget/zone/0"},
        {"https://ailleurs.fr/page", true, {}, true, ""},
        {"http://serveur@evil/", true, {}, true, ""},
        // A page's script opens nothing by itself.
        {"https://ailleurs.fr/page", false, {}, false, W + "https://ailleurs.fr/page"},
        {"about:blank", true, {}, false, W + "about:blank"},
        {"mailto:a@b.fr", true, {}, false, W + "mailto:a@b.fr"},
        {"file:///etc/passwd", true, {}, false, W + "file:///etc/passwd"},
        {"not a url", true, {}, false, W + "not a url"},
    };
    for (const auto& c : cas) {
        journal::JournalTemporaire j;
        Gardes g;
        garde_nouvelle_fenetre(g.etat, {c.cible, NavigationDemandee::Inconnu, c.geste}, g.sorties);
        EXPECT_EQ(g.actions, c.actions) << c.cible << " geste=" << c.geste;
        EXPECT_EQ(g.ouverts,
                  c.ouvert ? std::vector<std::string>{c.cible} : std::vector<std::string>{})
            << c.cible << " geste=" << c.geste;
        EXPECT_EQ(j.lignes_sans_heure(),
                  c.log.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.log})
            << c.cible << " geste=" << c.geste;
    }
}

TEST(VueMini, AdresseEnCoursDeChangement) {
    journal::JournalTemporaire j;
    Gardes g;
    {
        auto ecriture = test::prendre_ecriture(g.etat.server_url);
        EXPECT_EQ(garde_navigation(g.etat, {"http://serveur:8888/albums"}, g.sorties),
                  DecisionNavigation::Refuser);
        EXPECT_EQ(
            garde_navigation(g.etat, {"https://ailleurs.fr/", NavigationDemandee::Principal, true},
                             g.sorties),
            DecisionNavigation::Refuser);
        garde_nouvelle_fenetre(g.etat, {"http://serveur:8888/__widget/complet"}, g.sorties);
        garde_nouvelle_fenetre(g.etat, {"https://ailleurs.fr/", NavigationDemandee::Inconnu, true},
                               g.sorties);
    }
    EXPECT_TRUE(g.actions.empty());
    EXPECT_TRUE(g.ouverts.empty());
    EXPECT_TRUE(j.lignes_sans_heure().empty());
    // Once the change is done the guards answer again, against the new origin.
    test::poser(g.etat.server_url, "http://autre:8888");
    EXPECT_EQ(
        garde_navigation(
            g.etat, {"http://serveur:8888/__widget/complet", NavigationDemandee::Principal, true},
            g.sorties),
        DecisionNavigation::Refuser);
    EXPECT_TRUE(g.actions.empty());
    EXPECT_EQ(g.ouverts, std::vector<std::string>{"http://serveur:8888/__widget/complet"});
}

TEST(VueMini, OuvertureExterne) {
    journal::JournalTemporaire j;
    Gardes g;
    g.echec_ouverture = "no handler";
    ouvrir_lien_externe("https://ailleurs.fr/x", g.sorties);
    ouvrir_lien_externe("file:///etc/passwd", g.sorties);
    ouvrir_lien_externe("http:///x", g.sorties);
    EXPECT_EQ(g.ouverts, std::vector<std::string>{"https://ailleurs.fr/x"});
    EXPECT_EQ(j.lignes_sans_heure(),
              (std::vector<std::string>{
                  " WARN zelk_widget: lien_externe_non_ouvert url=https://ailleurs.fr/x "
                  "error=no handler",
                  " WARN zelk_widget: lien_externe_refuse url=file:///etc/passwd",
                  " WARN zelk_widget: lien_externe_refuse url=http:///x"}));
}
