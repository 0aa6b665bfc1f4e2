"""Downloads of the server's pages in "full": hidden frames and scripts that
answer or fetch attachments write nothing anywhere; a link that the user
clicks saves its file in the user's download folder, under a name of its own
and never over a file."""
import sys
import time
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "fake_server"))
from controle import FakeZelk  # noqa: E402

import pilote_page
from souris import cliquer
from test_navigation_full import ouvrir_full

PIEGES = {
    # path: Content-Disposition
    "/piege1": "attachment; filename*=UTF-8''config%2Fautostart%2Fevil.desktop",
    "/piege2": 'attachment; filename="../../.bashrc"',
    "/piege3": 'attachment; filename=".profile"',
    "/piege4": "attachment; filename*=UTF-8''%2e%2e%2F%2e%2e%2Fhors.txt",
    "/piege5": "attachment",
    "/fichier-cible": 'attachment; filename="cible.bin"',
}

# The page's hidden frames.
CADRES = [c for c in PIEGES if c.startswith("/piege")]

PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>Essai</title>
<style>a {{ position: fixed; left: 10px; width: 300px; height: 40px; display: block; }}
iframe {{ display: none; }}</style></head><body>
<a id="rapport" style="top: 10px" href="/rapport">rapport</a>
<a id="evasion" style="top: 60px" href="/evasion">evasion</a>
<a id="par-script" style="top: 110px" href="/par-script">par script</a>
<a id="attribut" style="top: 160px" href="/note" download="note.txt">attribut</a>
{cadres}
</body></html>"""

# What a script of the page can do by itself: follow a link, set its own
# address, add a frame that is sent on to an attachment, click a link that
# asks to be downloaded.
SCRIPTS = [
    ("document.getElementById('par-script').click()", "/par-script"),
    ("location.href = '/piege-haut'", "/piege-haut"),
    ("""(() => { const f = document.createElement('iframe'); f.src = '/redirige';
               document.body.appendChild(f); })()""", "/fichier-cible"),
    ("""(() => { const a = document.createElement('a'); a.href = '/note-script';
               a.download = 'note.txt'; document.body.appendChild(a); a.click(); })()""",
     "/note-script"),
]


def fichiers(dossier):
    return sorted(str(p.relative_to(dossier)) for p in Path(dossier).rglob("*") if p.is_file())


@pytest.fixture
def serveur():
    with FakeZelk() as a:
        cadres = "".join(f'<iframe src="{c}"></iframe>' for c in CADRES)
        a.script(method="GET", path="/", body=PAGE.format(cadres=cadres), content_type="text/html")
        for chemin, disposition in PIEGES.items():
            a.script(method="GET", path=chemin, body="piege\n",
                     content_type="application/octet-stream",
                     headers={"Content-Disposition": disposition})
        for chemin in ("/par-script", "/piege-haut"):
            a.script(method="GET", path=chemin, body="piege\n",
                     content_type="application/octet-stream",
                     headers={"Content-Disposition": 'attachment; filename="script.txt"'})
        a.script(method="GET", path="/redirige", status=302, headers={"Location": "/fichier-cible"})
        a.script(method="GET", path="/rapport", body="nouveau rapport\n",
                 content_type="text/plain",
                 headers={"Content-Disposition": 'attachment; filename="rapport.txt"'})
        for chemin in ("/note", "/note-script"):
            a.script(method="GET", path=chemin, body="note\n", content_type="text/plain")
        a.script(method="GET", path="/evasion", status=302, headers={"Location": "/evasion-fin"})
        a.script(method="GET", path="/evasion-fin", body="evasion\n",
                 content_type="application/octet-stream",
                 headers={"Content-Disposition":
                          'attachment; filename="..%2F.config%2Fautostart%2Fevil.desktop"'})
        yield a


def preparer_dossiers(session):
    """The session's own download folder, named as the desktop names it."""
    telechargements = session.racine / "home" / "Téléchargements"
    telechargements.mkdir(parents=True)
    (session.racine / "config").mkdir(parents=True, exist_ok=True)
    (session.racine / "config" / "user-dirs.dirs").write_text(
        'XDG_DOWNLOAD_DIR="$HOME/Téléchargements"\n', encoding="utf-8")
    return telechargements


