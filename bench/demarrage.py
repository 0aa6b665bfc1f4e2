"""Start-up as a user feels it: from the exec of the program to its page's
document.readyState "complete", read from outside through WebKit's remote
inspector (polled by this script), side by side with a bare GTK/WebKitGTK
program (webkit_nu) that loads the same page from the same scheme. The
program starts as at login (--session: its window stays hidden like the bare
one's). Both have the inspector on; the two are started in turn (A B A B …)
in one run, each with its folders kept from one start to the next, after one
start each that is not counted.

Both are measured twice in each round: with GTK's accessibility bridge on,
as desktop sessions run GTK programs, and with it off (NO_AT_BRIDGE=1).

    demarrage.py [RUNS]          the comparison (5 runs each by default)
    demarrage.py --une program|bare [--sans-pont-a11y]
                                 one start, its time printed in ms, on the
                                 display and bus of the environment, in
                                 folders under $ZELK_BANC_DOSSIER (kept)
"""
import os
import statistics
import sys
import tempfile

from banc import (CONSTRUCTION, Affichage, demarrage_jusqu_a_page, environnement, inspecteur,
                  mediane, port_libre)

PROGRAMMES = {"program": [str(CONSTRUCTION / "zelk-widget"), "--session"],
              "bare": [str(CONSTRUCTION / "webkit_nu")]}


def une_fois(qui, racine, affichage, pont_a11y=True):
    port = port_libre()
    env = environnement(f"{racine}/{qui}", affichage, pont_a11y, **inspecteur(port))
    return demarrage_jusqu_a_page(PROGRAMMES[qui], env, port)


def plage(valeurs):
    return f"median {mediane(valeurs)*1000:.0f} ms (min {min(valeurs)*1000:.0f}, max {max(valeurs)*1000:.0f})"


def main(tours):
    if not (CONSTRUCTION / "webkit_nu").exists():
        sys.exit(f"demarrage: {CONSTRUCTION / 'webkit_nu'} is missing (build the benchmarks target)")
    facons = (("accessibility bridge on", True), ("accessibility bridge off", False))
    mesures = {f: ([], []) for f, _ in facons}
    with Affichage() as aff, tempfile.TemporaryDirectory() as tmp:
        for qui in PROGRAMMES:
            for _, pont in facons:
                une_fois(qui, tmp, aff.nom, pont)  # warm the caches, write the first-run files
        for _ in range(tours):
            for facon, pont in facons:
                a, b = mesures[facon]
                a.append(une_fois("program", tmp, aff.nom, pont))
                b.append(une_fois("bare", tmp, aff.nom, pont))
    print(f"start-up, exec to page complete (polled through the inspector), {tours} runs each, A/B in turn")
    for facon, _ in facons:
        a, b = mesures[facon]
        rapports = [x[0] / y[0] for x, y in zip(a, b)]
        print(f" {facon}:")
        for nom, r in (("zelk-widget --session", a), ("bare WebKitGTK", b)):
            print(f"  {nom:22} {plage([x[0] for x in r])}; CPU of the tree by then "
                  f"{plage([x[1] for x in r])}")
        ma, mb = mediane([x[0] for x in a]), mediane([x[0] for x in b])
        print(f"  ratio of the medians {ma/mb:.3f}, median of the pair ratios "
              f"{statistics.median(rapports):.3f} (goal <= 1.05)")


if __name__ == "__main__":
    if len(sys.argv) in (3, 4) and sys.argv[1] == "--une":
        sans_pont = sys.argv[3:] == ["--sans-pont-a11y"]
        if (sys.argv[2] not in PROGRAMMES or not os.environ.get("DISPLAY")
                or (len(sys.argv) == 4 and not sans_pont)):
            sys.exit("demarrage --une program|bare [--sans-pont-a11y]: needs DISPLAY (and a session bus)")
        import banc
        banc.BUS = os.environ.get("DBUS_SESSION_BUS_ADDRESS")
        racine = os.environ.get("ZELK_BANC_DOSSIER") or f"{tempfile.gettempdir()}/zelk-banc-une"
        duree, cpu = une_fois(sys.argv[2], racine, os.environ["DISPLAY"], not sans_pont)
        print(f"{duree * 1000:.1f} ms, CPU of the tree {cpu * 1000:.0f} ms")
    else:
        main(int(sys.argv[1]) if len(sys.argv) > 1 else 5)
