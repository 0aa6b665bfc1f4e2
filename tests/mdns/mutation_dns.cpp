// Seeded mutations of well-formed answers fed to the DNS reader: it must
// never crash or hang, and whatever it accepts must survive being written
// and read again unchanged.
#include <cstdio>
#include <cstdlib>
#include <random>

#include "platform/dns_message.hpp"

using namespace zelk::dns;

namespace {

// The seed names are all well-formed text, so the parse result is used directly.
Nom nom(const char* t) {
    return *Nom::depuis_texte(t);
}

// Three starting packets: a response with PTR, SRV, TXT, A and AAAA records plus one of type 47,
// which is none of the named types; a query with two questions; and a response with just the SRV
// and TXT records.
std::vector<std::vector<std::uint8_t>> graines() {
    std::vector<Enregistrement> r(6);
    r[0].nom = nom("_zelk-server._tcp.local.");
    r[0].type = TYPE_PTR;
    r[0].ptr = nom("Salle\\032de\\032jeux._zelk-server._tcp.local.");
    r[1].nom = r[0].ptr;
    r[1].type = TYPE_SRV;
    r[1].srv = {0, 0, 8888, nom("salon.local.")};
    r[2].nom = r[0].ptr;
    r[2].type = TYPE_TXT;
    // The empty string checks that an empty TXT entry survives the round trip.
    r[2].txt = {"version=2.4.1", "", "k"};
    r[3].nom = nom("salon.local.");
    r[3].type = TYPE_A;
    r[3].a = {192, 168, 1, 9};
    r[4].nom = nom("salon.local.");
    r[4].type = TYPE_AAAA;
    r[4].aaaa[0] = 0xfe;
    r[5].nom = nom("x.salon.local.");
    r[5].type = 47;
    for (auto& e : r) e.classe = CLASSE_IN, e.ttl = 120;
    std::vector<Question> q{{nom("_zelk-server._tcp.local."), TYPE_PTR, CLASSE_IN},
                            {nom("salon.local."), TYPE_AAAA, CLASSE_IN}};
    return {ecrire_reponse(r), ecrire_requete(q), ecrire_reponse(std::span(r).subspan(1, 2))};
}

// Compares what the round trip must keep: counts, names, types, TTLs and the data of the five
// named types. Class, SRV priority and weight, and question contents are not compared.
bool memes(const Message& a, const Message& b) {
    if (a.questions.size() != b.questions.size()) return false;
    if (a.enregistrements.size() != b.enregistrements.size()) return false;
    for (std::size_t i = 0; i < a.enregistrements.size(); ++i) {
        const auto &x = a.enregistrements[i], &y = b.enregistrements[i];
        if (x.nom.labels != y.nom.labels || x.type != y.type || x.ttl != y.ttl) return false;
        if (x.type == TYPE_PTR && x.ptr.labels != y.ptr.labels) return false;
        if (x.type == TYPE_SRV &&
            (x.srv.port != y.srv.port || x.srv.cible.labels != y.srv.cible.labels))
            return false;
        if (x.type == TYPE_TXT && x.txt != y.txt) return false;
        if (x.type == TYPE_A && x.a != y.a) return false;
        if (x.type == TYPE_AAAA && x.aaaa != y.aaaa) return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // Round count from the first argument, 3 000 000 by default.
    const long tours = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 3000000;
    // A fixed seed makes the sequence repeat, so a failing round number can be replayed.
    std::mt19937 alea(20261214);
    const auto depart = graines();
    const std::uint8_t interessants[] = {0, 1, 0x3F, 0x40, 0x7F, 0x80, 0xC0, 0xFF, 12, 63, 64};
    long acceptes = 0;
    for (long t = 0; t < tours; ++t) {
        // A fresh copy of a randomly chosen seed for each round.
        auto p = depart[alea() % depart.size()];
        // One to six mutations per round.
        const int n = 1 + static_cast<int>(alea() % 6);
        // Stops early once a truncation has emptied the packet, since picking i needs at least one
        // byte.
        for (int k = 0; k < n && !p.empty(); ++k) {
            std::size_t i = alea() % p.size();
            switch (alea() % 6) {
                case 0:
                    p[i] ^= static_cast<std::uint8_t>(1u << (alea() % 8));
                    break;
                case 1:
                    p[i] = interessants[alea() % std::size(interessants)];
                    break;
                case 2:
                    // Cuts the packet at i, dropping byte i and everything after it.
                    p.resize(i);
                    break;
                case 3:  // a compression pointer to anywhere
                    // Writes 0xC0 or 0xC1, then a random byte after it when there is room.
                    p[i] = static_cast<std::uint8_t>(0xC0 | (alea() % 2));
                    if (i + 1 < p.size()) p[i + 1] = static_cast<std::uint8_t>(alea());
                    break;
                case 4:
                    // Inserts a copy of a randomly chosen byte of the packet at position i.
                    p.insert(p.begin() + static_cast<long>(i), p[alea() % p.size()]);
                    break;
                default:
                    p.erase(p.begin() + static_cast<long>(i));
                    break;
            }
        }
        auto m = lire_message(p);
        if (!m) continue;
        ++acceptes;
        // Only the records are written back, so the expected message drops its questions to match.
        std::vector<Enregistrement> sans_questions = m->enregistrements;
        auto relu = lire_message(ecrire_reponse(sans_questions));
        Message attendu = *m;
        attendu.questions.clear();
        // Stops on the first accepted packet whose rewrite no longer reads back, or reads back
        // different.
        if (!relu || !memes(*relu, attendu)) {
            std::fprintf(stderr, "tour %ld: accepted message changes when written again\n", t);
            return 1;
        }
    }
    std::printf("%ld mutations, %ld read\n", tours, acceptes);
    return 0;
}
