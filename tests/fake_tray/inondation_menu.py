#!/usr/bin/python3
"""A misbehaving tray host for tests: sends many GetLayout calls at once to a
menu (bus name and path as arguments) on DBUS_SESSION_BUS_ADDRESS, prints
"envoye" once they are all sent, then "fini N" when N answers (or errors)
came back. Ends on SIGTERM."""
import signal
import sys

from gi.repository import Gio, GLib


def main():
    nom, chemin, nombre = sys.argv[1], sys.argv[2], int(sys.argv[3])
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    boucle = GLib.MainLoop()
    recus = [0]

    def fini(conn, res):
        try:
            conn.call_finish(res)
        except GLib.Error:
            pass
        recus[0] += 1
        if recus[0] == nombre:
            print(f"fini {recus[0]}", flush=True)
            boucle.quit()

    params = GLib.Variant("(iias)", (0, -1, []))
    for _ in range(nombre):
        bus.call(nom, chemin, "com.canonical.dbusmenu", "GetLayout", params, None,
                 Gio.DBusCallFlags.NONE, 120000, None, fini)
    print("envoye", flush=True)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, lambda *_: boucle.quit() or False)
    boucle.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
