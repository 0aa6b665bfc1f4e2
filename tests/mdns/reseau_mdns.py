"""The real browser against an independent responder (python-zeroconf), on a
veth pair of a network namespace that this test made for itself.

Run as: unshare --net python3 reseau_mdns.py SONDE
(the C++ side is SONDE, a one-shot search that prints the JSON list)."""
import json
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time

from zeroconf import IPVersion, ServiceInfo, Zeroconf

SONDE = sys.argv[1]
TYPE = "_zelk-server._tcp.local."
PASSE = 77  # ctest's skip code


def sh(*args):
    subprocess.run(args, check=True)


def preparer_reseau():
    # Refuse to run anywhere but in a namespace of our own: a fresh one has
    # nothing but a down loopback.
    liens = subprocess.run(["ip", "-o", "link"], capture_output=True, text=True).stdout
    if len(liens.strip().splitlines()) != 1:
        print("not in a fresh network namespace; nothing sent")
        sys.exit(PASSE)
    sh("ip", "link", "set", "lo", "up")
    sh("ip", "link", "add", "zk0", "type", "veth", "peer", "name", "zk1")
    for l in ("zk0", "zk1"):
        sh("sysctl", "-q", "-w", f"net.ipv6.conf.{l}.accept_dad=0")
        sh("ip", "link", "set", l, "multicast", "on", "up")
    sh("ip", "addr", "add", "192.168.77.1/24", "dev", "zk0")
    sh("ip", "addr", "add", "192.168.77.2/24", "dev", "zk1")
    sh("ip", "-6", "addr", "add", "2001:db8:77::1/64", "dev", "zk0", "nodad")


def service(nom, adresses, port, proprietes=None, hote="salon.local."):
    return ServiceInfo(TYPE, f"{nom}.{TYPE}", port=port, properties=proprietes or {},
                       server=hote, parsed_addresses=adresses)


def chercher(journal=None, duree=3000):
    args = [SONDE, str(duree)] + ([journal] if journal else [])
    p = subprocess.run(args, capture_output=True, text=True, timeout=60)
    assert p.returncode == 0, (p.returncode, p.stdout, p.stderr)
    return json.loads(p.stdout)


def attendu(nom, url, hote, version, cle):
    return {"nom": nom, "url": url, "hote": hote, "version": version, "cle": cle}


def main():
    try:
        preparer_reseau()
    except (subprocess.CalledProcessError, FileNotFoundError) as e:
        print(f"network namespace set-up failed: {e}")
        return PASSE

    # No responder yet: an empty list.
    assert chercher() == [], "no server expected"

    zc = Zeroconf(ip_version=IPVersion.All)
    try:
        services = [
            service("Salle de jeux", ["192.168.77.1"], 8888, {"version": " 1.2.3 "}),
            service("Lien", ["fe80::1", "2001:db8:77::5"], 8890, {"version": "   "}, "lien.local."),
            service("bureau", ["10.77.0.9", "127.0.0.1"], 9000, None, "bureau.local."),
            service("Fantome", ["fe80::2"], 8888, {"version": "1"}, "fantome.local."),
            service("Zero", ["192.168.77.9"], 0, None, "zero.local."),
        ]
        for s in services:
            zc.register_service(s)

        liste_attendue = [
            attendu("bureau", "http://10.77.0.9:9000", "bureau.local", None,
                    "bureau._zelk-server._tcp.local."),
            attendu("Lien", "http://[2001:db8:77::5]:8890", "lien.local", None,
                    "Lien._zelk-server._tcp.local."),
            attendu("Salle de jeux", "http://192.168.77.1:8888", "salon.local", "1.2.3",
                    "Salle\\032de\\032jeux._zelk-server._tcp.local."),
        ]

        # Two searches at once, each with its own sockets on port 5353 next
        # to the responder's: both see every server.
        with tempfile.TemporaryDirectory() as d:
            journal = os.path.join(d, "decouverte.log")
            resultats = [None, None]

            def une(i):
                resultats[i] = chercher(journal if i == 0 else None)

            fils = [threading.Thread(target=une, args=(i,)) for i in range(2)]
            for f in fils:
                f.start()
            for f in fils:
                f.join()
            assert resultats[0] == liste_attendue, resultats[0]
            assert resultats[1] == liste_attendue, resultats[1]
            with open(journal, encoding="utf-8") as f:
                lignes = f.read()
            assert ('serveur_zelk_sans_adresse_utilisable '
                    'service="Fantome._zelk-server._tcp.local." adresses=[fe80::2]') in lignes, lignes
            assert ('serveur_zelk_sans_adresse_utilisable '
                    'service="Zero._zelk-server._tcp.local." adresses=[192.168.77.9]') in lignes, lignes
            assert "serveur_zelk_trouve nom=Salle de jeux url=http://192.168.77.1:8888" in lignes

        # A server that moves during the search: the later address is kept.
        nouveau = service("bureau", ["192.168.77.3"], 9000, {"version": "2"}, "bureau.local.")
        minuteur = threading.Timer(1.0, lambda: zc.update_service(nouveau))
        minuteur.start()
        liste = chercher()
        minuteur.join()
        assert liste[0] == attendu("bureau", "http://192.168.77.3:9000", "bureau.local", "2",
                                   "bureau._zelk-server._tcp.local."), liste

        # A server that leaves: the next search no longer lists it.
        zc.unregister_service(services[0])
        assert [s["nom"] for s in chercher()] == ["bureau", "Lien"]
    finally:
        zc.close()
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
