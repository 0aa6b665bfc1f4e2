"""A display-mode switch: the page's command set_display_mode(true), from the
call to its answer ("full" shown, the mini layout probe answered at once by
the fake server on loopback), side by side with a bare GTK/WebKitGTK window
shown until mapped, in the same run."""
import os
import subprocess
import sys
import tempfile

from banc import CONSTRUCTION, RACINE, Affichage, arreter, environnement, mediane, pilote_page, port_libre

TOURS = int(sys.argv[1]) if len(sys.argv) > 1 else 100

MESURE = """(async () => {
  const t = [], m = [];
  for (let i = 0; i < %d; i++) {
    let d = performance.now();
    await window.zelkHote.invoke('set_display_mode', {full: true});
    t.push(performance.now() - d);
    d = performance.now();
    await window.zelkHote.invoke('set_display_mode', {full: false});
    m.push(performance.now() - d);
  }
  return [t, m];
})()"""


def main():
    with Affichage() as aff, tempfile.TemporaryDirectory() as tmp:
        serveur = subprocess.Popen(
            ["/usr/bin/python3", str(RACINE / "tests/fake_server/fake_zelk.py"), "--port", "0"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        proc = None
        try:
            ligne = serveur.stdout.readline().split()
            url = f"http://127.0.0.1:{ligne[1]}"
            racine = f"{tmp}/p"
            env = environnement(racine, aff.nom)
            os.makedirs(f"{racine}/config/zelk-widget", exist_ok=True)
            with open(f"{racine}/config/zelk-widget/config.json", "w") as f:
                f.write('{"server_url": "%s"}' % url)
            port = port_libre()
            env["WEBKIT_INSPECTOR_HTTP_SERVER"] = f"127.0.0.1:{port}"
            proc = subprocess.Popen([str(CONSTRUCTION / "zelk-widget")], env=env,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            page = pilote_page.page_du_programme(port)
            # The first switch creates "full"; the figures are of the later ones.
            page.evaluer(MESURE % 1, attendre_promesse=True, delai=60)
            temps, vers_mini = page.evaluer(MESURE % TOURS, attendre_promesse=True, delai=600)
            page.fermer()

            nu = subprocess.run([str(CONSTRUCTION / "webkit_nu"), "--montrer", str(TOURS + 1)],
                                env=environnement(f"{tmp}/n", aff.nom), capture_output=True,
                                text=True, timeout=600)
            montres = [int(l.split()[2]) / 1000 for l in nu.stderr.splitlines()
                       if l.startswith("zelk: montre ")][1:]
            ma, mb = mediane(temps), mediane(montres)
            print(f"display-mode switch to \"full\" shown (two windows, probe on loopback): "
                  f"median {ma:.2f} ms over {len(temps)}; bare WebKitGTK window shown until mapped: "
                  f"median {mb:.2f} ms over {len(montres)}; the way back to \"main\" shown: "
                  f"median {mediane(vers_mini):.2f} ms (the page that times the calls is hidden "
                  f"while \"full\" is in front, which slows the answer's delivery to it)")
        finally:
            arreter(proc)
            arreter(serveur)


if __name__ == "__main__":
    main()
