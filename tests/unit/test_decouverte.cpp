/*
 * Checks the discovery side of the widget: how an IP address is ranked and chosen, how a service
 * key becomes a display name, how found servers are sorted, kept once per key and written as JSON,
 * and how a resolved mDNS instance becomes a server record with its log line. The second half
 * builds DNS messages by hand and feeds them to the mDNS browse cache and to Recherche. It checks
 * that a peer flooding the link can only fill bounded tables and a bounded log. Most tests are
 * tables of cases run through one loop. The log tests create a JournalTemporaire first, so the
 * lines written during the test can be read back.
 */
#include <gtest/gtest.h>

#include "core/journal.hpp"
#include "core/json_ecrit.hpp"
#include "core/texte_utf8.hpp"
#include "platform/dns_message.hpp"
#include "platform/mdns_cache.hpp"
#include "server/decouverte.hpp"

namespace zelk {
namespace {

// Parses an address for a test case; a bad literal fails the test through EXPECT_TRUE and yields a
// default AdresseIp, so the remaining cases still run.
AdresseIp ip(std::string_view t) {
    auto a = AdresseIp::depuis_texte(t);
    EXPECT_TRUE(a) << t;
    return a.value_or(AdresseIp{});
}

// Turns literals into addresses in the same order, so the cases below can state the order in which
// candidates are offered.
std::vector<AdresseIp> ips(std::initializer_list<std::string_view> textes) {
    std::vector<AdresseIp> r;
    for (auto t : textes) r.push_back(ip(t));
    return r;
}

TEST(Decouverte, RangEtUtilisabiliteDesAdresses) {
    struct Cas {
        std::string_view adresse;
        int rang;  // -1: unusable
    };
    const Cas cas[] = {
        {"192.168.1.9", 0},
        {"192.168.0.0", 0},
        {"10.0.0.5", 1},
        {"172.16.0.1", 2},
        {"172.31.255.255", 2},
        {"172.15.0.1", 3},
        {"172.32.0.1", 3},
        {"100.64.0.1", 3},
        {"240.0.0.1", 3},
        {"8.8.8.8", 3},
        {"169.254.3.4", 4},
        {"2001:db8::5", 5},
        {"fd00::1", 5},
        {"::ffff:192.168.1.2", 5},
        {"fec0::1", 5},
        {"127.0.0.1", 6},
        {"127.8.9.10", 6},
        {"::1", 6},
        {"224.0.0.251", -1},
        {"239.255.255.250", -1},
        {"0.0.0.0", -1},
        {"255.255.255.255", -1},
        {"::", -1},
        {"ff02::fb", -1},
        {"ff00::", -1},
        {"fe80::1", -1},
        {"febf::1", -1},
    };
    for (const auto& c : cas) {
        auto a = ip(c.adresse);
        EXPECT_EQ(adresse_utilisable(a), c.rang >= 0) << c.adresse;
        // The rank is asked for only when the case is usable, so rang_adresse is never called on
        // an unusable address.
        if (c.rang >= 0) {
            EXPECT_EQ(rang_adresse(a), c.rang) << c.adresse;
        }
    }
}

TEST(Decouverte, ChoixDeLAdresse) {
    struct Cas {
        std::vector<AdresseIp> adresses;
        std::optional<std::string> choisie;
    };
    const Cas cas[] = {
        {ips({"169.254.3.4", "fe80::1"}), "169.254.3.4"},
        {ips({"10.0.0.5", "192.168.1.9", "2001:db8::5"}), "192.168.1.9"},
        {ips({"192.168.1.30", "192.168.1.4"}), "192.168.1.4"},
        {ips({"192.168.1.30", "192.168.2.4", "192.168.1.200"}), "192.168.1.30"},
        {ips({"::1", "127.0.0.1"}), "127.0.0.1"},
        {ips({"2001:db8::10", "2001:db8::5"}), "2001:db8::5"},
        {ips({"fe80::1", "2001:db8::5"}), "2001:db8::5"},
        {ips({"fe80::1"}), std::nullopt},
        {ips({"224.0.0.1", "::"}), std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cas) {
        auto a = choisir_adresse(c.adresses);
        // ASSERT ends the test on a mismatch, so *c.choisie is never read when the expectation is
        // empty.
        ASSERT_EQ(a.has_value(), c.choisie.has_value());
        if (a) {
            EXPECT_EQ(a->texte(), *c.choisie);
        }
    }
}

// Round-trips literals through parsing and texte(). IPv6 comes out lower-case and compressed, and
// the zero run that becomes :: follows the rules in the table comments. IPv4-mapped addresses keep
// their dotted tail. An empty expected text marks input the parser must reject, here an IPv4
// literal with leading zeros.
TEST(Decouverte, FormeTexteDesAdressesEtUrl) {
    struct Cas {
        std::string_view entree, texte;
    };
    const Cas cas[] = {
        {"2001:0db8:0000:0000:0000:0000:0000:0005", "2001:db8::5"},
        {"2001:db8:0:1:0:0:0:1", "2001:db8:0:1::1"},       // the longest run
        {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},     // the first of equal runs
        {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},  // a single zero group stays
        {"FE80::ABCD", "fe80::abcd"},
        {"::", "::"},
        {"::1", "::1"},
        {"1::", "1::"},
        {"::ffff:10.1.2.3", "::ffff:10.1.2.3"},
        {"010.001.002.003", ""},  // not an address
    };
    for (const auto& c : cas) {
        auto a = AdresseIp::depuis_texte(c.entree);
        if (c.texte.empty()) {
            EXPECT_FALSE(a) << c.entree;
            continue;
        }
        ASSERT_TRUE(a) << c.entree;
        EXPECT_EQ(a->texte(), c.texte);
    }
    // URLs put IPv6 hosts in brackets and carry the port even when it is 80.
    EXPECT_EQ(url_de(ip("2001:db8::5"), 8888), "http://[2001:db8::5]:8888");
    EXPECT_EQ(url_de(ip("192.168.1.9"), 80), "http://192.168.1.9:80");
}

// nom_depuis_cle strips the exact, case-sensitive service suffix plus any extra dots before it,
// and undoes the escapes. A key of another service type comes back unchanged. a, two backslashes,
// 032, b shows that \032 is replaced before the doubled backslash: the second backslash and 032
// become a space, leaving a, a backslash, a space, b. Replacing the pair first would have given a
// space alone. Among decimal escapes only \032 is turned back here, so \010 stays as written.
TEST(Decouverte, NomDepuisLaCle) {
    struct Cas {
        std::string_view cle, nom;
    };
    const Cas cas[] = {
        {"Salle\\032de\\032jeux._zelk-server._tcp.local.", "Salle de jeux"},
        {"A\\.B._zelk-server._tcp.local.", "A.B"},
        {"x._other._tcp.local.", "x._other._tcp.local."},
        {"Salon._zelk-server._tcp.local.", "Salon"},
        {"Salon.._zelk-server._tcp.local.", "Salon"},
        {"Salon._ZELK-server._tcp.local.", "Salon._ZELK-server._tcp.local."},  // case-sensitive
        {"C\\\\D._zelk-server._tcp.local.", "C\\D"},
        // Each replacement over the whole text before the next.
        {"a\\\\032b._zelk-server._tcp.local.", "a\\ b"},
        {"_zelk-server._tcp.local.", ""},
        {"Caf\xc3\xa9\\010._zelk-server._tcp.local.", "Caf\xc3\xa9\\010"},
    };
    for (const auto& c : cas) EXPECT_EQ(nom_depuis_cle(c.cle), c.nom) << c.cle;
}

// version_de trims surrounding whitespace but keeps inner spaces; an absent property, or one that
// is empty or only blanks, gives nullopt.
TEST(Decouverte, VersionDuTxt) {
    struct Cas {
        std::optional<std::string> propriete, version;
    };
    const Cas cas[] = {
        {" 2.4.1 ", "2.4.1"},         {"   ", std::nullopt}, {"", std::nullopt},
        {std::nullopt, std::nullopt}, {"\t1.0\n", "1.0"},    {"1 0", "1 0"},
    };
    for (const auto& c : cas) EXPECT_EQ(version_de(c.propriete), c.version);

    // How the browser reads the TXT: key without regard to case, first match,
    // a value that is absent or not UTF-8 reads as empty.
    mdns::ServiceResolu s;
    // propriete matches the key without regard to case and stops at the first match, so VERSION= 3
    // wins over a later version=4. A longer key such as versions, or an empty key before =, does
    // not match at all, giving nullopt rather than an empty string.
    s.txt = {"path=/x", "VERSION= 3 ", "version=4"};
    EXPECT_EQ(s.propriete("version"), " 3 ");
    s.txt = {"version"};
    EXPECT_EQ(s.propriete("version"), "");
    s.txt = {"version=\xff\xfe"};
    EXPECT_EQ(s.propriete("version"), "");
    s.txt = {"versions=1", "=2"};
    EXPECT_EQ(s.propriete("version"), std::nullopt);
}

// Every record built here has the same host and no version. The key defaults to the name plus the
// service suffix, so two records with the same name share a key unless one is given.
ServeurTrouve serveur(std::string nom, std::string url, std::string cle = "") {
    if (cle.empty()) cle = nom + "._zelk-server._tcp.local.";
    return {std::move(nom), std::move(url), "h.local", std::nullopt, std::move(cle)};
}

// trier_serveurs orders by the lower-cased name compared as bytes, then by url when the
// lower-cased names are equal. The cases cover Latin, Greek and Cyrillic case pairs and a shorter
// name sorting before a longer one it begins.
TEST(Decouverte, OrdreDesServeurs) {
    struct Cas {
        std::vector<ServeurTrouve> entree;
        std::vector<std::string> urls_attendues;
    };
    const Cas cas[] = {
        {{serveur("Bureau", "u1"), serveur("atelier", "u2"), serveur("Cuisine", "u3")},
         {"u2", "u1", "u3"}},
        // Equal once lower-cased: by url.
        {{serveur("Salon", "http://b"), serveur("salon", "http://a")}, {"http://a", "http://b"}},
        // A prefix comes first.
        {{serveur("Salon 2", "x"), serveur("Salon", "y")}, {"y", "x"}},
        // Unicode lower-casing: "É" sorts as "é", after "e" and before "f" is not
        // the point; it must equal "é".
        {{serveur("\xc3\xa9t\xc3\xa9", "http://2"), serveur("\xc3\x89T\xc3\x89", "http://1")},
         {"http://1", "http://2"}},
        {{serveur("\xce\xa9mega", "http://2"), serveur("\xcf\x89mega", "http://1")},
         {"http://1", "http://2"}},
        {{serveur("\xd0\x91", "http://2"), serveur("\xd0\xb1", "http://1")},
         {"http://1", "http://2"}},
        // Byte order of UTF-8: "z" before "é".
        {{serveur("\xc3\xa9", "1"), serveur("Z", "2")}, {"2", "1"}},
    };
    for (const auto& c : cas) {
        auto v = c.entree;
        trier_serveurs(v);
        std::vector<std::string> urls;
        for (const auto& s : v) urls.push_back(s.url);
        EXPECT_EQ(urls, c.urls_attendues);
        // comparer_serveurs must agree with the order trier_serveurs produced: no neighbouring
        // pair may compare greater.
        for (std::size_t i = 1; i < v.size(); ++i)
            EXPECT_NE(comparer_serveurs(v[i - 1], v[i]), std::strong_ordering::greater);
    }
}

// minuscules lowers ASCII and letters past ASCII, including Ё, whose lower case starts with a
// different lead byte. A byte that is not UTF-8 is kept in place, not dropped or replaced, and the
// B after it is still lowered.
TEST(Decouverte, MinusculesUnicode) {
    EXPECT_EQ(utf8::minuscules("ABC \xc3\x80\xc3\x9e\xc3\x97"), "abc \xc3\xa0\xc3\xbe\xc3\x97");
    EXPECT_EQ(utf8::minuscules("\xc5\x81\xc3\x93"
                               "D\xc5\xb9"),
              "\xc5\x82\xc3\xb3"
              "d\xc5\xba");                                               // ŁÓDŹ
    EXPECT_EQ(utf8::minuscules("\xce\x91\xce\xa3"), "\xce\xb1\xcf\x83");  // ΑΣ
    EXPECT_EQ(utf8::minuscules("\xd0\x81\xd0\xaf"), "\xd1\x91\xd1\x8f");  // ЁЯ
    EXPECT_EQ(utf8::minuscules("a\xff"
                               "B"),
              "a\xff"
              "b");  // bad byte kept
}

// finaliser_serveurs keeps one record per key, the last one seen: a2 replaces a1 and so carries
// the later address. It returns the records in sorted order, so Bureau precedes Salon. Meme and
// meme lower-case alike and share a url, so their keys decide and k1 comes first although it was
// given second. An empty input gives an empty list.
TEST(Decouverte, UneFicheParCleLaDerniereGardee) {
    auto a1 = serveur("Salon", "http://192.168.1.2:1");
    auto a2 = serveur("Salon", "http://192.168.1.3:1");
    auto b = serveur("Bureau", "http://10.0.0.1:1");
    auto l = finaliser_serveurs({a1, b, a2});
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(l[0], b);
    EXPECT_EQ(l[1], a2);
    // Records equal in order keep the byte order of their keys.
    auto x = serveur("Meme", "http://1", "k2");
    auto y = serveur("meme", "http://1", "k1");
    l = finaliser_serveurs({x, y});
    EXPECT_EQ(l[0].cle, "k1");
    EXPECT_TRUE(finaliser_serveurs({}).empty());
}

// Fields are written in the fixed order nom, url, hote, version, cle, with null for a missing
// version. Quotes and control characters get JSON escapes, the backslashes of the key are doubled,
// and < and > are left as they are. A byte that is not UTF-8 in the key becomes the replacement
// character.
TEST(Decouverte, FormeJson) {
    ServeurTrouve s{"Salle de jeux", "http://192.168.1.9:8888", "salon.local", "2.4.1",
                    "Salle\\032de\\032jeux._zelk-server._tcp.local."};
    EXPECT_EQ(serialiser_serveur_trouve(s),
              R"({"nom":"Salle de jeux","url":"http://192.168.1.9:8888","hote":"salon.local",)"
              R"("version":"2.4.1","cle":"Salle\\032de\\032jeux._zelk-server._tcp.local."})");
    ServeurTrouve t{"<b>\"x\"</b>\n", "http://[2001:db8::5]:1", "h", std::nullopt, "k\xff"};
    EXPECT_EQ(serialiser_serveur_trouve(t),
              R"({"nom":"<b>\"x\"</b>\n","url":"http://[2001:db8::5]:1","hote":"h",)"
              "\"version\":null,\"cle\":\"k\xef\xbf\xbd\"}");
    std::vector<ServeurTrouve> deux{s, t};
    EXPECT_EQ(serialiser_serveurs({}), "[]");
    EXPECT_EQ(serialiser_serveurs(deux),
              "[" + serialiser_serveur_trouve(s) + "," + serialiser_serveur_trouve(t) + "]");
    // The reply value holds the same data.
    EXPECT_EQ(json_serveurs(deux), Json::parse(serialiser_serveurs(deux)));
    EXPECT_EQ(json_serveurs({}).dump(), "[]");
    // The command's reply carries the text, written out unchanged.
    Json reponse = json_ecrit(serialiser_serveurs(deux));
    EXPECT_EQ(texte_json_ecrit(reponse), serialiser_serveurs(deux));
    EXPECT_EQ(ecrire_json(reponse), serialiser_serveurs(deux));
    EXPECT_EQ(ecrire_json(json_ecrit("[]")), "[]");
    // Other values: compact, invalid bytes replaced; none reads as text.
    EXPECT_EQ(ecrire_json(Json{{"b", 1}, {"a", "x\xff"}}), "{\"a\":\"x\xef\xbf\xbd\",\"b\":1}");
    // Only a value made by json_ecrit counts. A plain string holding the same text, or a binary
    // value with or without a subtype, gives nullopt.
    EXPECT_EQ(texte_json_ecrit(Json("[]")), std::nullopt);
    EXPECT_EQ(texte_json_ecrit(Json::binary({'[', ']'})), std::nullopt);
    EXPECT_EQ(texte_json_ecrit(Json::binary({'[', ']'}, 1)), std::nullopt);
}

TEST(Decouverte, TraitementDUneInstanceResolue) {
    journal::JournalTemporaire j;
    struct Cas {
        mdns::ServiceResolu service;
        std::optional<ServeurTrouve> attendu;
    };
    const Cas cas[] = {
        {{"Salon._zelk-server._tcp.local.",
          "salon.local..",
          8888,
          ips({"fe80::1", "192.168.1.2"}),
          {"version= 1.0 "}},
         ServeurTrouve{"Salon", "http://192.168.1.2:8888", "salon.local", "1.0",
                       "Salon._zelk-server._tcp.local."}},
        {{"V6._zelk-server._tcp.local.", "v6.local.", 8888, ips({"2001:db8::5"}), {}},
         ServeurTrouve{"V6", "http://[2001:db8::5]:8888", "v6.local", std::nullopt,
                       "V6._zelk-server._tcp.local."}},
        {{"Lien._zelk-server._tcp.local.", "l.local.", 8888, ips({"fe80::1"}), {}}, std::nullopt},
        {{"Zero._zelk-server._tcp.local.", "z.local.", 0, ips({"192.168.1.2"}), {}}, std::nullopt},
        {{"Ctl\x01\"._zelk-server._tcp.local.", "z.local.", 0, {}, {}}, std::nullopt},
    };
    for (const auto& c : cas) EXPECT_EQ(traiter_service(c.service), c.attendu);
    // lignes_sans_heure leaves out the timestamp, so whole lines can be compared; each server
    // found gives one line with its name and url.
    auto l = j.lignes_sans_heure();
    const std::vector<std::string> attendu = {
        " INFO zelk_widget::decouverte: serveur_zelk_trouve nom=Salon url=http://192.168.1.2:8888",
        " INFO zelk_widget::decouverte: serveur_zelk_trouve nom=V6 url=http://[2001:db8::5]:8888",
        " INFO zelk_widget::decouverte: serveur_zelk_sans_adresse_utilisable "
        "service=\"Lien._zelk-server._tcp.local.\" adresses=[fe80::1]",
        " INFO zelk_widget::decouverte: serveur_zelk_sans_adresse_utilisable "
        "service=\"Zero._zelk-server._tcp.local.\" adresses=[192.168.1.2]",
        " INFO zelk_widget::decouverte: serveur_zelk_sans_adresse_utilisable "
        "service=\"Ctl\\u{1}\\\"._zelk-server._tcp.local.\" adresses=[]",
    };
    EXPECT_EQ(l, attendu);
}

// --- What one search keeps of a peer that floods the link ------------------

dns::Nom nom_dns(std::string_view t) {
    // Same pattern as ip: a name that does not parse fails the test and yields a default Nom.
    auto n = dns::Nom::depuis_texte(t);
    EXPECT_TRUE(n) << t;
    return n.value_or(dns::Nom{});
}

// Records are class IN with a TTL of 120 unless one is given; the tests below use a TTL of 0 for a
// record that leaves.
dns::Enregistrement enr(std::string_view nom, std::uint16_t type, std::uint32_t ttl = 120) {
    dns::Enregistrement e;
    e.nom = nom_dns(nom);
    e.type = type;
    e.classe = dns::CLASSE_IN;
    e.ttl = ttl;
    return e;
}

// The PTR is owned by the service type name and points at the instance, which is how the cache
// first hears of an instance.
dns::Enregistrement ptr(std::string_view instance, std::uint32_t ttl = 120) {
    auto e = enr(TYPE_SERVICE_ZELK, dns::TYPE_PTR, ttl);
    e.ptr = nom_dns(instance);
    return e;
}

// Priority and weight are zero; the cache tests only use the port and the target host.
dns::Enregistrement srv(std::string_view instance, std::string_view hote, std::uint16_t port) {
    auto e = enr(instance, dns::TYPE_SRV);
    e.srv = {0, 0, port, nom_dns(hote)};
    return e;
}

dns::Enregistrement txt(std::string_view instance) {
    auto e = enr(instance, dns::TYPE_TXT);
    e.txt = {"version=1.0"};
    return e;
}

dns::Enregistrement a(std::string_view hote, std::array<std::uint8_t, 4> octets,
                      std::uint32_t ttl = 120) {
    auto e = enr(hote, dns::TYPE_A, ttl);
    e.a = octets;
    return e;
}

// All records go into one list; these messages do not split answers from additional records.
dns::Message message(std::vector<dns::Enregistrement> enregistrements) {
    dns::Message m;
    m.drapeaux = 0x8400;
    m.enregistrements = std::move(enregistrements);
    return m;
}

// Keeps only Resolu events that carry a service, in the order the cache emitted them, so back() is
// the latest resolution.
std::vector<mdns::ServiceResolu> resolutions(const std::vector<mdns::EvenementParcours>& ev) {
    std::vector<mdns::ServiceResolu> r;
    for (const auto& e : ev)
        if (e.genre == mdns::GenreEvenement::Resolu && e.service) r.push_back(*e.service);
    return r;
}

// Default limits except avant, which is set to the search's own preference so the cache can order
// the addresses it keeps the same way.
mdns::Limites limites_de_la_recherche() {
    mdns::Limites l;
    l.avant = adresse_preferee;
    return l;
}

// A host announced once is then flooded with 30000 random A records, with one usable address in
// packet 150. The cache must keep 16 addresses for the host and never resolve with more than 16.
// With the default order only these bounds are checked. With the search's order the usable address
// must also survive the flood, stand first and be the one choisir_adresse picks.
TEST(Decouverte, CacheBorneLesAdressesDUnHoteEtGardeLesUtilisables) {
    const auto maintenant = mdns::CacheParcours::Horloge::now();
    const std::string inst = "Inonde._zelk-server._tcp.local.";
    // With the search's order, and with the default one.
    for (bool ordre_de_la_recherche : {true, false}) {
        mdns::CacheParcours cache(nom_dns(TYPE_SERVICE_ZELK), ordre_de_la_recherche
                                                                  ? limites_de_la_recherche()
                                                                  : mdns::Limites{});
        std::vector<mdns::EvenementParcours> ev;
        cache.traiter(message({ptr(inst), srv(inst, "inonde.local.", 8888), txt(inst)}), maintenant,
                      ev);
        std::uint32_t graine = 5353;
        // A fixed seed makes the flood the same on every run; the low 8 bits of each state are
        // dropped.
        auto alea = [&] { return graine = graine * 1103515245u + 12345u, graine >> 8; };
        // 300 packets of 100 new multicast addresses each; the host's one
        // usable address comes in the middle of the flood.
        for (int p = 0; p < 300; ++p) {
            std::vector<dns::Enregistrement> r;
            for (int k = 0; k < 100; ++k) {
                auto v = alea();
                r.push_back(
                    a("inonde.local.",
                      {static_cast<std::uint8_t>(224 + v % 16), static_cast<std::uint8_t>(v >> 4),
                       static_cast<std::uint8_t>(v >> 12), static_cast<std::uint8_t>(v >> 20)}));
            }
            if (p == 150) r.push_back(a("inonde.local.", {10, 77, 0, 5}));
            cache.traiter(message(std::move(r)), maintenant, ev);
            // Resolving after each packet emits resolutions in the middle of the flood, so the
            // 16-address bound is checked at every step, not only at the end.
            cache.resoudre(maintenant, ev);
        }
        const auto gardees = cache.adresses("inonde.local.");
        EXPECT_EQ(gardees.size(), 16u);
        const auto res = resolutions(ev);
        ASSERT_FALSE(res.empty());
        for (const auto& s : res) EXPECT_LE(s.adresses.size(), 16u);
        if (ordre_de_la_recherche) {
            // Kept before every unusable one, and chosen.
            EXPECT_EQ(gardees.front().texte(), "10.77.0.5");
            EXPECT_EQ(choisir_adresse(res.back().adresses)->texte(), "10.77.0.5");
        }
    }
}

// 3000 instances and then 5000 unrelated hosts show that both tables stop at their limits and that
// each admitted instance gives exactly one event. A leaving instance frees a slot, and the host of
// a known instance still gets in once the host table is full.
TEST(Decouverte, CacheBorneLesInstancesEtLesHotes) {
    const auto maintenant = mdns::CacheParcours::Horloge::now();
    const mdns::Limites limites = limites_de_la_recherche();
    mdns::CacheParcours cache(nom_dns(TYPE_SERVICE_ZELK), limites);
    std::vector<mdns::EvenementParcours> ev;
    auto instance = [](int i) { return "S" + std::to_string(i) + "._zelk-server._tcp.local."; };
    for (int i = 0; i < 3000; ++i) cache.traiter(message({ptr(instance(i))}), maintenant, ev);
    EXPECT_EQ(cache.nombre_instances(), limites.instances);
    EXPECT_EQ(ev.size(), limites.instances);  // one "found" each
    // One that leaves makes room for another.
    cache.traiter(message({ptr(instance(0), 0), ptr(instance(5000))}), maintenant, ev);
    EXPECT_EQ(cache.nombre_instances(), limites.instances);
    EXPECT_EQ(ev.back().nom, instance(5000));

    // Addresses of hosts that nothing points at fill the table of hosts...
    for (int h = 0; h < 5000; ++h)
        cache.traiter(message({a("h" + std::to_string(h) + ".local.", {10, 0, 0, 1})}), maintenant,
                      ev);
    EXPECT_EQ(cache.nombre_hotes(), limites.hotes);
    // ...but the host of an instance still gets in, and resolves.
    ev.clear();
    cache.traiter(message({srv(instance(7), "vrai.local.", 8888), txt(instance(7)),
                           a("vrai.local.", {192, 168, 1, 9})}),
                  maintenant, ev);
    cache.resoudre(maintenant, ev);
    // The count stays at the limit although vrai.local is now held, so one of the hosts that no
    // instance points at has left the table.
    EXPECT_EQ(cache.nombre_hotes(), limites.hotes);
    EXPECT_EQ(cache.adresses("vrai.local.").size(), 1u);
    const auto res = resolutions(ev);
    ASSERT_EQ(res.size(), 1u);
    EXPECT_EQ(res[0].nom_complet, instance(7));
    // A goodbye for an unknown host leaves nothing behind.
    cache.traiter(message({a("inconnu.local.", {10, 0, 0, 2}, 0)}), maintenant, ev);
    EXPECT_TRUE(cache.adresses("inconnu.local.").empty());
}

// A resolution with a fixed host and TXT, in which only the name, the port and the addresses vary.
mdns::ServiceResolu resolu(std::string nom, std::uint16_t port, std::vector<AdresseIp> adresses) {
    return {std::move(nom), "h.local.", port, std::move(adresses), {"version=1.0"}};
}

// Repeating an identical resolution logs one line in total. A port, or a set of unusable
// addresses, that changes every time is capped at LIGNES_PAR_SERVICE lines. The last usable
// resolution sets the url. A later resolution with no usable address still logs a line but does
// not remove the record.
TEST(Decouverte, RechercheUneLigneParServicePuisQuelquesChangementsAuPlus) {
    const std::string cle = "Port._zelk-server._tcp.local.";
    struct Cas {
        std::string quoi;
        std::vector<mdns::ServiceResolu> resolutions;
        std::size_t lignes;
        std::optional<std::string> url;
    };
    std::vector<Cas> cas;
    cas.push_back({"the same resolution again and again",
                   std::vector(100, resolu(cle, 8888, ips({"10.0.0.1"}))), 1,
                   "http://10.0.0.1:8888"});
    std::vector<mdns::ServiceResolu> ports;
    for (int p = 1; p <= 10000; ++p)
        ports.push_back(resolu(cle, static_cast<std::uint16_t>(p), ips({"10.0.0.1"})));
    cas.push_back({"a port that changes every time", ports, Recherche::LIGNES_PAR_SERVICE,
                   "http://10.0.0.1:10000"});
    std::vector<mdns::ServiceResolu> inutilisables;
    for (int i = 0; i < 1000; ++i)
        inutilisables.push_back(resolu(cle, 8888,
                                       {AdresseIp::ipv4(224, 0, static_cast<std::uint8_t>(i >> 8),
                                                        static_cast<std::uint8_t>(i))}));
    cas.push_back({"unusable addresses that change every time", inutilisables,
                   Recherche::LIGNES_PAR_SERVICE, std::nullopt});
    cas.push_back({"a record, then no usable address: the record stays",
                   {resolu(cle, 8888, ips({"10.0.0.1"})), resolu(cle, 8888, ips({"fe80::1"}))},
                   2,
                   "http://10.0.0.1:8888"});
    for (const auto& c : cas) {
        journal::JournalTemporaire j;
        Recherche r;
        for (const auto& s : c.resolutions) r.traiter(s);
        // resultat is called on an rvalue, so the search is consumed and r is not used afterwards.
        auto liste = std::move(r).resultat();
        EXPECT_EQ(j.lignes().size(), c.lignes) << c.quoi;
        ASSERT_EQ(liste.size(), c.url ? 1u : 0u) << c.quoi;
        if (c.url) {
            EXPECT_EQ(liste[0].url, *c.url) << c.quoi;
        }
    }
}

// 3000 services, each with a usable address. The list stops at SERVICES_MAX and keeps the first
// ones heard; the log stops at LIGNES_MAX lines plus one summary line. The omitted count is
// SERVICES_MAX - LIGNES_MAX, so services past SERVICES_MAX add neither lines nor to the count.
TEST(Decouverte, RechercheBorneLeNombreDeServices) {
    journal::JournalTemporaire j;
    Recherche r;
    for (int i = 0; i < 3000; ++i)
        r.traiter(
            resolu("S" + std::to_string(i) + "._zelk-server._tcp.local.", 8888, ips({"10.0.0.1"})));
    auto liste = std::move(r).resultat();
    EXPECT_EQ(liste.size(), Recherche::SERVICES_MAX);
    // The lines past the search's limit are counted, not written.
    const auto lignes = j.lignes();
    ASSERT_EQ(lignes.size(), Recherche::LIGNES_MAX + 1u);
    EXPECT_TRUE(lignes.back().ends_with(
        " INFO zelk_widget::decouverte: serveur_zelk_lignes_omises lignes=" +
        std::to_string(Recherche::SERVICES_MAX - Recherche::LIGNES_MAX)))
        << lignes.back();
    // The services heard first are those kept.
    EXPECT_EQ(liste.front().nom, "S0");
}

TEST(Decouverte, RechercheBorneSesLignes) {
    // Many services, some without a usable address, each announced again
    // with a new port: the list holds every one of them and the log a
    // bounded number of lines, then the count of those left out.
    struct Cas {
        int services;
        std::size_t lignes;
        std::optional<std::string> derniere;
    };
    // Each service is resolved five times, with ports 1..5, and logs 3 lines. With 10 services
    // that makes 30 lines, all written. With 11 the 33 lines give one omitted, which puts
    // LIGNES_MAX at 32. With 1000 the 3000 lines give 3000 - 32 = 2968 omitted.
    const Cas cas[] = {
        {10, 30, std::nullopt},  // 3 lines each, all written
        {11, Recherche::LIGNES_MAX + 1u, "serveur_zelk_lignes_omises lignes=1"},
        {1000, Recherche::LIGNES_MAX + 1u, "serveur_zelk_lignes_omises lignes=2968"},
    };
    for (const auto& c : cas) {
        journal::JournalTemporaire j;
        Recherche r;
        std::size_t utilisables = 0;
        for (std::uint16_t port = 1; port <= 5; ++port) {
            for (int i = 0; i < c.services; ++i) {
                // Every tenth service (i = 3, 13, 23, ...) gets only unusable addresses.
                const bool utilisable = i % 10 != 3;
                // A name with a direction override and bytes that are not UTF-8.
                auto s =
                    resolu("H\xe2\x80\xae" + std::to_string(i) + "\xff._zelk-server._tcp.local.",
                           port, ips({utilisable ? "10.0.0.1" : "fe80::1"}));
                // These services also get a multicast address that follows the port, so their
                // address list changes on every round too.
                if (!utilisable) s.adresses.push_back(AdresseIp::ipv4(224, 0, 0, port));
                r.traiter(s);
                // Counts each usable service once, on its first round, to compare with the size of
                // the list.
                if (port == 1 && utilisable) ++utilisables;
            }
        }
        auto liste = std::move(r).resultat();
        EXPECT_EQ(liste.size(), utilisables) << c.services;
        const auto lignes = j.lignes();
        EXPECT_EQ(lignes.size(), c.lignes) << c.services;
        if (c.derniere) {
            EXPECT_TRUE(lignes.back().ends_with(*c.derniere)) << lignes.back();
        } else {
            for (const auto& l : lignes) EXPECT_EQ(l.find("omises"), std::string::npos) << l;
        }
        // Every kept record has the url from its last round, port 5.
        for (const auto& s : liste) EXPECT_EQ(s.url, "http://10.0.0.1:5") << s.nom;
    }
}

}  // namespace
}  // namespace zelk
