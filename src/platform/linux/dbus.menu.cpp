/*
 * Exports a tray menu on a D-Bus connection under the dbusmenu interface, answering a host's
 * layout, property and event calls from the menu's current entries. MenuDbus owns a shared Etat.
 * exporter registers the object with its own heap copy of that shared pointer, then subscribes to
 * the menu's changes through a weak pointer, so each change emits ItemsPropertiesUpdated followed
 * by LayoutUpdated. Each bus call goes from sur_appel to Etat::appel, which reads the entry list
 * afresh and maps bus id n to entry n-1, with id 0 as the root. Clicks are handed to
 * vers_principal when one was given, otherwise they run on the thread that received the call.
 * Signals go out only after exporter succeeds, because signaler does nothing while chemin is
 * empty.
 */
#include "platform/linux/dbus.menu.hpp"

#include <algorithm>
#include <iterator>
#include <vector>

namespace zelk {

namespace {

// Used both to look up the parsed interface description and as the interface name on emitted
// signals.
constexpr const char* INTERFACE_MENU = "com.canonical.dbusmenu";

constexpr const char* XML_MENU = R"XML(<node>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg type="i" name="parentId" direction="in"/>
      <arg type="i" name="recursionDepth" direction="in"/>
      <arg type="as" name="propertyNames" direction="in"/>
      <arg type="u" name="revision" direction="out"/>
      <arg type="(ia{sv}av)" name="layout" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg type="ai" name="ids" direction="in"/>
      <arg type="as" name="propertyNames" direction="in"/>
      <arg type="a(ia{sv})" name="properties" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg type="i" name="id" direction="in"/>
      <arg type="s" name="name" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <method name="Event">
      <arg type="i" name="id" direction="in"/>
      <arg type="s" name="eventId" direction="in"/>
      <arg type="v" name="data" direction="in"/>
      <arg type="u" name="timestamp" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg type="a(isvu)" name="events" direction="in"/>
      <arg type="ai" name="idErrors" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg type="i" name="id" direction="in"/>
      <arg type="b" name="needUpdate" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg type="ai" name="ids" direction="in"/>
      <arg type="ai" name="updatesNeeded" direction="out"/>
      <arg type="ai" name="idErrors" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg type="a(ia{sv})" name="updatedProps"/>
      <arg type="a(ias)" name="removedProps"/>
    </signal>
    <signal name="LayoutUpdated">
      <arg type="u" name="revision"/>
      <arg type="i" name="parent"/>
    </signal>
    <signal name="ItemActivationRequested">
      <arg type="i" name="id"/>
      <arg type="u" name="timestamp"/>
    </signal>
  </interface>
</node>)XML";

// Parsed once into a function-local static that is never freed. A parse failure leaves nullptr,
// which exporter turns into an error.
GDBusInterfaceInfo* info_menu() {
    static GDBusNodeInfo* noeud = g_dbus_node_info_new_for_xml(XML_MENU, nullptr);
    return noeud ? g_dbus_node_info_lookup_interface(noeud, INTERFACE_MENU) : nullptr;
}

// dbusmenu reads "_" as a mnemonic mark; a plain underscore is doubled.
std::string libelle(const std::string& texte) {
    // Each underscore is written twice, so "a_b" becomes "a__b" and shows as literal text rather
    // than as a mnemonic mark.
    std::string r;
    for (char c : texte) {
        r += c;
        if (c == '_') r += '_';
    }
    return r;
}

// The item properties this menu knows.
constexpr const char* PROPRIETES[] = {"type",        "label",        "enabled",         "visible",
                                      "toggle-type", "toggle-state", "children-display"};

// The properties a caller asks for, read once per call: an empty list asks
// for all of them; names this menu does not know are dropped.
class Noms {
  public:
    // tous_ stays true, so veut answers yes to every name, including names absent from PROPRIETES.
    static Noms tous() { return Noms(); }
    // A name this menu does not know leaves the mask empty, so veut then refuses everything and
    // GetProperty replies with an error.
    static Noms un(const char* nom) {
        Noms n;
        n.tous_ = false;
        n.ajouter(nom);
        return n;
    }
    // Only an empty array keeps tous_ true. Any element, even an unknown one, turns it off, so
    // ["label","foo"] selects label alone and ["foo"] selects nothing.
    static Noms lire(GVariant* as) {
        Noms n;
        GVariantIter it;
        const char* nom;
        g_variant_iter_init(&it, as);
        while (g_variant_iter_next(&it, "&s", &nom)) {
            n.tous_ = false;
            n.ajouter(nom);
        }
        return n;
    }
    // Bit i of masque_ stands for PROPRIETES[i]. Seven names fit easily in an unsigned.
    bool veut(const char* nom) const {
        if (tous_) return true;
        for (unsigned i = 0; i < std::size(PROPRIETES); ++i)
            if (masque_ & (1u << i) && std::string_view(PROPRIETES[i]) == nom) return true;
        return false;
    }

