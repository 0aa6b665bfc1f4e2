"""The tray end to end: the real program on a private session bus where a
test tray host (tests/fake_tray/veilleur_sni.py) stands for the desktop's; the
menu is read and clicked over D-Bus as a desktop shell does."""
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import time
from pathlib import Path

import pytest
from gi.repository import Gio, GLib

import pilote_page
from conftest import CONSTRUCTION, arreter, port_libre

RACINE = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(RACINE / "tests" / "fake_server"))
from controle import FakeZelk  # noqa: E402

VEILLEUR = RACINE / "tests" / "fake_tray" / "veilleur_sni.py"
INONDATION = RACINE / "tests" / "fake_tray" / "inondation_menu.py"
ENTREES = [
    "Serveur : …", "Arrêter le serveur", None, "Fenêtre complète", "Mini-lecteur",
    "Choisir un serveur…", "Ouvrir Zelk Client à l'ouverture de session",
    "Démarrer le serveur Zelk s'il ne tourne pas", "Quitter",
]


class HoteTray:
    """The desktop's side: owns the watcher name, reads and clicks the menu."""

    def __init__(self, session):
        self.proc = subprocess.Popen(["/usr/bin/python3", str(VEILLEUR)], env=session.environnement(),
                                     stdout=subprocess.PIPE, text=True)
        assert self.proc.stdout.readline().strip() == "pret"
        self.bus = Gio.DBusConnection.new_for_address_sync(
            session.adresse_bus,
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
            None, None)

    def fermer(self):
        if not self.bus.is_closed():
            self.bus.close_sync(None)
        arreter(self.proc)
        self.proc.stdout.close()

    def appel(self, nom, chemin, interface, methode, params, retour=None):
        return self.bus.call_sync(nom, chemin, interface, methode, params,
                                  GLib.VariantType(retour) if retour else None,
                                  Gio.DBusCallFlags.NONE, 5000, None).unpack()

    def item(self):
        def trouve():
            r = self.appel("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                           "org.freedesktop.DBus.Properties", "Get",
                           GLib.Variant("(ss)", ("org.kde.StatusNotifierWatcher",
                                                 "RegisteredStatusNotifierItems")))[0]
            return r[0] if r else None
        service = pilote_page.attendre(trouve, 30, message="the tray item")
        nom, _, chemin = service.partition("/")
        return nom, "/" + (chemin or "StatusNotifierItem")

    def menu(self):
        nom, _ = self.item()
        chemin = self.appel(nom, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                            GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", "Menu")))[0]
        _, (_, _, enfants) = self.appel(nom, chemin, "com.canonical.dbusmenu", "GetLayout",
                                        GLib.Variant("(iias)", (0, -1, [])))
        return [{"id": i, **p} for i, p, _ in enfants], nom, chemin

    def libelles(self):
        return [e.get("label") for e in self.menu()[0]]

    def entree(self, libelle):
        entrees, _, _ = self.menu()
        return next(e for e in entrees if e.get("label") == libelle)

    def cliquer(self, libelle, fin=False):
        """fin: the program may end before it answers."""
        e = self.entree(libelle)
        _, nom, chemin = self.menu()
        try:
            self.appel(nom, chemin, "com.canonical.dbusmenu", "Event",
                       GLib.Variant("(isvu)", (e["id"], "clicked", GLib.Variant("s", ""), 0)))
        except GLib.Error:
            if not fin:
                raise

    def activer(self):
        nom, chemin = self.item()
        self.appel(nom, chemin, "org.kde.StatusNotifierItem", "Activate",
                   GLib.Variant("(ii)", (0, 0)))


@pytest.fixture
def tray(session):
    h = HoteTray(session)
    try:
        yield h
    finally:
        h.fermer()


@pytest.fixture
def serveur():
    with FakeZelk() as s:
        s.ctl("POST", "state", {"version": "  1.4.2\n"})
        yield s


def configurer(session, **cles):
    session.dossier_programme.mkdir(parents=True, exist_ok=True)
    (session.dossier_programme / "config.json").write_text(json.dumps(cles))


def fenetres_visibles(session, proc):
    r = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(proc.pid)],
                       env=session.environnement(), capture_output=True, text=True, timeout=10)
    return r.stdout.split()


