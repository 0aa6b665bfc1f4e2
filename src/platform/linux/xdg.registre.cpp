#include "platform/linux/xdg.registre.hpp"

#include <fcntl.h>
#include <gio/gdesktopappinfo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "core/fichiers.hpp"
#include "core/texte_utf8.hpp"
#include "platform/linux/chemins.hpp"

namespace zelk {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view RUN = R"(Software\Microsoft\Windows\CurrentVersion\Run)";
constexpr std::string_view APPROBATION =
    R"(Software\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\Run)";
constexpr std::string_view NOM_VALEUR = "Zelk Client";

Erreur absent() {
    return {Erreur::Genre::Absent, std::strerror(ENOENT)};
}
Erreur erreur_systeme(int e) {
    return {e == ENOENT ? Erreur::Genre::Absent : Erreur::Genre::Echec, std::strerror(e)};
}
// The same, naming the entry it is about.
Erreur erreur_entree(const fs::path& entree, Erreur e) {
    e.texte = entree.string() + ": " + e.texte;
    return e;
}

// The entry as read: its Exec line and whether it is switched off. A file
// that is not a desktop entry with an Exec line has no `exec`.
struct Entree {
    std::optional<std::string> exec;
    bool eteinte = false;
    std::string brut;
};

std::string desechapper_chaine(std::string_view v) {
    std::string r;
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (v[i] != '\\' || i + 1 == v.size()) {
            r += v[i];
            continue;
        }
        switch (v[++i]) {
            case 's':
                r += ' ';
                break;
            case 'n':
                r += '\n';
                break;
            case 't':
                r += '\t';
                break;
            case 'r':
                r += '\r';
                break;
            case '\\':
                r += '\\';
                break;
            default:
                r += '\\', r += v[i];
        }
    }
    return r;
}

Entree analyser_entree(std::string brut) {
    Entree e;
    std::istringstream in(brut);
    std::string ligne;
    bool groupe = false;
    while (std::getline(in, ligne)) {
        if (!ligne.empty() && ligne.back() == '\r') ligne.pop_back();
        if (ligne.starts_with('[')) {
            groupe = ligne == "[Desktop Entry]";
            continue;
        }
        if (!groupe) continue;
        auto egal = ligne.find('=');
        if (egal == std::string::npos) continue;
        std::string cle = ligne.substr(0, egal);
        while (!cle.empty() && cle.back() == ' ') cle.pop_back();
        std::string valeur = ligne.substr(egal + 1);
        valeur.erase(0, valeur.find_first_not_of(' ') == std::string::npos
                            ? valeur.size()
                            : valeur.find_first_not_of(' '));
        if (cle == "Exec" && !e.exec) e.exec = valeur;
        if ((cle == "X-GNOME-Autostart-enabled" && valeur == "false") ||
            (cle == "Hidden" && valeur == "true"))
            e.eteinte = true;
    }
    e.brut = std::move(brut);
    return e;
}

