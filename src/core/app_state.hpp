#pragma once
// The shared state of the running program, built once at start-up and kept
// until the process ends. The client's total time limit is
// routes::DELAI_CLIENT.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/client_http.hpp"
#include "core/verrou.hpp"

namespace zelk {

struct AppState {
    std::unique_ptr<ClientHttp> client;
    VerrouLectureEcriture<std::string> server_url;
    VerrouLectureEcriture<std::optional<std::int64_t>> zone_visee;
    std::atomic<bool> choix_demande{false};

    AppState(std::unique_ptr<ClientHttp> c, std::string adresse)
        : client(std::move(c)), server_url(std::move(adresse)) {}
};

}  // namespace zelk
