"""Bridge round trip: `invoke` of a command that answers at once
(select_zone), timed inside the page; and, when a server is given by the
fake server, a command that goes to a loopback server (http_get) against a
direct libcurl request to the same server in the same run."""
import json
import subprocess
import sys
import tempfile
import time

from banc import CONSTRUCTION, RACINE, Affichage, arreter, environnement, pilote_page, mediane, port_libre

N = int(sys.argv[1]) if len(sys.argv) > 1 else 2000

# The page's clock is coarse (about a millisecond), so calls are timed in
# batches of 25 and the figure is the median of the batch means.
MESURE = """(async () => {
  const t = [];
  for (let i = 0; i < %d / 25; i++) {
    const d = performance.now();
    for (let k = 0; k < 25; k++) await window.zelkHote.invoke(%s, %s);
    t.push((performance.now() - d) / 25);
  }
  t.sort((a, b) => a - b);
  return t[Math.floor(t.length / 2)];
})()"""


def main():
    with Affichage() as aff, tempfile.TemporaryDirectory() as tmp:
        port = port_libre()
        env = environnement(f"{tmp}/p", aff.nom, WEBKIT_INSPECTOR_HTTP_SERVER=f"127.0.0.1:{port}")
        proc = subprocess.Popen([str(CONSTRUCTION / "zelk-widget")], env=env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        serveur = None
        try:
            page = pilote_page.page_du_programme(port)
            m = page.evaluer(MESURE % (N, '"select_zone"', '{zoneId: 1}'), attendre_promesse=True,
                             delai=120)
            print(f"bridge round trip (select_zone): median {m*1000:.0f} us over {N} calls (goal < 1 ms)")

            serveur = subprocess.Popen(
                ["/usr/bin/python3", str(RACINE / "tests/fake_server/fake_zelk.py"), "--port", "0"],
                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
            ligne = serveur.stdout.readline().split()
            if len(ligne) == 2 and ligne[0] == "PORT":
                url = f"http://127.0.0.1:{ligne[1]}/api/v1/zones"
                n = N // 4
                via_pont = page.evaluer(MESURE % (n, '"http_get"', json.dumps({"url": url})),
                                        attendre_promesse=True, delai=300)
                # Back to back, the server never sleeps between requests; through
                # the page one comes every bridge round trip. The direct requests
                # are measured both ways, the paced one being the fair baseline.
                pause_us = str(int(m * 1000))
                directs = {}
                for nom, args in (("back to back", []), ("paced", [pause_us])):
                    sortie = subprocess.run([str(CONSTRUCTION / "bench_curl_direct"), url, str(n), *args],
                                            capture_output=True, text=True, check=True)
                    directs[nom] = float(sortie.stdout.split()[0])
                d = directs["paced"]
                print(f"page command to a loopback server (http_get): median {via_pont*1000:.0f} us; "
                      f"direct libcurl: median {d*1000:.0f} us paced one every {pause_us} us "
                      f"({directs['back to back']*1000:.0f} us back to back); overhead "
                      f"{(via_pont-d)*1000:.0f} us (goal <= 1 ms), {n} requests each")
            page.fermer()
        finally:
            arreter(serveur)
            arreter(proc)


if __name__ == "__main__":
    main()