std::expected<Entree, Erreur> lire_entree() {
    auto chemin = chemin_entree_autostart();
    if (!chemin) return std::unexpected(absent());
    // O_NONBLOCK: a FIFO in place of the entry must not hold the caller.
    int fd = ::open(chemin->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::unexpected(erreur_systeme(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::unexpected(erreur_systeme(EINVAL));
    }
    std::string brut;
    char tampon[4096];
    for (;;) {
        ssize_t n = ::read(fd, tampon, sizeof tampon);
        if (n < 0) {
            int e = errno;
            ::close(fd);
            return std::unexpected(erreur_systeme(e));
        }
        if (n == 0) break;
        brut.append(tampon, static_cast<std::size_t>(n));
        if (brut.size() > 1024 * 1024) break;  // no entry is this large
    }
    ::close(fd);
    return analyser_entree(std::move(brut));
}

// Writes the whole entry beside its final place, then renames it over: a
// failure leaves the previous entry as it was. An entry that is a link (kept
// with the user's other dotfiles) stays one: the file it leads to is written,
// only when that is a regular file or nothing yet.
std::expected<void, Erreur> ecrire_entree(const std::string& contenu) {
    auto chemin = chemin_entree_autostart();
    if (!chemin) return std::unexpected(absent());
    if (auto e = fichiers::remplacer(*chemin, contenu); !e)
        return std::unexpected(erreur_entree(*chemin, Erreur(e.error().message())));
    return {};
}

// Whether the desktop would start this entry: its own loader takes it (the
// group, the type, an Exec line it can read whose program it finds) and it
// has a command to run.
bool demarrable(GDesktopAppInfo* info) {
    if (!info) return false;
    const bool commande = g_app_info_get_commandline(G_APP_INFO(info)) != nullptr;
    g_object_unref(info);
    return commande;
}

bool entree_demarrable(const fs::path& chemin) {
    return demarrable(g_desktop_app_info_new_from_filename(chemin.c_str()));
}

bool contenu_demarrable(const std::string& contenu) {
    GKeyFile* k = g_key_file_new();
    GDesktopAppInfo* info = nullptr;
    if (g_key_file_load_from_data(k, contenu.data(), contenu.size(), G_KEY_FILE_NONE, nullptr))
        info = g_desktop_app_info_new_from_keyfile(k);
    g_key_file_unref(k);
    return demarrable(info);
}

// Why an entry for these arguments would not start: bytes that are not
// UTF-8 cannot be written in it, a program that is not there or may not run
// is not found, and anything else cannot be written so that the desktop's
// loader reads it back (a "%" in the path, for one).
Erreur pourquoi_pas_demarrable(const std::vector<std::string>& arguments) {
    for (const auto& a : arguments)
        if (!utf8::valide(a)) return erreur_systeme(EILSEQ);
    if (::access(arguments.front().c_str(), X_OK) != 0) return erreur_systeme(errno);
    return erreur_systeme(EINVAL);
}

std::string contenu_entree(const std::vector<std::string>& arguments, bool eteinte) {
    std::string c =
        "[Desktop Entry]\nType=Application\nName=Zelk Client\nExec=" + exec_desktop(arguments) +
        "\nTerminal=false\n";
    if (eteinte) c += "X-GNOME-Autostart-enabled=false\n";
    return c;
}

class CleRun : public CleRegistre {
  public:
    std::expected<ValeurRegistre, Erreur> lire(std::string_view nom) override {
        if (!utf8::egal_sans_casse_ascii(nom, NOM_VALEUR)) return std::unexpected(absent());
        auto e = lire_entree();
        if (!e) return std::unexpected(e.error());
        std::optional<std::vector<std::string>> args;
        if (e->exec) args = lire_exec_desktop(desechapper_chaine(*e->exec));
        // Anything else than an entry that the desktop would start reads as
        // a value of another type.
        if (!args || args->empty() || !entree_demarrable(*chemin_entree_autostart()))
            return ValeurRegistre{TypeRegistre::Binaire,
                                  {},
                                  std::vector<std::uint8_t>(e->brut.begin(), e->brut.end())};
        return ValeurRegistre{TypeRegistre::Sz, {ligne_des_arguments(*args)}, {}};
    }
    std::expected<void, Erreur> ecrire_sz(std::string_view nom, std::string_view donnees) override {
        if (!utf8::egal_sans_casse_ascii(nom, NOM_VALEUR))
            return std::unexpected(Erreur(std::strerror(ENOTSUP)));
        auto args = arguments_de_la_ligne(donnees);
        if (args.empty()) return std::unexpected(Erreur(std::strerror(EINVAL)));
        // The system's switch is its own value: rewriting the command keeps it.
        auto avant = lire_entree();
        auto contenu = contenu_entree(args, avant && avant->exec && avant->eteinte);
        // An entry that the desktop would not start is not written at all.
        if (!contenu_demarrable(contenu))
            return std::unexpected(
                erreur_entree(*chemin_entree_autostart(), pourquoi_pas_demarrable(args)));
        return ecrire_entree(contenu);
    }
    std::expected<void, Erreur> supprimer(std::string_view nom) override {
        if (!utf8::egal_sans_casse_ascii(nom, NOM_VALEUR)) return std::unexpected(absent());
        auto chemin = chemin_entree_autostart();
        if (!chemin) return std::unexpected(absent());
        if (::unlink(chemin->c_str()) != 0) {
            const int e = errno;
            // A read-only folder refuses even what is not there: an entry
            // that does not exist is still missing, not an error.
            struct stat st;
            if (::lstat(chemin->c_str(), &st) != 0 && errno == ENOENT)
                return std::unexpected(absent());
            return std::unexpected(erreur_entree(*chemin, erreur_systeme(e)));
        }
        return {};
    }
};

class CleApprobation : public CleRegistre {
  public:
    std::expected<ValeurRegistre, Erreur> lire(std::string_view nom) override {
        if (!utf8::egal_sans_casse_ascii(nom, NOM_VALEUR)) return std::unexpected(absent());
        auto e = lire_entree();
        if (!e) return std::unexpected(e.error());
        if (!e->exec || !e->eteinte) return std::unexpected(absent());
        // The system's own layout: the first byte odd when switched off.
        std::vector<std::uint8_t> donnees(12, 0);
        donnees[0] = 3;
        return ValeurRegistre{TypeRegistre::Binaire, {}, donnees};
    }
    std::expected<void, Erreur> ecrire_sz(std::string_view, std::string_view) override {
        return std::unexpected(Erreur(std::strerror(ENOTSUP)));
    }
    std::expected<void, Erreur> supprimer(std::string_view nom) override {
        if (!utf8::egal_sans_casse_ascii(nom, NOM_VALEUR)) return std::unexpected(absent());
        auto e = lire_entree();
        if (!e) return std::unexpected(e.error());
        if (!e->exec || !e->eteinte) return std::unexpected(absent());
        // The entry without the lines that switch it off.
        std::istringstream in(e->brut);
        std::string ligne, contenu;
        bool groupe = false;
        while (std::getline(in, ligne)) {
            std::string nette = ligne;
            if (!nette.empty() && nette.back() == '\r') nette.pop_back();
            if (nette.starts_with('[')) groupe = nette == "[Desktop Entry]";
            auto egal = nette.find('=');
            std::string cle = egal == std::string::npos ? "" : nette.substr(0, egal);
            while (!cle.empty() && cle.back() == ' ') cle.pop_back();
            if (groupe && (cle == "X-GNOME-Autostart-enabled" || cle == "Hidden")) continue;
            contenu += ligne + "\n";
        }
        return ecrire_entree(contenu);
    }
};

}  // namespace

std::optional<fs::path> chemin_entree_autostart() {
    auto d = dossier_roaming();
    if (!d) return std::nullopt;
    return *d / "autostart" / NOM_ENTREE_AUTOSTART;
}

std::string exec_desktop(const std::vector<std::string>& arguments) {
    // Characters that make an argument need quotes, and those escaped with a
    // backslash inside them.
    constexpr std::string_view RESERVES = " \t\n\"'\\><~|&;$*?#()`";
    std::string ligne;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const auto& a = arguments[i];
        if (i) ligne += ' ';
        const bool guillemets =
            i == 0 || a.empty() || a.find_first_of(RESERVES) != std::string::npos;
        if (guillemets) ligne += '"';
        for (char c : a) {
            if (guillemets && (c == '"' || c == '`' || c == '$' || c == '\\')) ligne += '\\';
            if (c == '%') ligne += '%';  // a literal "%" is never a field code
            ligne += c;
        }
        if (guillemets) ligne += '"';
    }
    // Then the escapes of a string value of the file.
    std::string r;
    for (char c : ligne) {
        switch (c) {
            case '\\':
                r += "\\\\";
                break;
            case '\n':
                r += "\\n";
                break;
            case '\t':
                r += "\\t";
                break;
            case '\r':
                r += "\\r";
                break;
            default:
                r += c;
        }
    }
    return r;
}

