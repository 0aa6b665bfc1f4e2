"""Commands called from the embedded page through window.zelkHote reach a
server on loopback and come back."""
import json
import os
import stat
import subprocess
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "fake_server"))
from controle import FakeZelk  # noqa: E402

import pilote_page
from conftest import PROGRAMME


@pytest.fixture
def serveur():
    with FakeZelk() as s:
        yield s


def page_sur(session, serveur):
    session.dossier_programme.mkdir(parents=True, exist_ok=True)
    (session.dossier_programme / "config.json").write_text(json.dumps({"server_url": serveur.url}))
    return session.lancer_avec_page()[1]


def natifs(requetes):
    # The page's images are loaded without an Origin too: not the program's.
    return [r for r in requetes if r["headers"].get("origin") is None
            and not r["path"].startswith("/api/v1/library/artwork/")]


def invoquer(page, nom, args):
    return page.evaluer(f"window.zelkHote.invoke({json.dumps(nom)}, {json.dumps(args)})",
                        attendre_promesse=True)


def test_commandes_de_lecture_par_le_pont(session, serveur):
    page = page_sur(session, serveur)

    # No zone selected yet: the zone is picked from the widget data (the
    # playing zone 1), then its status is returned with sorted keys.
    statut = invoquer(page, "get_status", {})
    assert statut["zone_id"] == 1
    assert statut["now_playing"]["title"] == "Clair de lune"
    # The page asks the server itself too (with its origin); only the
    # program's own requests count here.
    # (The page may already have chosen the zone it shows; the choice from
    # the widget data is covered by the unit tests.)
    natives = natifs(serveur.requests(path="/api/v1/widget/data"))
    assert natives and natives[-1]["query"] == {"zone_id": "1"}

    serveur.clear_requests()
    assert invoquer(page, "select_zone", {"zoneId": 2}) is None
    assert invoquer(page, "next_track", {}) is None
    assert invoquer(page, "set_volume", {"volume": 37}) is None
    assert invoquer(page, "play_item", {"itemType": "album", "itemId": 42}) is None
    recues = [(r["method"], r["path"], r["json"]) for r in natifs(serveur.requests())]
    assert recues == [
        ("POST", "/api/v1/zones/2/next", None),
        ("PUT", "/api/v1/zones/2/volume", {"volume": 0.37}),
        ("POST", "/api/v1/zones/2/play", {"album_id": 42}),
    ]
    assert all(r["headers"].get("content-type") == "application/json"
               for r in serveur.requests(method="PUT"))


def test_erreurs_rendues_a_la_page(session, serveur):
    page = page_sur(session, serveur)
    with pytest.raises(pilote_page.ErreurPage) as e:
        invoquer(page, "select_zone", {"zoneId": 2.5})
    assert str(e.value).startswith("invalid args `zoneId` for command `select_zone`: ")
    with pytest.raises(pilote_page.ErreurPage) as e:
        invoquer(page, "select_zone", {"zone_id": 2})
    assert str(e.value) == ("invalid args `zoneId` for command `select_zone`: "
                            "command select_zone missing required key zoneId")
    # A body that is not JSON: the decoding error reaches the page.
    serveur.script(method="GET", path="/api/v1/zones", status=200, body="<html></html>",
                   content_type="text/html")
    with pytest.raises(pilote_page.ErreurPage, match="^error decoding response body"):
        invoquer(page, "get_zones", {})
    # Nothing listens there.
    with pytest.raises(pilote_page.ErreurPage, match="^error sending request for url"):
        invoquer(page, "http_post", {"url": "http://127.0.0.1:9/rien"})


@pytest.mark.parametrize("forme", ["17 Mio", "129 niveaux"])
def test_configuration_hors_limites_gardee(session, forme):
    """A config.json the program cannot read only because of its own limits
    is never replaced: the commands that save answer why."""
    debut = '{"demarrer_serveur_local": false, "server_url": "http://127.0.0.1:9", "x": '
    if forme == "17 Mio":
        texte = debut + '"' + "a" * (17 * 1024 * 1024) + '"}'
        raison = "dépasse 16 Mio"
    else:
        texte = debut + "[" * 128 + "]" * 128 + "}"
        raison = "imbrique plus de 128 niveaux"
    config = session.dossier_programme / "config.json"
    session.dossier_programme.mkdir(parents=True, exist_ok=True)
    config.write_bytes(texte.encode())
    page = session.lancer_avec_page()[1]
    erreur = f"configuration non enregistrée : {config} {raison}, fichier laissé tel quel"

    for nom, args in [("set_demarrer_serveur_local", {"actif": True}),
                      ("set_server_url", {"url": "http://127.0.0.1:8"})]:
        with pytest.raises(pilote_page.ErreurPage) as e:
            invoquer(page, nom, args)
        assert str(e.value) == erreur
        assert config.read_bytes() == texte.encode()
    # Read as defaults; the address is not taken without being saved.
    assert invoquer(page, "get_demarrer_serveur_local", {}) is False
    assert invoquer(page, "get_server_url", {}) == "http://localhost:8888"
    assert sorted(p.name for p in session.dossier_programme.iterdir()) == [
        "config.json", "webview-cache-version", "zelk-widget.log"]
    def refus():
        return [l for l in session.lignes_journal() if "config_non_enregistree" in l]
    pilote_page.attendre(lambda: len(refus()) == 2, 10, message="the two refusals logged")
    assert all(l.endswith(" error=" + erreur) for l in refus())


