"""The server choice and the display modes in the real program, against the
fake server, read from the X server: the two windows, the unified window in
its two forms, the close button of "full", what each window shows before its
page paints, and, under real window managers (xfwm4, openbox, i3), the
place each window keeps when it is hidden and shown again."""
import ctypes
import json
import os
import re
import signal
import subprocess
import sys
import time
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "fake_server"))
from controle import FakeZelk  # noqa: E402

import pilote_page
from conftest import Session, arreter
from test_hote_robustesse import processus_web


def x11(session, *commande):
    return subprocess.run(commande, env=session.environnement(), capture_output=True, text=True,
                          timeout=10).stdout


def fenetres(session, proc):
    return [w for w in x11(session, "xdotool", "search", "--pid", str(proc.pid)).split()
            if "_NET_WM_WINDOW_TYPE_NORMAL" in x11(session, "xprop", "-id", w, "_NET_WM_WINDOW_TYPE")]


def visible(session, w):
    return "Map State: IsViewable" in x11(session, "xwininfo", "-id", w)


def taille(session, w):
    info = x11(session, "xwininfo", "-id", w)
    return (int(re.search(r"Width: (\d+)", info).group(1)),
            int(re.search(r"Height: (\d+)", info).group(1)))


def demander_fermeture(affichage, w):
    """Sends WM_DELETE_WINDOW as a window manager would (there is none)."""
    x = ctypes.CDLL("libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                             ctypes.c_void_p]
    x.XFlush.argtypes = [ctypes.c_void_p]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                    ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                    ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5),
                    ("pad", ctypes.c_long * 12)]

    d = x.XOpenDisplay(affichage.encode())
    assert d, "no display"
    try:
        e = ClientMessage()
        e.type = 33  # ClientMessage
        e.window = int(w)
        e.message_type = x.XInternAtom(d, b"WM_PROTOCOLS", 0)
        e.format = 32
        e.data[0] = x.XInternAtom(d, b"WM_DELETE_WINDOW", 0)
        assert x.XSendEvent(d, int(w), 0, 0, ctypes.byref(e))
        x.XFlush(d)
    finally:
        x.XCloseDisplay(d)


def invoquer(page, nom, args):
    return page.evaluer(f"window.zelkHote.invoke({json.dumps(nom)}, {json.dumps(args)})",
                        attendre_promesse=True, delai=30)


def demarrer(session, config):
    session.dossier_programme.mkdir(parents=True, exist_ok=True)
    (session.dossier_programme / "config.json").write_text(json.dumps(config))
    # Started as at login: no window is shown and no server is adopted, so
    # the page's commands alone move the windows.
    proc, page = session.lancer_avec_page("--session")
    main = pilote_page.attendre(lambda: fenetres(session, proc), 10, message="main")
    assert len(main) == 1
    return proc, page, main[0]


def config(session):
    return json.loads((session.dossier_programme / "config.json").read_text())


def test_choisir_serveur_enregistre_et_montre_main(session):
    with FakeZelk() as serveur:
        proc, page, main = demarrer(session, {"server_url": "http://127.0.0.1:9", "full_mode": False})
        assert not visible(session, main)

        adresse = invoquer(page, "choisir_serveur",
                           {"url": "  " + serveur.url + "//  ", "cle": "Salon._zelk-server._tcp.local."})
        assert adresse == serveur.url
        c = config(session)
        assert c["server_url"] == serveur.url
        assert c["server_cle"] == "Salon._zelk-server._tcp.local."
        assert c["full_mode"] is False
        # No mini layout: the two windows; the mini player is shown.
        assert [r["path"] for r in serveur.requests(path="/vue-mini.json")] == ["/vue-mini.json"]
        assert visible(session, main)
        assert fenetres(session, proc) == [main]
        assert invoquer(page, "get_server_url", {}) == serveur.url

        # Unreadable addresses: an error, nothing changed.
        for saisie in ["", "httpserveur", "http://[::1", "javascript:alert(1)"]:
            with pytest.raises(pilote_page.ErreurPage) as e:
                invoquer(page, "choisir_serveur", {"url": saisie, "cle": None})
            assert str(e.value) == "adresse illisible : " + saisie
        assert config(session) == c
        assert invoquer(page, "get_server_url", {}) == serveur.url
        assert sum("serveur_choisi" in l for l in session.lignes_journal()) == 1
        assert proc.poll() is None