def lignes(session, fragment):
    return [l for l in session.lignes_journal() if fragment in l]


def test_telechargements_sans_geste_refuses(session, serveur):
    telechargements = preparer_dossiers(session)
    maison = session.racine / "home"
    avant = fichiers(maison)
    proc, full, _ = ouvrir_full(session, serveur)

    for chemin in CADRES:
        serveur.wait_requests(path=chemin, done="1", timeout_ms=15000)
    # One after the other: a navigation of the page would stop the one
    # before it.
    for script, chemin in SCRIPTS:
        full.evaluer(script)
        pilote_page.attendre(lambda: lignes(session, f"url={serveur.url}{chemin}"), 15,
                             message=f"the download of {chemin} refused")

    attendus = [serveur.url + c for c in CADRES + [chemin for _, chemin in SCRIPTS]]
    pilote_page.attendre(lambda: len(lignes(session, "telechargement_refuse")) >= len(attendus),
                         15, message="every download refused")
    time.sleep(1)  # a file wrongly written would be there by now
    refus = lignes(session, "telechargement_refuse")
    assert sorted(l.split(" WARN zelk_widget: ", 1)[1] for l in refus) == sorted(
        f"telechargement_refuse window=full url={u}" for u in attendus)
    assert fichiers(telechargements) == []
    assert fichiers(maison) == avant
    assert not lignes(session, "telechargement_demarre")
    assert full.evaluer("location.pathname") == "/"
    assert proc.poll() is None


def test_telechargement_au_clic_dans_le_dossier(session, serveur):
    telechargements = preparer_dossiers(session)
    (telechargements / "rapport.txt").write_text("ancien\n")
    maison = session.racine / "home"
    proc, full, w = ouvrir_full(session, serveur)
    for chemin in CADRES:
        serveur.wait_requests(path=chemin, done="1", timeout_ms=15000)

    # A file of that name is there: the new one gets a name of its own.
    cliquer(session, w, full, "document.getElementById('rapport')")
    nouveau = telechargements / "rapport (1).txt"
    pilote_page.attendre(lambda: lignes(session, "telechargement_termine"), 15,
                         message="the download done")
    assert nouveau.read_text() == "nouveau rapport\n"
    assert (telechargements / "rapport.txt").read_text() == "ancien\n"
    assert lignes(session, "INFO zelk_widget: telechargement_demarre window=full url="
                  f"{serveur.url}/rapport chemin={nouveau}")
    assert lignes(session, f"INFO zelk_widget: telechargement_termine chemin={nouveau}")

    # Whatever the suggested name holds, the file stays in the folder.
    cliquer(session, w, full, "document.getElementById('evasion')")
    pilote_page.attendre(lambda: len(lignes(session, "telechargement_termine")) == 2, 15,
                         message="the second download done")
    assert fichiers(telechargements) == sorted(
        ["_.config_autostart_evil.desktop", "rapport (1).txt", "rapport.txt"])
    assert [p for p in fichiers(maison) if not p.startswith("Téléchargements/")] == []

    # A link that asks to be downloaded, clicked by the user.
    cliquer(session, w, full, "document.getElementById('attribut')")
    pilote_page.attendre(lambda: len(lignes(session, "telechargement_termine")) == 3, 15,
                         message="the third download done")
    assert (telechargements / "note.txt").read_text() == "note\n"

    # The hidden frames' downloads stay refused; nothing failed.
    assert len(lignes(session, "telechargement_refuse")) == 5
    assert not lignes(session, "telechargement_echoue")
    assert full.evaluer("location.pathname") == "/"
    assert proc.poll() is None
