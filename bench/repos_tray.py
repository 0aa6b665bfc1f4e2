"""Idle CPU of the program in the tray (started as at login, its window
hidden) with a local server that answers, so that the tray's server lines are
refreshed with the process search every few seconds; against the bare web
view program (webkit_nu) in the same run. Both run on a display of our own
with a private session bus and a test tray host, inside a network namespace
of this benchmark's own. Figures: CPU % of each process tree over 60 s, from
10 s after the start; the median of the rounds."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from banc import (CONSTRUCTION, RACINE, Affichage, arreter, descendants, environnement, mediane,
                  port_libre, ticks_cpu)

TOURS = int(sys.argv[1]) if len(sys.argv) > 1 else 2
APRES_S = 10.0
DUREE_S = 60.0
TICKS = os.sysconf("SC_CLK_TCK")
VEILLEUR = RACINE / "tests" / "fake_tray" / "veilleur_sni.py"


def dans_un_espace_propre():
    liens = subprocess.run(["ip", "-o", "link"], capture_output=True, text=True).stdout
    return len(liens.strip().splitlines()) == 1


def cpu_au_repos(commande, env):
    """CPU % of the process tree over DUREE_S, from APRES_S after the start."""
    proc = subprocess.Popen(commande, env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    try:
        time.sleep(APRES_S)
        if proc.poll() is not None:
            raise RuntimeError(f"{commande[0]} ended ({proc.returncode})")
        avant = {p: ticks_cpu(p) for p in descendants(proc.pid)}
        t0 = time.monotonic()
        time.sleep(DUREE_S)
        apres = {p: ticks_cpu(p) for p in descendants(proc.pid)}
        duree = time.monotonic() - t0
        total = sum(apres[p] - a for p, a in avant.items()
                    if a is not None and apres.get(p) is not None)
        return total / TICKS / duree * 100
    finally:
        arreter(proc)


def main():
    for b in ("zelk-widget", "webkit_nu", "serveur_local_test"):
        if not (CONSTRUCTION / b).exists():
            sys.exit(f"repos_tray: {CONSTRUCTION / b} is missing (build all targets)")
    with Affichage(propre=True) as aff, tempfile.TemporaryDirectory() as tmp:
        tmp = Path(tmp)
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                                "--print-address=1"], stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, text=True)
        serveur = veilleur = None
        try:
            adresse_bus = bus.stdout.readline().strip()
            env_p = environnement(tmp / "p", aff.nom, DBUS_SESSION_BUS_ADDRESS=adresse_bus)
            env_n = environnement(tmp / "n", aff.nom)
            veilleur = subprocess.Popen(["/usr/bin/python3", str(VEILLEUR)], env=env_p,
                                        stdout=subprocess.PIPE, text=True)
            if veilleur.stdout.readline().strip() != "pret":
                sys.exit("repos_tray: the test tray host did not start")
            # The installed server program, answering on loopback.
            programme = tmp / "zelk-server"
            shutil.copy(CONSTRUCTION / "serveur_local_test", programme)
            port = port_libre()
            serveur = subprocess.Popen([str(programme)], env={"ZELK_TEST_PORT": str(port)},
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            dossier = tmp / "p" / "config" / "zelk-widget"
            dossier.mkdir(parents=True)
            (dossier / "config.json").write_text(
                json.dumps({"server_url": f"http://127.0.0.1:{port}"}))
            programmes = {"zelk-widget": ([str(CONSTRUCTION / "zelk-widget"), "--session"], env_p),
                          "bare": ([str(CONSTRUCTION / "webkit_nu")], env_n)}
            resultats = {k: [] for k in programmes}
            for _ in range(TOURS):
                for k, (commande, env) in programmes.items():
                    resultats[k].append(cpu_au_repos(commande, env))
        finally:
            arreter(serveur)
            arreter(veilleur)
            arreter(bus)
    a, b = mediane(resultats["zelk-widget"]), mediane(resultats["bare"])
    print(f"idle in the tray with a local server answering, {TOURS} rounds of {DUREE_S:.0f} s, medians")
    print(f"  CPU of the tree: zelk-widget {a:.2f} %, bare {b:.2f} %, {a - b:+.2f} point "
          f"(goal <= +0.2)")


if __name__ == "__main__":
    if not dans_un_espace_propre():
        os.execvp("unshare", ["unshare", "--net", "sh", "-c", 'ip link set lo up && exec "$0" "$@"',
                              "/usr/bin/python3", *sys.argv])
    main()
