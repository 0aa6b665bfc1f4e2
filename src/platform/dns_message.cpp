/*
 * Reads and writes DNS packets in wire form. Lecteur walks a packet with bounds checks on every
 * read. lire_message reads the header counts, then the questions and the records in order, handing
 * each record's data to lire_donnees, and drops the whole packet at any failure. The writers build
 * a byte vector, and ecrire_nom shares one table of suffix offsets per packet so that later names
 * can point back at earlier ones. Nom converts between labels and presentation text through
 * presenter and depuis_texte.
 */
#include "platform/dns_message.hpp"

#include <map>

namespace zelk::dns {

namespace {

// Only A to Z change; bytes from 0x80 up pass untouched, so UTF-8 labels keep their bytes.
char minuscule_ascii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

void ecrire_label(std::string& sortie, const std::string& label, bool minuscules) {
    for (char brut : label) {
        char c = minuscules ? minuscule_ascii(brut) : brut;
        auto u = static_cast<unsigned char>(c);
        // Unescaped, a dot or backslash would read as a label separator or an escape when
        // depuis_texte parses the text back.
        if (c == '.' || c == '\\') {
            sortie += '\\';
            sortie += c;
        } else if (u <= 0x20 || u == 0x7f) {
            // Three decimal digits, as depuis_texte expects: a tab (9) gives \009, a space (32)
            // gives \032 and DEL (127) gives \127.
            char tampon[5];
            tampon[0] = '\\';
            tampon[1] = static_cast<char>('0' + u / 100);
            tampon[2] = static_cast<char>('0' + (u / 10) % 10);
            tampon[3] = static_cast<char>('0' + u % 10);
            tampon[4] = 0;
            sortie += tampon;
        } else {
            sortie += c;
        }
    }
}

std::string presenter(const Nom& n, bool minuscules) {
    // A name with no labels is the root, shown as a lone dot; otherwise every label is followed by
    // a dot, so labels a and b give a.b.
    if (n.labels.empty()) return std::string(1, '.');
    std::string s;
    for (const auto& l : n.labels) {
        ecrire_label(s, l, minuscules);
        s.push_back('.');
    }
    return s;
}

class Lecteur {
  public:
    explicit Lecteur(std::span<const std::uint8_t> p) : p_(p) {}

    // The first test keeps the subtraction from wrapping once aller has moved the position past
    // the end.
    bool octets_restants(std::size_t n) const { return pos_ <= p_.size() && p_.size() - pos_ >= n; }
    std::size_t position() const { return pos_; }
    void aller(std::size_t pos) { pos_ = pos; }

    std::optional<std::uint8_t> u8() {
        if (!octets_restants(1)) return std::nullopt;
        return p_[pos_++];
    }
    std::optional<std::uint16_t> u16() {
        if (!octets_restants(2)) return std::nullopt;
        std::uint16_t v = static_cast<std::uint16_t>((p_[pos_] << 8) | p_[pos_ + 1]);
        pos_ += 2;
        return v;
    }
    std::optional<std::uint32_t> u32() {
        if (!octets_restants(4)) return std::nullopt;
        std::uint32_t v = (std::uint32_t{p_[pos_]} << 24) | (std::uint32_t{p_[pos_ + 1]} << 16) |
                          (std::uint32_t{p_[pos_ + 2]} << 8) | std::uint32_t{p_[pos_ + 3]};
        pos_ += 4;
        return v;
    }

    // A name at the current position; the position moves past its first
    // part (up to and including the first pointer). Each pointer must lead
    // strictly backwards, so loops are impossible.
    std::optional<Nom> nom() {
        Nom n;
        std::size_t lu = pos_;
        std::optional<std::size_t> apres;  // where reading resumes after the first pointer
        std::size_t longueur = 1;          // final zero
        std::size_t limite = lu;           // pointers must go below this
        while (true) {
            if (lu >= p_.size()) return std::nullopt;
            std::uint8_t l = p_[lu];
            if (l == 0) {
                ++lu;
                break;
            }
            // A pointer sends reading back to an earlier offset. Until the first one, limite
            // follows the end of each label read, so the first pointer may reach anything before
            // itself; after that, each target becomes the new limite. For a name at 40 with label
            // a and then a pointer at 42 to 12, any next pointer must go below 12.
            if ((l & 0xC0) == 0xC0) {
                if (lu + 1 >= p_.size()) return std::nullopt;
                std::size_t cible = (std::size_t{l & 0x3Fu} << 8) | p_[lu + 1];
                if (cible >= limite) return std::nullopt;
                if (!apres) apres = lu + 2;
                limite = cible;
                lu = cible;
                continue;
            }
            if ((l & 0xC0) != 0) return std::nullopt;  // reserved label types
            if (l > LONGUEUR_MAX_LABEL) return std::nullopt;
            if (lu + 1 + l > p_.size()) return std::nullopt;
            // Counted in wire form whatever the compression: www, example, com give 1 + 4 + 8 + 4
            // = 17.
            longueur += 1u + l;
            if (longueur > LONGUEUR_MAX_NOM) return std::nullopt;
            n.labels.emplace_back(reinterpret_cast<const char*>(p_.data() + lu + 1), l);
            lu += 1u + l;
            if (!apres) limite = lu;
        }
        // After a pointer, the caller resumes two bytes past the first one, since the labels
        // reached through it lie elsewhere in the packet.
        pos_ = apres ? *apres : lu;
        return n;
    }

