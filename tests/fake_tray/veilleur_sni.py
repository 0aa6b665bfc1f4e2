#!/usr/bin/python3
"""A desktop's tray host for tests: owns org.kde.StatusNotifierWatcher on the
session bus (DBUS_SESSION_BUS_ADDRESS), records the items that register,
forgets an item when its bus name goes away, and prints "pret" on its
standard output once the name is held. Ends on SIGTERM.
"""
import signal
import sys

from gi.repository import Gio, GLib

XML = """<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>"""

items = []
boucle = GLib.MainLoop()


def appel(conn, expediteur, chemin, interface, methode, params, invocation):
    if methode == "RegisterStatusNotifierItem":
        service = params.unpack()[0]
        # A path instead of a name means the sender's name with that path.
        if service.startswith("/"):
            service = expediteur + service
        if service not in items:
            items.append(service)
        invocation.return_value(None)
        conn.emit_signal(None, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                         "StatusNotifierItemRegistered", GLib.Variant("(s)", (service,)))
    elif methode == "RegisterStatusNotifierHost":
        invocation.return_value(None)
    else:
        invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", methode)


def nom_perdu(conn, expediteur, chemin, interface, signal, params):
    nom, _, nouveau = params.unpack()
    if nouveau:
        return
    for service in [s for s in items if s.split("/", 1)[0] == nom]:
        items.remove(service)
        conn.emit_signal(None, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                         "StatusNotifierItemUnregistered", GLib.Variant("(s)", (service,)))


def propriete(conn, expediteur, chemin, interface, nom):
    if nom == "RegisteredStatusNotifierItems":
        return GLib.Variant("as", items)
    if nom == "IsStatusNotifierHostRegistered":
        return GLib.Variant("b", True)
    if nom == "ProtocolVersion":
        return GLib.Variant("i", 0)
    return None


def main():
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    info = Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0]
    bus.register_object("/StatusNotifierWatcher", info, appel, propriete, None)
    bus.signal_subscribe("org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
                         "/org/freedesktop/DBus", None, Gio.DBusSignalFlags.NONE, nom_perdu)

    def acquis(*_):
        print("pret", flush=True)

    def perdu(*_):
        print("nom refuse", file=sys.stderr, flush=True)
        boucle.quit()

    Gio.bus_own_name_on_connection(bus, "org.kde.StatusNotifierWatcher",
                                   Gio.BusNameOwnerFlags.DO_NOT_QUEUE, acquis, perdu)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, lambda *_: boucle.quit() or False)
    boucle.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
