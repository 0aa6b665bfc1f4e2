/*
 * Exercises the DNS message codec: writing answers and queries, reading them back, splitting long
 * question lists over several queries, the text form of names and the refusal of malformed
 * packets. Records built by reponse_type are serialised with ecrire_reponse, questions with
 * ecrire_requete or ecrire_requetes, and every packet is decoded with lire_message, which returns
 * an empty value on malformed input. The packets for the refusal cases are put together by hand
 * from entete, joindre and QUEUE_A, so that each fault sits at a known offset.
 */
#include <gtest/gtest.h>

#include "platform/dns_message.hpp"

namespace zelk::dns {
namespace {

using Octets = std::vector<std::uint8_t>;

// Fails the current test when Nom::depuis_texte refuses the text, but still returns an empty Nom
// so the caller can carry on.
Nom nom(std::string_view t) {
    auto n = Nom::depuis_texte(t);
    EXPECT_TRUE(n) << t;
    return n.value_or(Nom{});
}

// A full answer as a responder sends it: PTR, SRV, TXT and two addresses.
std::vector<Enregistrement> reponse_type() {
    // Names repeat on purpose: SRV and TXT are owned by the PTR target and A and AAAA by the SRV
    // target, which gives compression something to share.
    std::vector<Enregistrement> r(5);
    r[0].nom = nom("_zelk-server._tcp.local.");
    r[0].type = TYPE_PTR;
    // The instance name holds its spaces in the escaped \032 form, the same form texte() prints.
    r[0].ptr = nom("Salle\\032de\\032jeux._zelk-server._tcp.local.");
    r[1].nom = r[0].ptr;
    r[1].type = TYPE_SRV;
    // Only the SRV record sets vider_cache, so reading it back as true shows the flag travels with
    // its own record.
    r[1].vider_cache = true;
    r[1].srv = {0, 0, 8888, nom("salon.local.")};
    r[2].nom = r[0].ptr;
    r[2].type = TYPE_TXT;
    // The empty middle string checks that a zero-length TXT string is kept and not dropped.
    r[2].txt = {"version=2.4.1", "", "k"};
    r[3].nom = nom("salon.local.");
    r[3].type = TYPE_A;
    r[3].a = {192, 168, 1, 9};
    r[4].nom = nom("salon.local.");
    r[4].type = TYPE_AAAA;
    r[4].aaaa = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    for (auto& e : r) {
        e.classe = CLASSE_IN;
        e.ttl = 120;
    }
    return r;
}

TEST(MessageDns, AllerRetourAvecCompression) {
    auto r = reponse_type();
    auto paquet = ecrire_reponse(r);
    // The names repeat: compression keeps the packet small.
    EXPECT_LT(paquet.size(), 200u);
    auto m = lire_message(paquet);
    ASSERT_TRUE(m);
    EXPECT_TRUE(m->est_reponse());
    ASSERT_EQ(m->enregistrements.size(), 5u);
    const auto& e = m->enregistrements;
    // The escaped spaces come back in the same \032 form, so the name survived compression and
    // decompression unchanged.
    EXPECT_EQ(e[0].ptr.texte(), "Salle\\032de\\032jeux._zelk-server._tcp.local.");
    EXPECT_EQ(e[1].srv.port, 8888);
    EXPECT_EQ(e[1].srv.cible.texte(), "salon.local.");
    EXPECT_TRUE(e[1].vider_cache);
    EXPECT_EQ(e[1].classe, CLASSE_IN);
    EXPECT_EQ(e[2].txt, (std::vector<std::string>{"version=2.4.1", "", "k"}));
    EXPECT_EQ(e[3].a, (std::array<std::uint8_t, 4>{192, 168, 1, 9}));
    EXPECT_EQ(e[4].aaaa[15], 1);
    EXPECT_EQ(e[4].ttl, 120u);
}

TEST(MessageDns, RequeteLue) {
    std::vector<Question> q{{nom("_zelk-server._tcp.local."), TYPE_PTR, CLASSE_IN},
                            {nom("salon.local."), TYPE_A, CLASSE_IN}};
    // A query carries questions and no records; est_reponse is what tells it apart from an answer.
    auto m = lire_message(ecrire_requete(q));
    ASSERT_TRUE(m);
    EXPECT_FALSE(m->est_reponse());
    ASSERT_EQ(m->questions.size(), 2u);
    EXPECT_EQ(m->questions[0].nom.texte(), "_zelk-server._tcp.local.");
    EXPECT_EQ(m->questions[1].type, TYPE_A);
}

// A long list of questions (a flood of instances to resolve) is spread over
// queries that each fit; read back, they hold every question once, in order.
TEST(MessageDns, LongueListeDeQuestionsEnPlusieursRequetes) {
    std::vector<Question> q;
    // 2000 names with two questions each, plus the long name below, make 4001 questions in all.
    for (int i = 0; i < 2000; ++i) {
        auto n = nom("Service " + std::to_string(i) + "._zelk-server._tcp.local.");
        q.push_back({n, TYPE_SRV, CLASSE_IN});
        q.push_back({n, TYPE_TXT, CLASSE_IN});
    }
    // One name alone longer than the limit still goes, in a query of its own.
    q.push_back(
        {nom(std::string(63, 'a') + "." + std::string(63, 'b') + ".local."), TYPE_A, CLASSE_IN});
    // With the 100-byte limit, the long name's 1+63+1+63+1+5+1 = 135 bytes plus the 12-byte header
    // cannot fit, so that question has to travel alone above the limit.
    for (std::size_t limite : {std::size_t{1440}, std::size_t{100}}) {
        auto paquets = ecrire_requetes(q, limite);
        ASSERT_GT(paquets.size(), 1u);
        std::vector<std::string> relues;
        for (const auto& p : paquets) {
            auto m = lire_message(p);
            ASSERT_TRUE(m);
            EXPECT_FALSE(m->est_reponse());
            ASSERT_FALSE(m->questions.empty());
            // Only packets that hold several questions must respect the limit; a lone question may
            // go beyond it.
            if (m->questions.size() > 1) {
                EXPECT_LE(p.size(), limite);
            }
            for (const auto& x : m->questions)
                relues.push_back(x.nom.texte() + "/" + std::to_string(x.type));
        }
        // Every question appears once, in its original order, across all the packets.
        ASSERT_EQ(relues.size(), q.size());
        for (std::size_t i = 0; i < q.size(); ++i)
            EXPECT_EQ(relues[i], q[i].nom.texte() + "/" + std::to_string(q[i].type)) << i;
    }
    // An empty list yields no packet at all, not an empty query.
    EXPECT_TRUE(ecrire_requetes({}, 1440).empty());
}

TEST(MessageDns, FormeTexteDesNoms) {
    struct Cas {
        std::string_view texte;
        bool valide;
        std::string_view relu;
    };
    // Decimal escapes take three digits up to 255 and print back in that form: a space prints as
    // \032, a missing final dot is added, UTF-8 bytes stay raw and "." is the root. An empty
    // label, a short or out-of-range escape and a trailing backslash are refused. The last case
    // passes an explicit length of 7 so that the embedded zero byte stays in the view, and it
    // prints back as \000.
    const Cas cas[] = {
        {"a\\.b.local.", true, "a\\.b.local."},
        {"a\\\\b.local.", true, "a\\\\b.local."},
        {"Salle de jeux.local.", true, "Salle\\032de\\032jeux.local."},
        {"x\\010y.local", true, "x\\010y.local."},
        {"Caf\xc3\xa9.local.", true, "Caf\xc3\xa9.local."},
        {".", true, "."},
        {"a..b.", false, ""},
        {"a\\2", false, ""},
        {"a\\256.", false, ""},
        {"a\\", false, ""},
        {std::string_view("x\\000y.", 7), true, "x\\000y."},
    };
    for (const auto& c : cas) {
        auto n = Nom::depuis_texte(c.texte);
        ASSERT_EQ(n.has_value(), c.valide) << c.texte;
        if (n) {
            EXPECT_EQ(n->texte(), c.relu);
        }
    }
    // cle lowercases the letters, giving a lookup key that ignores case.
    EXPECT_EQ(nom("SaLoN.Local.").cle(), "salon.local.");
    // A label holds at most 63 bytes: 64 is refused and 63 is accepted.
    EXPECT_FALSE(Nom::depuis_texte(std::string(64, 'a') + ".local."));
    EXPECT_TRUE(Nom::depuis_texte(std::string(63, 'a') + ".local."));
    std::string long_nom;
    // Four labels of 63 take 4 × 64 = 256 bytes, and the root zero byte brings the total over the
    // 255 allowed.
    for (int i = 0; i < 4; ++i) long_nom += std::string(63, 'a') + ".";
    EXPECT_FALSE(Nom::depuis_texte(long_nom));  // 257 bytes on the wire
}

// Builds a 12-byte header with a zero id, the flags split over bytes 2 and 3, the question count
// in byte 5 and the answer count in byte 7. Only the low byte of each count is written, so counts
// must stay at 255 or below.
Octets entete(std::uint16_t qd, std::uint16_t an, std::uint16_t drapeaux = 0x8400) {
    return {0,
            0,
            std::uint8_t(drapeaux >> 8),
            std::uint8_t(drapeaux),
            0,
            std::uint8_t(qd),
            0,
            std::uint8_t(an),
            0,
            0,
            0,
            0};
}

// Concatenates the parts in order into one packet.
Octets joindre(std::initializer_list<Octets> parts) {
    Octets r;
    for (const auto& p : parts) r.insert(r.end(), p.begin(), p.end());
    return r;
}

// Type A, class IN, TTL 120, length 4, 10.0.0.1.
const Octets QUEUE_A = {0, 1, 0, 1, 0, 0, 0, 120, 0, 4, 10, 0, 0, 1};

TEST(MessageDns, PaquetsMalformesRefuses) {
    const auto valide = ecrire_reponse(reponse_type());
    // The valid answer is cut in half and then by a single byte; both must fail, so no field may
    // be read past the end.
    Octets tronque_au_milieu(valide.begin(), valide.begin() + valide.size() / 2);
    Octets tronque_d_un(valide.begin(), valide.end() - 1);

    // A length byte of 64 followed by 64 bytes: one past the 63-byte label limit.
    Octets label_64 = {64};
    label_64.insert(label_64.end(), 64, 'a');
    label_64.push_back(0);

    Octets nom_256;  // five labels of 50, then zero: 256 bytes
    // Each label takes 1 + 50 = 51 bytes, 5 × 51 = 255, and the root zero makes 256.
    for (int i = 0; i < 5; ++i) {
        nom_256.push_back(50);
        nom_256.insert(nom_256.end(), 50, 'b');
    }
    nom_256.push_back(0);

    // Two labels of 63 bytes at offset 12 and a name that points back at
    // them four times over: the whole reaches past 255 bytes.
    Octets longue_chaine = entete(0, 2);
    // This first name starts at offset 12, right after the header, and takes 1+63+1+63+1 = 129
    // bytes.
    Octets base = {63};
    base.insert(base.end(), 63, 'c');
    base.push_back(63);
    base.insert(base.end(), 63, 'd');
    base.push_back(0);
    longue_chaine = joindre({longue_chaine, base, QUEUE_A});
    Octets suite = {63};
    suite.insert(suite.end(), 63, 'e');
    suite.push_back(63);
    suite.insert(suite.end(), 63, 'f');
    // These two labels take 128 bytes and the pointer back to offset 12 adds the 129 above, 257 in
    // all.
    suite.push_back(0xC0);
    suite.push_back(12);
    longue_chaine = joindre({longue_chaine, suite, QUEUE_A});

    struct Cas {
        const char* quoi;
        Octets paquet;
    };
    // Pointers must go backwards: "pointeur en avant" targets offset 28, a well-formed name placed
    // after the 12-byte header, the 2-byte pointer and the 14-byte QUEUE_A. The count cases
    // announce more records than the bytes hold.
    const Cas cas[] = {
        {"vide", {}},
        {"en-tête incomplet", {0, 0, 0x84, 0}},
        {"tronqué au milieu", tronque_au_milieu},
        {"tronqué d'un octet", tronque_d_un},
        {"compte bien au-delà du paquet", joindre({entete(0, 200), {0}, QUEUE_A})},
        {"compte maximal", joindre({entete(255, 255)})},
        {"pointeur sur lui-même", joindre({entete(0, 1), {0xC0, 12}, QUEUE_A})},
        {"pointeur en avant", joindre({entete(0, 1), {0xC0, 28}, QUEUE_A, {1, 'x', 0}})},
        {"pointeur hors du paquet", joindre({entete(0, 1), {0xC0, 0xFF}, QUEUE_A})},
        {"boucle de deux pointeurs",
         joindre({entete(0, 1), {1, 'a', 0xC0, 16}, QUEUE_A, {0xC0, 12}})},
        {"pointeur coupé", joindre({entete(0, 1), {0xC0}})},
        {"label de 64 octets", joindre({entete(0, 1), label_64, QUEUE_A})},
        {"type de label réservé", joindre({entete(0, 1), {0x40, 'a', 0}, QUEUE_A})},
        {"nom de 256 octets", joindre({entete(0, 1), nom_256, QUEUE_A})},
        {"nom trop long par pointeurs", longue_chaine},
        {"label au-delà de la fin", joindre({entete(0, 1), {10, 'a', 'b'}})},
        {"A de 3 octets", joindre({entete(0, 1), {0, 0, 1, 0, 1, 0, 0, 0, 1, 0, 3, 1, 2, 3}})},
        {"longueur de données au-delà",
         joindre({entete(0, 1), {0, 0, 1, 0, 1, 0, 0, 0, 1, 0, 200, 1, 2, 3, 4}})},
        {"chaîne TXT au-delà de ses données",
         joindre({entete(0, 1), {0, 0, 16, 0, 1, 0, 0, 0, 1, 0, 3, 5, 'a', 'b'}})},
        {"SRV plus court que ses champs",
         joindre({entete(0, 1), {0, 0, 33, 0, 1, 0, 0, 0, 1, 0, 4, 0, 0, 0, 80}})},
        {"cible SRV débordant ses données",
         joindre(
             {entete(0, 1), {0, 0, 33, 0, 1, 0, 0, 0, 1, 0, 7, 0, 0, 0, 0, 0, 80, 1}, {'a', 0}})},
        {"PTR plus long que ses données",
         joindre({entete(0, 1), {0, 0, 12, 0, 1, 0, 0, 0, 1, 0, 2, 1, 'a', 0}})},
        {"question tronquée", joindre({entete(1, 0), {1, 'a', 0, 0, 12}})},
    };
    // Every case must be refused as a whole rather than read in part; the message names the
    // failing case.
    for (const auto& c : cas) {
        EXPECT_FALSE(lire_message(c.paquet)) << c.quoi;
    }
    // The same shapes, made whole, are read.
    EXPECT_TRUE(lire_message(joindre({entete(0, 1), {1, 'a', 0}, QUEUE_A})));
    EXPECT_TRUE(lire_message(joindre({entete(0, 2), {1, 'a', 0}, QUEUE_A, {0xC0, 12}, QUEUE_A})));
    EXPECT_TRUE(lire_message(valide));
}

TEST(MessageDns, TypesInconnusSautes) {
    // The type 99 record carries 3 data bytes that are skipped by their length, so the next
    // record, named by a pointer to offset 12, still reads as "a.".
    auto m = lire_message(joindre(
        {entete(0, 2), {1, 'a', 0, 0, 99, 0, 1, 0, 0, 0, 1, 0, 3, 7, 7, 7}, {0xC0, 12}, QUEUE_A}));
    ASSERT_TRUE(m);
    // An unknown record is kept with its type number, not dropped.
    ASSERT_EQ(m->enregistrements.size(), 2u);
    EXPECT_EQ(m->enregistrements[0].type, 99);
    EXPECT_EQ(m->enregistrements[1].nom.texte(), "a.");
}

}  // namespace
}  // namespace zelk::dns
