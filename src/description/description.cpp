/*
 * Parses the program's version as a semantic version and builds the fixed application description
 * from it: identity, the one window "main", the base policy, the permission grants and the
 * embedded pages. Permission queries are answered by a linear scan of the grants, and the per-page
 * policy is made by appending the two script hashes. construire_sur_fil_dedie runs the build on a
 * joined pthread. The worker writes its result into a struct on the caller's stack, which stays
 * alive because the caller joins before reading it.
 */
#include "description/description.hpp"

#include <pthread.h>

#include <cctype>
#include <charconv>
#include <cstring>

namespace zelk {

namespace {

// Empty text is not numeric. The cast to unsigned char keeps isdigit defined for bytes above 127.
bool est_numerique(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// Splits on dots. Each identifier must be non-empty and made of alphanumerics or hyphens. With the
// flag, a numeric identifier may not start with zero: "rc.01" fails as a pre-release but passes as
// build metadata. "a..b" and "a." fail on their empty identifier.
bool identifiants_valides(std::string_view s, bool numeriques_sans_zero) {
    if (s.empty()) return false;
    std::size_t debut = 0;
    for (;;) {
        auto fin = s.find('.', debut);
        // With no further dot, the identifier runs to the end of the text.
        auto ident = s.substr(debut, fin == std::string_view::npos ? s.npos : fin - debut);
        if (ident.empty()) return false;
        for (char c : ident)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
        if (numeriques_sans_zero && est_numerique(ident) && ident.size() > 1 && ident[0] == '0')
            return false;
        if (fin == std::string_view::npos) return true;
        debut = fin + 1;
    }
}

}  // namespace

// The '+' is cut off first because build metadata may itself hold a '-'. For example,
// "1.2.3-rc.1+b-7" gives metadata "b-7", then pre-release "rc.1", then core "1.2.3". The first '-'
// left starts the pre-release, so "1.0.0-x-y" has pre-release "x-y".
std::expected<VersionSemantique, std::string> lire_version_semantique(std::string_view texte) {
    VersionSemantique v;
    std::string_view reste = texte;
    if (auto plus = reste.find('+'); plus != reste.npos) {
        v.metadonnees = std::string(reste.substr(plus + 1));
        if (!identifiants_valides(v.metadonnees, false))
            return std::unexpected("invalid build metadata in version " + std::string(texte));
        reste = reste.substr(0, plus);
    }
    if (auto moins = reste.find('-'); moins != reste.npos) {
        v.pre_version = std::string(reste.substr(moins + 1));
        if (!identifiants_valides(v.pre_version, true))
            return std::unexpected("invalid pre-release in version " + std::string(texte));
        reste = reste.substr(0, moins);
    }
    // Pointers let one loop fill major, minor and patch in order.
    unsigned long long* parties[3] = {&v.majeure, &v.mineure, &v.correctif};
    for (int i = 0; i < 3; ++i) {
        auto point = reste.find('.');
        auto nombre = i < 2 ? reste.substr(0, point) : reste;
        // "0" is accepted and "01" is rejected. A missing dot after the major or minor part, as in
        // "1.2", also fails.
        if ((i < 2 && point == reste.npos) || !est_numerique(nombre) ||
            (nombre.size() > 1 && nombre[0] == '0'))
            return std::unexpected("unexpected version text " + std::string(texte));
        // from_chars reports result_out_of_range for a number above the largest unsigned long
        // long.
        auto [p, ec] = std::from_chars(nombre.data(), nombre.data() + nombre.size(), *parties[i]);
        if (ec != std::errc{})
            return std::unexpected("version number too large in " + std::string(texte));
        if (i < 2) reste = reste.substr(point + 1);
    }
    return v;
}

// All three fields must match exactly; an empty table grants nothing.
bool TableAutorisations::autorise(OperationHote op, std::string_view fenetre,
                                  std::string_view origine) const {
    for (const auto& a : autorisations_)
        if (a.operation == op && a.fenetre == fenetre && a.origine == origine) return true;
    return false;
}

// Reads exactly two hash entries, contrat.js then app.js. The result is the base policy, ";
// script-src", the default sources, then a space before each hash.
std::string DescriptionApplication::politique_pour_page() const {
    const std::string sources = " * 'unsafe-inline' 'unsafe-eval' data: blob:";
    std::string p = politique_securite + "; script-src" + sources;
    for (int i = 0; i < 2; ++i) p += std::string(" ") + pages.empreintes_scripts()[i];
    return p;
}

// Fails only when VERSION_PROGRAMME does not parse; the parse message becomes the error.
std::expected<DescriptionApplication, Erreur> construire_description_application(
    RessourcesEmbarquees pages) {
    auto version = lire_version_semantique(VERSION_PROGRAMME);
    if (!version) return std::unexpected(version.error());

    DescriptionApplication d;
    d.nom_produit = NOM_PRODUIT;
    d.version = VERSION_PROGRAMME;
    d.identifiant = IDENTIFIANT_APPLICATION;
    // Authors and description are left empty.
    d.paquet = InfosPaquet{NOM_PRODUIT, *version, "", "", "zelk-widget"};

    // The window starts hidden, undecorated, always on top and out of the taskbar; a close request
    // only hides it.
    DescriptionFenetre main;
    main.label = LABEL_MAIN;
    main.page = "index.html";
    main.titre = NOM_PRODUIT;
    main.largeur = 320;
    main.hauteur = 520;
    main.redimensionnable = false;
    main.maximisable = false;
    main.visible = false;
    main.decorations = false;
    main.toujours_dessus = true;
    main.bouton_barre_taches = false;
    main.titre_cache = true;
    main.masquee_a_la_fermeture = true;
    d.fenetres.push_back(main);

    d.politique_securite = POLITIQUE_CSP;
    d.interface_page = true;
    // The pages of "main" use listening, hiding their own window and moving
    // it from the header; "full" may only zoom its own view. Every grant is
    // for the program's own pages, none for outside addresses.
    d.autorisations = TableAutorisations({
        {OperationHote::EcouterEvenement, LABEL_MAIN, ORIGINE_PAGES},
        {OperationHote::MasquerFenetre, LABEL_MAIN, ORIGINE_PAGES},
        {OperationHote::DeplacerFenetre, LABEL_MAIN, ORIGINE_PAGES},
        {OperationHote::ZoomWebview, LABEL_FULL, ORIGINE_PAGES},
    });
    // The pages are moved in last; the caller's value is left moved-from.
    d.pages = std::move(pages);
    return d;
}

// Kept apart so the dedicated thread has a single function to call.
std::expected<DescriptionApplication, Erreur> corps_fil_contexte(RessourcesEmbarquees pages) {
    return construire_description_application(std::move(pages));
}

namespace {
struct TravailFil {
    RessourcesEmbarquees pages;
    // The result starts as a "not built" error and is overwritten by the worker.
    std::expected<DescriptionApplication, Erreur> resultat{std::unexpected("not built")};
};
// Runs on the new thread and moves the pages out of the shared work record.
void* executer_fil(void* p) {
    auto* t = static_cast<TravailFil*>(p);
    t->resultat = corps_fil_contexte(std::move(t->pages));
    return nullptr;
}
}  // namespace

// If setting the stack size fails, no thread is created and that code is reported. The attributes
// are destroyed whether or not creation worked.
std::expected<DescriptionApplication, Erreur> construire_sur_fil_dedie(RessourcesEmbarquees pages) {
    constexpr std::size_t PILE = 8u * 1024u * 1024u;
    TravailFil travail{std::move(pages)};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    int rc = pthread_attr_setstacksize(&attr, PILE);
    pthread_t fil;
    if (rc == 0) rc = pthread_create(&fil, &attr, executer_fil, &travail);
    pthread_attr_destroy(&attr);
    // pthread calls return the error number instead of setting errno, hence strerror(rc).
    if (rc != 0) return std::unexpected(Erreur{Erreur::Genre::FilNonDemarre, std::strerror(rc)});
    pthread_setname_np(fil, "description");
    // The join makes the worker's write to travail.resultat visible before it is moved out.
    pthread_join(fil, nullptr);
    return std::move(travail.resultat);
}

}  // namespace zelk