def test_fenetre_unifiee_et_fermeture(session):
    with FakeZelk() as serveur:
        serveur.state(vue_mini=1)
        proc, page, main = demarrer(session, {"server_url": serveur.url + "/"})

        # Full form: "full" is created, then sent to the unified address.
        assert invoquer(page, "set_display_mode", {"full": True}) is None
        serveur.wait_requests(path="/", **{"q.hote": "widget"})
        full = pilote_page.attendre(lambda: [w for w in fenetres(session, proc) if w != main], 10,
                                    message="full")[0]
        assert visible(session, full) and not visible(session, main)
        assert taille(session, full) == (1200, 752)  # 1280 x 800 less 48 each way
        assert config(session)["full_mode"] is True

        # Mini form: the mini address, 360 x 560, its size limits; "main" hidden.
        serveur.clear_requests()
        assert invoquer(page, "set_display_mode", {"full": False}) is None
        mini = serveur.wait_requests(path="/", **{"q.vue": "mini"})
        assert mini[0]["query"] == {"vue": "mini", "hote": "widget"}
        pilote_page.attendre(lambda: taille(session, full) == (360, 560), 10, message="mini size")
        indices = x11(session, "xprop", "-id", full, "WM_NORMAL_HINTS")
        assert "minimum size: 320 by 140" in indices and "maximum size: 760 by 4000" in indices, indices
        assert visible(session, full) and not visible(session, main)
        assert config(session)["full_mode"] is False
        assert sorted(fenetres(session, proc)) == sorted([main, full])

        # The close button hides "full"; the program runs on.
        demander_fermeture(session.affichage, full)
        pilote_page.attendre(lambda: not visible(session, full), 10, message="full hidden")
        assert proc.poll() is None

        # Without a mini layout the two windows take over: "full" comes back
        # as it was, without loading anything.
        serveur.state(vue_mini=None)
        serveur.clear_requests()
        assert invoquer(page, "set_display_mode", {"full": True}) is None
        pilote_page.attendre(lambda: visible(session, full), 10, message="full shown again")
        assert [r["path"] for r in serveur.requests()] == ["/vue-mini.json"]
        assert len(fenetres(session, proc)) == 2

        # Mini player in two windows: "full" hidden, "main" shown.
        assert invoquer(page, "set_display_mode", {"full": False}) is None
        assert not visible(session, full) and visible(session, main)
        lignes = "\n".join(session.lignes_journal())
        assert "mini_layout_probe_absent_keeping_two_windows url=" + serveur.url + "/vue-mini.json status=404" in lignes
        assert "unified_window_mode full=false" in lignes


def commande_gestionnaire(nom, dossier):
    if nom == "xfwm4":
        return ["xfwm4", "--compositor=off"]
    if nom == "openbox":
        return ["openbox"]
    # i3 as it comes, less its bar and the programs its sample file starts.
    config = dossier / "i3.config"
    config.write_text("# i3 config file (v4)\nfont pango:monospace 8\n")
    return ["i3", "-c", str(config)]


