"""Start-up and exit of the real program."""
import json
import os
import re

import pytest

from conftest import PROGRAMME
import pilote_page

LIGNE = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z (ERROR| WARN| INFO) [a-z_:]+: ")


def attendre_ligne(session, fragment, delai=15):
    return pilote_page.attendre(
        lambda: any(fragment in l for l in session.lignes_journal()), delai,
        message=f"log line {fragment!r}")


def test_premier_lancement(session):
    proc, page = session.lancer_avec_page()
    lignes = attendre_ligne(session, "server_url_resolved") and session.lignes_journal()
    assert all(LIGNE.match(l) for l in lignes), lignes
    assert " INFO zelk_widget: zelk_client_starting version=\"0.1.7\" journal=" in lignes[0]
    assert lignes[0].endswith("journal=" + str(session.journal))
    assert lignes[1].endswith("  INFO zelk_widget: server_url_resolved server_url=http://localhost:8888")
    assert (session.dossier_programme / "webview-cache-version").read_bytes() == b"0.1.7"
    assert not any("webview_cache_purged" in l for l in lignes)
    # "main" exists, hidden, with its page under the policy.
    assert page.evaluer("document.title") == "Zelk Client"
    assert page.evaluer("[...document.scripts].map(s => s.src)") == [
        "zelk://localhost/contrat.js", "zelk://localhost/app.js"]
    assert proc.poll() is None


def test_scripts_executes_sous_la_politique(session):
    _, page = session.lancer_avec_page()
    # Both scripts ran: each leaves its mark on the page.
    assert pilote_page.attendre(lambda: page.evaluer(
        "typeof window.ZelkContrat === 'object' && document.readyState === 'complete'"), 10)
    # An inline script is refused by the policy.
    page.evaluer("""(() => { window.__inline = 0; const s = document.createElement('script');
        s.textContent = 'window.__inline = 1'; document.head.appendChild(s); })()""")
    assert page.evaluer("window.__inline") == 0
    politique = page.evaluer(
        "fetch('zelk://localhost/index.html').then(r => r.headers.get('content-security-policy'))",
        attendre_promesse=True)
    assert re.fullmatch(r"default-src \* 'unsafe-inline' 'unsafe-eval' data: blob:; script-src \* "
                        r"'unsafe-inline' 'unsafe-eval' data: blob: 'sha256-[A-Za-z0-9+/]{43}=' "
                        r"'sha256-[A-Za-z0-9+/]{43}='; frame-src 'none'", politique), politique


def test_interface_de_page(session):
    _, page = session.lancer_avec_page()
    assert page.evaluer("typeof window.zelkHote.invoke") == "function"
    with pytest.raises(pilote_page.ErreurPage, match=r"^Command get_statuz not found$"):
        page.evaluer("window.zelkHote.invoke('get_statuz', {})", attendre_promesse=True)
    with pytest.raises(pilote_page.ErreurPage, match=r"^Command Select_zone not found$"):
        page.evaluer("window.zelkHote.invoke('Select_zone', {zoneId: 1})", attendre_promesse=True)


def test_page_inconnue_404(session):
    _, page = session.lancer_avec_page()
    statut = "fetch({!r}).then(r => r.status)"
    for chemin in ("zelk://localhost/nulle-part.html", "zelk://localhost/", "zelk://localhost/pages/app.js"):
        assert page.evaluer(statut.format(chemin), attendre_promesse=True) == 404, chemin
    assert page.evaluer(statut.format("zelk://localhost/style.css"), attendre_promesse=True) == 200
    # Another host of the scheme is not the program's origin: nothing is served.
    with pytest.raises(pilote_page.ErreurPage):
        page.evaluer(statut.format("zelk://autre/index.html"), attendre_promesse=True)


def test_journal_trop_grand_remplace(session):
    session.dossier_programme.mkdir(parents=True)
    session.journal.write_bytes(b"x" * 1_000_001)
    session.lancer()
    attendre_ligne(session, "server_url_resolved")
    assert session.lignes_journal()[0].split(" ", 3)[3].startswith("zelk_widget: zelk_client_starting")


