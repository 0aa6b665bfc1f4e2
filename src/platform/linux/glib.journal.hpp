#pragma once
// Messages of GLib, GTK, WebKit and of the host's own code, written into the
// program's log under their domain.
#include <glib.h>

namespace zelk {

// Installs the writer for the whole process; once, at start, after the log.
void installer_journal_glib();

// The writer itself: a message at INFO or above becomes one line of the log,
// under its domain (the program's own target when it has none); DEBUG is
// dropped. Nothing goes to the error stream.
GLogWriterOutput ecrire_message_glib(GLogLevelFlags niveau, const GLogField* champs, gsize n,
                                     gpointer);

}  // namespace zelk
