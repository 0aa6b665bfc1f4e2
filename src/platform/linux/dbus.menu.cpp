#include "platform/linux/dbus.menu.hpp"

#include <vector>

namespace zelk {

namespace {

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

GDBusInterfaceInfo* info_menu() {
    static GDBusNodeInfo* noeud = g_dbus_node_info_new_for_xml(XML_MENU, nullptr);
    return noeud ? g_dbus_node_info_lookup_interface(noeud, INTERFACE_MENU) : nullptr;
}

// dbusmenu reads "_" as a mnemonic mark; a plain underscore is doubled.
std::string libelle(const std::string& texte) {
    std::string r;
    for (char c : texte) {
        r += c;
        if (c == '_') r += '_';
    }
    return r;
}

// Whether a property name is wanted (an empty list wants them all).
bool voulu(const std::vector<std::string>& noms, const char* nom) {
    if (noms.empty()) return true;
    for (const auto& n : noms)
        if (n == nom) return true;
    return false;
}

std::vector<std::string> lire_noms(GVariant* as) {
    std::vector<std::string> noms;
    GVariantIter it;
    const char* n;
    g_variant_iter_init(&it, as);
    while (g_variant_iter_next(&it, "&s", &n)) noms.emplace_back(n);
    return noms;
}

GVariant* proprietes_entree(const EntreeMenu& e, const std::vector<std::string>& noms) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
    auto ajouter = [&](const char* nom, GVariant* v) {
        if (voulu(noms, nom))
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
        ajouter("toggle-state", g_variant_new_int32(e.coche ? 1 : 0));
    }
    return g_variant_builder_end(&b);
}

GVariant* proprietes_racine(const std::vector<std::string>& noms) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
    if (voulu(noms, "children-display"))
        g_variant_builder_add(&b, "{sv}", "children-display", g_variant_new_string("submenu"));
    return g_variant_builder_end(&b);
}

GVariant* noeud_feuille(gint32 id, GVariant* proprietes) {
    return g_variant_new("(i@a{sv}@av)", id, proprietes,
                         g_variant_new_array(G_VARIANT_TYPE_VARIANT, nullptr, 0));
}

}  // namespace

struct MenuDbus::Etat {
    GDBusConnection* connexion = nullptr;
    std::string chemin;
    std::shared_ptr<MenuTray> menu;
    std::function<void(const std::string&)> sur_menu;

    ~Etat() {
        if (connexion) g_object_unref(connexion);
    }

    // The entry behind a bus id, or nothing for the root and unknown ids.
    static std::optional<EntreeMenu> entree(const std::vector<EntreeMenu>& es, gint32 id) {
        if (id < 1 || static_cast<std::size_t>(id) > es.size()) return std::nullopt;
        return es[static_cast<std::size_t>(id) - 1];
    }

