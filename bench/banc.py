"""Shared pieces of the benchmarks: a virtual display, private folders, the
program's processes, and what is read of them from outside: the page's
state through WebKit's remote inspector, memory and CPU time from /proc."""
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
        # What the bus starts on demand (the accessibility bus, for one) keeps
        # its sockets in the bus's own folder, not in the user's.
        env_bus = dict(os.environ, HOME=self.dossier_bus, XDG_RUNTIME_DIR=self.dossier_bus)
        self.bus = subprocess.Popen(["dbus-daemon", "--session", f"--address=unix:dir={self.dossier_bus}",
                                     "--nofork", "--nopidfile", f"--print-address={ecriture}"],
                                    pass_fds=(ecriture,), stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL, env=env_bus)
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


def environnement(racine, affichage, pont_a11y=True, **autres):
    """The environment of one program: private folders, the display, the
    bus. GTK's accessibility bridge is on, as in a desktop session, unless
    `pont_a11y` is false (NO_AT_BRIDGE=1)."""
    racine = Path(racine)
    for d in ("home", "config", "cache", "data", "run"):
        (racine / d).mkdir(parents=True, exist_ok=True)
    os.chmod(racine / "run", 0o700)
    env = {"PATH": "/usr/bin:/bin", "HOME": str(racine / "home"),
           "XDG_CONFIG_HOME": str(racine / "config"), "XDG_CACHE_HOME": str(racine / "cache"),
           "XDG_DATA_HOME": str(racine / "data"), "XDG_RUNTIME_DIR": str(racine / "run"),
           "DISPLAY": affichage, "DBUS_SESSION_BUS_ADDRESS": BUS or "disabled:"}
    if not pont_a11y:
        env["NO_AT_BRIDGE"] = "1"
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


def inspecteur(port):
    """The environment that turns WebKit's remote inspector on, on loopback."""
    return {"WEBKIT_INSPECTOR_HTTP_SERVER": f"127.0.0.1:{port}"}


def attendre_page_complete(port, proc, delai=60.0, pas=0.005):
    """Polls, through the remote inspector, the page of the program's scheme
    until its document.readyState is "complete"; returns the monotonic time
    at which that was seen. Nothing is read from the process itself."""
    fin = time.monotonic() + delai
    page = None
    try:
        while time.monotonic() < fin:
            if proc.poll() is not None:
                raise RuntimeError(f"{proc.args[0]} ended ({proc.returncode}) before its page loaded")
            try:
                if page is None:
                    cibles = [c for c in pilote_page.cibles(port) if c[1].startswith("zelk://localhost/")]
                    if not cibles:
                        time.sleep(pas)
                        continue
                    page = pilote_page.Page(port, cibles[0][2])
                if page.evaluer("document.readyState") == "complete":
                    return time.monotonic()
            except Exception:  # noqa: BLE001 - not listening yet, or a target replaced: ask again
                if page is not None:
                    page.fermer()
                    page = None
            time.sleep(pas)
        raise RuntimeError(f"{proc.args[0]}: page not complete within {delai:.0f} s")
    finally:
        if page is not None:
            page.fermer()


def demarrage_jusqu_a_page(commande, env, port):
    """From the exec of the command to its page complete, polled from outside
    through the inspector (env must turn it on at `port`): the seconds, and
    the CPU seconds the process tree had used by then. The process is
    stopped before returning."""
    debut = time.monotonic()
    proc = subprocess.Popen(commande, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        fin = attendre_page_complete(port, proc)
        cpu = sum(t for t in map(ticks_cpu, descendants(proc.pid)) if t is not None) / TICKS
        return fin - debut, cpu
    finally:
        arreter(proc)


def nom_processus(pid):
    try:
        return Path(f"/proc/{pid}/comm").read_text().strip()
    except OSError:
        return "?"


def role(pid, racine):
    """What a process of the tree is: the program itself, or one of WebKit's."""
    if pid == racine:
        return "program"
    n = nom_processus(pid)
    if n.startswith("WebKitWebProc"):
        return "web"
    if n.startswith("WebKitNetwork"):
        return "network"
    return "other"


def memoire_kib(pid):
    """From /proc/<pid>/smaps_rollup, in KiB: PSS, private memory
    (Private_Clean + Private_Dirty), and two figures that other processes on
    the machine do not move (a library's pages count as shared, not private,
    while another program maps them too): RSS and Private_Dirty."""
    r = {"pss": 0, "prive": 0, "rss": 0, "prive_sale": 0}
    try:
        for ligne in Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
            champs = ligne.split()
            if len(champs) < 2:
                continue
            if champs[0] == "Pss:":
                r["pss"] = int(champs[1])
            elif champs[0] == "Rss:":
                r["rss"] = int(champs[1])
            elif champs[0] in ("Private_Clean:", "Private_Dirty:"):
                r["prive"] += int(champs[1])
                if champs[0] == "Private_Dirty:":
                    r["prive_sale"] = int(champs[1])
    except OSError:
        pass
    return r


TICKS = os.sysconf("SC_CLK_TCK")


def ticks_cpu(pid):
    """User + system CPU ticks of a process (all its threads, ended ones too)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            champs = f.read().rsplit(")", 1)[1].split()
        return int(champs[11]) + int(champs[12])
    except OSError:
        return None


def ns_cpu(pid):
    """Nanoseconds on a CPU of the threads a process has now (schedstat: finer
    than the ticks, but threads that ended are not counted)."""
    total = 0
    try:
        taches = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return None
    for t in taches:
        try:
            total += int(Path(f"/proc/{pid}/task/{t}/schedstat").read_text().split()[0])
        except (OSError, ValueError, IndexError):
            continue
    return total
