#include "platform/linux/glib.journal.hpp"

#include <chrono>
#include <optional>
#include <string_view>

#include "core/journal.hpp"

namespace zelk {

namespace {

std::optional<journal::Niveau> niveau_du_journal(GLogLevelFlags niveau) {
    if (niveau & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) return journal::Niveau::Error;
    if (niveau & G_LOG_LEVEL_WARNING) return journal::Niveau::Warn;
    if (niveau & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) return journal::Niveau::Info;
    return std::nullopt;
}

std::string_view valeur(const GLogField& c) {
    if (!c.value) return {};
    const auto* texte = static_cast<const char*>(c.value);
    return c.length < 0 ? std::string_view(texte) : std::string_view(texte, c.length);
}

}  // namespace

GLogWriterOutput ecrire_message_glib(GLogLevelFlags niveau, const GLogField* champs, gsize n,
                                     gpointer) {
    auto n_journal = niveau_du_journal(niveau);
    if (!n_journal) return G_LOG_WRITER_HANDLED;
    std::string_view domaine, message;
    for (gsize i = 0; i < n; ++i) {
        std::string_view cle = champs[i].key ? champs[i].key : "";
        if (cle == "GLIB_DOMAIN")
            domaine = valeur(champs[i]);
        else if (cle == "MESSAGE")
            message = valeur(champs[i]);
    }
    // Code without a domain is the program's own; a message is one line
    // like any event, its line ends and terminal codes escaped.
    auto cible = journal::texte("", domaine.empty() ? journal::CIBLE_PRINCIPALE : domaine);
    auto code = journal::texte("", message);
    journal::emettre(*n_journal, cible.valeur(), code.valeur());
    // GLib ends the process after a fatal message: the line goes first.
    if (niveau & G_LOG_FLAG_FATAL) journal::vider(std::chrono::milliseconds(500));
    return G_LOG_WRITER_HANDLED;
}

void installer_journal_glib() {
    g_log_set_writer_func(ecrire_message_glib, nullptr, nullptr);
}

}  // namespace zelk
