"""Shared pieces of the benchmarks: a virtual display, private folders, the
program's processes."""
import os
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

RACINE = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(RACINE / "tests" / "e2e"))
import pilote_page  # noqa: E402

CONSTRUCTION = Path(os.environ.get("ZELK_BUILD", RACINE / "build"))


def port_libre():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def arreter(proc):
    if proc and proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


# The session bus of the running display: the program needs one for its tray
# (without a bus it does not start). Both programs of a comparison get it.
BUS = None


class Affichage:
    """A virtual display and a private session bus; the display in DISPLAY is
    reused unless `propre` asks for one of our own. What is started here is
    stopped by PID at the end."""

    def __init__(self, propre=False):
        self.propre = propre

    def __enter__(self):
        global BUS
        self.proc = None
        self.dossier_bus = tempfile.mkdtemp(prefix="zelk-banc-bus-")
        lecture, ecriture = os.pipe()
        self.bus = subprocess.Popen(["dbus-daemon", "--session", f"--address=unix:dir={self.dossier_bus}",
                                     "--nofork", "--nopidfile", f"--print-address={ecriture}"],
                                    pass_fds=(ecriture,), stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
        os.close(ecriture)
        with os.fdopen(lecture) as f:
            BUS = f.readline().strip()
        if os.environ.get("DISPLAY") and not self.propre:
            self.nom = os.environ["DISPLAY"]
            return self
        for n in range(200, 250):
            if not os.path.exists(f"/tmp/.X11-unix/X{n}"):
                break
        self.proc = subprocess.Popen(["Xvfb", f":{n}", "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        pilote_page.attendre(lambda: os.path.exists(f"/tmp/.X11-unix/X{n}"), 10)
        self.nom = f":{n}"
        return self

    def __exit__(self, *_):
        global BUS
        arreter(self.proc)
        arreter(self.bus)
        BUS = None
        subprocess.run(["rm", "-rf", self.dossier_bus])


def environnement(racine, affichage, **autres):
    racine = Path(racine)
    for d in ("home", "config", "cache", "data", "run"):
        (racine / d).mkdir(parents=True, exist_ok=True)
    os.chmod(racine / "run", 0o700)
    env = {"PATH": "/usr/bin:/bin", "HOME": str(racine / "home"),
           "XDG_CONFIG_HOME": str(racine / "config"), "XDG_CACHE_HOME": str(racine / "cache"),
           "XDG_DATA_HOME": str(racine / "data"), "XDG_RUNTIME_DIR": str(racine / "run"),
           "DISPLAY": affichage, "NO_AT_BRIDGE": "1", "DBUS_SESSION_BUS_ADDRESS": BUS or "disabled:"}
    env.update(autres)
    return env


def descendants(racine):
    """The process and every descendant, by parent links in /proc."""
    enfants = {}
    for d in os.listdir("/proc"):
        if not d.isdigit():
            continue
        try:
            with open(f"/proc/{d}/stat") as f:
                champs = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        enfants.setdefault(int(champs[1]), []).append(int(d))
    arbre, pile = [], [racine]
    while pile:
        p = pile.pop()
        arbre.append(p)
        pile.extend(enfants.get(p, []))
    return arbre


def mediane(valeurs):
    return statistics.median(valeurs)