def test_menu_etat_du_serveur_et_quitter(session, tray, serveur):
    configurer(session, server_url=serveur.url)
    proc = session.lancer()
    tray.item()
    libelles = tray.libelles()
    assert len(libelles) == 9
    assert libelles[2:] == ENTREES[2:]
    pilote_page.attendre(lambda: tray.libelles()[0] == "Serveur local : en marche (1.4.2)", 20,
                         message="the first refresh")
    # The fake server is a python process, not the server program: no stop.
    assert tray.entree("Arrêter le serveur")["enabled"] is False
    tray.cliquer("Quitter", fin=True)
    assert proc.wait(10) == 0


def test_version_au_corps_illisible_le_serveur_est_en_marche(session, tray, serveur):
    # The version route answers 200, then its body never ends: the server
    # answered, without a version.
    serveur.script(method="GET", path="/api/v1/system/version", json={"version": "1.4.2"},
                   stall_body=True)
    configurer(session, server_url=serveur.url)
    session.lancer()
    tray.item()
    pilote_page.attendre(lambda: tray.libelles()[0] != "Serveur : …", 20,
                         message="the first refresh")
    assert tray.libelles()[:2] == ["Serveur local : en marche", "Arrêter le serveur"]
    # A python process is not the server program: nothing to stop.
    assert tray.entree("Arrêter le serveur")["enabled"] is False


def test_cases_option_et_ouverture_de_session(session, tray, serveur):
    configurer(session, server_url=serveur.url)
    session.lancer()
    tray.item()
    config = session.dossier_programme / "config.json"
    tray.cliquer("Démarrer le serveur Zelk s'il ne tourne pas")
    pilote_page.attendre(lambda: json.loads(config.read_text()).get("demarrer_serveur_local") is True,
                         10, message="the option written")
    tray.cliquer("Démarrer le serveur Zelk s'il ne tourne pas")
    pilote_page.attendre(lambda: json.loads(config.read_text()).get("demarrer_serveur_local") is False,
                         10, message="the option cleared")

    entree = session.racine / "config" / "autostart" / "zelk-client.desktop"
    libelle = "Ouvrir Zelk Client à l'ouverture de session"
    tray.cliquer(libelle)
    # The item checks itself when chosen; the entry is written just after.
    pilote_page.attendre(lambda: tray.entree(libelle)["toggle-state"] == 1, 10, message="checked")
    pilote_page.attendre(lambda: entree.exists() and "--session" in entree.read_text(), 10,
                         message="the entry written")
    tray.cliquer(libelle)
    pilote_page.attendre(lambda: tray.entree(libelle)["toggle-state"] == 0, 10, message="unchecked")
    pilote_page.attendre(lambda: not entree.exists(), 10, message="the entry removed")
    assert tray.entree(libelle)["toggle-state"] == 0


def test_option_non_enregistree_la_case_revient(session, tray):
    """A config.json that cannot be written (a folder stands in its place):
    the check item does not keep a mark that nothing saved, and the log says
    why."""
    config = session.dossier_programme / "config.json"
    (config / "dedans").mkdir(parents=True)
    session.lancer()
    tray.item()
    libelle = "Démarrer le serveur Zelk s'il ne tourne pas"
    assert tray.entree(libelle)["toggle-state"] == 0
    refus = f" WARN zelk_widget: config_non_enregistree error=configuration non enregistrée : " \
            f"{config} : Is a directory"
    def refus_notes():
        return [l for l in session.lignes_journal() if l.endswith(refus)]
    avant = len(refus_notes())
    tray.cliquer(libelle)
    pilote_page.attendre(lambda: len(refus_notes()) > avant, 10, message="the refusal logged")
    pilote_page.attendre(lambda: tray.entree(libelle)["toggle-state"] == 0, 10,
                         message="the mark back")
    assert not any("option_demarrer_serveur_local" in l for l in session.lignes_journal())
    assert (config / "dedans").is_dir()