def test_journal_de_1000000_octets_garde(session):
    session.dossier_programme.mkdir(parents=True)
    session.journal.write_bytes(b"x" * 999_999 + b"\n")
    session.lancer()
    attendre_ligne(session, "server_url_resolved")
    lignes = session.lignes_journal()
    assert lignes[0] == "x" * 999_999
    assert "zelk_client_starting" in lignes[1]


@pytest.mark.parametrize("contenu, attendu", [
    ('{"server_url":"http://192.168.1.20:8888/"}', "http://192.168.1.20:8888/"),
    ('{"server_url":""}', ""),
    ('{"server_url":42}', "http://localhost:8888"),
    ('["http://x"]', "http://localhost:8888"),
    ('pas du json', "http://localhost:8888"),
])
def test_adresse_lue_telle_quelle(session, contenu, attendu):
    session.dossier_programme.mkdir(parents=True)
    (session.dossier_programme / "config.json").write_text(contenu)
    session.lancer()
    attendre_ligne(session, "server_url_resolved")
    assert session.lignes_journal()[1].endswith(f"server_url_resolved server_url={attendu}")


def test_purge_des_caches_sur_nouvelle_version(session):
    web = session.racine / "cache" / "zelk-widget" / "web"
    (web / "default" / "Cache" / "sous").mkdir(parents=True)
    (web / "default" / "Code Cache").mkdir(parents=True)
    (web / "autre").mkdir(parents=True)  # a profile without caches: silent
    (web / "fichier").write_text("x")     # not a folder: passed over
    session.dossier_programme.mkdir(parents=True)
    (session.dossier_programme / "webview-cache-version").write_text("0.1.6")
    session.lancer()
    attendre_ligne(session, "server_url_resolved")
    lignes = session.lignes_journal()
    purgees = [l.split("cache=", 1)[1] for l in lignes if "webview_cache_purged" in l]
    assert purgees == [str(web / "default" / "Cache"), str(web / "default" / "Code Cache")]
    assert (session.dossier_programme / "webview-cache-version").read_bytes() == b"0.1.7"


def test_marqueur_a_jour_rien_purge(session):
    cache = session.racine / "cache" / "zelk-widget" / "web" / "default" / "Cache"
    cache.mkdir(parents=True)
    session.dossier_programme.mkdir(parents=True)
    (session.dossier_programme / "webview-cache-version").write_text(" 0.1.7\n")
    session.lancer()
    attendre_ligne(session, "server_url_resolved")
    assert cache.exists()
    assert not any("webview_cache" in l for l in session.lignes_journal())


def test_seconde_instance(session):
    premier, page = session.lancer_avec_page()
    second = session.lancer("--session", "un|deux")
    assert second.wait(20) == 0
    attendre_ligne(session, "seconde_instance_ramene_la_fenetre")
    lignes = session.lignes_journal()
    # The second start wrote its own first lines into the same file.
    assert sum("zelk_client_starting" in l for l in lignes) == 2
    assert premier.poll() is None


def test_sans_affichage_code_1(session):
    proc = session.lancer(DISPLAY=None)
    assert proc.wait(20) == 1
    # The error stream says why, not only the log.
    assert b"display" in proc.stderr.read()
    attendre_ligne(session, "widget_run_failed")
    derniere = session.lignes_journal()[-1]
    assert re.search(r"ERROR zelk_widget: widget_run_failed : impossible de démarrer l'interface\. "
                     r"Sous Linux, vérifier que « WebKitGTK 4\.1 » est installé\. "
                     r"error=\S", derniere), derniere


def test_journal_inutilisable_code_101(session):
    session.journal.mkdir(parents=True)  # a folder where the log file should be
    proc = session.lancer()
    assert proc.wait(20) == 101
    assert b"log" in proc.stderr.read().lower()


def test_dossier_programme_impossible_tourne_sans_journal(session):
    bloque = session.racine / "pas-un-dossier"
    bloque.write_text("x")
    proc, page = session.lancer_avec_page(XDG_CONFIG_HOME=str(bloque))
    # The folder cannot be created: no log, and the program runs on.
    assert page.evaluer("document.title") == "Zelk Client"
    assert proc.poll() is None
