#pragma once
// A temporary program folder installed as the configuration's folder for
// the life of the object, with its config.json read and written whole.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "core/config.hpp"
#include "core/json.hpp"

namespace zelk::test {

class DossierProgramme {
  public:
    DossierProgramme() {
        std::string m = (std::filesystem::temp_directory_path() / "zelk-programme-XXXXXX").string();
        racine_ = ::mkdtemp(m.data());
        dossier_ = racine_ / "zelk-widget";
        std::filesystem::create_directories(dossier_);
        definir_dossier_programme(dossier_);
    }
    ~DossierProgramme() {
        definir_dossier_programme(std::nullopt);
        std::error_code ec;
        std::filesystem::remove_all(racine_, ec);
    }
    DossierProgramme(const DossierProgramme&) = delete;
    DossierProgramme& operator=(const DossierProgramme&) = delete;

    const std::filesystem::path& chemin() const { return dossier_; }
    std::filesystem::path config() const { return dossier_ / "config.json"; }

    void ecrire_config(const Json& j) const {
        std::ofstream(config(), std::ios::binary) << j.dump();
    }
    std::string config_texte() const {
        std::ifstream f(config(), std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    // The file as JSON; null when it is missing or not JSON.
    Json config_lue() const {
        auto j = lire_json(config_texte());
        return j ? *j : Json();
    }

  private:
    std::filesystem::path racine_;
    std::filesystem::path dossier_;
};

}  // namespace zelk::test
