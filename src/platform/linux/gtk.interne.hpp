#pragma once
// The GTK host's private part, shared by its files: windows, web views, the
// page scheme and the bridge. Main thread only, except the hop itself.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "platform/linux/hote_gtk.hpp"

namespace zelk {

struct Fenetre {
    std::string label;
    GtkWidget* fenetre = nullptr;
    WebKitWebView* vue = nullptr;
    // A window of the program's own pages (the bridge lives there).
    bool programme = false;
    // A close request hides it.
    bool masquee_a_la_fermeture = false;
    std::optional<Taille> taille_min, taille_max;
    // Where the window last stood while mapped (frame's top left, root
    // coordinates); none before its first showing.
    std::optional<std::pair<int, int>> position;
    // The place it was given back when last shown, until the window manager
    // has put it on screen; `replacee` once it was moved there a second time.
    std::optional<std::pair<int, int>> place_rendue;
    bool replacee = false;
    bool zoom_utilisateur = false;
    std::function<DecisionNavigation(const NavigationDemandee&)> garde_navigation;
    std::function<void(const NavigationDemandee&)> garde_nouvelle_fenetre;
    std::function<bool()> sur_demande_fermeture;
    // The user's gestures on the page (wkg.vue.cpp): whether a button or key
    // was pressed and nothing opened outside since (one gesture, one
    // opening), and the last key press, which WebKit hands back to the
    // toolkit once more when the page leaves it unhandled.
    struct Gestes {
        bool libre = false;
        guint32 temps_touche = 0;
        guint16 code_touche = 0;
    } gestes;
    // Navigations let through for a frame inside the page only, until the
    // top frame is seen taking one of them (wkg.vue.cpp). `cle`: the address
    // without its fragment.
    struct PourUnCadre {
        std::string cle, url;
        bool geste = false;
        bool arretee = false;
    };
    std::deque<PourUnCadre> pour_un_cadre;
};

// "scheme://host[:port]" of an address, or "" when it has none.
std::string origine_de(const char* uri);

// The address without its fragment: the key that a navigation and the
// load or download it leads to share.
inline std::string sans_fragment(const char* uri) {
    std::string s = uri ? uri : "";
    if (auto i = s.find('#'); i != std::string::npos) s.resize(i);
    return s;
}
// True for an absolute address with a scheme.
bool url_absolue(const std::string& url);

struct HoteGtk::Interne {
    DescriptionApplication description;
    OptionsHote options;
    WebKitWebContext* contexte = nullptr;
    std::map<std::string, std::unique_ptr<Fenetre>> fenetres;
    int code_sortie = 0;
    bool boucle_finie = false;
    // The thread that built the host and runs its loop.
    std::thread::id fil_principal;

    // Once the loop is over, calls from other threads are answered at once.
    std::mutex mutex_arret;
    bool arrete = false;

    Fenetre* trouver(const std::string& label) {
        auto it = fenetres.find(label);
        return it == fenetres.end() ? nullptr : it->second.get();
    }
    Fenetre* par_vue(WebKitWebView* vue) {
        for (auto& [_, f] : fenetres)
            if (f->vue == vue) return f.get();
        return nullptr;
    }

    // Hands `f` to the main loop; false once the loop has ended.
    bool envoyer(std::function<void()> f) {
        std::lock_guard l(mutex_arret);
        if (arrete) return false;
        poster(std::move(f));
        return true;
    }
    static void poster(std::function<void()> f);

    // Runs `f` on the main loop and waits for its result, for a plain
    // thread; inline on the main thread; `si_arrete` once the loop has ended.
    template <typename F, typename R = std::invoke_result_t<F>>
    R sur_principal(F f, R si_arrete) {
        if (std::this_thread::get_id() == fil_principal) return f();
        struct Attente {
            std::mutex m;
            std::condition_variable cv;
            std::optional<R> r;
        };
        auto attente = std::make_shared<Attente>();
        if (!envoyer([attente, &f] {
                R r = f();
                std::lock_guard l2(attente->m);
                attente->r.emplace(std::move(r));
                attente->cv.notify_one();
            }))
            return si_arrete;
        std::unique_lock l(attente->m);
        attente->cv.wait(l, [&] { return attente->r.has_value(); });
        return std::move(*attente->r);
    }

    // gtk.fenetres.cpp
    Resultat creer_fenetre_programme(const DescriptionFenetre& desc);
    Resultat creer_fenetre_externe(const FenetreExterne& desc);
    GtkWidget* nouvelle_fenetre_gtk(Fenetre& f, const std::string& titre);
    void fin_de_boucle(int code);

    // wkg.vue.cpp
    WebKitWebView* nouvelle_vue(Fenetre& f);
    // Hands an address that a page of `f` asked for to the system's handler,
    // taking the user's gesture; logged.
    Resultat ouvrir_dehors(Fenetre& f, const std::string& url);

    // wkg.reprise.cpp: a web process that keeps dying, and the page taken
    // up again when the window is shown.
    void installer_reprise(Fenetre& f);
    void reprendre_page(Fenetre& f);

    // wkg.telechargements.cpp: downloads, and the navigations they come from.
    void suivre_telechargements();
    void suivre_navigations(WebKitWebView* vue);

    // wkg.schema.cpp
    void enregistrer_schema();
    void servir_page(WebKitURISchemeRequest* requete);

    // wkg.pont.cpp
    void installer_pont(WebKitUserContentManager* contenu, const std::string& label);
    gboolean sur_message(const std::string& label, JSCValue* valeur,
                         WebKitScriptMessageReply* reponse);

    // gtk.instance.cpp
    void ecouter_secondes_instances();
};

// Toolkit specifics of the window operations (gtk.fenetres.cpp).
namespace gtk_fenetre {
void appliquer_tailles_limites(Fenetre& f);
// Before a hidden window is mapped again: back to where it last stood.
void remettre_en_place(Fenetre& f);
std::optional<Moniteur> moniteur(GdkDisplay* ecran, GdkMonitor* m);
}  // namespace gtk_fenetre

}  // namespace zelk