  private:
    // "enabled" is PROPRIETES[2], so it sets bit value 4. Duplicate names simply set the same bit
    // again.
    void ajouter(std::string_view nom) {
        for (unsigned i = 0; i < std::size(PROPRIETES); ++i)
            if (nom == PROPRIETES[i]) masque_ |= 1u << i;
    }
    bool tous_ = true;
    unsigned masque_ = 0;
};

// A group call acts on, and reports, at most this many ids: a host sends a
// few, never thousands.
constexpr std::size_t MAX_GROUPE = 64;

// A separator carries type and visible. Other entries carry label, enabled and visible, and check
// items add toggle-type and toggle-state. The result is a floating GVariant that the caller's
// builder or g_variant_new consumes.
GVariant* proprietes_entree(const EntreeMenu& e, const Noms& noms) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
    // The g_variant_new_* calls return floating references, so a value that is not wanted is sunk
    // and released here; otherwise it would never be freed.
    auto ajouter = [&](const char* nom, GVariant* v) {
        if (noms.veut(nom))
            g_variant_builder_add(&b, "{sv}", nom, v);
        else
            g_variant_unref(g_variant_ref_sink(v));
    };
    if (e.genre == GenreEntree::Separateur) {
        ajouter("type", g_variant_new_string("separator"));
    } else {
        ajouter("label", g_variant_new_string(libelle(e.texte).c_str()));
        ajouter("enabled", g_variant_new_boolean(e.actif));
    }
    ajouter("visible", g_variant_new_boolean(e.visible));
    if (e.genre == GenreEntree::Case) {
        ajouter("toggle-type", g_variant_new_string("checkmark"));
        // The state is sent as the integer 1 or 0 rather than as a boolean.
        ajouter("toggle-state", g_variant_new_int32(e.coche ? 1 : 0));
    }
    return g_variant_builder_end(&b);
}

// The root carries only children-display, which marks it as having a submenu.
GVariant* proprietes_racine(const Noms& noms) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
    if (noms.veut("children-display"))
        g_variant_builder_add(&b, "{sv}", "children-display", g_variant_new_string("submenu"));
    return g_variant_builder_end(&b);
}

// A childless node. The @ formats consume the floating proprietes and the empty child array.
GVariant* noeud_feuille(gint32 id, GVariant* proprietes) {
    return g_variant_new("(i@a{sv}@av)", id, proprietes,
                         g_variant_new_array(G_VARIANT_TYPE_VARIANT, nullptr, 0));
}

}  // namespace

// Shared by MenuDbus, by the registration's heap copy (freed through its destroy notify) and
// weakly by the menu subscription. It therefore lives as long as any of these holds it.
struct MenuDbus::Etat {
    GDBusConnection* connexion = nullptr;
    std::string chemin;
    std::shared_ptr<MenuTray> menu;
    std::function<void(const std::string&)> sur_menu;
    std::function<void(std::function<void()>)> vers_principal;
    // Zero means no subscription, which the destructor checks before unsubscribing.
    std::uint64_t abonnement = 0;

    ~Etat() {
        if (connexion) g_object_unref(connexion);
    }

    // The entry behind a bus id, or nothing for the root and unknown ids.
    static const EntreeMenu* entree(const std::vector<EntreeMenu>& es, gint32 id) {
        // Ids count from 1. With three entries, ids 1 to 3 map to es[0] to es[2], while 0,
        // negatives and 4 give nullptr.
        if (id < 1 || static_cast<std::size_t>(id) > es.size()) return nullptr;
        return &es[static_cast<std::size_t>(id) - 1];
    }

    // Position p is announced as id p+1 with its full property set. LayoutUpdated then carries the
    // menu's revision and parent 0.
    void signaler(const ChangementMenu& c) {
        // Stays empty until exporter has registered the object.
        if (chemin.empty()) return;
        const gint32 id = static_cast<gint32>(c.position) + 1;
        GVariantBuilder maj;
        g_variant_builder_init(&maj, G_VARIANT_TYPE("a(ia{sv})"));
        g_variant_builder_add(&maj, "(i@a{sv})", id, proprietes_entree(c.entree, Noms::tous()));
        GVariant* params = g_variant_new("(@a(ia{sv})@a(ias))", g_variant_builder_end(&maj),
                                         g_variant_new_array(G_VARIANT_TYPE("(ias)"), nullptr, 0));
        // Failures (a bus that went away) are reported by the icon's watch.
        g_dbus_connection_emit_signal(connexion, nullptr, chemin.c_str(), INTERFACE_MENU,
                                      "ItemsPropertiesUpdated", params, nullptr);
        g_dbus_connection_emit_signal(connexion, nullptr, chemin.c_str(), INTERFACE_MENU,
                                      "LayoutUpdated", g_variant_new("(ui)", c.revision, 0),
                                      nullptr);
    }

