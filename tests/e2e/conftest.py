"""Fixtures of the end-to-end tests: the real program under a virtual
display, with a private session bus and private folders, driven through
WebKit's remote inspector."""
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).parent))
import pilote_page  # noqa: E402

RACINE = Path(__file__).resolve().parents[2]
CONSTRUCTION = Path(os.environ.get("ZELK_BUILD", RACINE / "build"))
PROGRAMME = CONSTRUCTION / "zelk-widget"


def port_libre():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def arreter(proc, delai=5):
    if proc is None or proc.poll() is not None:
        return
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(delai)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait(delai)


@pytest.fixture(scope="session")
def affichage():
    """The display given by the test runner, or one of our own."""
    if os.environ.get("DISPLAY"):
        yield os.environ["DISPLAY"]
        return
    for n in range(150, 200):
        if not os.path.exists(f"/tmp/.X11-unix/X{n}") and not os.path.exists(f"/tmp/.X{n}-lock"):
            break
    xvfb = subprocess.Popen(["Xvfb", f":{n}", "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        pilote_page.attendre(lambda: os.path.exists(f"/tmp/.X11-unix/X{n}"), 10, message="Xvfb")
        yield f":{n}"
    finally:
        arreter(xvfb)


class Session:
    """Private folders and bus of one user session."""

    def __init__(self, racine, affichage):
        self.racine = Path(racine)
        self.affichage = affichage
        for d in ("home", "config", "cache", "data", "run"):
            (self.racine / d).mkdir(parents=True, exist_ok=True)
        os.chmod(self.racine / "run", 0o700)
        self.bus = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.adresse_bus = self.bus.stdout.readline().strip()
        self.programmes = []

    def relancer_bus(self):
        """Stops the session bus and starts one at a fixed address in the
        session's folder: the first call moves the session there, later ones
        restart the bus at the same address."""
        arreter(self.bus)
        self.bus.stdout.close()
        self.bus = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1",
             "--address=unix:path=" + str(self.racine / "bus")],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.adresse_bus = self.bus.stdout.readline().strip()

    @property
    def dossier_programme(self):
        return self.racine / "config" / "zelk-widget"

    @property
    def journal(self):
        return self.dossier_programme / "zelk-widget.log"

    def lignes_journal(self):
        try:
            return self.journal.read_text(encoding="utf-8").splitlines()
        except FileNotFoundError:
            return []

    def environnement(self, **autres):
        env = {
            "PATH": "/usr/bin:/bin",
            "HOME": str(self.racine / "home"),
            "XDG_CONFIG_HOME": str(self.racine / "config"),
            "XDG_CACHE_HOME": str(self.racine / "cache"),
            "XDG_DATA_HOME": str(self.racine / "data"),
            "XDG_RUNTIME_DIR": str(self.racine / "run"),
            "DISPLAY": self.affichage,
            "DBUS_SESSION_BUS_ADDRESS": self.adresse_bus,
            "NO_AT_BRIDGE": "1",
            "LANG": "C.UTF-8",
        }
        for cle, valeur in autres.items():
            if valeur is None:
                env.pop(cle, None)
            else:
                env[cle] = valeur
        return env

    def lancer(self, *args, inspecteur_port=None, programme=PROGRAMME, **env):
        """Starts the program (or a copy of it at `programme`); returns the
        process (stopped at teardown)."""
        if inspecteur_port:
            env["WEBKIT_INSPECTOR_HTTP_SERVER"] = f"127.0.0.1:{inspecteur_port}"
        proc = subprocess.Popen([str(programme), *args], env=self.environnement(**env),
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                cwd=str(self.racine / "home"))
        self.programmes.append(proc)
        return proc

    def lancer_avec_page(self, *args, **env):
        """Starts the program and connects to its page "main"."""
        port = port_libre()
        proc = self.lancer(*args, inspecteur_port=port, **env)
        page = pilote_page.page_du_programme(port)
        self._pages.append(page)
        return proc, page

    _pages = []

    def fermer(self):
        for p in self._pages:
            p.fermer()
        for proc in self.programmes:
            arreter(proc)
        arreter(self.bus)
        if self.bus.stdout:
            self.bus.stdout.close()


@pytest.fixture
def session(affichage, tmp_path):
    s = Session(tmp_path / "session", affichage)
    s._pages = []
    try:
        yield s
    finally:
        s.fermer()
