"""Global shortcuts pressed on the X server reach the music server; the pages
of "full" ask for widget actions by navigating; outside links go to the
system's handler; a second start brings the hidden window back."""
import json
import re
import subprocess
import sys
import time
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "fake_server"))
from controle import FakeZelk  # noqa: E402

import conftest
import pilote_page
from ouvreur_factice import installer_gestionnaire
from souris import cliquer

PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>Essai</title></head>
<body><a id="ailleurs" href="http://ailleurs.invalid/page">ailleurs</a>
<script>
document.addEventListener('keydown', e => {
  if (e.key === 'o') window.__ouverte = String(window.open('mailto:quelqu.un@exemple.invalid'));
});
</script></body></html>"""

ZONE_3 = {
    "name": "Cuisine", "state": "playing", "volume": 0.5, "volume_curve": "db60",
    "position_ms": 0,
    "now_playing": {"track_id": 303, "title": "Pavane", "artist_name": "Maurice Ravel",
                    "album_title": "Pavane", "duration_ms": 400000, "cover_path": "pavane.jpg"},
}


@pytest.fixture
def serveur():
    with FakeZelk() as s:
        s.zone(3, **ZONE_3)
        # The server publishes a mini layout: "full" carries both presentations.
        s.state(vue_mini=1)
        s.script(method="GET", path="/", body=PAGE, content_type="text/html")
        yield s


def x11(session, *commande):
    return subprocess.run(commande, env=session.environnement(), capture_output=True, text=True,
                          timeout=10).stdout


def touche(session, combinaison):
    subprocess.run(["xdotool", "key", combinaison], env=session.environnement(), check=True,
                   timeout=10)


def attendre_ligne(session, fragment, delai=15):
    return pilote_page.attendre(
        lambda: [l for l in session.lignes_journal() if fragment in l], delai,
        message=f"log line {fragment!r}")


def configurer(session, serveur, **options):
    session.dossier_programme.mkdir(parents=True, exist_ok=True)
    (session.dossier_programme / "config.json").write_text(
        json.dumps({"server_url": serveur.url, **options}))


def config(session):
    return json.loads((session.dossier_programme / "config.json").read_text())


def lancer(session, *args, **env):
    """The program, its page "main" and its inspector port."""
    port = conftest.port_libre()
    proc = session.lancer(*args, inspecteur_port=port, **env)
    page = pilote_page.page_du_programme(port)
    session._pages.append(page)
    return proc, page, port


def ouvrir_full(session, page, port, serveur):
    """"full" opened through the bridge, and a driver of its page."""
    full = pilote_page.page_de_full(page, port, serveur.url, session._pages)
    pilote_page.attendre(lambda: full.evaluer("document.title") == "Essai", 15,
                         message="the server's page in full")
    return full


def attendre_requete(serveur, **filtres):
    filtres["done"] = "1"
    r = serveur.wait_requests(count=1, timeout_ms=15000, **filtres)
    assert r, filtres
    return serveur.requests(**filtres)


def test_raccourcis_et_actions_de_widget(session, serveur):
    trace = installer_gestionnaire(session)
    configurer(session, serveur)
    proc, page, port = lancer(session, XDG_DATA_DIRS="/usr/share")
    full = ouvrir_full(session, page, port, serveur)

    # A reserved path: the navigation is refused and the zone is set.
    full.evaluer("location.href = '/__widget/zone/3'")
    attendre_ligne(session, "zone_visee_signalee zone_id=3")
    assert full.evaluer("location.pathname") == "/"

    # The shortcuts address that zone.
    serveur.clear_requests()
    touche(session, "ctrl+shift+Right")
    attendre_requete(serveur, method="POST", path="/api/v1/zones/3/next")

    # Play/pause reads the zone's state: playing -> pause, then paused -> resume.
    touche(session, "XF86AudioPlay")
    attendre_requete(serveur, method="POST", path="/api/v1/zones/3/pause")
    touche(session, "XF86AudioPlay")
    attendre_requete(serveur, method="POST", path="/api/v1/zones/3/resume")

    # Volume up on the db60 curve from 0.5.
    touche(session, "ctrl+shift+Up")
    put = attendre_requete(serveur, method="PUT", path="/api/v1/zones/3/volume")
    assert put[0]["json"] == {"volume": 0.6606934480075958}
    assert put[0]["headers"].get("content-type") == "application/json"

    # Only presses act: one of each so far, whatever the releases did.
    assert len(serveur.requests(method="POST", path="/api/v1/zones/3/next")) == 1

    # Fold, in the mini presentation: "full" becomes 360 x 140 and the
    # option is written.
    page.evaluer("window.zelkHote.invoke('set_display_mode', {full: false})",
                 attendre_promesse=True, delai=30)
    pilote_page.attendre(lambda: full.evaluer("location.search") == "?vue=mini&hote=widget"
                         and full.evaluer("document.readyState") == "complete", 15,
                         message="the mini presentation in full")
    full.evaluer("location.href = '/__widget/replier'")
    attendre_ligne(session, "mini_replie replie=true")
    assert config(session)["mini_replie"] is True
    pilote_page.attendre(
        lambda: full.evaluer("[window.innerWidth, window.innerHeight]") == [360, 140], 15,
        message="full folded to 360 x 140")
    assert full.evaluer("location.pathname") == "/"

    def fenetre_full():
        for w in x11(session, "xdotool", "search", "--pid", str(proc.pid)).split():
            info = x11(session, "xwininfo", "-id", w)
            if "Width: 360" in info and "Height: 140" in info and "IsViewable" in info:
                return w
        return None

    w = pilote_page.attendre(fenetre_full, 10, message="the window full")

    # A link to another origin that the user clicks goes to the system's
    # handler; "full" stays.
    cliquer(session, w, full, "document.getElementById('ailleurs')")
    pilote_page.attendre(lambda: trace.exists() and trace.read_text().splitlines(), 15,
                         message="the outside link opened")
    assert trace.read_text().splitlines() == ["http://ailleurs.invalid/page"]
    assert full.evaluer("location.pathname + location.search") == "/?vue=mini&hote=widget"

    # A new window on mailto:, asked by a key press (pages cannot open
    # windows by themselves): refused, logged, never opened.
    subprocess.run(["xdotool", "windowfocus", "--sync", w], env=session.environnement(),
                   timeout=10)
    touche(session, "o")
    pilote_page.attendre(lambda: full.evaluer("window.__ouverte") is not None, 10,
                         message="the page asked for a window")
    attendre_ligne(session, "nouvelle_fenetre_refusee url=mailto:quelqu.un@exemple.invalid")
    assert trace.read_text().splitlines() == ["http://ailleurs.invalid/page"]
    assert full.evaluer("document.title") == "Essai"
    assert proc.poll() is None


def test_raccourci_deja_pris_par_un_autre(session, serveur):
    tenir = subprocess.Popen([str(conftest.CONSTRUCTION / "tenir_raccourci"), "Up", "ctrl", "shift"],
                             env=session.environnement(), stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, text=True)
    try:
        assert tenir.stdout.readline().strip() == "pret"
        configurer(session, serveur)
        lancer(session)
        ligne = attendre_ligne(session, "global_shortcut_register_failed")
        assert len(ligne) == 1
        assert re.search(r' WARN zelk_widget::raccourcis_globaux: global_shortcut_register_failed '
                         r'shortcut="CmdOrCtrl\+Shift\+Up" error=.+', ligne[0]), ligne[0]

        # The other eight work; zone 1 plays (no zone chosen yet).
        serveur.clear_requests()
        touche(session, "ctrl+shift+Down")
        put = attendre_requete(serveur, method="PUT", path="/api/v1/zones/1/volume")
        assert put[0]["json"] == {"volume": 0.45}
        touche(session, "XF86AudioNext")
        attendre_requete(serveur, method="POST", path="/api/v1/zones/1/next")
        touche(session, "ctrl+shift+Left")
        attendre_requete(serveur, method="POST", path="/api/v1/zones/1/previous")
        # The held combination reaches the other client, not us.
        touche(session, "ctrl+shift+Up")
        touche(session, "ctrl+shift+space")
        attendre_requete(serveur, method="POST", path="/api/v1/zones/1/pause")
        assert serveur.requests(method="PUT", path="/api/v1/zones/1/volume") == put
    finally:
        tenir.stdin.close()
        tenir.wait(10)


def fenetre_main(session, proc):
    """The X window of "main" (the mini player, 320 wide) of the program, or None."""
    for w in x11(session, "xdotool", "search", "--pid", str(proc.pid)).split():
        if '"Zelk Client"' in x11(session, "xprop", "-id", w, "_NET_WM_NAME") and \
                "Width: 320" in x11(session, "xwininfo", "-id", w):
            return w
    return None


def test_seconde_instance_ramene_la_fenetre_cachee(session, serveur):
    serveur.state(vue_mini=None)  # two windows: the mini player is "main"
    configurer(session, serveur, full_mode=False)
    # Started as at login, so that no window is shown at first.
    proc, page, _ = lancer(session, "--session")

    w = pilote_page.attendre(lambda: fenetre_main(session, proc), 10, message="the window main")
    assert "IsUnMapped" in x11(session, "xwininfo", "-id", w)
    second = session.lancer()
    assert second.wait(20) == 0
    # Nothing visible: the saved presentation (mini, two windows) shows "main".
    pilote_page.attendre(lambda: "IsViewable" in x11(session, "xwininfo", "-id", w), 15,
                         message="main shown")
    attendre_requete(serveur, method="GET", path="/vue-mini.json")


MPRIS = "org.mpris.MediaPlayer2.zelk_client"
CHEMIN_MPRIS = "/org/mpris/MediaPlayer2"


class LecteurDuBus:
    """The desktop's key daemon: calls the player's methods on the session bus."""

    def __init__(self, session):
        from gi.repository import Gio
        self.Gio = Gio
        self.bus = Gio.DBusConnection.new_for_address_sync(
            session.adresse_bus,
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
            | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)

    def fermer(self):
        if not self.bus.is_closed():
            self.bus.close_sync(None)

    def appel(self, interface, methode, params=None):
        return self.bus.call_sync(MPRIS, CHEMIN_MPRIS, interface, methode, params, None,
                                  self.Gio.DBusCallFlags.NONE, 5000, None)

    def lecteur(self, methode):
        self.appel("org.mpris.MediaPlayer2.Player", methode)

    def proprietes(self, interface):
        from gi.repository import GLib
        return self.appel("org.freedesktop.DBus.Properties", "GetAll",
                          GLib.Variant("(s)", (interface,))).unpack()[0]


def test_touches_media_par_le_bus_quand_le_bureau_les_tient(session, serveur):
    serveur.state(vue_mini=None)  # two windows: the mini player is "main"
    # The desktop's key daemon holds the media key: our grab cannot be had.
    tenir = subprocess.Popen([str(conftest.CONSTRUCTION / "tenir_raccourci"), "XF86AudioPlay"],
                             env=session.environnement(), stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, text=True)
    bureau = None
    try:
        assert tenir.stdout.readline().strip() == "pret"
        configurer(session, serveur, full_mode=False)
        # As at login: no window at first.
        proc, _, _ = lancer(session, "--session")
        attendre_ligne(session, 'global_shortcut_register_failed shortcut="MediaPlayPause"')
        ligne = attendre_ligne(session, "touches_media_par_le_bus service=")
        assert ligne[0].endswith(' INFO zelk_widget::raccourcis_globaux: touches_media_par_le_bus '
                                 f'service="{MPRIS}"'), ligne[0]
        bureau = LecteurDuBus(session)

        racine = bureau.proprietes("org.mpris.MediaPlayer2")
        assert racine["Identity"] == "Zelk Client"
        assert (racine["CanRaise"], racine["CanQuit"], racine["HasTrackList"]) == (True, False, False)
        lecteur = bureau.proprietes("org.mpris.MediaPlayer2.Player")
        for nom in ("CanControl", "CanPlay", "CanPause", "CanGoNext", "CanGoPrevious"):
            assert lecteur[nom] is True, nom

        # Zone 1 plays (no zone chosen): PlayPause pauses it.
        serveur.clear_requests()
        bureau.lecteur("PlayPause")
        attendre_requete(serveur, method="POST", path="/api/v1/zones/1/pause")
        # Pause on a paused zone and Play on a playing one send nothing; Next
        # is the marker that the calls before it were handled.
        bureau.lecteur("Pause")
        bureau.lecteur("Next")
        attendre_requete(serveur, method="POST", path="/api/v1/zones/1/next")
        bureau.lecteur("Play")
        attendre_requete(serveur, method="POST", path="/api/v1/zones/1/resume")
        bureau.lecteur("Play")
        bureau.lecteur("Previous")
        attendre_requete(serveur, method="POST", path="/api/v1/zones/1/previous")
        transport = [r["path"] for r in serveur.requests(method="POST")]
        assert transport == ["/api/v1/zones/1/pause", "/api/v1/zones/1/next",
                             "/api/v1/zones/1/resume", "/api/v1/zones/1/previous"], transport

        # Raise brings the window back as a second start does: nothing is
        # shown, so the saved presentation (mini, two windows) shows "main".
        w = pilote_page.attendre(lambda: fenetre_main(session, proc), 10,
                                 message="the window main")
        assert "IsUnMapped" in x11(session, "xwininfo", "-id", w)
        bureau.appel("org.mpris.MediaPlayer2", "Raise")
        pilote_page.attendre(lambda: "IsViewable" in x11(session, "xwininfo", "-id", w), 15,
                             message="main shown")
        assert proc.poll() is None
    finally:
        if bureau:
            bureau.fermer()
        tenir.stdin.close()
        tenir.wait(10)