    // A "clicked" on an entry: the menu decides (and toggles a check item),
    // the handler hears of it; both where the handlers run.
    void evenement(gint32 id, const std::string& genre) {
        // Every event other than a click is ignored.
        if (genre != "clicked") return;
        // Looks the id up in a fresh copy of the list, so it matches the menu as it is at this
        // call.
        auto es = menu->entrees();
        const EntreeMenu* e = entree(es, id);
        if (!e) return;
        // Captures copies of the menu and handler plus the entry's own id instead of its position,
        // so the action still targets that entry if it runs later on another thread.
        auto agir = [menu = menu, sur_menu = sur_menu, id_entree = e->id] {
            if (auto choisi = menu->choisir(id_entree); choisi && sur_menu) {
                try {
                    sur_menu(*choisi);
                } catch (...) {
                    // A handler's fault must not unwind into the bus library.
                }
            }
        };
        // When given, the action is posted elsewhere; without it, the handler runs synchronously
        // on the bus-call thread.
        if (vers_principal)
            vers_principal(std::move(agir));
        else
            agir();
    }

    // The menu is flat. Parent 0 with any depth other than 0 (including -1) lists every entry as a
    // leaf, and depth 0 returns the root alone. An unknown parent replies with an error and
    // returns nullptr, so the caller does not answer a second time.
    GVariant* disposition(gint32 parent, gint32 profondeur, const Noms& noms,
                          GDBusMethodInvocation* inv) {
        const std::uint32_t revision = menu->revision();
        auto es = menu->entrees();
        GVariant* noeud;
        if (parent == 0) {
            GVariantBuilder enfants;
            g_variant_builder_init(&enfants, G_VARIANT_TYPE("av"));
            if (profondeur != 0) {
                for (std::size_t i = 0; i < es.size(); ++i)
                    g_variant_builder_add(
                        &enfants, "v",
                        noeud_feuille(static_cast<gint32>(i) + 1, proprietes_entree(es[i], noms)));
            }
            noeud = g_variant_new("(i@a{sv}@av)", 0, proprietes_racine(noms),
                                  g_variant_builder_end(&enfants));
        } else if (const EntreeMenu* e = entree(es, parent)) {
            noeud = noeud_feuille(parent, proprietes_entree(*e, noms));
        } else {
            g_dbus_method_invocation_return_error(inv, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                                  "unknown menu id %d", parent);
            return nullptr;
        }
        return g_variant_new("(u@(ia{sv}av))", revision, noeud);
    }

