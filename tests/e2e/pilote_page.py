"""A small client of WebKit's remote inspector: lists the pages of the
program and evaluates scripts in them."""
import itertools
import json
import re
import time
import urllib.request

import websocket


def cibles(port):
    """(title, url, socket path) of each inspectable page."""
    html = urllib.request.urlopen(f"http://127.0.0.1:{port}/", timeout=5).read().decode()
    trouvees = []
    for bloc in re.findall(r'<tr>(.*?)</tr>', html, re.S):
        titre = re.search(r'class="targetname">(.*?)</div>', bloc, re.S)
        url = re.search(r'class="targeturl">(.*?)</div>', bloc, re.S)
        sock = re.search(r"(/socket/\d+/\d+/WebPage)", bloc)
        if url and sock:
            trouvees.append((titre.group(1) if titre else "", url.group(1), sock.group(1)))
    return trouvees


class ErreurPage(Exception):
    pass


class Page:
    def __init__(self, port, chemin_socket, delai=10):
        self.ws = websocket.create_connection(f"ws://127.0.0.1:{port}{chemin_socket}", timeout=delai)
        self.ids = itertools.count(1)
        self.cible = None
        fin = time.monotonic() + delai
        while self.cible is None and time.monotonic() < fin:
            m = json.loads(self.ws.recv())
            if m.get("method") == "Target.targetCreated":
                self.cible = m["params"]["targetInfo"]["targetId"]
        if self.cible is None:
            raise ErreurPage("no inspector target")

    def fermer(self):
        try:
            self.ws.close()
        except Exception:
            pass

    def _commande(self, methode, params, delai=15):
        id_interne = next(self.ids)
        message = json.dumps({"id": id_interne, "method": methode, "params": params})
        self.ws.send(json.dumps({"id": next(self.ids), "method": "Target.sendMessageToTarget",
                                 "params": {"targetId": self.cible, "message": message}}))
        fin = time.monotonic() + delai
        while time.monotonic() < fin:
            m = json.loads(self.ws.recv())
            if m.get("method") == "Target.dispatchMessageFromTarget":
                interne = json.loads(m["params"]["message"])
                if interne.get("id") == id_interne:
                    if "error" in interne:
                        raise ErreurPage(interne["error"])
                    return interne["result"]
        raise ErreurPage(f"no answer to {methode}")

    def evaluer(self, expression, attendre_promesse=False, delai=15):
        """The value of an expression (JSON-serialisable). A promise is
        awaited when asked; a rejection raises ErreurPage with its value."""
        if attendre_promesse:
            # Settle the promise into a global, then poll it: independent of
            # the inspector's own promise support.
            cle = f"__e2e_{next(self.ids)}"
            self.evaluer(
                f"(window.{cle} = undefined, Promise.resolve().then(() => ({expression}))"
                f".then(v => window.{cle} = {{ok: true, v}}, e => window.{cle} = "
                f"{{ok: false, e: (e && e.message !== undefined) ? String(e.message) : e}}), 0)")
            fin = time.monotonic() + delai
            while time.monotonic() < fin:
                r = self.evaluer(f"window.{cle}")
                if r is not None:
                    if r["ok"]:
                        return r.get("v")
                    raise ErreurPage(r["e"])
                time.sleep(0.05)
            raise ErreurPage(f"promise not settled: {expression}")
        r = self._commande("Runtime.evaluate", {"expression": expression, "returnByValue": True})
        if r.get("wasThrown"):
            raise ErreurPage(r["result"].get("description", "thrown"))
        return r["result"].get("value")


def attendre(condition, delai=15, pas=0.1, message="condition"):
    fin = time.monotonic() + delai
    dernier = None
    while time.monotonic() < fin:
        try:
            dernier = condition()
            if dernier:
                return dernier
        except Exception as e:  # noqa: BLE001 - keep polling until the deadline
            dernier = e
        time.sleep(pas)
    raise AssertionError(f"timed out waiting for {message} (last: {dernier!r})")


def page_du_programme(port, delai=20):
    """Connects to the program's own page once it is listed with its address
    (a target listed before that may be replaced by the one of the loaded
    page) and waits until it has loaded."""
    cibles_pages = attendre(
        lambda: [c for c in cibles(port) if c[1].startswith("zelk://localhost/")],
        delai, message="the page of main")
    page = Page(port, cibles_pages[0][2])
    attendre(lambda: page.evaluer("document.readyState") == "complete", 15, message="page loaded")
    return page


def page_de_full(page, port, url_serveur, pages):
    """Shows "full" through the bridge of the program's page and connects to
    the server's page in it once loaded; the driver joins `pages` (closed
    with the session)."""
    page.evaluer("window.zelkHote.invoke('set_display_mode', {full: true})",
                 attendre_promesse=True, delai=30)
    cible = attendre(lambda: [c for c in cibles(port) if c[1].startswith(url_serveur)], 20,
                     message="the page of full")
    full = Page(port, cible[0][2])
    pages.append(full)
    attendre(lambda: full.evaluer("document.readyState") == "complete", 15,
             message="the server's page in full")
    return full
