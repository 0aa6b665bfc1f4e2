#pragma once
// The shared HTTP client: libcurl, one easy handle per request, a total time
// limit per request that a request may replace with its own.
#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "core/json.hpp"

namespace zelk {

struct RequeteHttp {
    std::string methode = "GET";  // GET, POST or PUT
    std::string url;
    std::optional<std::string> corps;                // sent as is
    bool type_json = false;                          // "Content-Type: application/json"
    std::optional<std::chrono::milliseconds> delai;  // replaces the client's limit
    // When false the answer counts as soon as its head has arrived; the body
    // is not waited for.
    bool lire_corps = true;
    // With lire_corps: the body of an answer outside 200-299 is not waited
    // for either (probes that only care about a successful answer's body).
    bool corps_si_reussi = false;
};

struct ReponseHttp {
    int statut = 0;
    std::string corps;
    bool succes() const { return statut >= 200 && statut <= 299; }
};

class ClientHttp {
  public:
    // Answers larger than this are refused rather than held in memory: no
    // answer of the server comes anywhere near it.
    static constexpr std::size_t TAILLE_MAX_CORPS = 16 * 1024 * 1024;
    // JSON nested deeper than this is refused when read: writing such a
    // value back would exhaust the stack.
    static constexpr std::size_t PROFONDEUR_MAX_JSON = zelk::PROFONDEUR_MAX_JSON;

    static std::expected<std::unique_ptr<ClientHttp>, std::string> creer(
        std::chrono::milliseconds delai_total);

    // A transport failure (no connection, time limit, an address that cannot
    // be used) comes back as the client's error text.
    std::expected<ReponseHttp, std::string> envoyer(const RequeteHttp& r) const;

    // Reads the body as JSON; a body that is not JSON is the decoding error.
    static std::expected<Json, std::string> corps_json(const ReponseHttp& r);

    std::chrono::milliseconds delai_total() const { return delai_total_; }

  private:
    explicit ClientHttp(std::chrono::milliseconds d) : delai_total_(d) {}
    std::chrono::milliseconds delai_total_;
};

// "Not Found" for 404; "<unknown status code>" for a number without a
// standard reason phrase.
std::string phrase_de_statut(int statut);
// "404 Not Found": the form of a status in the log.
std::string statut_avec_phrase(int statut);

}  // namespace zelk