def test_configuration_pleine_jusqu_a_la_limite_gardee(session):
    """A config.json of exactly 16 MiB takes no member that would carry it
    past what the program reads back: the command answers why and the file
    stays as it was."""
    debut = '{"demarrer_serveur_local":true,"server_url":"http://127.0.0.1:9","x":"'
    texte = (debut + "a" * (16 * 1024 * 1024 - len(debut) - 2) + '"}').encode()
    assert len(texte) == 16 * 1024 * 1024
    config = session.dossier_programme / "config.json"
    session.dossier_programme.mkdir(parents=True, exist_ok=True)
    config.write_bytes(texte)
    page = session.lancer_avec_page()[1]
    erreur = f"configuration non enregistrée : {config} dépasserait 16 Mio, fichier laissé tel quel"
    with pytest.raises(pilote_page.ErreurPage) as e:
        # false is one byte longer than true.
        invoquer(page, "set_demarrer_serveur_local", {"actif": False})
    assert str(e.value) == erreur
    assert config.read_bytes() == texte
    # Still read: the option and the address are the file's.
    assert invoquer(page, "get_demarrer_serveur_local", {}) is True
    assert invoquer(page, "get_server_url", {}) == "http://127.0.0.1:9"
    pilote_page.attendre(lambda: any(l.endswith(" WARN zelk_widget: config_non_enregistree error="
                                                + erreur) for l in session.lignes_journal()),
                         10, message="the refusal logged")


# Runs the program in a mount namespace of its own where the folder
# $ZELK_TEST_PLEIN is a small file system, holding config.json, then filled.
DISQUE_PLEIN = ('mount -t tmpfs -o size=64k tmpfs "$ZELK_TEST_PLEIN" && '
                'printf %s "$ZELK_TEST_CONFIG" > "$ZELK_TEST_PLEIN/config.json" && '
                '{ yes 2>&- > "$ZELK_TEST_PLEIN/plein"; true; } && exec "$0"')


def espace_de_noms_possible():
    return subprocess.run(["unshare", "--mount", "true"], capture_output=True).returncode == 0


@pytest.mark.parametrize("forme", ["dossier", "boucle", "tube", "disque plein"])
def test_configuration_impossible_a_ecrire(session, forme):
    """A config.json that cannot be written: the commands that save answer
    why, the log says so, and nothing is taken as saved."""
    config = session.dossier_programme / "config.json"
    session.dossier_programme.mkdir(parents=True, exist_ok=True)
    ailleurs = session.racine / "ailleurs"
    ailleurs.mkdir()
    lancer = {}
    if forme == "dossier":
        (config / "dedans").mkdir(parents=True)
        raison = "Is a directory"
    elif forme == "boucle":
        config.symlink_to("b.json")
        (session.dossier_programme / "b.json").symlink_to("config.json")
        raison = "Too many levels of symbolic links"
    elif forme == "tube":
        os.mkfifo(ailleurs / "tube")
        config.symlink_to(ailleurs / "tube")
        raison = "lien vers autre chose qu'un fichier ordinaire"
    else:
        if not espace_de_noms_possible():
            pytest.skip("no mount namespace here")
        config.symlink_to(ailleurs / "config.json")
        raison = "No space left on device"
        lancer = dict(programme=Path("/usr/bin/unshare"), ZELK_TEST_PLEIN=str(ailleurs),
                      ZELK_TEST_CONFIG='{"server_url":"http://127.0.0.1:9"}')
    args = (["--mount", "--propagation", "private", "sh", "-c", DISQUE_PLEIN, str(PROGRAMME)]
            if lancer else [])
    page = session.lancer_avec_page(*args, **lancer)[1]
    adresse = invoquer(page, "get_server_url", {})
    erreur = f"configuration non enregistrée : {config} : {raison}"

    for nom, args in [("set_demarrer_serveur_local", {"actif": True}),
                      ("set_server_url", {"url": "http://127.0.0.1:8"}),
                      ("choisir_serveur", {"url": "http://127.0.0.1:7", "cle": "Autre"})]:
        with pytest.raises(pilote_page.ErreurPage) as e:
            invoquer(page, nom, args)
        assert str(e.value) == erreur, nom
    assert invoquer(page, "get_demarrer_serveur_local", {}) is False
    assert invoquer(page, "get_server_url", {}) == adresse
    def refus():
        return [l for l in session.lignes_journal() if "config_non_enregistree" in l]
    pilote_page.attendre(lambda: len(refus()) >= 3, 10, message="the refusals logged")
    assert all(l.endswith(" error=" + erreur) for l in refus())
    if forme == "tube":
        assert stat.S_ISFIFO(os.stat(ailleurs / "tube").st_mode)
    if forme == "dossier":
        assert (config / "dedans").is_dir()
