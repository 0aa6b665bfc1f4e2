#!/usr/bin/python3
"""A misbehaving tray host for tests: sends many GetLayout calls at once to a
menu (bus name, path and count as arguments) on DBUS_SESSION_BUS_ADDRESS,
prints "envoye" once they are all sent, then "fini N" when N answers (or
errors) came back. Answers are counted as they arrive, without a main loop:
the client itself must not be what makes the flood slow."""
import sys
import threading

from gi.repository import Gio, GLib


def main():
    nom, chemin, nombre = sys.argv[1], sys.argv[2], int(sys.argv[3])
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    verrou = threading.Lock()
    recus = [0]
    tous = threading.Event()
    reponses = (Gio.DBusMessageType.METHOD_RETURN, Gio.DBusMessageType.ERROR)

    # The connection carries nothing else: every answer is one of ours.
    def filtre(conn, message, entrant):
        if entrant and message.get_message_type() in reponses:
            with verrou:
                recus[0] += 1
                if recus[0] == nombre:
                    tous.set()
            return None
        return message

    bus.add_filter(filtre)
    params = GLib.Variant("(iias)", (0, -1, []))
    for _ in range(nombre):
        m = Gio.DBusMessage.new_method_call(nom, chemin, "com.canonical.dbusmenu", "GetLayout")
        m.set_body(params)
        bus.send_message(m, Gio.DBusSendMessageFlags.NONE)
    print("envoye", flush=True)
    if tous.wait(300):
        print(f"fini {recus[0]}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