@pytest.fixture
def bureau(tmp_path, request):
    """A display of its own with a real window manager (xfwm4 unless the
    test names another), which places every window that is mapped, as
    desktops do."""
    for n in range(200, 250):
        if not os.path.exists(f"/tmp/.X11-unix/X{n}") and not os.path.exists(f"/tmp/.X{n}-lock"):
            break
    xvfb = subprocess.Popen(["Xvfb", f":{n}", "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    gestionnaire = None
    s = None
    try:
        pilote_page.attendre(lambda: os.path.exists(f"/tmp/.X11-unix/X{n}"), 10, message="Xvfb")
        s = Session(tmp_path / "session", f":{n}")
        s._pages = []
        s.gestionnaire = getattr(request, "param", "xfwm4")
        gestionnaire = subprocess.Popen(
            commande_gestionnaire(s.gestionnaire, tmp_path),
            env=s.environnement(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        pilote_page.attendre(
            lambda: "_NET_SUPPORTING_WM_CHECK(WINDOW)" in x11(s, "xprop", "-root",
                                                              "_NET_SUPPORTING_WM_CHECK"),
            30, message="window manager")
        yield s
    finally:
        if s is not None:
            s.fermer()
        arreter(gestionnaire)
        arreter(xvfb)


def position(session, w):
    info = x11(session, "xwininfo", "-id", w)
    return (int(re.search(r"Absolute upper-left X:\s+(-?\d+)", info).group(1)),
            int(re.search(r"Absolute upper-left Y:\s+(-?\d+)", info).group(1)))


@pytest.mark.parametrize("bureau", ["xfwm4", "openbox"], indirect=True)
def test_fenetres_gardent_leur_place(bureau):
    session = bureau
    with FakeZelk() as serveur:
        proc, page, main = demarrer(session, {"server_url": serveur.url})
        # First showing: the window manager chooses; then the user moves it.
        assert invoquer(page, "set_display_mode", {"full": False}) is None
        pilote_page.attendre(lambda: visible(session, main), 10, message="main shown")
        depart = position(session, main)
        x11(session, "xdotool", "windowmove", main, "900", "40")
        pilote_page.attendre(lambda: position(session, main) != depart, 10, message="main moved")
        place_main = position(session, main)

        assert invoquer(page, "set_display_mode", {"full": True}) is None
        full = pilote_page.attendre(lambda: [w for w in fenetres(session, proc) if w != main], 10,
                                    message="full")[0]
        pilote_page.attendre(lambda: visible(session, full), 10, message="full shown")
        depart = position(session, full)
        x11(session, "xdotool", "windowmove", full, "50", "6")
        pilote_page.attendre(lambda: position(session, full) != depart, 10, message="full moved")
        place_full = position(session, full)
        assert not visible(session, main)

        # Each one comes back where it was when it was hidden, again and again.
        for _ in range(2):
            assert invoquer(page, "set_display_mode", {"full": False}) is None
            pilote_page.attendre(lambda: visible(session, main), 10, message="main shown again")
            pilote_page.attendre(lambda: position(session, main) == place_main, 10,
                                 message=f"main back at {place_main}")
            assert not visible(session, full)

            assert invoquer(page, "set_display_mode", {"full": True}) is None
            pilote_page.attendre(lambda: visible(session, full), 10, message="full shown again")
            pilote_page.attendre(lambda: position(session, full) == place_full, 10,
                                 message=f"full back at {place_full}")

        # Hidden by its own button, brought back by a second start.
        assert invoquer(page, "set_display_mode", {"full": False}) is None
        pilote_page.attendre(lambda: visible(session, main), 10, message="main shown")
        page.evaluer("document.getElementById('btn-close').click()")
        pilote_page.attendre(lambda: not visible(session, main), 10, message="main hidden")
        assert session.lancer().wait(20) == 0
        pilote_page.attendre(lambda: visible(session, main), 20, message="main brought back")
        pilote_page.attendre(lambda: position(session, main) == place_main, 10,
                             message=f"main back at {place_main}")


def flottante(session, w):
    """i3 floats the window (rather than tiling it)."""
    arbre = json.loads(x11(session, "i3-msg", "-t", "get_tree"))
    def chercher(noeud, dans_flottants):
        if noeud.get("window") == int(w):
            return dans_flottants
        for enfant in noeud.get("nodes", []):
            if (r := chercher(enfant, dans_flottants)) is not None:
                return r
        for enfant in noeud.get("floating_nodes", []):
            if (r := chercher(enfant, True)) is not None:
                return r
        return None
    return chercher(arbre, False)


@pytest.mark.parametrize("bureau", ["xfwm4", "openbox", "i3"], indirect=True)
def test_mini_lecteur_garde_sa_place(bureau):
    """Hidden and shown five times, the mini player stays where the user
    put it, whatever the window manager adds around it or takes away."""
    session = bureau
    pres = lambda a, b: abs(a[0] - b[0]) <= 2 and abs(a[1] - b[1]) <= 2  # noqa: E731
    with FakeZelk() as serveur:
        proc, page, main = demarrer(session, {"server_url": serveur.url})
        assert invoquer(page, "set_display_mode", {"full": False}) is None
        pilote_page.attendre(lambda: visible(session, main), 10, message="main shown")
        if session.gestionnaire == "i3":
            # Its fixed size makes it a floating window, over the tiled ones.
            assert flottante(session, main)
        depart = position(session, main)
        x11(session, "xdotool", "windowmove", main, "700", "200")
        pilote_page.attendre(lambda: position(session, main) != depart, 10, message="main moved")
        place = position(session, main)

        for i in range(5):
            page.evaluer("document.getElementById('btn-close').click()")
            pilote_page.attendre(lambda: not visible(session, main), 10, message="main hidden")
            assert invoquer(page, "set_display_mode", {"full": False}) is None
            pilote_page.attendre(lambda: visible(session, main), 10, message="main shown")
            try:
                pilote_page.attendre(lambda: pres(position(session, main), place), 10)
            except AssertionError:
                pytest.fail(f"showing {i + 1}: main at {position(session, main)}, not at {place}")
        time.sleep(1)
        assert pres(position(session, main), place)


def couleur(session, w):
    """The colour at the middle of a window, as on screen."""
    l, h = taille(session, w)
    texte = x11(session, "import", "-window", w, "-crop", f"1x1+{l // 2}+{h // 2}", "-depth", "8",
                "txt:-")
    return re.search(r"#[0-9A-F]{6}", texte).group(0)


class Geles:
    """Web processes held still (SIGSTOP): whatever the window shows then is
    what it shows before its page paints. Let go at the end, whatever happens."""

    def __init__(self, pids):
        self.pids = pids

    def __enter__(self):
        assert self.pids
        for p in self.pids:
            os.kill(p, signal.SIGSTOP)
        return self

    def __exit__(self, *exc):
        for p in self.pids:
            try:
                os.kill(p, signal.SIGCONT)
            except ProcessLookupError:
                pass


def test_fond_avant_que_la_page_peigne(session):
    with FakeZelk() as serveur:
        # The server's page never comes: "full" stays before its first paint.
        serveur.script(method="GET", path="/", delay_ms=120000)
        proc, page, main = demarrer(session, {"server_url": serveur.url})

        # "main", shown for the first time while its page cannot paint: the
        # mini player's background, not the theme's grey.
        with Geles(processus_web(proc.pid)):
            assert session.lancer().wait(20) == 0
            pilote_page.attendre(lambda: visible(session, main), 20, message="main shown")
            pilote_page.attendre(lambda: couleur(session, main) == "#111827", 10,
                                 message="the mini player's background")

        avant = set(processus_web(proc.pid))
        assert invoquer(page, "set_display_mode", {"full": True}) is None
        full = pilote_page.attendre(lambda: [w for w in fenetres(session, proc) if w != main], 10,
                                    message="full")[0]
        pilote_page.attendre(lambda: visible(session, full), 10, message="full shown")
        with Geles([p for p in processus_web(proc.pid) if p not in avant]):
            pilote_page.attendre(lambda: couleur(session, full) == "#FFFFFF", 10,
                                 message="white")


def test_vue_mini_au_corps_illisible(session):
    """The mini layout answers 200 but its body never ends: read as an empty
    body, so no mini layout, and the answer is logged as such."""
    with FakeZelk() as serveur:
        serveur.script(method="GET", path="/vue-mini.json", json={"vue_mini": 1}, stall_body=True)
        proc, page, main = demarrer(session, {"server_url": serveur.url})
        assert invoquer(page, "set_display_mode", {"full": False}) is None
        lignes = "\n".join(session.lignes_journal())
        assert f"mini_layout_probe url={serveur.url}/vue-mini.json supported=false" in lignes
        assert "mini_layout_probe_failed_keeping_two_windows" not in lignes
        assert visible(session, main)
        assert fenetres(session, proc) == [main]
        assert config(session)["full_mode"] is False
