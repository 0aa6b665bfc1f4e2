#pragma once
// Servers of the local network found by mDNS: the records offered to the
// page, their address choice, display names, order and JSON form, and the
// timed search itself.
#include <chrono>
#include <compare>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/runtime.hpp"
#include "platform/mdns.hpp"

namespace zelk {

inline constexpr std::string_view TYPE_SERVICE_ZELK = "_zelk-server._tcp.local.";
inline constexpr auto DUREE_DECOUVERTE = std::chrono::seconds(3);

struct ServeurTrouve {
    std::string nom;
    std::string url;
    std::string hote;
    std::optional<std::string> version;
    std::string cle;
    bool operator==(const ServeurTrouve&) const = default;
};

using AdresseIp = mdns::AdresseIp;

bool adresse_utilisable(const AdresseIp& a);
// 0 (best) to 6; meaningful only for a usable address.
int rang_adresse(const AdresseIp& a);
// The usable address with the smallest (rank, IPv4 first, numeric value);
// nullopt when none is usable.
std::optional<AdresseIp> choisir_adresse(std::span<const AdresseIp> adresses);
// The same order over all addresses, the usable ones first: the addresses
// that a search keeps of a host that announces too many.
bool adresse_preferee(const AdresseIp& a, const AdresseIp& b);
// "http://a.b.c.d:port" or "http://[v6]:port".
std::string url_de(const AdresseIp& a, std::uint16_t port);

// Display name from the full instance name.
std::string nom_depuis_cle(std::string_view cle);
// The TXT "version" as the record keeps it.
std::optional<std::string> version_de(const std::optional<std::string>& propriete);

std::vector<AdresseIp> adresses_du_service(const mdns::ServiceResolu& s);

// The record of one resolved instance, or nullopt (port 0 or no usable
// address, logged). Logs every record it builds.
std::optional<ServeurTrouve> traiter_service(const mdns::ServiceResolu& s);

// What one search keeps and logs of the resolutions it receives: the last
// record of each service, and a line for a service when it resolves, then
// again only when what the line says changes, a few times at most. A peer
// that announces without end (a port that changes in every packet) thus
// writes a bounded log. Past a number of such lines in the whole search,
// the rest are only counted, and the count is logged at its end: many
// services announced at once write a few kilobytes, not hundreds.
class Recherche {
  public:
    static constexpr std::size_t SERVICES_MAX = 1024;
    static constexpr int LIGNES_PAR_SERVICE = 3;
    static constexpr int LIGNES_MAX = 32;

    void traiter(const mdns::ServiceResolu& s);
    // One record per `cle` (the last one built), sorted; logs how many
    // lines were left out, if any.
    std::vector<ServeurTrouve> resultat() &&;

  private:
    struct Suivi {
        std::optional<ServeurTrouve> fiche;
        std::string derniere_ligne;  // what the last line said
        int lignes = 0;
    };
    std::map<std::string, Suivi> services_;  // by cle
    int lignes_ = 0;                         // written
    std::int64_t omises_ = 0;                // left out past LIGNES_MAX
};

std::strong_ordering comparer_serveurs(const ServeurTrouve& a, const ServeurTrouve& b);
void trier_serveurs(std::vector<ServeurTrouve>& serveurs);

// One record per `cle` (the last one built), in key order, then sorted.
std::vector<ServeurTrouve> finaliser_serveurs(std::vector<ServeurTrouve> construits);

// The compact JSON object, keys in the order nom, url, hote, version, cle.
std::string serialiser_serveur_trouve(const ServeurTrouve& s);
std::string serialiser_serveurs(std::span<const ServeurTrouve> serveurs);
// The same values as a JSON value for the command's reply.
Json json_serveurs(std::span<const ServeurTrouve> serveurs);

// Blocking: browses for `duree` and returns the sorted list, or
// "démon mDNS : …" / "parcours mDNS : …".
std::expected<std::vector<ServeurTrouve>, std::string> decouvrir_mdns(
    std::chrono::milliseconds duree);

using ResultatDecouverte = std::expected<std::vector<ServeurTrouve>, std::string>;
// The 3-second search on the blocking pool, awaited without holding a worker.
Tache<ResultatDecouverte> tache_bloquante_decouverte();

}  // namespace zelk