    // Each known id once, in the order asked; unknown ids are left out. The
    // work is bounded by the menu, whatever the length of the list.
    GVariant* proprietes_groupe(GVariant* ids_v, const Noms& noms) {
        // vu holds one flag per id from 0 to es.size(), and restants counts the ids not yet added.
        // With three entries, ids [2,2,9,0] yield 2 then 0. An empty ids list yields entries 1 to
        // n but not the root.
        auto es = menu->entrees();
        gsize n = 0;
        const gint32* ids =
            static_cast<const gint32*>(g_variant_get_fixed_array(ids_v, &n, sizeof(gint32)));
        std::vector<bool> vu(es.size() + 1, false);
        std::size_t restants = vu.size();
        GVariantBuilder b;
        g_variant_builder_init(&b, G_VARIANT_TYPE("a(ia{sv})"));
        auto ajouter = [&](gint32 id) {
            if (id < 0 || static_cast<std::size_t>(id) >= vu.size() || vu[id]) return;
            vu[id] = true;
            --restants;
            // At this point id lies between 1 and es.size(), so entree cannot return nullptr.
            GVariant* p =
                id == 0 ? proprietes_racine(noms) : proprietes_entree(*entree(es, id), noms);
            g_variant_builder_add(&b, "(i@a{sv})", id, p);
        };
        if (n == 0) {
            for (std::size_t i = 0; i < es.size(); ++i) ajouter(static_cast<gint32>(i) + 1);
        } else {
            // Stops early once every possible id has been added.
            for (gsize i = 0; i < n && restants > 0; ++i) ajouter(ids[i]);
        }
        return g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&b));
    }

    // Every branch answers inv exactly once, with either a value or an error.
    void appel(const gchar* methode, GVariant* params, GDBusMethodInvocation* inv) {
        const std::string m = methode;
        if (m == "GetLayout") {
            gint32 parent, profondeur;
            GVariant* noms_v;
            // The @as form hands over a new reference, which is released once the names have been
            // read.
            g_variant_get(params, "(ii@as)", &parent, &profondeur, &noms_v);
            Noms noms = Noms::lire(noms_v);
            g_variant_unref(noms_v);
            // nullptr means disposition has already replied with an error.
            if (GVariant* r = disposition(parent, profondeur, noms, inv))
                g_dbus_method_invocation_return_value(inv, r);
        } else if (m == "GetGroupProperties") {
            GVariant *ids_v, *noms_v;
            g_variant_get(params, "(@ai@as)", &ids_v, &noms_v);
            Noms noms = Noms::lire(noms_v);
            GVariant* r = proprietes_groupe(ids_v, noms);
            g_variant_unref(ids_v);
            g_variant_unref(noms_v);
            g_dbus_method_invocation_return_value(inv, r);
        } else if (m == "GetProperty") {
            gint32 id;
            const char* nom;
            // nom borrows from params and is only used during this call.
            g_variant_get(params, "(i&s)", &id, &nom);
            auto es = menu->entrees();
            GVariant* props = nullptr;
            // Only the asked property is built, so asking for "label" on a separator finds nothing
            // and gets an error.
            if (id == 0)
                props = proprietes_racine(Noms::un(nom));
            else if (const EntreeMenu* e = entree(es, id))
                props = proprietes_entree(*e, Noms::un(nom));
            GVariant* v = props ? g_variant_lookup_value(props, nom, nullptr) : nullptr;
            // props is floating, so it is sunk and then released.
            if (props) g_variant_unref(g_variant_ref_sink(props));
            if (!v) {
                g_dbus_method_invocation_return_error(inv, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                                      "no property %s on menu id %d", nom, id);
                return;
            }
            // The new tuple takes its own reference to v, which is why v is released afterwards.
            g_dbus_method_invocation_return_value(inv, g_variant_new("(v)", v));
            g_variant_unref(v);
        } else if (m == "Event") {
            gint32 id;
            const char* genre;
            // The data and timestamp are skipped. genre is copied into g before replying, because
            // the reply may free params, which genre points into.
            g_variant_get(params, "(i&svu)", &id, &genre, nullptr, nullptr);
            std::string g = genre;
            // Id 0 is accepted without error, although evenement then ignores it.
            if (!entree(menu->entrees(), id) && id != 0) {
                g_dbus_method_invocation_return_error(inv, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                                      "unknown menu id %d", id);
                return;
            }
            // The reply goes out before the handler runs, so a slow handler never delays the
            // host's reply.
            g_dbus_method_invocation_return_value(inv, nullptr);
            evenement(id, g);
        } else if (m == "EventGroup") {
            GVariant* evs;
            g_variant_get(params, "(@a(isvu))", &evs);
            // Event kinds are copied because evs is released before the events run.
            std::vector<std::pair<gint32, std::string>> a_faire;
            std::vector<gint32> erreurs;
            auto es = menu->entrees();
            GVariantIter it;
            gint32 id;
            const char* genre;
            g_variant_iter_init(&it, evs);
            while (g_variant_iter_next(&it, "(i&svu)", &id, &genre, nullptr, nullptr)) {
                // Unknown ids are reported once each, up to MAX_GROUPE of them. Known ids are
                // queued up to MAX_GROUPE, and any beyond that are dropped without an error.
                if (id != 0 && !entree(es, id)) {
                    if (erreurs.size() < MAX_GROUPE &&
                        std::ranges::find(erreurs, id) == erreurs.end())
                        erreurs.push_back(id);
                } else if (a_faire.size() < MAX_GROUPE) {
                    a_faire.emplace_back(id, genre);
                }
            }
            g_variant_unref(evs);
            g_dbus_method_invocation_return_value(
                inv, g_variant_new("(@ai)",
                                   g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, erreurs.data(),
                                                             erreurs.size(), sizeof(gint32))));
            // Runs after the reply, in the order received, one evenement per queued event.
            for (const auto& [i, g] : a_faire) evenement(i, g);
        } else if (m == "AboutToShow") {
            // Always answers that no update is needed. Hosts learn of changes from LayoutUpdated.
            g_dbus_method_invocation_return_value(inv, g_variant_new("(b)", FALSE));
        } else if (m == "AboutToShowGroup") {
            GVariant* ids_v;
            g_variant_get(params, "(@ai)", &ids_v);
            auto es = menu->entrees();
            std::vector<gint32> erreurs;
            gsize n = 0;
            const gint32* ids =
                static_cast<const gint32*>(g_variant_get_fixed_array(ids_v, &n, sizeof(gint32)));
            // Collects at most MAX_GROUPE distinct unknown ids. The updatesNeeded list is always
            // empty.
            for (gsize i = 0; i < n && erreurs.size() < MAX_GROUPE; ++i)
                if (ids[i] != 0 && !entree(es, ids[i]) &&
                    std::ranges::find(erreurs, ids[i]) == erreurs.end())
                    erreurs.push_back(ids[i]);
            g_variant_unref(ids_v);
            g_dbus_method_invocation_return_value(
                inv,
                g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                              g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, erreurs.data(),
                                                        erreurs.size(), sizeof(gint32))));
        } else {
            // Any method name not matched above lands here.
            g_dbus_method_invocation_return_error(inv, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                                  "unknown method %s", methode);
        }
    }

    // The interface's read-only properties have fixed values. An unknown name returns nullptr,
    // which sur_propriete turns into an error.
    GVariant* propriete(const gchar* nom) {
        const std::string n = nom;
        if (n == "Version") return g_variant_new_uint32(3);
        if (n == "TextDirection") return g_variant_new_string("ltr");
        if (n == "Status") return g_variant_new_string("normal");
        if (n == "IconThemePath") return g_variant_new_strv(nullptr, 0);
        return nullptr;
    }
};