    std::span<const std::uint8_t> tranche(std::size_t debut, std::size_t n) const {
        return p_.subspan(debut, n);
    }

  private:
    std::span<const std::uint8_t> p_;
    std::size_t pos_ = 0;
};

// Decodes a record's data, which the caller has checked lies inside the packet, so the byte reads
// for A and AAAA cannot fail. The data must end exactly at debut + longueur, else the record is
// refused.
bool lire_donnees(Lecteur& l, Enregistrement& e, std::size_t longueur) {
    const std::size_t debut = l.position();
    const std::size_t fin = debut + longueur;
    switch (e.type) {
        case TYPE_A:
            if (longueur != 4) return false;
            for (auto& b : e.a) b = *l.u8();
            break;
        case TYPE_AAAA:
            if (longueur != 16) return false;
            for (auto& b : e.aaaa) b = *l.u8();
            break;
        case TYPE_PTR: {
            auto n = l.nom();
            if (!n || l.position() != fin) return false;
            e.ptr = std::move(*n);
            break;
        }
        case TYPE_SRV: {
            auto pr = l.u16(), po = l.u16(), port = l.u16();
            // Checked before the name: with a length of 4, the three numbers already overrun it by
            // 2 and the record is refused.
            if (!pr || !po || !port || l.position() > fin) return false;
            auto n = l.nom();
            if (!n || l.position() != fin) return false;
            e.srv = DonneesSrv{*pr, *po, *port, std::move(*n)};
            break;
        }
        case TYPE_TXT: {
            // Each string is a length byte and that many bytes; a string that would cross the
            // record's end refuses it, so the loop stops exactly at fin.
            while (l.position() < fin) {
                std::uint8_t n = *l.u8();
                if (l.position() + n > fin) return false;
                auto t = l.tranche(l.position(), n);
                e.txt.emplace_back(reinterpret_cast<const char*>(t.data()), t.size());
                l.aller(l.position() + n);
            }
            break;
        }
        default:
            // Unknown types are skipped whole and keep only their header.
            l.aller(fin);
            break;
    }
    return l.position() == fin;
}

void ecrire_u16(std::vector<std::uint8_t>& s, std::uint16_t v) {
    s.push_back(static_cast<std::uint8_t>(v >> 8));
    s.push_back(static_cast<std::uint8_t>(v & 0xff));
}

void ecrire_u32(std::vector<std::uint8_t>& s, std::uint32_t v) {
    ecrire_u16(s, static_cast<std::uint16_t>(v >> 16));
    ecrire_u16(s, static_cast<std::uint16_t>(v & 0xffff));
}

// Writes a name, pointing at an earlier copy of the longest known suffix
// when a table is given.
void ecrire_nom(std::vector<std::uint8_t>& s, const Nom& n,
                std::map<std::string, std::uint16_t>* deja) {
    for (std::size_t i = 0; i < n.labels.size(); ++i) {
        if (deja) {
            // Suffixes are looked up from the whole name down, keyed by their lower-cased text, so
            // Local. and local. share one entry. Writing a.local. and then b.local. gives the
            // label b and a pointer to the local. written first, and a repeated name becomes a
            // single pointer.
            Nom suffixe{{n.labels.begin() + static_cast<std::ptrdiff_t>(i), n.labels.end()}};
            auto cle = suffixe.cle();
            if (auto it = deja->find(cle); it != deja->end()) {
                ecrire_u16(s, static_cast<std::uint16_t>(0xC000 | it->second));
                return;
            }
            // A pointer holds a 14-bit offset, so suffixes written from 0x3FFF on are not recorded
            // and are written out again.
            if (s.size() < 0x3FFF) deja->emplace(cle, static_cast<std::uint16_t>(s.size()));
        }
        const auto& l = n.labels[i];
        s.push_back(static_cast<std::uint8_t>(l.size()));
        s.insert(s.end(), l.begin(), l.end());
    }
    // Only a name written without a pointer ends here; the return above skips this zero because
    // the copy it points to has its own.
    s.push_back(0);
}

}  // namespace

std::string Nom::texte() const {
    return presenter(*this, false);
}

std::string Nom::cle() const {
    return presenter(*this, true);
}

// Builds labels byte by byte and closes one at each unescaped dot; clore refuses an empty label,
// one over 63 bytes, or a total past 255 in wire form. Consecutive dots, or a leading dot anywhere
// but in the lone root, therefore fail, while a final dot leaves no open label and an empty string
// yields the root.
std::optional<Nom> Nom::depuis_texte(std::string_view t) {
    Nom n;
    std::string label;
    std::size_t longueur = 1;
    auto clore = [&]() -> bool {
        if (label.empty() || label.size() > LONGUEUR_MAX_LABEL) return false;
        longueur += 1 + label.size();
        if (longueur > LONGUEUR_MAX_NOM) return false;
        n.labels.push_back(std::move(label));
        label.clear();
        return true;
    };
    if (t == ".") return n;
    for (std::size_t i = 0; i < t.size(); ++i) {
        char c = t[i];
        if (c == '\\') {
            if (i + 1 >= t.size()) return std::nullopt;
            char d = t[i + 1];
            // A digit starts a three-digit escape: \046 puts a dot inside the label and \256 is
            // refused; any other escaped character is taken as it stands.
            if (d >= '0' && d <= '9') {
                if (i + 3 >= t.size()) return std::nullopt;
                int v = 0;
                for (std::size_t k = 1; k <= 3; ++k) {
                    char x = t[i + k];
                    if (x < '0' || x > '9') return std::nullopt;
                    v = v * 10 + (x - '0');
                }
                if (v > 255) return std::nullopt;
                label += static_cast<char>(v);
                i += 3;
            } else {
                label += d;
                i += 1;
            }
        } else if (c == '.') {
            if (!clore()) return std::nullopt;
        } else {
            label += c;
        }
    }
    if (!label.empty() && !clore()) return std::nullopt;
    return n;
}

std::optional<Message> lire_message(std::span<const std::uint8_t> paquet) {
    Lecteur l(paquet);
    Message m;
    // The twelve-byte header: id, flags, then the four section counts.
    auto id = l.u16(), drapeaux = l.u16(), qd = l.u16(), an = l.u16(), ns = l.u16(), ar = l.u16();
    if (!id || !drapeaux || !qd || !an || !ns || !ar) return std::nullopt;
    m.id = *id;
    m.drapeaux = *drapeaux;
    // Each question takes at least 5 bytes and each record 11: counts that
    // cannot fit are refused before anything is reserved.
    const std::size_t reste = paquet.size() - l.position();
    // Answers, authority and additional records are read as one list. With 100 bytes left, no
    // question and 10 records need 110 bytes and are refused.
    const std::size_t nb_enr = std::size_t{*an} + *ns + *ar;
    if (std::size_t{*qd} * 5 + nb_enr * 11 > reste) return std::nullopt;
    m.questions.reserve(*qd);
    for (std::uint16_t i = 0; i < *qd; ++i) {
        Question q;
        auto n = l.nom();
        auto type = l.u16(), classe = l.u16();
        if (!n || !type || !classe) return std::nullopt;
        q.nom = std::move(*n);
        q.type = *type;
        // The class's top bit is cleared; multicast DNS uses it to ask for a unicast answer in a
        // question and to mark cache flush in a record.
        q.classe = static_cast<std::uint16_t>(*classe & 0x7FFF);
        m.questions.push_back(std::move(q));
    }
    m.enregistrements.reserve(nb_enr);
    for (std::size_t i = 0; i < nb_enr; ++i) {
        Enregistrement e;
        auto n = l.nom();
        auto type = l.u16(), classe = l.u16();
        auto ttl = l.u32();
        auto longueur = l.u16();
        if (!n || !type || !classe || !ttl || !longueur) return std::nullopt;
        // lire_donnees relies on this check that the record data lies inside the packet.
        if (!l.octets_restants(*longueur)) return std::nullopt;
        e.nom = std::move(*n);
        e.type = *type;
        e.vider_cache = (*classe & 0x8000) != 0;
        e.classe = static_cast<std::uint16_t>(*classe & 0x7FFF);
        e.ttl = *ttl;
        if (!lire_donnees(l, e, *longueur)) return std::nullopt;
        m.enregistrements.push_back(std::move(e));
    }
    return m;
}

std::vector<std::uint8_t> ecrire_requete(std::span<const Question> questions) {
    std::vector<std::uint8_t> s;
    // Id, flags and every count but the question count are zero; one suffix table serves all the
    // questions of the packet.
    ecrire_u16(s, 0);
    ecrire_u16(s, 0);
    ecrire_u16(s, static_cast<std::uint16_t>(questions.size()));
    ecrire_u16(s, 0);
    ecrire_u16(s, 0);
    ecrire_u16(s, 0);
    std::map<std::string, std::uint16_t> deja;
    for (const auto& q : questions) {
        ecrire_nom(s, q.nom, &deja);
        ecrire_u16(s, q.type);
        ecrire_u16(s, q.classe);
    }
    return s;
}

std::vector<std::vector<std::uint8_t>> ecrire_requetes(std::span<const Question> questions,
                                                       std::size_t taille_max) {
    std::vector<std::vector<std::uint8_t>> paquets;
    std::vector<std::uint8_t> s;
    std::map<std::string, std::uint16_t> deja;
    std::uint16_t nombre = 0;
    // Each query starts with a zeroed header and an empty table, since the stored offsets only
    // mean something within one packet.
    auto commencer = [&] {
        s.clear();
        deja.clear();
        nombre = 0;
        for (int i = 0; i < 6; ++i) ecrire_u16(s, 0);
    };
    // Bytes 4 and 5 hold the question count, known only once the query is closed.
    auto finir = [&] {
        s[4] = static_cast<std::uint8_t>(nombre >> 8);
        s[5] = static_cast<std::uint8_t>(nombre & 0xFF);
        paquets.push_back(std::move(s));
    };
    commencer();
    for (std::size_t i = 0; i < questions.size();) {
        const auto& q = questions[i];
        const std::size_t avant = s.size();
        ecrire_nom(s, q.nom, &deja);
        ecrire_u16(s, q.type);
        ecrire_u16(s, q.classe);
        // A question is written first and then taken back if it overflows; the table may then hold
        // offsets into the removed bytes, which commencer clears at once. As the first of its
        // query, it stays even over taille_max.
        if (s.size() > taille_max && nombre > 0) {
            // Too long with this one: the query goes without it, and the
            // question starts the next one.
            s.resize(avant);
            finir();
            commencer();
            // The index is not advanced, so the same question is written again into the new query.
            continue;
        }
        ++nombre;
        ++i;
        // The question count has 16 bits, so a query closes at 65535 questions.
        if (nombre == 0xFFFF) {
            finir();
            commencer();
        }
    }
    // An empty list gives no query at all.
    if (nombre > 0) finir();
    return paquets;
}

std::vector<std::uint8_t> ecrire_reponse(std::span<const Enregistrement> enregistrements) {
    std::vector<std::uint8_t> s;
    ecrire_u16(s, 0);
    // 0x8400 sets the response and authoritative-answer bits; there are no questions and every
    // record counts as an answer.
    ecrire_u16(s, 0x8400);
    ecrire_u16(s, 0);
    ecrire_u16(s, static_cast<std::uint16_t>(enregistrements.size()));
    ecrire_u16(s, 0);
    ecrire_u16(s, 0);
    std::map<std::string, std::uint16_t> deja;
    for (const auto& e : enregistrements) {
        ecrire_nom(s, e.nom, &deja);
        ecrire_u16(s, e.type);
        ecrire_u16(s, static_cast<std::uint16_t>(e.classe | (e.vider_cache ? 0x8000 : 0)));
        ecrire_u32(s, e.ttl);
        // The data length is written as zero and patched once the data is in, because compressed
        // names make it unknown beforehand; an A record gives n = 4.
        const std::size_t place = s.size();
        ecrire_u16(s, 0);
        switch (e.type) {
            case TYPE_A:
                s.insert(s.end(), e.a.begin(), e.a.end());
                break;
            case TYPE_AAAA:
                s.insert(s.end(), e.aaaa.begin(), e.aaaa.end());
                break;
            case TYPE_PTR:
                ecrire_nom(s, e.ptr, &deja);
                break;
            case TYPE_SRV:
                ecrire_u16(s, e.srv.priorite);
                ecrire_u16(s, e.srv.poids);
                ecrire_u16(s, e.srv.port);
                ecrire_nom(s, e.srv.cible, &deja);
                break;
            case TYPE_TXT:
                for (const auto& t : e.txt) {
                    s.push_back(static_cast<std::uint8_t>(t.size()));
                    s.insert(s.end(), t.begin(), t.end());
                }
                break;
            default:
                break;
        }
        const std::size_t n = s.size() - place - 2;
        s[place] = static_cast<std::uint8_t>(n >> 8);
        s[place + 1] = static_cast<std::uint8_t>(n & 0xff);
    }
    return s;
}

}  // namespace zelk::dns
