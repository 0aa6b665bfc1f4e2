"""Footprint of the program against the bare GTK/WebKitGTK program (webkit_nu)
loading the same page from the same scheme, all read from outside in /proc:
the two are started in turn (A B A B …) in one run on a display of our own,
the inspector off in both, each with its folders kept from one start to the
next; the program starts as at login (--session). For each start: the PSS and
the private memory of the whole process tree (the program and its WebKit
processes, from smaps_rollup; with RSS and Private_Dirty, which other
programs mapping the same libraries do not move) 10 s after the exec, then the CPU time the tree
uses over the next 20 s (user + system ticks from /proc/<pid>/stat). Figures
are medians. --detail adds, for the last start of each, where the PSS
differs by mapped file and which threads wake."""
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from banc import (CONSTRUCTION, TICKS, Affichage, arreter, descendants, environnement, mediane,
                  memoire_kib, ns_cpu, role, ticks_cpu)

DETAIL = "--detail" in sys.argv
_args = [a for a in sys.argv[1:] if a != "--detail"]
TOURS = int(_args[0]) if _args else 5
MEMOIRE_APRES_S = 10.0
CPU_DUREE_S = 20.0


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
    """Per thread: its name, CPU ticks and context switches (wake-ups)."""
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
                if "ctxt_switches" in ligne:
                    cs += int(ligne.split()[1])
        except (OSError, ValueError, IndexError):
            continue
        r[(t, n)] = (ticks, cs)
    return r


def mesurer(commande, env):
    debut = time.monotonic()
    proc = subprocess.Popen(commande, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(max(0.0, debut + MEMOIRE_APRES_S - time.monotonic()))
        if proc.poll() is not None:
            raise RuntimeError(f"{commande[0]} ended ({proc.returncode})")
        arbre = descendants(proc.pid)
        if not any(role(p, proc.pid) == "web" for p in arbre):
            raise RuntimeError(f"{commande[0]}: no web process {MEMOIRE_APRES_S:.0f} s after its start")
        r = {"pss": {}, "prive": {}, "rss": {}, "prive_sale": {}}
        for pid in arbre:
            k = role(pid, proc.pid)
            for cle, kib in memoire_kib(pid).items():
                r[cle][k] = r[cle].get(k, 0) + kib
        if DETAIL:
            r["projections"] = {role(p, proc.pid): pss_par_projection(p) for p in arbre}
        avant = {p: (ticks_cpu(p), ns_cpu(p)) for p in descendants(proc.pid)}
        fils_avant = {p: fils(p) for p in avant} if DETAIL else {}
        t0 = time.monotonic()
        time.sleep(CPU_DUREE_S)
        apres = {p: (ticks_cpu(p), ns_cpu(p)) for p in descendants(proc.pid)}
        duree = time.monotonic() - t0
        r["cpu"], r["cpu_ns"] = {}, {}
        for p, (ta, na) in avant.items():
            tb, nb = apres.get(p, (None, None))
            k = role(p, proc.pid)
            if ta is not None and tb is not None:
                r["cpu"][k] = r["cpu"].get(k, 0.0) + (tb - ta) / TICKS / duree * 100
            if na is not None and nb is not None:
                r["cpu_ns"][k] = r["cpu_ns"].get(k, 0.0) + (nb - na) / 1e9 / duree * 100
        if DETAIL:
            r["fils"] = {}
            for p, av in fils_avant.items():
                for k, (t, c) in fils(p).items():
                    if k in av:
                        cle = (role(p, proc.pid), k[1])
                        a, b = r["fils"].get(cle, (0, 0))
                        r["fils"][cle] = (a + t - av[k][0], b + c - av[k][1])
        return r
    finally:
        arreter(proc)


def total(d):
    return sum(d.values())


def mib(kib):
    return kib / 1024


def echauffer(commande, env):
    """One start not counted: disk caches warm, first-run files written."""
    proc = subprocess.Popen(commande, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(5)
    finally:
        arreter(proc)


def main():
    if not (CONSTRUCTION / "webkit_nu").exists():
        sys.exit(f"empreinte: {CONSTRUCTION / 'webkit_nu'} is missing (build the benchmarks target)")
    with Affichage(propre=True) as aff, tempfile.TemporaryDirectory() as tmp:
        # Nothing in either environment turns the inspector on.
        programmes = {"zelk-widget": ([str(CONSTRUCTION / "zelk-widget"), "--session"],
                                      environnement(f"{tmp}/p", aff.nom)),
                      "bare": ([str(CONSTRUCTION / "webkit_nu")], environnement(f"{tmp}/n", aff.nom))}
        for commande, env in programmes.values():
            echauffer(commande, env)
        resultats = {k: [] for k in programmes}
        for _ in range(TOURS):
            for k, (commande, env) in programmes.items():
                resultats[k].append(mesurer(commande, env))

    def med(k, f):
        return mediane([f(r) for r in resultats[k]])

    roles = ("program", "web", "network", "other")
    a, b = "zelk-widget", "bare"

    def ligne(cle, unite, echelle):
        va, vb = med(a, lambda r: echelle(total(r[cle]))), med(b, lambda r: echelle(total(r[cle])))
        detail = ", ".join(
            f"{k} {med(a, lambda r: echelle(r[cle].get(k, 0))):.2f}/"
            f"{med(b, lambda r: echelle(r[cle].get(k, 0))):.2f}" for k in roles)
        return va, vb, f"zelk-widget {va:.2f} {unite}, bare {vb:.2f} {unite}, {va - vb:+.2f}; by process A/B: {detail}"

    print(f"footprint, {TOURS} starts each, A/B in turn, inspector off, medians")
    print(f"  PSS of the tree {MEMOIRE_APRES_S:.0f} s after the exec: {ligne('pss', 'MiB', mib)[2]} (goal <= +8 MiB)")
    print(f"  private memory of the tree then: {ligne('prive', 'MiB', mib)[2]}")
    print(f"  not moved by other programs: RSS {ligne('rss', 'MiB', mib)[2]}")
    print(f"    Private_Dirty {ligne('prive_sale', 'MiB', mib)[2]}")
    print(f"  idle CPU over the next {CPU_DUREE_S:.0f} s (ticks): {ligne('cpu', '%', float)[2]} "
          f"(goal <= +0.1 point)")
    print(f"  the same from the threads' schedstat: {ligne('cpu_ns', '%', float)[2]}")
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
