"""Start-up to the page of "main" loaded (hidden), side by side with a bare
GTK/WebKitGTK program that loads the same page from the same scheme. The two
are started alternately in one run; the figure is the ratio of the medians."""
import subprocess
import sys
import tempfile
import time

from banc import CONSTRUCTION, Affichage, arreter, environnement, mediane

TOURS = int(sys.argv[1]) if len(sys.argv) > 1 else 15


def temps_de_chargement(commande, env):
    debut = time.monotonic()
    proc = subprocess.Popen(commande, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                            text=True)
    try:
        for ligne in proc.stderr:
            if ligne.startswith("zelk: loaded"):
                return time.monotonic() - debut
        raise RuntimeError(f"{commande[0]} ended before its page loaded")
    finally:
        arreter(proc)


def main():
    with Affichage() as aff, tempfile.TemporaryDirectory() as tmp:
        env_programme = environnement(f"{tmp}/p", aff.nom, ZELK_TRACE_CHARGEMENT="1")
        env_nu = environnement(f"{tmp}/n", aff.nom)
        programme = [str(CONSTRUCTION / "zelk-widget")]
        nu = [str(CONSTRUCTION / "webkit_nu")]
        # One start each to warm the disk caches and write the first-run files.
        temps_de_chargement(programme, env_programme)
        temps_de_chargement(nu, env_nu)
        a, b = [], []
        for _ in range(TOURS):
            a.append(temps_de_chargement(programme, env_programme))
            b.append(temps_de_chargement(nu, env_nu))
        ma, mb = mediane(a), mediane(b)
        print(f"start-up to page loaded: zelk-widget median {ma*1000:.1f} ms, "
              f"bare WebKitGTK median {mb*1000:.1f} ms, ratio {ma/mb:.3f} (goal <= 1.10), {TOURS} runs each")


if __name__ == "__main__":
    main()
