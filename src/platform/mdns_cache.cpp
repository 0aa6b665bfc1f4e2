/*
 * Keeps what is known of one browsed service type and turns it into browse events. traiter folds
 * each response into two tables: instances, created by PTR records of the type and filled by their
 * SRV and TXT, and host addresses, filled by A and AAAA records. Instances are keyed by the cle of
 * their name and hosts by the cle of an SRV target, and resoudre joins the two through that key.
 * resoudre reports an instance only when its resolution is new or changed. questions_manquantes
 * lists the queries for whatever the tables still lack. Limites bounds the sizes of both tables.
 */
#include "platform/mdns_cache.hpp"

#include <algorithm>

namespace zelk::mdns {

namespace {

using namespace std::chrono_literals;

// How long an instance known to have SRV and addresses waits for its TXT.
constexpr auto ATTENTE_TXT = 1000ms;

}  // namespace

// cle_type_ reads type_, which is declared before it and so is already initialized here;
// reordering those members would make it read a moved-from name.
CacheParcours::CacheParcours(dns::Nom type, Limites limites)
    : type_(std::move(type)), cle_type_(type_.cle()), limites_(std::move(limites)) {}

// A name is an instance only if it has at least one label more than the type and its trailing
// labels compare by cle equal to the type. For "Salon._zelk-server._tcp.local.", the extra label
// is "Salon".
bool CacheParcours::est_instance(const dns::Nom& n) const {
    if (n.labels.size() <= type_.labels.size()) return false;
    dns::Nom suffixe{
        {n.labels.end() - static_cast<std::ptrdiff_t>(type_.labels.size()), n.labels.end()}};
    return suffixe.cle() == cle_type_;
}

// This one comparator orders both the insertion of addresses and their eviction. AdresseIp's
// defaulted ordering compares v6 first, so by default every IPv4 address precedes every IPv6 one.
bool CacheParcours::avant(const AdresseIp& a, const AdresseIp& b) const {
    return limites_.avant ? limites_.avant(a, b) : a < b;
}

// cibles is built at the first full-table miss and then reused for the rest of the same message.
// The evicted host is the first one, in key order, that no instance targets. Example with hotes =
// 2 and a table {a (targeted), b}: a targeted host c replaces b; an untargeted c returns null and
// its record is dropped.
std::vector<AdresseIp>* CacheParcours::place_hote(const std::string& cle,
                                                  std::optional<std::set<std::string>>& cibles) {
    if (auto it = adresses_.find(cle); it != adresses_.end()) return &it->second;
    if (adresses_.size() >= limites_.hotes) {
        // Full: only a host that an instance points at gets in, in place of
        // one that none does.
        if (!cibles) {
            cibles.emplace();
            for (const auto& [_, inst] : instances_)
                if (inst.srv) cibles->insert(inst.srv->cible.cle());
        }
        if (!cibles->contains(cle)) return nullptr;
        auto libre = std::find_if(adresses_.begin(), adresses_.end(),
                                  [&](const auto& h) { return !cibles->contains(h.first); });
        if (libre == adresses_.end()) return nullptr;
        adresses_.erase(libre);
    }
    return &adresses_[cle];
}

void CacheParcours::ajouter_adresse(std::vector<AdresseIp>& liste, const AdresseIp& a) const {
    if (std::find(liste.begin(), liste.end(), a) != liste.end()) return;
    if (liste.size() >= limites_.adresses_par_hote) {
        // Full: a new address only replaces the least preferred one.
        if (liste.empty() || !avant(a, liste.back())) return;
        liste.pop_back();
    }
    // upper_bound places an address after any of equal rank that is already held.
    auto ou = std::upper_bound(liste.begin(), liste.end(), a,
                               [&](const AdresseIp& x, const AdresseIp& y) { return avant(x, y); });
    liste.insert(ou, a);
}

void CacheParcours::traiter(const dns::Message& m, Horloge::time_point maintenant,
                            std::vector<EvenementParcours>& evenements) {
    // Records of a set marked cache-flush replace what was known of it.
    std::set<std::pair<std::string, std::uint16_t>> vides;
    // The hosts that instances point at, gathered only when the table of
    // hosts is full.
    std::optional<std::set<std::string>> cibles;
    for (const auto& e : m.enregistrements) {
        if (e.classe != dns::CLASSE_IN) continue;
        const auto cle = e.nom.cle();
        const bool adresse = e.type == dns::TYPE_A || e.type == dns::TYPE_AAAA;
        // A flush applies only to the first record of each (name, type) in a message. Later
        // records of the same set in this message add to it instead of wiping it again.
        if (e.vider_cache && adresse && !vides.contains({cle, e.type})) {
            vides.insert({cle, e.type});
            if (auto it = adresses_.find(cle); it != adresses_.end()) {
                std::erase_if(it->second, [&](const AdresseIp& a) {
                    // Only the addresses of the record's family are flushed: an AAAA record clears
                    // the IPv6 ones and leaves the IPv4 ones.
                    return a.v6 == (e.type == dns::TYPE_AAAA);
                });
            }
        }
        switch (e.type) {
            case dns::TYPE_PTR: {
                // The PTR counts only if its owner is the browsed type itself and its target lies
                // under that type.
                if (cle != cle_type_ || !est_instance(e.ptr)) break;
                const auto ci = e.ptr.cle();
                auto it = instances_.find(ci);
                // A TTL of 0 is a goodbye. It drops the instance with its SRV, TXT and published
                // state, but the host's addresses stay.
                if (e.ttl == 0) {
                    if (it != instances_.end()) {
                        evenements.push_back({GenreEvenement::Retire, it->second.nom.texte(), {}});
                        instances_.erase(it);
                    }
                    break;
                }
                // Past the limit, new instances are dropped silently. A repeated PTR for a known
                // instance changes nothing, not even vue.
                if (it == instances_.end() && instances_.size() < limites_.instances) {
                    auto& inst = instances_[ci];
                    inst.nom = e.ptr;
                    inst.vue = maintenant;
                    evenements.push_back({GenreEvenement::Trouve, e.ptr.texte(), {}});
                }
                break;
            }
            case dns::TYPE_SRV: {
                // SRV and TXT are kept only for instances already created by a PTR, which may come
                // earlier in this same message.
                auto it = instances_.find(cle);
                if (it == instances_.end()) break;
                if (e.ttl == 0)
                    it->second.srv.reset();
                else
                    it->second.srv = e.srv;
                break;
            }
            case dns::TYPE_TXT: {
                auto it = instances_.find(cle);
                if (it == instances_.end()) break;
                if (e.ttl == 0)
                    it->second.txt.reset();
                else
                    it->second.txt = e.txt;
                break;
            }
            case dns::TYPE_A:
            case dns::TYPE_AAAA: {
                AdresseIp a = e.type == dns::TYPE_A
                                  ? AdresseIp::ipv4(e.a[0], e.a[1], e.a[2], e.a[3])
                                  : AdresseIp::ipv6(e.aaaa);
                // A goodbye removes just that address; the host's entry remains even when it
                // becomes empty.
                if (e.ttl == 0) {
                    if (auto it = adresses_.find(cle); it != adresses_.end())
                        std::erase(it->second, a);
                } else if (auto* liste = place_hote(cle, cibles)) {
                    ajouter_adresse(*liste, a);
                }
                break;
            }
            default:
                break;
        }
    }
}

// An instance is resolved only when it has an SRV whose target has at least one address. Without
// TXT it waits until ATTENTE_TXT after vue: if first seen at t, it is resolved no earlier than t +
// 1000 ms unless TXT arrives first.
void CacheParcours::resoudre(Horloge::time_point maintenant,
                             std::vector<EvenementParcours>& evenements) {
    for (auto& [cle, inst] : instances_) {
        if (!inst.srv) continue;
        auto it = adresses_.find(inst.srv->cible.cle());
        if (it == adresses_.end() || it->second.empty()) continue;
        if (!inst.txt && maintenant - inst.vue < ATTENTE_TXT) continue;
        ServiceResolu s;
        s.nom_complet = inst.nom.texte();
        s.hote = inst.srv->cible.texte();
        s.port = inst.srv->port;
        s.adresses = it->second;
        if (inst.txt) s.txt = *inst.txt;
        // Comparing against the last published resolution keeps repeated responses from producing
        // duplicate Resolu events.
        if (inst.publie && *inst.publie == s) continue;
        inst.publie = s;
        evenements.push_back({GenreEvenement::Resolu, s.nom_complet, std::move(s)});
    }
}

std::vector<dns::Question> CacheParcours::questions_manquantes(bool tout) {
    // Only a memo of what was asked: forgetting it costs a question again.
    if (hotes_demandes_.size() > limites_.hotes) hotes_demandes_.clear();
    std::vector<dns::Question> q;
    for (auto& [cle, inst] : instances_) {
        // SRV and TXT are asked together even when only one of them is missing. Without tout, each
        // instance asks once.
        if ((!inst.srv || !inst.txt) && (tout || !inst.srv_demande)) {
            inst.srv_demande = true;
            q.push_back({inst.nom, dns::TYPE_SRV, dns::CLASSE_IN});
            q.push_back({inst.nom, dns::TYPE_TXT, dns::CLASSE_IN});
        }
        if (inst.srv) {
            auto hote = inst.srv->cible.cle();
            auto it = adresses_.find(hote);
            bool connu = it != adresses_.end() && !it->second.empty();
            // Hosts are remembered by cle, so two instances on one host ask for it once per call
            // unless tout is set.
            if (!connu && (tout || !hotes_demandes_.contains(hote))) {
                hotes_demandes_.insert(hote);
                q.push_back({inst.srv->cible, dns::TYPE_A, dns::CLASSE_IN});
                q.push_back({inst.srv->cible, dns::TYPE_AAAA, dns::CLASSE_IN});
            }
        }
    }
    return q;
}

std::vector<AdresseIp> CacheParcours::adresses(std::string_view hote) const {
    // A name that does not parse, or an unknown host, gives an empty list.
    auto n = dns::Nom::depuis_texte(hote);
    if (!n) return {};
    auto it = adresses_.find(n->cle());
    return it == adresses_.end() ? std::vector<AdresseIp>{} : it->second;
}

}  // namespace zelk::mdns
