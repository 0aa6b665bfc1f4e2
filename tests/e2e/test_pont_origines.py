"""Only the program's own pages get the command bridge, and "main" never
leaves them; a page of any other origin gets no page interface, and a call it
still makes is refused."""
import json
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "fake_server"))
from controle import FakeZelk  # noqa: E402

import conftest
import pilote_page


def test_operations_de_la_fenetre_principale(session):
    _, page = session.lancer_avec_page()
    assert page.evaluer("window.zelkHote.listen('choisir-serveur', () => {}).then(f => typeof f)",
                        attendre_promesse=True) == "function"
    assert page.evaluer("window.zelkHote.hideWindow()", attendre_promesse=True) is None
    # Messages of any other shape are answered, never fatal.
    for message in ("{type: 'invoke', name: 5}", "{type: 'invoke', name: 'select_zone', args: 'x'}",
                    "{type: 7}", "'texte'", "{type: 'fermer'}"):
        with pytest.raises(pilote_page.ErreurPage):
            page.evaluer(f"window.webkit.messageHandlers.zelk.postMessage({message})"
                         ".then(t => {{ const r = JSON.parse(t); if (!r.ok) throw r.error; return r.value; }})",
                         attendre_promesse=True)
    assert page.evaluer("window.zelkHote.invoke('select_zone', {zoneId: 3})", attendre_promesse=True) is None
    # The interface cannot be replaced by the page.
    page.evaluer("try { window.zelkHote = null; } catch (e) {}")
    assert page.evaluer("typeof window.zelkHote.invoke") == "function"


def test_main_garde_ses_pages_et_full_n_a_pas_de_pont(session):
    with FakeZelk() as serveur:
        session.dossier_programme.mkdir(parents=True, exist_ok=True)
        (session.dossier_programme / "config.json").write_text(
            json.dumps({"server_url": serveur.url}))
        port = conftest.port_libre()
        session.lancer("--session", inspecteur_port=port)
        page = pilote_page.page_du_programme(port)
        session._pages.append(page)

        # "main" never leaves the program's own pages: refused and logged.
        essais = [
            ("location.href = %r" % (serveur.url + "/"), serveur.url + "/"),
            ("""(() => { const f = document.createElement('form'); f.method = 'post';
                 f.action = %r; document.body.appendChild(f); f.submit(); })()"""
             % (serveur.url + "/formulaire"), serveur.url + "/formulaire"),
            ("location.href = 'about:blank'", "about:blank"),
        ]
        for script, cible in essais:
            page.evaluer(script)
            pilote_page.attendre(
                lambda: any(l.endswith(" WARN zelk_widget: navigation_refusee url=" + cible)
                            for l in session.lignes_journal()), 15, message=f"{cible} refused")
            assert page.evaluer("location.href") == "zelk://localhost/index.html"
        assert not serveur.requests(path="/") and not serveur.requests(path="/formulaire")
        assert page.evaluer("window.zelkHote.invoke('select_zone', {zoneId: 2})",
                            attendre_promesse=True) is None

        # The server's page, where it is shown, gets no page interface, and a
        # call it still makes is refused.
        full = pilote_page.page_de_full(page, port, serveur.url, session._pages)
        assert full.evaluer("typeof window.zelkHote") == "undefined"
        with pytest.raises(pilote_page.ErreurPage):
            full.evaluer("window.webkit.messageHandlers.zelk.postMessage("
                         "{type: 'invoke', name: 'select_zone', args: {zoneId: 9}})",
                         attendre_promesse=True)
        with pytest.raises(pilote_page.ErreurPage):
            full.evaluer("window.webkit.messageHandlers.zelk.postMessage({type: 'hide'})",
                         attendre_promesse=True)


def test_zone_de_deplacement(session):
    _, page = session.lancer_avec_page()
    # Record what the page interface sends to the host.
    page.evaluer("""(() => {
        const canal = window.webkit.messageHandlers.zelk;
        const envoyer = canal.postMessage.bind(canal);
        window.__envois = [];
        canal.postMessage = (m) => { window.__envois.push(m.type); return envoyer(m); };
    })()""")
    appui = """(() => {
        const el = %s;
        el.dispatchEvent(new MouseEvent('mousedown', {bubbles: true, button: %d}));
    })()"""
    entete = "document.querySelector('[data-drag-region]')"
    page.evaluer(appui % (entete, 0))                                # the header itself
    page.evaluer(appui % (entete, 2))                                # another button
    page.evaluer(appui % ("document.getElementById('zone-select')", 0))  # a child of it
    page.evaluer(appui % ("document.getElementById('btn-close')", 0))
    # The page's own commands may go out meanwhile; only the moves count.
    assert [t for t in page.evaluer("window.__envois") if t != "invoke"] == ["drag"]
    assert page.evaluer("document.querySelectorAll('[data-drag-region]').length") == 1
    assert page.evaluer("document.querySelector('[data-drag-region]').tagName") == "HEADER"
