#pragma once
// The shared HTTP client: libcurl transfers on the run time's I/O loop, so a
// request in flight holds no thread; a total time limit per request (across
// its redirects) that a request may replace with its own. Only 301, 302, 303,
// 307 and 308 are followed, at most 10 times, to http and https only. Of its
// own the client sends no header but "Content-Type".
#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "core/json.hpp"
#include "core/runtime.hpp"
#include "core/statuts_http.hpp"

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
    // The head came but the body could not be read (it stalled past the time
    // limit, broke off or outgrew the cap): why, and `corps` is empty. The
    // answer still counts as an answer with its status.
    std::optional<std::string> erreur_corps;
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

    static constexpr int REDIRECTIONS_MAX = 10;

    // Starts loading libcurl in the background; the first request waits for
    // it, and every request fails with the client's error when it cannot be
    // used.
    static std::expected<std::unique_ptr<ClientHttp>, std::string> creer(
        std::chrono::milliseconds delai_total, Runtime& rt = Runtime::global());

    // A transport failure (no connection, time limit, an address that cannot
    // be used) comes back as the client's error text; a failure after the
    // final head is an answer whose body is unreadable.
    Tache<std::expected<ReponseHttp, std::string>> envoyer(RequeteHttp r) const;

    // Reads the body as JSON; a body that is not JSON is the decoding error,
    // a body that could not be read its reading error.
    static std::expected<Json, std::string> corps_json(const ReponseHttp& r);
    // The same, freeing the body as soon as the value is read.
    static std::expected<Json, std::string> corps_json(ReponseHttp&& r);

    std::chrono::milliseconds delai_total() const { return delai_total_; }

  private:
    ClientHttp(std::chrono::milliseconds d, Runtime& rt) : delai_total_(d), rt_(rt) {}
    std::chrono::milliseconds delai_total_;
    Runtime& rt_;
};

// The address as a browser sends it: surrounding blanks and controls cut,
// tabs and line breaks dropped, the fragment left out, and in the path and
// query every space, control, non-ASCII byte and character that a browser
// escapes there percent-encoded. "%" stays as it is.
std::string adresse_comme_navigateur(std::string_view url);

}  // namespace zelk
