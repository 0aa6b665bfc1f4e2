"""The mini player page in the real program, against the fake server: it
connects, shows the playing track, and is kept as a picture."""
import base64
import json
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "fake_server"))
from controle import FakeZelk  # noqa: E402

import pilote_page

ARTEFACTS = Path(__file__).parent / "artifacts"


def test_page_connectee_au_serveur(session):
    with FakeZelk() as serveur:
        # The page asks the program for its server address.
        session.dossier_programme.mkdir(parents=True, exist_ok=True)
        (session.dossier_programme / "config.json").write_text(json.dumps({"server_url": serveur.url}))
        _, page = session.lancer_avec_page()
        pilote_page.attendre(
            lambda: page.evaluer("document.getElementById('track-title').textContent") == "Clair de lune",
            20, message="the track title")
        assert pilote_page.attendre(
            lambda: page.evaluer("document.getElementById('server-label').textContent") == "Connecté", 10)
        assert page.evaluer("document.getElementById('track-artist').textContent").startswith("Claude Debussy")
        # The page asked the server itself, from its own origin.
        requetes = serveur.requests(path="/api/v1/widget/data")
        assert requetes and requetes[0]["headers"].get("origin") == "zelk://localhost"
        assert serveur.wait_ws(connections=1)

        image = page._commande("Page.snapshotRect", {"x": 0, "y": 0, "width": 320, "height": 520,
                                                      "coordinateSystem": "Viewport"})["dataURL"]
        ARTEFACTS.mkdir(exist_ok=True)
        (ARTEFACTS / "mini-lecteur.png").write_bytes(base64.b64decode(image.split(",", 1)[1]))
