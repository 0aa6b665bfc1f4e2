/*
 * Checks the application description: the CSP script hash format and its line-end handling, the
 * embedded pages and how they are looked up, semantic version parsing, the main window and its
 * policy, and the table of host-operation permissions. Expected hashes are recomputed from the
 * repository's own script files through lire_source, so the embedded values must stay in step with
 * those files.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "description/description.hpp"
#include "description/empreinte_csp.hpp"

namespace zelk {
namespace {

// Reads a file under ZELK_SOURCE_DIR in binary mode so CR bytes reach the hash unchanged; a file
// that cannot be opened yields an empty string, which then fails the comparison instead of
// throwing.
std::string lire_source(const std::string& relatif) {
    std::ifstream f(std::string(ZELK_SOURCE_DIR) + "/" + relatif, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

TEST(EmpreinteCsp, FormeEtIndependanceDesFinsDeLigne) {
    std::string lf = "const a = 1;\nconsole.log(a);\n";
    std::string crlf = "const a = 1;\r\nconsole.log(a);\r\n";
    auto e = empreinte_csp(lf);
    // 53 is 8 characters for the "'sha256-" prefix, 44 for the base64 of a 32-byte SHA-256 digest
    // and 1 for the closing quote.
    EXPECT_EQ(e.size(), 53u);
    EXPECT_TRUE(e.starts_with("'sha256-"));
    EXPECT_TRUE(e.ends_with("'"));
    // CRLF pairs are folded to LF before hashing, so both texts give the same value.
    EXPECT_EQ(e, empreinte_csp(crlf));
    // A lone CR is not a line end pair: it counts as text.
    EXPECT_NE(e, empreinte_csp("const a = 1;\rconsole.log(a);\r"));
    EXPECT_NE(e, empreinte_csp("const a = 2;\nconsole.log(a);\n"));
    // The well-known digest of the empty text.
    EXPECT_EQ(empreinte_csp(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
}

TEST(EmpreinteCsp, LesPagesEmbarqueesPortentLesEmpreintesDesScriptsDuDepot) {
    // Index 0 belongs to contrat.js and index 1 to app.js; editing either script without updating
    // EMPREINTES_SCRIPTS fails here.
    EXPECT_EQ(EMPREINTES_SCRIPTS[0], empreinte_csp(lire_source("pages/contrat.js")));
    EXPECT_EQ(EMPREINTES_SCRIPTS[1], empreinte_csp(lire_source("pages/app.js")));
}

TEST(PagesEmbarquees, ServiesDecompresseesEtInconnuesAbsentes) {
    RessourcesEmbarquees pages;
    // Each served page must equal its source file byte for byte, and the loop's message names the
    // page that differs.
    for (const char* nom : {"index.html", "app.js", "contrat.js", "style.css"}) {
        auto p = pages.page(std::string("/") + nom);
        ASSERT_TRUE(p) << nom;
        EXPECT_EQ(p->contenu, lire_source(std::string("pages/") + nom)) << nom;
    }
    EXPECT_TRUE(pages.page("/index.html")->type_mime.starts_with("text/html"));
    EXPECT_TRUE(pages.page("/app.js")->type_mime.starts_with("text/javascript"));
    // Lookup is exact: it needs the leading slash, is case-sensitive, does not resolve "..", does
    // not accept the pages/ folder prefix and does not map the bare root to index.html.
    for (const char* inconnu :
         {"/", "", "index.html", "/INDEX.html", "/../index.html", "/pages/app.js"})
        EXPECT_FALSE(pages.page(inconnu)) << inconnu;
}

TEST(VersionSemantique, Lecture) {
    auto v = lire_version_semantique("0.1.7");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->majeure, 0u);
    EXPECT_EQ(v->mineure, 1u);
    EXPECT_EQ(v->correctif, 7u);
    EXPECT_TRUE(lire_version_semantique("1.2.3-rc.1+build.5"));
    // Refused are missing or extra parts, a leading zero, a non-digit, a leading space, an empty
    // pre-release and a numeric pre-release part with a leading zero; a pre-release followed by
    // build metadata is accepted.
    for (const char* faux :
         {"", "0.1", "0.1.7.1", "01.1.7", "0.1.x", " 0.1.7", "0.1.7-", "0.1.7-01"})
        EXPECT_FALSE(lire_version_semantique(faux)) << faux;
}

TEST(Description, FenetrePrincipaleEtPolitique) {
    auto d = construire_description_application(RessourcesEmbarquees{});
    ASSERT_TRUE(d);
    EXPECT_EQ(d->nom_produit, "Zelk Client");
    EXPECT_EQ(d->version, "0.1.7");
    EXPECT_EQ(d->paquet.nom_paquet, "zelk-widget");
    EXPECT_TRUE(d->identifiant.ends_with(".zelk-widget"));
    ASSERT_EQ(d->fenetres.size(), 1u);
    const auto& m = d->fenetres[0];
    EXPECT_EQ(m.label, "main");
    EXPECT_EQ(m.titre, "Zelk Client");
    EXPECT_EQ(m.largeur, 320);
    EXPECT_EQ(m.hauteur, 520);
    EXPECT_FALSE(m.redimensionnable);
    EXPECT_FALSE(m.maximisable);
    EXPECT_FALSE(m.visible);
    EXPECT_TRUE(m.masquee_a_la_fermeture);
    EXPECT_FALSE(m.decorations);
    EXPECT_TRUE(m.toujours_dessus);
    EXPECT_FALSE(m.bouton_barre_taches);

    EXPECT_EQ(d->politique_securite, "default-src * 'unsafe-inline' 'unsafe-eval' data: blob:");
    // The page policy repeats the base policy, then adds a script-src directive with the same
    // sources followed by both script hashes, space-separated in index order.
    std::string p = d->politique_pour_page();
    EXPECT_EQ(p,
              std::string("default-src * 'unsafe-inline' 'unsafe-eval' data: blob:; script-src * "
                          "'unsafe-inline' 'unsafe-eval' data: blob: ") +
                  EMPREINTES_SCRIPTS[0] + " " + EMPREINTES_SCRIPTS[1]);
}

TEST(Description, TableDesAutorisations) {
    auto d = construire_description_application(RessourcesEmbarquees{});
    ASSERT_TRUE(d);
    const auto& t = d->autorisations;
    const std::string nous = "zelk://localhost";
    // Permission depends on the operation, the exact window label and the origin: "main" may hide,
    // move and listen but not zoom, "full" may only zoom, and a label that differs only in case
    // gets nothing.
    EXPECT_TRUE(t.autorise(OperationHote::MasquerFenetre, "main", nous));
    EXPECT_TRUE(t.autorise(OperationHote::DeplacerFenetre, "main", nous));
    EXPECT_TRUE(t.autorise(OperationHote::EcouterEvenement, "main", nous));
    EXPECT_FALSE(t.autorise(OperationHote::ZoomWebview, "main", nous));
    EXPECT_TRUE(t.autorise(OperationHote::ZoomWebview, "full", nous));
    EXPECT_FALSE(t.autorise(OperationHote::MasquerFenetre, "full", nous));
    // Pages from outside addresses get nothing, not even the zoom.
    EXPECT_FALSE(t.autorise(OperationHote::ZoomWebview, "full", "http://192.168.1.20:8888"));
    EXPECT_FALSE(t.autorise(OperationHote::MasquerFenetre, "main", "http://localhost:8888"));
    EXPECT_FALSE(t.autorise(OperationHote::MasquerFenetre, "Main", nous));
}

TEST(Description, ConstruiteSurUnFilDe8Mio) {
    // Building through construire_sur_fil_dedie must give the same description as the direct
    // build, checked here through its window label.
    auto d = construire_sur_fil_dedie(RessourcesEmbarquees{});
    ASSERT_TRUE(d);
    EXPECT_EQ(d->fenetres.at(0).label, "main");
}

}  // namespace
}  // namespace zelk