    void signaler(const ChangementMenu& c) {
        if (chemin.empty()) return;
        const gint32 id = static_cast<gint32>(c.position) + 1;
        GVariantBuilder maj;
        g_variant_builder_init(&maj, G_VARIANT_TYPE("a(ia{sv})"));
        g_variant_builder_add(&maj, "(i@a{sv})", id, proprietes_entree(c.entree, {}));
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
    // the handler hears of it. False when the id is unknown.
    bool evenement(gint32 id, const char* genre) {
        auto es = menu->entrees();
        auto e = entree(es, id);
        if (!e) return id == 0;
        if (std::string_view(genre) != "clicked") return true;
        if (auto choisi = menu->choisir(e->id); choisi && sur_menu) {
            try {
                sur_menu(*choisi);
            } catch (...) {
                // A handler's fault must not unwind into the bus library.
            }
        }
        return true;
    }

    void appel(const gchar* methode, GVariant* params, GDBusMethodInvocation* inv) {
        const std::string m = methode;
        if (m == "GetLayout") {
            gint32 parent, profondeur;
            GVariant* noms_v;
            g_variant_get(params, "(ii@as)", &parent, &profondeur, &noms_v);
            auto noms = lire_noms(noms_v);
            g_variant_unref(noms_v);
            const std::uint32_t revision = menu->revision();
            auto es = menu->entrees();
            GVariant* noeud;
            if (parent == 0) {
                GVariantBuilder enfants;
                g_variant_builder_init(&enfants, G_VARIANT_TYPE("av"));
                if (profondeur != 0) {
                    for (std::size_t i = 0; i < es.size(); ++i)
                        g_variant_builder_add(&enfants, "v",
                                              noeud_feuille(static_cast<gint32>(i) + 1,
                                                            proprietes_entree(es[i], noms)));
                }
                noeud = g_variant_new("(i@a{sv}@av)", 0, proprietes_racine(noms),
                                      g_variant_builder_end(&enfants));
            } else if (auto e = entree(es, parent)) {
                noeud = noeud_feuille(parent, proprietes_entree(*e, noms));
            } else {
                g_dbus_method_invocation_return_error(inv, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                                      "unknown menu id %d", parent);
                return;
            }
            g_dbus_method_invocation_return_value(inv,
                                                  g_variant_new("(u@(ia{sv}av))", revision, noeud));
        } else if (m == "GetGroupProperties") {
            GVariant *ids_v, *noms_v;
            g_variant_get(params, "(@ai@as)", &ids_v, &noms_v);
            auto noms = lire_noms(noms_v);
            auto es = menu->entrees();
            std::vector<gint32> ids;
            gsize n = 0;
            const gint32* brut =
                static_cast<const gint32*>(g_variant_get_fixed_array(ids_v, &n, sizeof(gint32)));
            ids.assign(brut, brut + n);
            if (ids.empty())
                for (std::size_t i = 0; i < es.size(); ++i)
                    ids.push_back(static_cast<gint32>(i) + 1);
            g_variant_unref(ids_v);
            g_variant_unref(noms_v);
            GVariantBuilder b;
            g_variant_builder_init(&b, G_VARIANT_TYPE("a(ia{sv})"));
            for (gint32 id : ids) {
                if (id == 0)
                    g_variant_builder_add(&b, "(i@a{sv})", id, proprietes_racine(noms));
                else if (auto e = entree(es, id))
                    g_variant_builder_add(&b, "(i@a{sv})", id, proprietes_entree(*e, noms));
            }
            g_dbus_method_invocation_return_value(
                inv, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&b)));
        } else if (m == "GetProperty") {
            gint32 id;
            const char* nom;
            g_variant_get(params, "(i&s)", &id, &nom);
            auto es = menu->entrees();
            GVariant* props = nullptr;
            if (id == 0)
                props = proprietes_racine({nom});
            else if (auto e = entree(es, id))
                props = proprietes_entree(*e, {nom});
            GVariant* v = props ? g_variant_lookup_value(props, nom, nullptr) : nullptr;
            if (props) g_variant_unref(g_variant_ref_sink(props));
            if (!v) {
                g_dbus_method_invocation_return_error(inv, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                                      "no property %s on menu id %d", nom, id);
                return;
            }
            g_dbus_method_invocation_return_value(inv, g_variant_new("(v)", v));
            g_variant_unref(v);
        } else if (m == "Event") {
            gint32 id;
            const char* genre;
            g_variant_get(params, "(i&svu)", &id, &genre, nullptr, nullptr);
            // Answer first: the handler may take the main loop for a while.
            std::string g = genre;
            if (!entree(menu->entrees(), id) && id != 0) {
                g_dbus_method_invocation_return_error(inv, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                                      "unknown menu id %d", id);
                return;
            }
            g_dbus_method_invocation_return_value(inv, nullptr);
            evenement(id, g.c_str());
        } else if (m == "EventGroup") {
            GVariant* evs;
            g_variant_get(params, "(@a(isvu))", &evs);
            std::vector<std::pair<gint32, std::string>> a_faire;
            GVariantBuilder erreurs;
            g_variant_builder_init(&erreurs, G_VARIANT_TYPE("ai"));
            auto es = menu->entrees();
            GVariantIter it;
            gint32 id;
            const char* genre;
            g_variant_iter_init(&it, evs);
            while (g_variant_iter_next(&it, "(i&svu)", &id, &genre, nullptr, nullptr)) {
                if (id != 0 && !entree(es, id))
                    g_variant_builder_add(&erreurs, "i", id);
                else
                    a_faire.emplace_back(id, genre);
            }
            g_variant_unref(evs);
            g_dbus_method_invocation_return_value(
                inv, g_variant_new("(@ai)", g_variant_builder_end(&erreurs)));
            for (const auto& [i, g] : a_faire) evenement(i, g.c_str());
        } else if (m == "AboutToShow") {
            g_dbus_method_invocation_return_value(inv, g_variant_new("(b)", FALSE));
        } else if (m == "AboutToShowGroup") {
            GVariant* ids_v;
            g_variant_get(params, "(@ai)", &ids_v);
            auto es = menu->entrees();
            GVariantBuilder erreurs;
            g_variant_builder_init(&erreurs, G_VARIANT_TYPE("ai"));
            gsize n = 0;
            const gint32* ids =
                static_cast<const gint32*>(g_variant_get_fixed_array(ids_v, &n, sizeof(gint32)));
            for (gsize i = 0; i < n; ++i)
                if (ids[i] != 0 && !entree(es, ids[i]))
                    g_variant_builder_add(&erreurs, "i", ids[i]);
            g_variant_unref(ids_v);
            g_dbus_method_invocation_return_value(
                inv,
                g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                              g_variant_builder_end(&erreurs)));
        } else {
            g_dbus_method_invocation_return_error(inv, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                                  "unknown method %s", methode);
        }
    }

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

const GDBusInterfaceVTable VTABLE_MENU = {sur_appel, sur_propriete, nullptr, {}};

}  // namespace

MenuDbus::MenuDbus(GDBusConnection* connexion, std::shared_ptr<MenuTray> menu,
                   std::function<void(const std::string&)> sur_menu)
    : etat_(std::make_shared<Etat>()) {
    etat_->connexion = G_DBUS_CONNECTION(g_object_ref(connexion));
    etat_->menu = std::move(menu);
    etat_->sur_menu = std::move(sur_menu);
}

MenuDbus::~MenuDbus() {
    etat_->menu->observer(nullptr);
    if (enregistrement_) g_dbus_connection_unregister_object(etat_->connexion, enregistrement_);
}

Resultat MenuDbus::exporter(const char* chemin) {
    GDBusInterfaceInfo* info = info_menu();
    if (!info) return std::unexpected("menu interface description unreadable");
    GError* err = nullptr;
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
    etat_->menu->observer([faible](const ChangementMenu& c) {
        if (auto e = faible.lock()) e->signaler(c);
    });
    return {};
}

}  // namespace zelk
