"""Memory of the program's process around one large answer: the page asks
`http_get` (through the real bridge) for a 15 MB JSON document served on
loopback, and the process's RSS and PSS are read from outside
(/proc/<pid>/smaps_rollup) before the call, during it (the peak of the
samples) and 5 s after the page has its answer. Several calls in a row
show whether what one keeps adds up; a last reading after 10 s more of
rest shows what stays.

Run as: python3 memoire_relais.py [CALLS]"""
import http.server
import json
import subprocess
import sys
import tempfile
import threading
import time

from banc import CONSTRUCTION, Affichage, arreter, environnement, memoire_kib, pilote_page, port_libre

APPELS = int(sys.argv[1]) if len(sys.argv) > 1 else 3
TAILLE = 15 * 1000 * 1000
APRES = 5.0  # seconds after the answer
REPOS = 10.0  # then idle, before a last reading
OBJECTIF_MIB = 48


def document():
    """About 15 MB of a library listing: many small objects, as the server's
    answers are, rather than one long string."""
    pistes, taille, i = [], 2, 0
    while taille < TAILLE:
        p = {"id": i, "titre": f"Piste {i} \u00e9t\u00e9", "artiste": f"Artiste {i % 997}",
             "album": f"Album {i % 4999}", "duree": 180.5 + i % 60, "annee": 1960 + i % 60,
             "genres": ["jazz", "rock"][: 1 + i % 2], "image": f"/api/v1/images/{i}.jpg",
             "note": None, "favori": i % 7 == 0}
        texte = json.dumps(p, ensure_ascii=False)
        taille += len(texte.encode()) + 1
        pistes.append(p)
        i += 1
    return json.dumps({"pistes": pistes, "total": i}, ensure_ascii=False).encode()


class Serveur(http.server.BaseHTTPRequestHandler):
    corps = b""

    def do_GET(self):  # noqa: N802 - the handler's name
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(self.corps)))
        self.end_headers()
        self.wfile.write(self.corps)

    def log_message(self, *_):
        pass


def mib(kib):
    return kib / 1024.0


def main():
    Serveur.corps = document()
    serveur = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Serveur)
    threading.Thread(target=serveur.serve_forever, daemon=True).start()
    url = f"http://127.0.0.1:{serveur.server_address[1]}/pistes.json"
    with Affichage() as aff, tempfile.TemporaryDirectory() as tmp:
        port = port_libre()
        env = environnement(f"{tmp}/p", aff.nom, WEBKIT_INSPECTOR_HTTP_SERVER=f"127.0.0.1:{port}")
        proc = subprocess.Popen([str(CONSTRUCTION / "zelk-widget")], env=env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            page = pilote_page.page_du_programme(port)
            # The search at start (nothing answers at the default address) and
            # the page settle first.
            time.sleep(8)
            premier = memoire_kib(proc.pid)
            print(f"large answer: {len(Serveur.corps) / 1e6:.1f} MB of JSON; program's process "
                  f"before: RSS {mib(premier['rss']):.1f} MiB, PSS {mib(premier['pss']):.1f} MiB")
            for n in range(1, APPELS + 1):
                avant = memoire_kib(proc.pid)
                cle = f"__banc_{n}"
                page.evaluer(f"(window.{cle} = undefined, window.zelkHote.invoke('http_get', "
                             f"{{url: {json.dumps(url)}}}).then(v => window.{cle} = "
                             f"v.pistes.length, e => window.{cle} = 'erreur: ' + e), 0)")
                pic = avant["rss"]
                fin = time.monotonic() + 60
                resultat = None
                while time.monotonic() < fin:
                    pic = max(pic, memoire_kib(proc.pid)["rss"])
                    resultat = page.evaluer(f"window.{cle}")
                    if resultat is not None:
                        break
                    time.sleep(0.01)
                recu = time.monotonic()
                while time.monotonic() < recu + APRES:
                    pic = max(pic, memoire_kib(proc.pid)["rss"])
                    time.sleep(0.05)
                apres = memoire_kib(proc.pid)
                print(f"call {n}: answer {resultat!r} items; RSS {mib(avant['rss']):.1f} -> peak "
                      f"{mib(pic):.1f} -> {mib(apres['rss']):.1f} MiB {APRES:.0f} s after "
                      f"(+{mib(apres['rss'] - avant['rss']):.1f}); PSS {mib(avant['pss']):.1f} -> "
                      f"{mib(apres['pss']):.1f} MiB (+{mib(apres['pss'] - avant['pss']):.1f})")
            dernier = memoire_kib(proc.pid)
            print(f"large answer: {APRES:.0f} s after the last of {APPELS} calls the program's "
                  f"process holds +{mib(dernier['rss'] - premier['rss']):.1f} MiB RSS, "
                  f"+{mib(dernier['pss'] - premier['pss']):.1f} MiB PSS over before the first")
            # WebKit drops the script context that carried the replies once
            # it has been idle for 10 s, and what it held with it.
            time.sleep(REPOS)
            repos = memoire_kib(proc.pid)
            print(f"large answer: {APRES + REPOS:.0f} s after the last call: "
                  f"+{mib(repos['rss'] - premier['rss']):.1f} MiB RSS, "
                  f"+{mib(repos['pss'] - premier['pss']):.1f} MiB PSS over before the first")
            page.fermer()
        finally:
            arreter(proc)
            serveur.shutdown()


if __name__ == "__main__":
    main()