def test_ouverture_de_session_que_le_bureau_ne_lancerait_pas(session, tray, serveur):
    """The program in a folder whose path the desktop's loader cannot take
    back (a "%"): the item never shows a check mark for an entry the desktop
    would not start, whether an older entry is there or the user checks it."""
    dossier = session.racine / "100% zelk"
    dossier.mkdir()
    programme = dossier / "zelk-widget"
    try:
        os.link(CONSTRUCTION / "zelk-widget", programme)
    except OSError:
        shutil.copy2(CONSTRUCTION / "zelk-widget", programme)
    # The entry as it was written before for such a path.
    entree = session.racine / "config" / "autostart" / "zelk-client.desktop"
    entree.parent.mkdir(parents=True)
    ancienne = ("[Desktop Entry]\nType=Application\nName=Zelk Client\n"
                f'Exec="{str(programme).replace("%", "%%")}" --session\nTerminal=false\n')
    entree.write_text(ancienne)
    configurer(session, server_url=serveur.url)
    session.lancer(programme=programme)
    tray.item()
    libelle = "Ouvrir Zelk Client à l'ouverture de session"
    assert tray.entree(libelle)["toggle-state"] == 0

    tray.cliquer(libelle)
    pilote_page.attendre(lambda: any("ouverture_session voulu=true" in l
                                     for l in session.lignes_journal()), 10, message="the click")
    assert tray.entree(libelle)["toggle-state"] == 0
    lignes = session.lignes_journal()
    assert any(l.endswith(" WARN zelk_widget: ouverture_session_non_reglee voulu=true error="
                          f"{entree}: Invalid argument") for l in lignes), lignes
    assert any(l.endswith(" INFO zelk_widget: ouverture_session voulu=true reel=false")
               for l in lignes), lignes
    assert entree.read_text() == ancienne


def test_ouverture_de_session_sans_fenetre_puis_clic_sur_l_icone(session, tray, serveur):
    configurer(session, server_url=serveur.url)
    proc = session.lancer("--session")
    tray.item()
    pilote_page.attendre(lambda: tray.libelles()[0] == "Serveur local : en marche (1.4.2)", 20,
                         message="the refresh")
    assert any("ouvert_par_la_session_sans_fenetre" in l for l in session.lignes_journal())
    assert not fenetres_visibles(session, proc)
    # A click on the icon shows the saved presentation; a second hides it.
    tray.activer()
    pilote_page.attendre(lambda: fenetres_visibles(session, proc), 20, message="the window")
    tray.activer()
    pilote_page.attendre(lambda: not fenetres_visibles(session, proc), 10, message="hidden")


def test_sans_bus_de_session_le_demarrage_s_arrete(session):
    proc = session.lancer(DBUS_SESSION_BUS_ADDRESS="unix:path=" + str(session.racine / "aucun"))
    assert proc.wait(30) == 101
    assert "no session bus" in proc.stderr.read().decode()


def processus_de(programme):
    """Ids of the running processes whose program file is `programme`."""
    ids = []
    for d in Path("/proc").iterdir():
        if d.name.isdigit():
            try:
                if os.readlink(d / "exe") == str(programme):
                    ids.append(int(d.name))
            except OSError:
                pass
    return ids


@pytest.mark.parametrize("route_arret", ["200", "404"])
def test_serveur_local_demarre_puis_arrete_depuis_le_tray(session, tray, route_arret):
    dossier = session.racine / "data" / "Programs" / "Zelk Server"
    dossier.mkdir(parents=True)
    programme = dossier / "zelk-server"
    shutil.copy(CONSTRUCTION / "serveur_local_test", programme)
    port = port_libre()
    trace = session.racine / "trace"
    configurer(session, server_url=f"http://127.0.0.1:{port}", demarrer_serveur_local=True)
    try:
        session.lancer(ZELK_TEST_PORT=str(port), ZELK_TEST_TRACE=str(trace),
                       ZELK_TEST_ARRET=route_arret, ZELK_OPEN_BROWSER="1")
        journal = lambda: "\n".join(session.lignes_journal())  # noqa: E731
        pilote_page.attendre(lambda: "serveur_local_pret" in journal(), 40, message="the server up")
        assert f"serveur_local_lance programme={programme}" in journal()
        assert trace.read_text().splitlines() == ["arg=--sans-console", "navigateur=non"]
        # The started program serves the port: the stop is offered.
        pilote_page.attendre(lambda: tray.entree("Arrêter le serveur")["enabled"], 20,
                             message="the stop entry enabled")
        assert tray.libelles()[0] == "Serveur local : en marche (1.4.2)"
        tray.cliquer("Arrêter le serveur")
        pilote_page.attendre(lambda: "serveur_arrete_depuis_le_menu" in journal(), 40,
                             message="the server stopped")
        if route_arret == "404":
            assert "arret_serveur_route_refusee_repli_processus statut=Some(404)" in journal()
            assert "fait=PID " in journal()
        else:
            assert "fait=arrêté par POST /system/stop" in journal()
        pilote_page.attendre(lambda: tray.libelles()[:2] == ["Serveur local : arrêté",
                                                              "Démarrer le serveur"], 20,
                             message="the lines after the stop")
        assert not processus_de(programme)
    finally:
        for pid in processus_de(programme):
            os.kill(pid, signal.SIGKILL)


