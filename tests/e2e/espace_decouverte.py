"""Body of the end-to-end discovery test, run inside a network and mount
namespace made for it (unshare --net --mount): avahi-daemon announces one
server from a static service file on one end of a veth pair, python-zeroconf
three more on the other end, and the real program's page asks for the list.

Arguments: the display, a working folder."""
import json
import subprocess
import sys
import time
from pathlib import Path

from zeroconf import IPVersion, ServiceInfo, Zeroconf

sys.path.insert(0, str(Path(__file__).parent))
import conftest  # noqa: E402
import pilote_page  # noqa: E402

TYPE = "_zelk-server._tcp.local."

CONFIG_AVAHI = """[server]
host-name=avahi-ns
domain-name=local
use-ipv4=yes
use-ipv6=yes
allow-interfaces=zk1
enable-dbus=no
ratelimit-interval-usec=1000000
ratelimit-burst=1000
[wide-area]
enable-wide-area=no
[publish]
publish-addresses=yes
publish-hinfo=no
publish-workstation=no
publish-aaaa-on-ipv4=no
publish-a-on-ipv6=no
"""

SERVICE_AVAHI = """<?xml version="1.0" standalone='no'?>
<!DOCTYPE service-group SYSTEM "avahi-service.dtd">
<service-group>
  <name>Atelier</name>
  <service>
    <type>_zelk-server._tcp</type>
    <port>8888</port>
    <txt-record>version=3.0</txt-record>
  </service>
</service-group>
"""

ATTENDU = [
    {"nom": "Atelier", "url": "http://10.88.0.2:8888", "hote": "avahi-ns.local",
     "version": "3.0", "cle": "Atelier._zelk-server._tcp.local."},
    {"nom": "Cuisine", "url": "http://192.168.77.1:8003", "hote": "cuisine.local",
     "version": None, "cle": "Cuisine._zelk-server._tcp.local."},
    {"nom": "Lien", "url": "http://[2001:db8:88::1]:8002", "hote": "lien.local",
     "version": "0.9", "cle": "Lien._zelk-server._tcp.local."},
    {"nom": "Salle de jeux", "url": "http://10.88.0.1:8001", "hote": "salle.local",
     "version": "1.0", "cle": "Salle\\032de\\032jeux._zelk-server._tcp.local."},
]


def sh(*args):
    subprocess.run(args, check=True)


def reseau():
    liens = subprocess.run(["ip", "-o", "link"], capture_output=True, text=True).stdout
    assert len(liens.strip().splitlines()) == 1, "not in a fresh network namespace"
    sh("ip", "link", "set", "lo", "up")
    sh("ip", "addr", "add", "192.168.77.1/32", "dev", "lo")
    sh("ip", "link", "add", "zk0", "type", "veth", "peer", "name", "zk1")
    for l in ("zk0", "zk1"):
        sh("sysctl", "-q", "-w", f"net.ipv6.conf.{l}.accept_dad=0")
        sh("ip", "link", "set", l, "multicast", "on", "up")
    sh("ip", "addr", "add", "10.88.0.1/24", "dev", "zk0")
    sh("ip", "addr", "add", "10.88.0.2/24", "dev", "zk1")


def lancer_avahi(dossier):
    services = dossier / "services"
    services.mkdir()
    (services / "zelk.service").write_text(SERVICE_AVAHI)
    execution = dossier / "run-avahi"
    execution.mkdir()
    conf = dossier / "avahi-daemon.conf"
    conf.write_text(CONFIG_AVAHI)
    # Our own service folder and run folder, seen only in this mount namespace.
    sh("mount", "--make-rprivate", "/")
    sh("mount", "--bind", str(services), "/etc/avahi/services")
    Path("/run/avahi-daemon").mkdir(exist_ok=True)
    sh("mount", "--bind", str(execution), "/run/avahi-daemon")
    journal = open(dossier / "avahi.log", "w")
    return subprocess.Popen(["avahi-daemon", "-f", str(conf), "--no-drop-root", "--no-chroot",
                             "--no-rlimits", "--no-proc-title"],
                            stdout=journal, stderr=subprocess.STDOUT)


def main():
    affichage, dossier = sys.argv[1], Path(sys.argv[2])
    reseau()
    avahi = lancer_avahi(dossier)
    zc = Zeroconf(interfaces=["10.88.0.1"], ip_version=IPVersion.V4Only)
    session = conftest.Session(dossier / "session", affichage)
    session._pages = []
    try:
        for nom, adresses, port, props, hote in [
            ("Salle de jeux", ["10.88.0.1"], 8001, {"version": "1.0"}, "salle.local."),
            ("Lien", ["fe80::1", "2001:db8:88::1"], 8002, {"version": " 0.9"}, "lien.local."),
            ("Cuisine", ["192.168.77.1"], 8003, {}, "cuisine.local."),
        ]:
            zc.register_service(ServiceInfo(TYPE, f"{nom}.{TYPE}", port=port, properties=props,
                                            server=hote, parsed_addresses=adresses))
        session.dossier_programme.mkdir(parents=True, exist_ok=True)
        (session.dossier_programme / "config.json").write_text(
            json.dumps({"server_url": "http://127.0.0.1:9"}))
        _, page = session.lancer_avec_page()
        # avahi announces once it has probed its names; a page that asks
        # before then sees fewer servers, so ask until the list is whole.
        liste = None
        fin = time.monotonic() + 60
        while time.monotonic() < fin:
            liste = page.evaluer("window.zelkHote.invoke('decouvrir_serveurs', {})",
                                 attendre_promesse=True, delai=30)
            if liste == ATTENDU or avahi.poll() is not None:
                break
        assert liste == ATTENDU, (liste, (dossier / "avahi.log").read_text())
        # Each server's keys reach the page in their own order, not sorted.
        assert [list(s) for s in liste] == [["nom", "url", "hote", "version", "cle"]] * 4
        lignes = "\n".join(session.lignes_journal())
        assert "serveur_zelk_trouve nom=Salle de jeux url=http://10.88.0.1:8001" in lignes
        assert "serveur_zelk_trouve nom=Atelier url=http://10.88.0.2:8888" in lignes
    finally:
        session.fermer()
        zc.close()
        conftest.arreter(avahi)
    print("ok")


if __name__ == "__main__":
    main()
