"""A page whose web process keeps dying is loaded again a few times only;
then the window shows a page of the program's own, says so once in the log,
and loads the page again only when the user shows the window."""
import json
import os
import signal
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "fake_server"))
from controle import FakeZelk  # noqa: E402

import pilote_page
from conftest import port_libre
from test_hote_robustesse import processus_web

TITRE_ARRET = "Page arrêtée"


def compter(session, fragment):
    return sum(fragment in l for l in session.lignes_journal())


def titres(port):
    try:
        return [titre for titre, _, _ in pilote_page.cibles(port)]
    except OSError:
        return []


def ramener(session):
    """What the user does to show the window again: start the program once
    more (the running one brings its window back)."""
    second = session.lancer()
    assert second.wait(20) == 0


def test_cadre_qui_fait_tomber_le_processus_web(session, tmp_path):
    # A frame sent on to a local file takes WebKit's web process down with
    # it, at each load (the file is the test's own).
    cible = tmp_path / "cible.txt"
    cible.write_text("rien\n")
    with FakeZelk() as serveur:
        sans_cache = {"Cache-Control": "no-store"}
        serveur.script(method="GET", path="/", content_type="text/html", headers=sans_cache,
                       body='<!doctype html><title>Essai</title><iframe src="/vers"></iframe>')
        serveur.script(method="GET", path="/vers", status=302,
                       headers={"Location": cible.as_uri(), **sans_cache})
        session.dossier_programme.mkdir(parents=True, exist_ok=True)
        (session.dossier_programme / "config.json").write_text(
            json.dumps({"server_url": serveur.url, "full_mode": True}))
        port = port_libre()
        proc = session.lancer(inspecteur_port=port)

        pilote_page.attendre(lambda: compter(session, "page_arretee_apres_plantages"), 30,
                             message="the page set aside")
        pilote_page.attendre(lambda: TITRE_ARRET in titres(port), 15,
                             message="the program's page shown")
        time.sleep(3)  # a reload that should not be would come by now
        assert compter(session, "WARN zelk_widget: web_process_terminated window=full "
                                "reason=crashed") == 4
        assert compter(session, "WARN zelk_widget: page_arretee_apres_plantages window=full "
                                f"url={serveur.url}/ rechargements=3") == 1
        # The first load and three more.
        assert len(serveur.requests(path="/vers")) == 4

        # Shown again by the user: one more round, and set aside again.
        ramener(session)
        pilote_page.attendre(lambda: compter(session, "page_arretee_apres_plantages") == 2, 30,
                             message="the page set aside again")
        time.sleep(3)
        assert compter(session, f"INFO zelk_widget: page_reprise window=full "
                                f"url={serveur.url}/") == 1
        assert compter(session, "web_process_terminated") == 8
        assert len(serveur.requests(path="/vers")) == 8
        assert proc.poll() is None


def test_processus_web_tue_sans_fin_dans_main(session):
    port = port_libre()
    proc = session.lancer(inspecteur_port=port)
    pilote_page.attendre(lambda: "Zelk Client" in titres(port), 20, message="the page of main")
    # No server answers: the search at start ends by showing "main" again,
    # which would take the page up once more. Wait until it has.
    pilote_page.attendre(lambda: compter(session, "liste_des_serveurs_proposee") == 1, 20,
                         message="the end of the search at start")

    def tuer():
        tues = pilote_page.attendre(lambda: processus_web(proc.pid), 20, message="a web process")
        for pid in tues:
            os.kill(pid, signal.SIGKILL)
        pilote_page.attendre(lambda: not set(tues) & set(processus_web(proc.pid)), 10,
                             message="the web process gone")

    def morts():
        return compter(session, "web_process_terminated")

    # Three deaths in a row: the page is loaded again each time. (One kill
    # may take down more than one web process of the program: count deaths,
    # not kills.)
    while morts() < 3:
        avant = morts()
        tuer()
        pilote_page.attendre(lambda: morts() > avant, 15, message=f"death {avant + 1} logged")
        if morts() < 4:
            pilote_page.attendre(lambda: "Zelk Client" in titres(port), 20,
                                 message=f"the page back after death {morts()}")
    # The fourth within the minute: the program's own page.
    if morts() < 4:
        tuer()
    pilote_page.attendre(lambda: TITRE_ARRET in titres(port), 20, message="the program's page")
    assert compter(session, "WARN zelk_widget: page_arretee_apres_plantages window=main "
                            "url=zelk://localhost/index.html rechargements=3") == 1
    # Its process too may die: nothing more until the window is shown.
    avant = morts()
    tuer()
    pilote_page.attendre(lambda: morts() > avant, 15, message="one more death logged")
    time.sleep(2)
    assert processus_web(proc.pid) == []
    assert compter(session, "page_arretee_apres_plantages") == 1

    ramener(session)
    pilote_page.attendre(lambda: "Zelk Client" in titres(port), 20, message="the page back")
    page = pilote_page.page_du_programme(port)
    session._pages.append(page)
    assert page.evaluer("typeof window.zelkHote") == "object"
    assert compter(session, "INFO zelk_widget: page_reprise window=main "
                            "url=zelk://localhost/index.html") == 1
    assert compter(session, "navigation_refusee") == 0
    assert proc.poll() is None