def test_demarrer_sans_serveur_installe(session, tray):
    """Nothing installed in the data folder: a program under a stray
    LOCALAPPDATA is not the one looked for."""
    ailleurs = session.racine / "localapp" / "Programs" / "Zelk Server"
    ailleurs.mkdir(parents=True)
    leurre = ailleurs / "zelk-server"
    leurre.write_text("#!/bin/sh\n: > lance\n")
    leurre.chmod(0o755)
    configurer(session, server_url=f"http://127.0.0.1:{port_libre()}")
    session.lancer("--session", LOCALAPPDATA=str(session.racine / "localapp"))
    pilote_page.attendre(lambda: tray.libelles()[:2] == ["Serveur local : arrêté",
                                                          "Démarrer le serveur"], 20,
                         message="the first refresh")
    tray.cliquer("Démarrer le serveur")
    journal = lambda: "\n".join(session.lignes_journal())  # noqa: E731
    pilote_page.attendre(lambda: "serveur_demarre_depuis_le_menu pret=false" in journal(), 20,
                         message="the start attempt")
    # The program file of this system is named.
    assert ("serveur_local_non_lance error=zelk-server introuvable "
            "(Zelk Server n'est pas installé pour cet utilisateur)") in journal()
    assert not (ailleurs / "lance").exists()


# Another user's program: it answers anything, and refuses the stop route.
ETRANGER = """
import http.server, sys
class H(http.server.BaseHTTPRequestHandler):
    def repondre(self, statut, corps):
        self.send_response(statut)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(corps)))
        self.end_headers()
        self.wfile.write(corps)
    def do_GET(self):
        self.repondre(200, b'{"version":"9.9"}')
    def do_POST(self):
        self.repondre(404, b'{}')
    def log_message(self, *a):
        pass
s = http.server.HTTPServer(("127.0.0.1", int(sys.argv[1])), H)
print("pret", flush=True)
s.serve_forever()
"""


@pytest.mark.skipif(os.geteuid() != 0, reason="needs root to run a program as another user")
def test_arreter_ne_vise_pas_le_serveur_d_une_autre_adresse(session, tray):
    """Another user's program answers at the configured 127.0.0.1:P; this
    user's server listens on 127.0.0.2:P. Two holders of the port: nothing
    may be stopped."""
    port = port_libre()
    programme = session.racine / "zelk-server"
    shutil.copy(CONSTRUCTION / "serveur_local_test", programme)
    etranger = subprocess.Popen(
        ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "/usr/bin/python3",
         "-c", ETRANGER, str(port)], stdout=subprocess.PIPE, text=True, cwd="/")
    notre = None
    try:
        assert etranger.stdout.readline().strip() == "pret"
        notre = subprocess.Popen([str(programme)], env={"ZELK_TEST_PORT": str(port),
                                                        "ZELK_TEST_HOTE": "127.0.0.2"})
        pilote_page.attendre(lambda: socket.create_connection(("127.0.0.2", port), 1).close()
                             or True, 10, message="our server listening")
        configurer(session, server_url=f"http://127.0.0.1:{port}")
        session.lancer("--session")
        pilote_page.attendre(lambda: tray.libelles()[0] == "Serveur local : en marche (9.9)", 20,
                             message="the first refresh")
        assert tray.entree("Arrêter le serveur")["enabled"] is False
        # A choice that reaches the program anyway stops nothing (a stop
        # would have signalled ours after the refused route, within 5 s).
        tray.cliquer("Arrêter le serveur")
        time.sleep(5)
        assert notre.poll() is None
        assert not any("arret_serveur" in l or "serveur_non_arrete" in l
                       for l in session.lignes_journal())
        assert etranger.poll() is None
    finally:
        for p in (notre, etranger):
            if p is not None:
                arreter(p)
        etranger.stdout.close()


def test_bus_de_session_perdu_le_programme_continue(session, tray, serveur):
    configurer(session, server_url=serveur.url)
    proc, page = session.lancer_avec_page()
    assert page.evaluer("window.zelkHote.invoke('select_zone', {zoneId: 3}).then(() => 'ok')",
                        attendre_promesse=True) == "ok"
    tray.item()
    # The session bus goes away under the running program.
    arreter(session.bus)
    pilote_page.attendre(lambda: any("tray_bus_ferme" in l for l in session.lignes_journal()), 20,
                         message="the bus-lost line")
    # The web process ends with the bus and the view loads its page again;
    # the inspector does not follow the new process, so the server's side
    # tells that the program still works.
    serveur.clear_requests()
    assert serveur.wait_requests(count=1, timeout_ms=30000)
    assert proc.poll() is None
    proc.send_signal(signal.SIGTERM)
    assert proc.wait(10) == -signal.SIGTERM


