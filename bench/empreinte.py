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

from banc import CONSTRUCTION, Affichage, arreter, descendants, environnement, mediane

DETAIL = "--detail" in sys.argv
_args = [a for a in sys.argv[1:] if a != "--detail"]
TOURS = int(_args[0]) if _args else 5
PSS_APRES_S = 3.0
CPU_DEBUT_S = 10.0
CPU_DUREE_S = 20.0
TICKS = os.sysconf("SC_CLK_TCK")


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


def memoire_kib(pid):
    """PSS, and USS (private pages: what other processes on the machine do not change)."""
    pss = uss = 0
    try:
        for ligne in Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
            if ligne.startswith("Pss:"):
                pss = int(ligne.split()[1])
            elif ligne.startswith(("Private_Clean:", "Private_Dirty:")):
                uss += int(ligne.split()[1])
    except OSError:
        pass
    return pss, uss


def pss_par_projection(pid):
    """PSS in KiB per mapped file (anonymous memory as "[anon]")."""
    r, courant = {}, "[anon]"
    try:
        with open(f"/proc/{pid}/smaps") as f:
            for ligne in f:
                champs = ligne.split()
                if not champs:
                    continue
                if "-" in champs[0] and ":" not in champs[0]:
                    courant = champs[5] if len(champs) > 5 else "[anon]"
                elif champs[0] == "Pss:":
                    r[courant] = r.get(courant, 0) + int(champs[1])
    except OSError:
        pass
    return r


def fils(pid):
    """Per thread name: CPU ticks and context switches (wake-ups)."""
    r = {}
    try:
        taches = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return r
    for t in taches:
        try:
            n = Path(f"/proc/{pid}/task/{t}/comm").read_text().strip()
            with open(f"/proc/{pid}/task/{t}/stat") as f:
                champs = f.read().rsplit(")", 1)[1].split()
            ticks = int(champs[11]) + int(champs[12])
            cs = 0
            for ligne in Path(f"/proc/{pid}/task/{t}/status").read_text().splitlines():
                if ligne.endswith("ctxt_switches:") or "ctxt_switches" in ligne:
                    cs += int(ligne.split()[1])
        except (OSError, ValueError, IndexError):
            continue
        k = (t, n)
        r[k] = (ticks, cs)
    return r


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
        par_role, prive = {}, {}
        for pid in descendants(proc.pid):
            k = role(pid, proc.pid)
            pss, uss = memoire_kib(pid)
            par_role[k] = par_role.get(k, 0) + pss
            prive[k] = prive.get(k, 0) + uss
        r["pss"] = par_role
        r["uss"] = prive
        if DETAIL:
            r["projections"] = {role(p, proc.pid): pss_par_projection(p) for p in descendants(proc.pid)}
        time.sleep(max(0.0, charge + CPU_DEBUT_S - time.monotonic()))
        avant = {p: ticks_cpu(p) for p in descendants(proc.pid)}
        fils_avant = {p: fils(p) for p in avant} if DETAIL else {}
        t0 = time.monotonic()
        time.sleep(CPU_DUREE_S)
        apres = {p: ticks_cpu(p) for p in descendants(proc.pid)}
        if DETAIL:
            r["fils"] = {}
            for p, av in fils_avant.items():
                ap = fils(p)
                for k, (t, c) in ap.items():
                    if k in av:
                        dt, dc = t - av[k][0], c - av[k][1]
                        cle = (role(p, proc.pid), k[1])
                        a, b = r["fils"].get(cle, (0, 0))
                        r["fils"][cle] = (a + dt, b + dc)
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
        # The program starts as at login: its window stays hidden like the
        # bare program's, and it does not open the server chooser.
        programmes = {"zelk-widget": ([str(CONSTRUCTION / "zelk-widget"), "--session"], env_programme),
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
    ua, ub = med(a, lambda r: mib(total(r["uss"]))), med(b, lambda r: mib(total(r["uss"])))
    detail = ", ".join(
        f"{k} {med(a, lambda r: mib(r['uss'].get(k, 0))):.1f}/{med(b, lambda r: mib(r['uss'].get(k, 0))):.1f}"
        for k in roles)
    print(f"  USS (private) of the tree: zelk-widget {ua:.1f} MiB, bare {ub:.1f} MiB, +{ua-ub:.1f} MiB; "
          f"by process A/B: {detail}")
    ca, cb = med(a, lambda r: total(r["cpu"])), med(b, lambda r: total(r["cpu"]))
    detail = ", ".join(
        f"{k} {med(a, lambda r: r['cpu'].get(k, 0)):.2f}/{med(b, lambda r: r['cpu'].get(k, 0)):.2f}"
        for k in roles)
    print(f"  idle CPU over {CPU_DUREE_S:.0f} s from {CPU_DEBUT_S:.0f} s after load: zelk-widget {ca:.2f} %, "
          f"bare {cb:.2f} %, +{ca-cb:.2f} point (goal <= +0.1); by process A/B: {detail}")
    if DETAIL:
        detail_(resultats)


def detail_(resultats):
    """The last start of each: where the PSS differs, and which threads wake."""
    a, b = resultats["zelk-widget"][-1], resultats["bare"][-1]
    for k in ("program", "web", "network"):
        pa, pb = a["projections"].get(k, {}), b["projections"].get(k, {})
        ecarts = sorted(((pa.get(m, 0) - pb.get(m, 0), m) for m in set(pa) | set(pb)), reverse=True)
        print(f"  PSS {k}: A {mib(sum(pa.values())):.1f} MiB, bare {mib(sum(pb.values())):.1f} MiB; largest differences:")
        for d, m in ecarts[:8] + ecarts[-3:]:
            if abs(d) >= 64:
                print(f"    {d/1024:+7.2f} MiB  {m}")
    for nom_, r in (("zelk-widget", a), ("bare", b)):
        print(f"  threads of {nom_} over {CPU_DUREE_S:.0f} s (CPU ms, context switches):")
        for (k, n), (t, c) in sorted(r["fils"].items(), key=lambda e: -e[1][1]):
            if t or c > 5:
                print(f"    {k:8} {n:16} {t * 1000 / TICKS:6.0f} ms {c:6d}")


if __name__ == "__main__":
    main()
