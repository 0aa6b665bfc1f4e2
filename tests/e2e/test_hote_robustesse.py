"""The host holds against outside pages in frames, slow hand-overs on the
single-instance socket, and a web process that dies; the libraries' messages
reach the log."""
import http.server
import os
import re
import shutil
import signal
import socket
import subprocess
import threading
import time

import pilote_page
from conftest import PROGRAMME, arreter, port_libre
from test_demarrage import attendre_ligne

SOCKET_INSTANCE = "fr.zelk.zelk-widget-siw.sock"


class ServeurEtranger:
    """A page of another origin that uses the bridge the moment it loads and
    reports the answer back to its own server."""

    PAGE = b"""<!doctype html><script>
      const canal = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.zelk;
      const rapport = (t) => fetch('/rapport?' + encodeURIComponent(t));
      if (canal) canal.postMessage({type: 'hide'}).then(rapport, (e) => rapport('refus ' + e));
      else rapport('sans canal');
    </script>"""

    def __init__(self):
        self.chemins = []
        parent = self

        class Gestion(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                parent.chemins.append(self.path)
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.end_headers()
                self.wfile.write(parent.PAGE)

            def log_message(self, *a):
                pass

        self.serveur = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Gestion)
        self.url = f"http://127.0.0.1:{self.serveur.server_address[1]}"
        self.fil = threading.Thread(target=self.serveur.serve_forever, daemon=True)

    def __enter__(self):
        self.fil.start()
        return self

    def __exit__(self, *exc):
        self.serveur.shutdown()
        self.serveur.server_close()


def test_cadre_d_une_autre_origine_sans_pont(session):
    with ServeurEtranger() as etranger:
        _, page = session.lancer_avec_page()
        bloque = page.evaluer(f"""new Promise((ok) => {{
            document.addEventListener('securitypolicyviolation',
                (e) => ok(e.effectiveDirective), {{once: true}});
            const f = document.createElement('iframe');
            f.src = {etranger.url + '/cadre'!r};
            document.body.appendChild(f);
        }})""", attendre_promesse=True)
        assert bloque == "frame-src"
        # The page itself still has the bridge; the frame never ran.
        assert page.evaluer("window.zelkHote.invoke('select_zone', {zoneId: 3})",
                            attendre_promesse=True) is None
        assert etranger.chemins == []


def test_transmission_lente_ne_bloque_pas(session):
    premier, page = session.lancer_avec_page()
    chemin = str(session.racine / "run" / SOCKET_INSTANCE)
    arret = threading.Event()

    def goutte_a_goutte():
        # One byte now and then, on and on: a reader that waits for the end
        # of such a peer on the window loop never gets to anyone else.
        while not arret.is_set():
            with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
                try:
                    s.connect(chemin)
                    while not arret.wait(0.3):
                        s.sendall(b"x")
                except OSError:
                    pass

    fil = threading.Thread(target=goutte_a_goutte, daemon=True)
    fil.start()
    try:
        second = session.lancer()
        assert second.wait(20) == 0
        attendre_ligne(session, "seconde_instance_ramene_la_fenetre", delai=60)
        assert page.evaluer("document.readyState") == "complete"
    finally:
        arret.set()
        fil.join(10)
    assert premier.poll() is None


def test_transmission_trop_grande_ignoree(session):
    premier, page = session.lancer_avec_page()
    chemin = str(session.racine / "run" / SOCKET_INSTANCE)
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.connect(chemin)
        try:
            s.sendall(b"/x|" + b"a" * (2 << 20))
        except OSError:
            pass  # the host hung up once the text grew past its cap
    second = session.lancer()
    assert second.wait(20) == 0
    attendre_ligne(session, "seconde_instance_ramene_la_fenetre", delai=60)
    lignes = [l for l in session.lignes_journal() if "seconde_instance_ramene_la_fenetre" in l]
    assert len(lignes) == 1
    assert premier.poll() is None


def processus_web(pid):
    sortie = subprocess.run(["ps", "--ppid", str(pid), "-o", "pid=,comm="],
                            capture_output=True, text=True).stdout
    return [int(l.split()[0]) for l in sortie.splitlines() if "WebKitWebProc" in l]


def test_processus_web_mort_page_rechargee(session):
    port = port_libre()
    proc = session.lancer(inspecteur_port=port)
    page = pilote_page.page_du_programme(port)
    session._pages.append(page)
    page.evaluer("window.__avant = 1")
    # The inspector's link to the page does not outlive its web process.
    session._pages.remove(page)
    page.fermer()
    web = pilote_page.attendre(lambda: processus_web(proc.pid), 20, message="web process")
    for pid in web:
        os.kill(pid, signal.SIGKILL)
    attendre_ligne(session, "web_process_terminated", delai=30)

    def page_neuve():
        try:
            p = pilote_page.page_du_programme(port, delai=5)
        except Exception:
            return None
        try:
            if p.evaluer("typeof window.__avant") == "undefined" and \
                    p.evaluer("typeof window.zelkHote") == "object":
                return p
        except Exception:
            pass
        p.fermer()
        return None

    nouvelle = pilote_page.attendre(page_neuve, 60, pas=0.5, message="the page loaded again")
    session._pages.append(nouvelle)
    assert proc.poll() is None
    assert any("WARN zelk_widget: web_process_terminated window=main reason=crashed" in l
               for l in session.lignes_journal())


def test_messages_des_bibliotheques_dans_le_journal(session, tmp_path):
    # The program file beside an icons folder without the window icon: the
    # host itself warns; and GTK says that it cannot load a module asked for.
    dossier = tmp_path / "programme"
    (dossier / "icons").mkdir(parents=True)
    copie = dossier / "zelk-widget"
    shutil.copy2(PROGRAMME, copie)
    proc = subprocess.Popen([str(copie), "--session"],
                            env=session.environnement(GTK_MODULES="zelk-module-absent"),
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                            cwd=str(session.racine / "home"))
    session.programmes.append(proc)
    attendre_ligne(session, "window icon not loaded")
    attendre_ligne(session, "Failed to load module")
    lignes = session.lignes_journal()
    icone = next(l for l in lignes if "window icon not loaded" in l)
    assert re.match(r"^\S+Z  WARN zelk_widget: window icon not loaded: \S.*zelk-widget\.png", icone), icone
    module = next(l for l in lignes if "Failed to load module" in l)
    assert re.match(r'^\S+Z  INFO Gtk: Failed to load module "zelk-module-absent"$', module), module

    # They are written to the log only.
    arreter(proc)
    erreurs = proc.stderr.read().decode()
    assert "window icon" not in erreurs and "Failed to load module" not in erreurs, erreurs