# --- An XEmbed system tray (a panel without a StatusNotifierItem host) -------

class Trayer:
    """A real XEmbed tray on the session's display, stopped by its PID."""

    def __init__(self, session):
        self.env = session.environnement()
        self.proc = subprocess.Popen(["trayer", "--edge", "top", "--align", "right",
                                      "--widthtype", "request", "--height", "32", "--SetDockType",
                                      "false"], env=self.env, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        # The panel shows once it holds the tray selection.
        pilote_page.attendre(self.geometrie, 20, message="the tray's window")

    def fermer(self):
        arreter(self.proc)

    def geometrie(self):
        r = subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "trayer",
                            "getwindowgeometry", "--shell", "%@"], env=self.env,
                           capture_output=True, text=True, timeout=10)
        return dict(l.split("=", 1) for l in r.stdout.split() if "=" in l) or None

    def centre(self):
        """The middle of the tray's window, where its only icon sits."""
        g = pilote_page.attendre(lambda: (g := self.geometrie()) and int(g["WIDTH"]) > 8 and g,
                                 20, message="the icon in the tray's window")
        return int(g["X"]) + int(g["WIDTH"]) // 2, int(g["Y"]) + int(g["HEIGHT"]) // 2

    def cliquer(self, bouton):
        x, y = self.centre()
        subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", str(bouton)], env=self.env,
                       check=True, timeout=10)


@pytest.fixture
def trayer(session):
    t = None

    def demarrer():
        nonlocal t
        t = Trayer(session)
        return t
    try:
        yield demarrer
    finally:
        if t:
            t.fermer()


def fenetres(session, proc):
    """The program's visible windows, by class: "zelk-client" is the tray icon."""
    r = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(proc.pid)],
                       env=session.environnement(), capture_output=True, text=True, timeout=10)
    classes = []
    for w in r.stdout.split():
        p = subprocess.run(["xprop", "-id", w, "WM_CLASS"], env=session.environnement(),
                           capture_output=True, text=True, timeout=10).stdout
        classes.append(p.split("=", 1)[1].split(",")[0].strip().strip('"') if "=" in p else "")
    return classes


def lignes(session, code):
    return [l for l in session.lignes_journal() if f": {code}" in l]


def erreurs(session):
    """ERROR lines: the toolkit's criticals land there too."""
    return [l for l in session.lignes_journal() if " ERROR " in l]


def test_sans_veilleur_l_icone_va_dans_le_tray_xembed(session, serveur, trayer):
    configurer(session, server_url=serveur.url)
    proc = session.lancer("--session")
    # Neither kind of tray: one warning.
    pilote_page.attendre(lambda: lignes(session, "tray_sans_hote"), 30, message="the warning")
    assert fenetres(session, proc) == []
    t = trayer()
    pilote_page.attendre(lambda: lignes(session, "tray_hote_trouve hote=XEmbed"), 30,
                         message="the icon in the tray")
    assert fenetres(session, proc) == ["zelk-client"]
    # A left click shows the saved presentation, a second one hides it.
    t.cliquer(1)
    pilote_page.attendre(lambda: "zelk-widget" in fenetres(session, proc), 20, message="the window")
    t.cliquer(1)
    pilote_page.attendre(lambda: fenetres(session, proc) == ["zelk-client"], 20, message="hidden")
    # A right click opens the tray's menu; its last entry ends the program.
    t.cliquer(3)
    pilote_page.attendre(lambda: "zelk-widget" in fenetres(session, proc), 20, message="the menu")
    subprocess.run(["xdotool", "key", "Up", "Return"], env=session.environnement(), check=True,
                   timeout=10)
    assert proc.wait(20) == 0
    assert len(lignes(session, "tray_sans_hote")) == 1
    # Going into the tray is normal use: nothing for the log's errors.
    assert erreurs(session) == []