namespace {

using EtatPartage = std::shared_ptr<MenuDbus::Etat>;

// donnees is the heap EtatPartage handed to g_dbus_connection_register_object.
void sur_appel(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* methode,
               GVariant* params, GDBusMethodInvocation* inv, gpointer donnees) {
    (*static_cast<EtatPartage*>(donnees))->appel(methode, params, inv);
}

GVariant* sur_propriete(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                        const gchar* nom, GError** erreur, gpointer donnees) {
    GVariant* v = (*static_cast<EtatPartage*>(donnees))->propriete(nom);
    if (!v) g_set_error(erreur, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", nom);
    return v;
}

// No setter is given, since every property in the description is read-only.
const GDBusInterfaceVTable VTABLE_MENU = {sur_appel, sur_propriete, nullptr, {}};

}  // namespace

// Takes its own reference on the connection, released in ~Etat. Nothing is exported until exporter
// is called.
MenuDbus::MenuDbus(GDBusConnection* connexion, std::shared_ptr<MenuTray> menu,
                   std::function<void(const std::string&)> sur_menu,
                   std::function<void(std::function<void()>)> vers_principal)
    : etat_(std::make_shared<Etat>()) {
    etat_->connexion = G_DBUS_CONNECTION(g_object_ref(connexion));
    etat_->menu = std::move(menu);
    etat_->sur_menu = std::move(sur_menu);
    etat_->vers_principal = std::move(vers_principal);
}

// Unsubscribing first stops further change callbacks. Etat itself lives on until the
// registration's copy is freed.
MenuDbus::~MenuDbus() {
    if (etat_->abonnement) etat_->menu->desabonner(etat_->abonnement);
    // enregistrement_ is zero when exporter never succeeded.
    if (enregistrement_) g_dbus_connection_unregister_object(etat_->connexion, enregistrement_);
}

// chemin and the subscription are set only after the registration succeeds, so a failed export
// leaves signaler silent and nothing to unsubscribe.
Resultat MenuDbus::exporter(const char* chemin) {
    GDBusInterfaceInfo* info = info_menu();
    if (!info) return std::unexpected("menu interface description unreadable");
    GError* err = nullptr;
    // The heap shared-pointer copy is owned by the registration, and its destroy notify deletes
    // it.
    enregistrement_ = g_dbus_connection_register_object(
        etat_->connexion, chemin, info, &VTABLE_MENU, new EtatPartage(etat_),
        [](gpointer p) { delete static_cast<EtatPartage*>(p); }, &err);
    if (!enregistrement_) {
        std::string e = err ? err->message : "menu object not exported";
        g_clear_error(&err);
        return std::unexpected(e);
    }
    etat_->chemin = chemin;
    std::weak_ptr<Etat> faible = etat_;
    // The callback holds only a weak pointer, so the subscription never keeps Etat alive. A change
    // that arrives after Etat is gone is dropped.
    etat_->abonnement = etat_->menu->abonner([faible](const ChangementMenu& c) {
        if (auto e = faible.lock()) e->signaler(c);
    });
    return {};
}

}  // namespace zelk
