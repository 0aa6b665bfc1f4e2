#pragma once
// What a browsing daemon knows of one service type: the instances, their
// SRV and TXT, the addresses of their hosts. It takes every response heard
// on the link, from anyone, so all it keeps is bounded (Limites): a peer
// that floods the link costs a bounded amount of memory and work.
#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dns_message.hpp"
#include "platform/mdns.hpp"

namespace zelk::mdns {

class CacheParcours {
  public:
    using Horloge = std::chrono::steady_clock;

    CacheParcours(dns::Nom type, Limites limites);

    // Takes the records of one response; instances found or removed are
    // appended to `evenements`.
    void traiter(const dns::Message& m, Horloge::time_point maintenant,
                 std::vector<EvenementParcours>& evenements);
    // Appends a resolution for each instance whose resolution is new or
    // changed. One without TXT waits a moment for it.
    void resoudre(Horloge::time_point maintenant, std::vector<EvenementParcours>& evenements);
    // The questions for what is still missing; `tout` also asks again for
    // what was already asked.
    std::vector<dns::Question> questions_manquantes(bool tout);

    std::size_t nombre_instances() const { return instances_.size(); }
    std::size_t nombre_hotes() const { return adresses_.size(); }
    // A host's addresses, the preferred first.
    std::vector<AdresseIp> adresses(std::string_view hote) const;

  private:
    struct Instance {
        dns::Nom nom;  // as first seen
        std::optional<dns::DonneesSrv> srv;
        std::optional<std::vector<std::string>> txt;
        Horloge::time_point vue;
        std::optional<ServiceResolu> publie;  // last reported resolution
        bool srv_demande = false;
    };

    bool est_instance(const dns::Nom& n) const;
    bool avant(const AdresseIp& a, const AdresseIp& b) const;
    // The addresses of a host, created when there is room (or room is made
    // for a host that an instance points at); null when there is none.
    std::vector<AdresseIp>* place_hote(const std::string& cle,
                                       std::optional<std::set<std::string>>& cibles);
    void ajouter_adresse(std::vector<AdresseIp>& liste, const AdresseIp& a) const;

    dns::Nom type_;
    std::string cle_type_;
    Limites limites_;
    std::map<std::string, Instance> instances_;               // by cle
    std::map<std::string, std::vector<AdresseIp>> adresses_;  // host cle -> preferred first
    std::set<std::string> hotes_demandes_;
};

}  // namespace zelk::mdns
