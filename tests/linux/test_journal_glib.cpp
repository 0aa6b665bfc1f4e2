// GLib's messages as lines of the log: levels, targets and one line each.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/journal.hpp"
#include "platform/linux/glib.journal.hpp"

namespace zelk {
namespace {

struct Cas {
    GLogLevelFlags niveau;
    std::optional<std::string> domaine;
    std::string message;
    std::optional<std::string> ligne;  // without the time; none: nothing written
};

TEST(JournalGlib, NiveauxCiblesEtLignes) {
    const std::vector<Cas> cas = {
        {G_LOG_LEVEL_WARNING, "Gtk", "gtk_window_move: assertion failed",
         " WARN Gtk: gtk_window_move: assertion failed"},
        {G_LOG_LEVEL_CRITICAL, "GLib-GObject", "invalid cast", "ERROR GLib-GObject: invalid cast"},
        {GLogLevelFlags(G_LOG_LEVEL_ERROR | G_LOG_FLAG_FATAL), "GLib", "out of memory",
         "ERROR GLib: out of memory"},
        {G_LOG_LEVEL_MESSAGE, "Gtk", "Failed to load module \"x\"",
         " INFO Gtk: Failed to load module \"x\""},
        {G_LOG_LEVEL_INFO, "GLib-GIO", "note", " INFO GLib-GIO: note"},
        {G_LOG_LEVEL_DEBUG, "Gtk", "chatter", std::nullopt},
        // Code without a domain is the program's own.
        {G_LOG_LEVEL_WARNING, std::nullopt, "window main not created: x",
         " WARN zelk_widget: window main not created: x"},
        // One message, one line.
        {G_LOG_LEVEL_WARNING, "Gdk", "two\nlines\x1b[31m", " WARN Gdk: two\\nlines\\u{1b}[31m"},
    };
    journal::JournalTemporaire j;
    std::vector<std::string> attendues;
    for (const auto& c : cas) {
        std::vector<GLogField> champs = {{"MESSAGE", c.message.c_str(), -1}, {"PRIORITY", "4", -1}};
        if (c.domaine) champs.push_back({"GLIB_DOMAIN", c.domaine->c_str(), -1});
        EXPECT_EQ(ecrire_message_glib(c.niveau, champs.data(), champs.size(), nullptr),
                  G_LOG_WRITER_HANDLED);
        if (c.ligne) attendues.push_back(*c.ligne);
    }
    // A value given with its length is read to that length only.
    GLogField coupe[] = {{"GLIB_DOMAIN", "Gtkxx", 3}, {"MESSAGE", "abcdef", 3}};
    ecrire_message_glib(G_LOG_LEVEL_WARNING, coupe, 2, nullptr);
    attendues.push_back(" WARN Gtk: abc");

    EXPECT_EQ(j.lignes_sans_heure(), attendues);
}

}  // namespace
}  // namespace zelk