std::optional<std::vector<std::string>> lire_exec_desktop(std::string_view v) {
    std::vector<std::string> r;
    std::size_t i = 0;
    while (i < v.size()) {
        while (i < v.size() && v[i] == ' ') ++i;
        if (i == v.size()) break;
        std::string a;
        bool dans = false;
        for (; i < v.size(); ++i) {
            char c = v[i];
            if (dans) {
                if (c == '"') {
                    dans = false;
                } else if (c == '\\' && i + 1 < v.size() &&
                           std::string_view("\"`$\\").find(v[i + 1]) != std::string_view::npos) {
                    a += v[++i];
                } else if (c == '%') {
                    if (i + 1 < v.size() && v[i + 1] == '%') a += '%';
                    ++i;
                } else {
                    a += c;
                }
            } else if (c == ' ') {
                break;
            } else if (c == '"') {
                dans = true;
            } else if (c == '%') {
                // Field codes stand for nothing here; "%%" is a "%".
                if (i + 1 < v.size() && v[i + 1] == '%') a += '%';
                ++i;
            } else {
                a += c;
            }
        }
        if (dans) return std::nullopt;
        r.push_back(std::move(a));
    }
    return r;
}

std::vector<std::string> arguments_de_la_ligne(std::string_view d) {
    std::vector<std::string> r;
    // The program's path runs from the first quote to the last one, so a
    // path that holds quotes stays whole.
    if (d.starts_with('"')) {
        auto fin = d.rfind('"');
        if (fin == 0) return {};
        r.emplace_back(d.substr(1, fin - 1));
        d.remove_prefix(fin + 1);
    }
    std::istringstream in{std::string(d)};
    for (std::string a; in >> a;) r.push_back(a);
    return r;
}

std::string ligne_des_arguments(const std::vector<std::string>& arguments) {
    std::string r;
    for (std::size_t i = 0; i < arguments.size(); ++i)
        r += i == 0 ? "\"" + arguments[i] + "\"" : " " + arguments[i];
    return r;
}

std::expected<std::unique_ptr<CleRegistre>, Erreur> RegistreXdg::ouvrir(std::string_view chemin,
                                                                        std::uint32_t) {
    if (!chemin_entree_autostart()) return std::unexpected(absent());
    if (utf8::egal_sans_casse_ascii(chemin, RUN)) return std::make_unique<CleRun>();
    if (utf8::egal_sans_casse_ascii(chemin, APPROBATION)) return std::make_unique<CleApprobation>();
    return std::unexpected(absent());
}

std::expected<std::unique_ptr<CleRegistre>, Erreur> RegistreXdg::creer(std::string_view chemin) {
    auto entree = chemin_entree_autostart();
    if (!entree) return std::unexpected(Erreur(std::strerror(ENOENT)));
    if (!utf8::egal_sans_casse_ascii(chemin, RUN) &&
        !utf8::egal_sans_casse_ascii(chemin, APPROBATION))
        return std::unexpected(Erreur(std::strerror(EACCES)));
    std::error_code ec;
    fs::create_directories(entree->parent_path(), ec);
    if (ec) return std::unexpected(erreur_entree(*entree, Erreur(ec.message())));
    return ouvrir(chemin, KEY_ALL_ACCESS);
}

Registre& registre() {
    static RegistreXdg r;
    return r;
}

}  // namespace zelk
