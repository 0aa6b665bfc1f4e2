"""Global shortcut latency: from a key press sent to the X server (XTest) to
the next-track request that it makes reach a loopback server (the zone is
chosen first, so the press sends that one request).

Runs in a network namespace of its own (the program may search the network
when its server does not answer)."""
import ctypes
import ctypes.util
import json
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

if not os.environ.get("ZELK_TESTS_ISOLES"):
    os.environ["ZELK_TESTS_ISOLES"] = "1"
    os.execvp("unshare", ["unshare", "--net", "sh", "-c",
                          'ip link set lo up && exec /usr/bin/python3 "$0" "$@"', __file__,
                          *sys.argv[1:]])

from banc import CONSTRUCTION, Affichage, arreter, environnement, pilote_page, port_libre  # noqa: E402

N = int(sys.argv[1]) if len(sys.argv) > 1 else 200


class Serveur:
    """A minimal HTTP server that notes when each request line arrives."""

    DONNEES = json.dumps({"zones": [{"zone_id": 1, "state": "playing",
                                     "now_playing": {"track_id": 1}}]}).encode()

    def __init__(self):
        self.s = socket.socket()
        self.s.bind(("127.0.0.1", 0))
        self.s.listen(64)
        self.port = self.s.getsockname()[1]
        self.arrivees = []  # (monotonic time, request line)
        self.cv = threading.Condition()
        threading.Thread(target=self._accepter, daemon=True).start()

    def _accepter(self):
        while True:
            try:
                c, _ = self.s.accept()
            except OSError:
                return
            threading.Thread(target=self._servir, args=(c,), daemon=True).start()

    def _servir(self, c):
        with c:
            tampon = b""
            while b"\r\n" not in tampon:
                bloc = c.recv(65536)
                if not bloc:
                    return
                tampon += bloc
            t = time.monotonic()
            ligne = tampon.split(b"\r\n", 1)[0].decode()
            if ligne.startswith("POST "):
                with self.cv:
                    self.arrivees.append((t, ligne))
                    self.cv.notify_all()
            while b"\r\n\r\n" not in tampon:
                bloc = c.recv(65536)
                if not bloc:
                    return
                tampon += bloc
            corps = self.DONNEES if "/widget/data" in ligne else b"{}"
            c.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                      + str(len(corps)).encode() + b"\r\nConnection: close\r\n\r\n" + corps)

    def attendre(self, n, delai=10):
        with self.cv:
            return self.cv.wait_for(lambda: len(self.arrivees) >= n, delai)


class Clavier:
    """Key events through XTest, on a connection of our own."""

    def __init__(self, affichage):
        self.x = ctypes.CDLL(ctypes.util.find_library("X11"))
        self.xt = ctypes.CDLL(ctypes.util.find_library("Xtst"))
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XStringToKeysym.restype = ctypes.c_ulong
        self.x.XStringToKeysym.argtypes = [ctypes.c_char_p]
        self.x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x.XFlush.argtypes = [ctypes.c_void_p]
        self.x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.xt.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                              ctypes.c_ulong]
        self.d = self.x.XOpenDisplay(affichage.encode())
        if not self.d:
            raise RuntimeError("no display")

    def code(self, nom):
        return self.x.XKeysymToKeycode(self.d, self.x.XStringToKeysym(nom.encode()))

    def evenement(self, code, presse):
        self.xt.XTestFakeKeyEvent(self.d, code, 1 if presse else 0, 0)

    def flush(self):
        self.x.XFlush(self.d)

    def sync(self):
        self.x.XSync(self.d, 0)


def main():
    with Affichage(propre=True) as aff, tempfile.TemporaryDirectory() as tmp:
        serveur = Serveur()
        env = environnement(f"{tmp}/p", aff.nom)
        dossier = f"{tmp}/p/config/zelk-widget"
        os.makedirs(dossier, exist_ok=True)
        with open(f"{dossier}/config.json", "w") as f:
            json.dump({"server_url": f"http://127.0.0.1:{serveur.port}"}, f)
        port = port_libre()
        env["WEBKIT_INSPECTOR_HTTP_SERVER"] = f"127.0.0.1:{port}"
        proc = subprocess.Popen([str(CONSTRUCTION / "zelk-widget")], env=env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            page = pilote_page.page_du_programme(port)
            page.evaluer("window.zelkHote.invoke('select_zone', {zoneId: 1})", attendre_promesse=True)
            page.fermer()
            clavier = Clavier(aff.nom)
            ctrl, maj, droite = clavier.code("Control_L"), clavier.code("Shift_L"), clavier.code("Right")
            mesures = []
            for _ in range(N):
                avant = len(serveur.arrivees)
                clavier.evenement(ctrl, True)
                clavier.evenement(maj, True)
                clavier.sync()
                t0 = time.monotonic()
                clavier.evenement(droite, True)
                clavier.flush()
                if not serveur.attendre(avant + 1):
                    print("shortcut latency: a press got no request in 10 s")
                    return
                clavier.evenement(droite, False)
                clavier.evenement(maj, False)
                clavier.evenement(ctrl, False)
                clavier.sync()
                mesures.append((serveur.arrivees[avant][0] - t0) * 1000)
                time.sleep(0.01)

            def p95(v):
                return sorted(v)[int(0.95 * (len(v) - 1))]

            print(f"shortcut press to the request received: median "
                  f"{statistics.median(mesures):.2f} ms, p95 {p95(mesures):.2f} ms over {N} presses "
                  f"(goal: median < 5 ms, p95 < 15 ms)")
        finally:
            arreter(proc)


if __name__ == "__main__":
    main()
