"""Footprint of the program against the bare GTK/WebKitGTK program (webkit_nu)
loading the same pages from the same scheme, started alternately in one run on
a display of our own, the inspector off in both. For each start: the time to
the page loaded, the PSS of the whole process tree (the program and its WebKit
processes) 3 s after that, and the CPU used by the tree over 20 s from 10 s
after the load. Figures are medians."""
import os
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

from banc import CONSTRUCTION, Affichage, arreter, environnement, mediane

TOURS = int(sys.argv[1]) if len(sys.argv) > 1 else 5
PSS_APRES_S = 3.0
CPU_DEBUT_S = 10.0
CPU_DUREE_S = 20.0
TICKS = os.sysconf("SC_CLK_TCK")


def descendants(racine):
    """The process and every descendant, by parent links in /proc."""
    enfants = {}
    for d in os.listdir("/proc"):
        if not d.isdigit():
            continue
        try:
            with open(f"/proc/{d}/stat") as f:
                champs = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        enfants.setdefault(int(champs[1]), []).append(int(d))
    arbre, pile = [], [racine]
    while pile:
        p = pile.pop()
        arbre.append(p)
        pile.extend(enfants.get(p, []))
    return arbre


def nom(pid):
    try:
        return Path(f"/proc/{pid}/comm").read_text().strip()
    except OSError:
        return "?"


def role(pid, racine):
    if pid == racine:
        return "program"
    n = nom(pid)
    if n.startswith("WebKitWebProc"):
        return "web"
    if n.startswith("WebKitNetwork"):
        return "network"
    return "other"


def pss_kib(pid):
    try:
        for ligne in Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
            if ligne.startswith("Pss:"):
                return int(ligne.split()[1])
    except OSError:
        pass
    return 0


def ticks_cpu(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            champs = f.read().rsplit(")", 1)[1].split()
        return int(champs[11]) + int(champs[12])  # utime + stime
    except OSError:
        return None


class Lecteur:
    """Reads stderr in the background and notes when the page has loaded."""

    def __init__(self, proc):
        self.charge = threading.Event()
        self.instant = None
        threading.Thread(target=self._lire, args=(proc,), daemon=True).start()

    def _lire(self, proc):
        for ligne in proc.stderr:
            if ligne.startswith("zelk: loaded") and not self.charge.is_set():
                self.instant = time.monotonic()
                self.charge.set()


def mesurer(commande, env, complet=True):
    debut = time.monotonic()
    proc = subprocess.Popen(commande, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                            text=True)
    try:
        lecteur = Lecteur(proc)
        if not lecteur.charge.wait(60):
            raise RuntimeError(f"{commande[0]}: no page loaded within 60 s")
        charge = lecteur.instant
        r = {"demarrage": charge - debut}
        if not complet:
            return r
        time.sleep(max(0.0, charge + PSS_APRES_S - time.monotonic()))
        par_role = {}
        for pid in descendants(proc.pid):
            k = role(pid, proc.pid)
            par_role[k] = par_role.get(k, 0) + pss_kib(pid)
        r["pss"] = par_role
        time.sleep(max(0.0, charge + CPU_DEBUT_S - time.monotonic()))
        avant = {p: ticks_cpu(p) for p in descendants(proc.pid)}
        t0 = time.monotonic()
        time.sleep(CPU_DUREE_S)
        apres = {p: ticks_cpu(p) for p in descendants(proc.pid)}
        duree = time.monotonic() - t0
        cpu = {}
        for p, a in avant.items():
            b = apres.get(p)
            if a is None or b is None:
                continue
            k = role(p, proc.pid)
            cpu[k] = cpu.get(k, 0.0) + (b - a) / TICKS / duree * 100
        r["cpu"] = cpu
        return r
    finally:
        arreter(proc)


def total(d):
    return sum(d.values())


def mib(kib):
    return kib / 1024


def main():
    if not (CONSTRUCTION / "webkit_nu").exists():
        sys.exit(f"empreinte: {CONSTRUCTION / 'webkit_nu'} is missing (build the benchmarks target)")
    with Affichage(propre=True) as aff, tempfile.TemporaryDirectory() as tmp:
        # Nothing in either environment turns the inspector on.
        env_programme = environnement(f"{tmp}/p", aff.nom, ZELK_TRACE_CHARGEMENT="1")
        env_nu = environnement(f"{tmp}/n", aff.nom)
        programmes = {"zelk-widget": ([str(CONSTRUCTION / "zelk-widget")], env_programme),
                      "bare": ([str(CONSTRUCTION / "webkit_nu")], env_nu)}
        for commande, env in programmes.values():
            mesurer(commande, env, complet=False)  # warm caches and first-run files
        resultats = {k: [] for k in programmes}
        for _ in range(TOURS):
            for k, (commande, env) in programmes.items():
                resultats[k].append(mesurer(commande, env))

    def med(k, f):
        return mediane([f(r) for r in resultats[k]])

    roles = ("program", "web", "network", "other")
    a, b = "zelk-widget", "bare"
    da, db = med(a, lambda r: r["demarrage"]), med(b, lambda r: r["demarrage"])
    print(f"footprint, {TOURS} starts each, A/B interleaved, medians")
    print(f"  start-up to page loaded: zelk-widget {da*1000:.0f} ms, bare {db*1000:.0f} ms, "
          f"ratio {da/db:.3f} (goal <= 1.05)")
    pa, pb = med(a, lambda r: mib(total(r["pss"]))), med(b, lambda r: mib(total(r["pss"])))
    detail = ", ".join(
        f"{k} {med(a, lambda r: mib(r['pss'].get(k, 0))):.1f}/{med(b, lambda r: mib(r['pss'].get(k, 0))):.1f}"
        for k in roles)
    print(f"  PSS of the tree {PSS_APRES_S:.0f} s after load: zelk-widget {pa:.1f} MiB, bare {pb:.1f} MiB, "
          f"+{pa-pb:.1f} MiB (goal <= +8); by process A/B: {detail}")
    ca, cb = med(a, lambda r: total(r["cpu"])), med(b, lambda r: total(r["cpu"]))
    detail = ", ".join(
        f"{k} {med(a, lambda r: r['cpu'].get(k, 0)):.2f}/{med(b, lambda r: r['cpu'].get(k, 0)):.2f}"
        for k in roles)
    print(f"  idle CPU over {CPU_DUREE_S:.0f} s from {CPU_DEBUT_S:.0f} s after load: zelk-widget {ca:.2f} %, "
          f"bare {cb:.2f} %, +{ca-cb:.2f} point (goal <= +0.1); by process A/B: {detail}")


if __name__ == "__main__":
    main()
