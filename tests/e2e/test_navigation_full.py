"""The server's pages in "full": frames of another origin load in place and
never reach the system's handler; the top frame leaves for another origin
only to the system's handler and only when the user asked; a page's script
reaches the handler in no way."""
import json
import sys
import time
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "fake_server"))
from controle import FakeZelk  # noqa: E402

import conftest
import pilote_page
from ouvreur_factice import installer_gestionnaire, ouverts
from souris import cliquer, fenetre_visible, taper

PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>Essai</title>
<style>a, iframe, button, input {{ position: fixed; left: 10px; width: 300px; height: 40px;
  display: block; }}
.cache {{ display: none; }}</style></head><body>
<a id="clic" style="top: 10px" href="{b}/clic">ailleurs</a>
<a id="aller" style="top: 60px" href="/aller">par le serveur</a>
<a id="courriel" style="top: 110px" target="_blank" href="mailto:quelqu.un@exemple.invalid">courriel</a>
<iframe id="cadre-b" style="top: 160px; border: 0" src="{b}/cadre"></iframe>
<button id="cinq" style="top: 210px">cinq</button>
<input id="champ" style="top: 260px">
<button id="partir" style="top: 310px">partir</button>
<a id="double" style="top: 360px" target="_blank" href="{b}/lien">double</a>
<script>
// What a page may try with one click or key of the user.
const b = '{b}';
document.getElementById('cinq').onclick = () => {{
  for (let i = 1; i <= 5; i++) window.open(b + '/fenetre-' + i);
}};
document.getElementById('champ').onkeydown = (e) => {{
  window.open(b + '/touche-' + e.key + '-1');
  window.open(b + '/touche-' + e.key + '-2');
}};
document.getElementById('partir').onclick = () => {{
  window.open(b + '/avant');
  location.href = b + '/apres';
}};
document.getElementById('double').onclick = () => window.open(b + '/script');
document.addEventListener('keydown', (e) => {{
  if (e.target !== document.body) return;
  window.open(b + '/corps-1');
  setTimeout(() => window.open(b + '/corps-2'), 300);
}});
</script>
<a id="nouvelle" class="cache" target="_blank" href="{b}/nouvelle">nouvelle</a>
<iframe class="cache" src="{b}/cache1"></iframe>
<iframe class="cache" src="{b}/cache2"></iframe>
<iframe class="cache" src="{b}/cache3"></iframe>
<iframe class="cache" src="mailto:cadre@exemple.invalid"></iframe>
<iframe class="cache" src="/__widget/zone/7"></iframe>
<iframe id="local" class="cache" src="/local"></iframe>
</body></html>"""

CADRE_B = """<!doctype html><html><body style="margin: 0">
<a href="/dans-le-cadre" style="display: block; width: 100%; height: 40px">dans le cadre</a>
</body></html>"""

SIMPLE = "<!doctype html><html><body>page</body></html>"

REFRESH = """<!doctype html><html><head><meta http-equiv="refresh" content="0;url={b}/meta">
<title>Rafraichir</title></head><body>rafraichir</body></html>"""

POSTES = """((fenetre) => {
  let postes = 0;
  for (let i = 0; i < 50; i++) for (const u of ['mailto:x@exemple.invalid?attach=/etc/passwd',
                                               'tel:+33100000001', 'https://exemple.invalid/']) {
    try { fenetre.webkit.messageHandlers.zelkLien.postMessage(u); postes++; } catch (e) {}
  }
  return postes;
})(%s)"""


@pytest.fixture
def serveurs():
    with FakeZelk() as a, FakeZelk() as b:
        b.script(method="GET", path="/*", body=SIMPLE, content_type="text/html")
        b.script(method="GET", path="/cadre", body=CADRE_B, content_type="text/html")
        a.script(method="GET", path="/", body=PAGE.format(b=b.url), content_type="text/html")
        a.script(method="GET", path="/local", body=SIMPLE, content_type="text/html")
        a.script(method="GET", path="/aller", status=302, headers={"Location": b.url + "/redirige"})
        a.script(method="GET", path="/rafraichir", body=REFRESH.format(b=b.url),
                 content_type="text/html")
        yield a, b


def attendre_ligne(session, fragment, delai=15):
    return pilote_page.attendre(
        lambda: [l for l in session.lignes_journal() if fragment in l], delai,
        message=f"log line {fragment!r}")


def ouvrir_full(session, serveur):
    """The program with "full" shown on the server's page; its process, the
    window and a driver of its page."""
    session.dossier_programme.mkdir(parents=True, exist_ok=True)
    (session.dossier_programme / "config.json").write_text(json.dumps({"server_url": serveur.url}))
    port = conftest.port_libre()
    proc = session.lancer("--session", inspecteur_port=port, XDG_DATA_DIRS="/usr/share")
    page = pilote_page.page_du_programme(port)
    session._pages.append(page)
    full = pilote_page.page_de_full(page, port, serveur.url, session._pages)
    pilote_page.attendre(lambda: full.evaluer("document.title") == "Essai", 15,
                         message="the server's page in full")
    w = pilote_page.attendre(lambda: fenetre_visible(session, proc, 1200), 15, message="full shown")
    return proc, full, w


def test_cadres_et_scripts_n_ouvrent_rien(session, serveurs):
    a, b = serveurs
    trace = installer_gestionnaire(session)
    proc, full, _ = ouvrir_full(session, a)

    # Frames of another origin load where they are, as in a browser.
    for chemin in ("/cadre", "/cache1", "/cache2", "/cache3"):
        b.wait_requests(path=chemin, done="1", timeout_ms=15000)
    # Other schemes are refused in a frame too; the server's reserved paths
    # keep their actions from a frame.
    attendre_ligne(session, "WARN zelk_widget: navigation_refusee url=mailto:cadre@exemple.invalid")
    attendre_ligne(session, "INFO zelk_widget: zone_visee_signalee zone_id=7")

    # Neither the page nor a frame inside it can post to the link opener.
    assert full.evaluer(POSTES % "window") == 0
    assert full.evaluer(POSTES % "document.getElementById('local').contentWindow") == 0

    # The page moving by itself to another origin: refused and logged.
    essais = [
        ("location.href = %r" % (b.url + "/seul"), "navigation_refusee url=" + b.url + "/seul"),
        ("document.getElementById('clic').click()", "navigation_refusee url=" + b.url + "/clic"),
        ("""(() => { const f = document.createElement('form'); f.method = 'post';
             f.action = %r; document.body.appendChild(f); f.submit(); })()""" % (b.url + "/formulaire"),
         "navigation_refusee url=" + b.url + "/formulaire"),
    ]
    for script, ligne in essais:
        full.evaluer(script)
        attendre_ligne(session, "WARN zelk_widget: " + ligne)
        assert full.evaluer("location.href") == a.url + "/"
    # Nor can it open a window by itself (WebKit does not even ask).
    full.evaluer("document.getElementById('nouvelle').click()")
    full.evaluer("void window.open(%r)" % (b.url + "/fenetre"))

    # A page that refreshes itself to another origin stays where it is.
    full.evaluer("location.href = '/rafraichir'")
    attendre_ligne(session, "WARN zelk_widget: navigation_refusee url=" + b.url + "/meta")
    assert full.evaluer("location.href") == a.url + "/rafraichir"

    time.sleep(1)  # anything wrongly opened would arrive by now
    assert ouverts(trace) == []
    assert "lien_ouvert_au_clic" not in "\n".join(session.lignes_journal())
    assert proc.poll() is None


def test_clics_de_l_utilisateur_dans_full(session, serveurs):
    a, b = serveurs
    trace = installer_gestionnaire(session)
    proc, full, w = ouvrir_full(session, a)
    b.wait_requests(path="/cadre", done="1", timeout_ms=15000)

    # A link to another origin, directly or through the server's redirect:
    # the system's browser; "full" stays on the server's page.
    attendus = []
    for lien, adresse in (("clic", b.url + "/clic"), ("aller", b.url + "/redirige")):
        cliquer(session, w, full, f"document.getElementById('{lien}')")
        attendus.append(adresse)
        pilote_page.attendre(lambda: ouverts(trace) == attendus, 15, message=f"{adresse} opened")
        assert full.evaluer("location.href") == a.url + "/"

    # A link inside a frame of another origin loads in that frame.
    cliquer(session, w, full, "document.getElementById('cadre-b')", dx=20, dy=20)
    b.wait_requests(path="/dans-le-cadre", done="1", timeout_ms=15000)

    # A link that opens a new window goes through the link opener.
    cliquer(session, w, full, "document.getElementById('courriel')")
    attendus.append("mailto:quelqu.un@exemple.invalid")
    pilote_page.attendre(lambda: ouverts(trace) == attendus, 15, message="the mail link opened")
    attendre_ligne(session, "INFO zelk_widget: lien_ouvert_au_clic window=full "
                            "url=mailto:quelqu.un@exemple.invalid")

    time.sleep(1)
    assert ouverts(trace) == attendus
    assert full.evaluer("location.href") == a.url + "/"
    assert not [l for l in session.lignes_journal() if "navigation_refusee url=" + b.url in l]
    # Each address handed to the system is logged, whichever way it went.
    assert ouvertures_au_journal(session) == attendus
    assert proc.poll() is None


def ouvertures_au_journal(session):
    debut = " INFO zelk_widget: lien_ouvert_au_clic window=full url="
    return [l.split(debut, 1)[1] for l in session.lignes_journal() if debut in l]


def test_un_geste_une_ouverture(session, serveurs):
    """One click or key of the user opens at most one address outside, as a
    browser's popup rule allows; the page's further attempts are refused and
    logged."""
    a, b = serveurs
    trace = installer_gestionnaire(session)
    proc, full, w = ouvrir_full(session, a)
    refus = "WARN zelk_widget: nouvelle_fenetre_refusee url="

    # One click, five windows asked for by the page's handler.
    cliquer(session, w, full, "document.getElementById('cinq')")
    attendus = [b.url + "/fenetre-1"]
    pilote_page.attendre(lambda: ouverts(trace) == attendus, 15, message="the first window")
    for i in range(2, 6):
        attendre_ligne(session, refus + b.url + f"/fenetre-{i}")

    # Each key typed in a field is a gesture of its own: one opening each.
    # The click that gives the field its focus opens nothing.
    cliquer(session, w, full, "document.getElementById('champ')")
    pilote_page.attendre(lambda: full.evaluer("document.activeElement.id") == "champ", 15,
                         message="the field focused")
    for touche in "ab":
        taper(session, [touche])
        attendus.append(b.url + f"/touche-{touche}-1")
        pilote_page.attendre(lambda: ouverts(trace) == attendus, 15, message=f"key {touche}")
        attendre_ligne(session, refus + b.url + f"/touche-{touche}-2")

    # A window, then the page itself, from one click: the page stays.
    cliquer(session, w, full, "document.getElementById('partir')")
    attendus.append(b.url + "/avant")
    pilote_page.attendre(lambda: ouverts(trace) == attendus, 15, message="the window before")
    attendre_ligne(session, "WARN zelk_widget: navigation_refusee url=" + b.url + "/apres")

    # The page's handler opens a window before the link opener sees the
    # click: the link is not opened as well.
    cliquer(session, w, full, "document.getElementById('double')")
    attendus.append(b.url + "/script")
    pilote_page.attendre(lambda: ouverts(trace) == attendus, 15, message="the page's window")
    attendre_ligne(session, "WARN zelk_widget: lien_externe_refuse url=" + b.url + "/lien")

    # A key that the page leaves unhandled is still one gesture, though the
    # web view hands it back once the page has seen it.
    cliquer(session, w, full, "document.body", dx=700, dy=500)
    pilote_page.attendre(lambda: full.evaluer("document.activeElement === document.body"), 15,
                         message="the page's body focused")
    taper(session, ["x"])
    attendus.append(b.url + "/corps-1")
    pilote_page.attendre(lambda: ouverts(trace) == attendus, 15, message="the key's window")
    attendre_ligne(session, refus + b.url + "/corps-2")

    time.sleep(1)  # anything wrongly opened would arrive by now
    assert ouverts(trace) == attendus
    assert ouvertures_au_journal(session) == attendus
    assert full.evaluer("location.href") == a.url + "/"
    assert proc.poll() is None