def test_l_icone_quitte_le_tray_xembed_quand_un_veilleur_apparait(session, serveur, trayer):
    configurer(session, server_url=serveur.url)
    trayer()
    proc = session.lancer("--session")
    pilote_page.attendre(lambda: lignes(session, "tray_hote_trouve hote=XEmbed"), 30,
                         message="the icon in the tray")
    h = HoteTray(session)
    try:
        h.item()
        pilote_page.attendre(lambda: lignes(session, "tray_hote_trouve hote=StatusNotifierItem"),
                             20, message="the move")
        pilote_page.attendre(lambda: fenetres(session, proc) == [], 20, message="out of the tray")
        assert h.libelles()[2:] == ENTREES[2:]
    finally:
        h.fermer()
    # The watcher gone, the icon goes back to the XEmbed tray.
    pilote_page.attendre(lambda: len(lignes(session, "tray_hote_trouve hote=XEmbed")) == 2, 20,
                         message="back in the tray")
    pilote_page.attendre(lambda: fenetres(session, proc) == ["zelk-client"], 20, message="shown")
    assert lignes(session, "tray_sans_hote") == []
    # Into the tray twice, and nothing for the log's errors.
    assert erreurs(session) == []


def test_bus_de_session_relance_l_item_revient(session, serveur):
    session.relancer_bus()
    configurer(session, server_url=serveur.url)
    proc = session.lancer("--session")
    h = HoteTray(session)
    try:
        h.item()
    finally:
        h.fermer()
    # The session bus restarts at the same address under the running program.
    session.relancer_bus()
    h = HoteTray(session)
    try:
        h.item()
        assert h.libelles()[2:] == ENTREES[2:]
        assert lignes(session, "tray_bus_ferme")
        pilote_page.attendre(lambda: lignes(session, "tray_bus_retabli"), 10, message="the line")
        h.cliquer("Quitter", fin=True)
        assert proc.wait(10) == 0
    finally:
        h.fermer()


def test_l_icone_et_le_lecteur_multimedia_partagent_une_connexion(session, serveur):
    session.relancer_bus()
    configurer(session, server_url=serveur.url)
    proc = session.lancer("--session")
    mpris = "org.mpris.MediaPlayer2.zelk_client"

    def proprietaire(h, nom):
        try:
            return h.appel("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "GetNameOwner", GLib.Variant("(s)", (nom,)))[0]
        except GLib.Error:
            return None

    def une_connexion(h):
        item, _ = h.item()
        lecteur = pilote_page.attendre(lambda: proprietaire(h, mpris), 20, message="the player")
        assert proprietaire(h, item) == lecteur

    h = HoteTray(session)
    try:
        une_connexion(h)
    finally:
        h.fermer()
    # The bus restarts at the same address: both come back, again on one
    # connection, and the player tells of the outage once.
    session.relancer_bus()
    h = HoteTray(session)
    try:
        une_connexion(h)
        pilote_page.attendre(lambda: len(lignes(session, "touches_media_par_le_bus")) == 2, 20,
                             message="the player back")
        assert len(lignes(session, "touches_media_sans_bus")) == 1
        assert proc.poll() is None
    finally:
        h.fermer()


def test_appels_abusifs_au_menu(session, tray, serveur):
    configurer(session, server_url=serveur.url)
    proc, page = session.lancer_avec_page()
    _, nom, chemin = tray.menu()
    # A flood of layout requests: page commands are still answered.
    inondation = subprocess.Popen(["/usr/bin/python3", str(INONDATION), nom, chemin, "20000"],
                                  env=session.environnement(), stdout=subprocess.PIPE, text=True)
    try:
        assert inondation.stdout.readline().strip() == "envoye"
        for zone in (3, 4):
            assert page.evaluer(
                f"window.zelkHote.invoke('select_zone', {{zoneId: {zone}}}).then(() => 'ok')",
                attendre_promesse=True) == "ok"
        assert inondation.stdout.readline().strip() == "fini 20000"
    finally:
        arreter(inondation)
        inondation.stdout.close()
    # A million ids in one group request: each known one answered once.
    ids = [9, 1, 9, 0, 42, -1] + [3, 77777, -8] * 333334
    r = tray.appel(nom, chemin, "com.canonical.dbusmenu", "GetGroupProperties",
                   GLib.Variant("(aias)", (ids, ["label"])))[0]
    assert [i for i, _ in r] == [9, 1, 0, 3]
    assert r[0][1] == {"label": "Quitter"} and r[2:] == [(0, {}), (3, {})]
    # The item is still on the bus and the page still answered.
    assert tray.libelles()[2:] == ENTREES[2:]
    assert page.evaluer("window.zelkHote.invoke('select_zone', {zoneId: 5}).then(() => 'ok')",
                        attendre_promesse=True) == "ok"
    assert proc.poll() is None
