"""Body of the end-to-end tests of a hostile mDNS peer, run inside a network
namespace made for it (unshare --net): a raw peer (pair_mdns_brut.py) sends
on the loopback, the real program searches at start and when its page asks.

Arguments: the case, the display, a working folder."""
import json
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).parent))
import conftest  # noqa: E402
import pair_mdns_brut  # noqa: E402
import pilote_page  # noqa: E402

PAIR = Path(__file__).with_name("pair_mdns_brut.py")
SILENCIEUSE = "http://127.0.0.1:9"
CALME = {"nom": "Calme", "url": "http://10.77.0.8:8000", "hote": "calme.local", "version": "1.0",
         "cle": "Calme._zelk-server._tcp.local."}
# What one search may add to the log with the flood going on.
LOG_PAR_RECHERCHE_MAX = 8 * 1024
# The program's peak resident memory: a generous bound (about 150 MiB with
# or without the flood on a test machine), far below what a search that
# keeps all it hears reaches.
MEMOIRE_MAX = 400 * 1024 * 1024
REPERE = "2026-01-01T00:00:00.000000Z  INFO zelk_widget: repere_d_avant_l_inondation\n"
# A search among a crowd of services: its lines about them, then the count
# of those left out.
LIGNES_DE_SERVICES_MAX = 32
LOG_FOULE_MAX = 64 * 1024


def reseau():
    liens = subprocess.run(["ip", "-o", "link"], capture_output=True, text=True).stdout
    assert len(liens.strip().splitlines()) == 1, "not in a fresh network namespace"
    subprocess.run(["ip", "link", "set", "lo", "up", "multicast", "on"], check=True)


def lancer_pair(dossier, *modes):
    sortie = open(dossier / "pair.log", "w")
    pair = subprocess.Popen(["/usr/bin/python3", str(PAIR), "127.0.0.1", *modes],
                            stdout=subprocess.PIPE, stderr=sortie, text=True)
    assert pair.stdout.readline().strip() == "pret", (dossier / "pair.log").read_text()
    return pair


def pic_memoire(pid):
    """The process's peak resident size (VmHWM), in bytes."""
    for ligne in Path(f"/proc/{pid}/status").read_text().splitlines():
        if ligne.startswith("VmHWM:"):
            return int(ligne.split()[1]) * 1024
    raise AssertionError("no VmHWM")


def lignes_avec(session, texte):
    return [l for l in session.lignes_journal() if texte in l]


def chercher(page):
    return page.evaluer("window.zelkHote.invoke('decouvrir_serveurs', {})", attendre_promesse=True,
                        delai=60)


def preparer(session):
    """A log that starts with a mark, and a stored address that is silent."""
    session.dossier_programme.mkdir(parents=True, exist_ok=True)
    session.journal.write_text(REPERE)
    (session.dossier_programme / "config.json").write_text(json.dumps({"server_url": SILENCIEUSE}))


def lancer_jusqu_au_choix(session, delai):
    """The program and its page, once the search at start (the stored address
    is silent) and then the one of the server chooser that it opens in the
    page have ended."""
    proc, page = session.lancer_avec_page()
    pilote_page.attendre(lambda: lignes_avec(session, "liste_des_serveurs_proposee"), 60,
                         message="the search at start")
    pilote_page.attendre(lambda: page.evaluer(
        "document.getElementById('liste-serveurs').textContent.includes('Calme') && "
        "!document.getElementById('btn-rechercher-serveurs').disabled"), delai,
        message="the chooser's search")
    return proc, page


def journal_garde_au_demarrage_suivant(session):
    """The log is still small, so the next start keeps it."""
    session.lancer()
    pilote_page.attendre(lambda: len(lignes_avec(session, "zelk_client_starting")) == 2, 30,
                         message="the second start")
    assert session.journal.read_text(encoding="utf-8").startswith(REPERE)


def cas_inondation(session, dossier):
    """Unusable addresses without end for one host and a port that changes
    in every packet for another service, next to an ordinary service."""
    preparer(session)
    pair = lancer_pair(dossier, "adresses", "port", "calme")
    try:
        proc, page = lancer_jusqu_au_choix(session, 30)
        avant = session.journal.stat().st_size
        assert avant <= 3 * LOG_PAR_RECHERCHE_MAX, avant

        debut = time.monotonic()
        liste = chercher(page)
        duree = time.monotonic() - debut
        # On time: a 3 s search answers after about 3 s, flood or not.
        assert duree < 3 + 5, duree
        # The flooded host has no usable address: no record; the service
        # whose port keeps changing is listed with one of its ports.
        assert [s["nom"] for s in liste] == ["Calme", "Port"], liste
        assert liste[0] == CALME, liste
        assert liste[1]["url"].startswith("http://10.77.0.6:"), liste
        assert liste[1]["cle"] == "Port._zelk-server._tcp.local.", liste
        with open(session.journal, "rb") as f:
            f.seek(avant)
            ajoute = f.read().decode("utf-8")
        assert len(ajoute.encode()) <= LOG_PAR_RECHERCHE_MAX, len(ajoute.encode())
        # Each service: a line when it resolves, a few more at most.
        for texte in ('service="Inonde._zelk-server', "nom=Port url=", "nom=Calme url="):
            lignes = [l for l in ajoute.splitlines() if texte in l]
            assert 1 <= len(lignes) <= 3, (texte, ajoute)
        pic = pic_memoire(proc.pid)
        print(f"log before the search {avant} B, added by it {len(ajoute.encode())} B, "
              f"answer after {duree:.2f} s, peak memory {pic // 1024} KiB")
        assert pic <= MEMOIRE_MAX, pic
        conftest.arreter(proc)
    finally:
        conftest.arreter(pair)
    journal_garde_au_demarrage_suivant(session)


def cas_foule(session, dossier):
    """A thousand services with hostile names, a new port in every packet,
    next to an ordinary service: each search writes a bounded number of
    lines and the count of those it left out, and answers with every
    service."""
    preparer(session)
    pair = lancer_pair(dossier, "foule", "calme")
    try:
        proc, page = lancer_jusqu_au_choix(session, 60)
        # The two searches of the start (adoption, then the chooser's).
        pilote_page.attendre(lambda: len(lignes_avec(session, "serveur_zelk_lignes_omises")) == 2,
                             15, message="the count of the two searches at start")
        avant = session.journal.stat().st_size
        assert avant <= len(REPERE) + 2 * LOG_FOULE_MAX + 8192, avant

        debut = time.monotonic()
        liste = chercher(page)
        duree = time.monotonic() - debut
        assert duree < 3 + 5, duree
        attendus = {pair_mdns_brut.nom_foule(i) for i in range(pair_mdns_brut.FOULE)
                    if pair_mdns_brut.foule(i)[2]} | {"Calme"}
        assert {s["nom"] for s in liste} == attendus, len(liste)
        assert len(liste) == len(attendus)
        assert next(s for s in liste if s["nom"] == "Calme") == CALME
        # The log's writer has a thread of its own: wait for the search's last line.
        pilote_page.attendre(lambda: len(lignes_avec(session, "serveur_zelk_lignes_omises")) == 3,
                             15, message="the count of the third search")
        with open(session.journal, "rb") as f:
            f.seek(avant)
            ajoute = f.read().decode("utf-8")
        decouverte = [l for l in ajoute.splitlines() if "zelk_widget::decouverte:" in l]
        services = [l for l in decouverte if "serveur_zelk_trouve" in l
                    or "serveur_zelk_sans_adresse_utilisable" in l]
        omises = [l for l in decouverte if "serveur_zelk_lignes_omises" in l]
        assert len(services) == LIGNES_DE_SERVICES_MAX, decouverte
        assert len(omises) == 1 and decouverte[-1] == omises[0], decouverte
        assert int(omises[0].rsplit("lignes=", 1)[1]) > 0, omises
        assert len(ajoute.encode()) <= LOG_FOULE_MAX, len(ajoute.encode())
        assert "\u202e" not in ajoute
        print(f"log before the search {avant} B, added by it {len(ajoute.encode())} B, "
              f"answer of {len(liste)} servers after {duree:.2f} s")
        conftest.arreter(proc)
    finally:
        conftest.arreter(pair)
    journal_garde_au_demarrage_suivant(session)


def cas_nom(session, dossier):
    """A name with a direction override and bytes that are not UTF-8."""
    session.dossier_programme.mkdir(parents=True, exist_ok=True)
    (session.dossier_programme / "config.json").write_text(json.dumps({"server_url": SILENCIEUSE}))
    pair = lancer_pair(dossier, "nom")
    try:
        _, page = session.lancer_avec_page()
        liste = chercher(page)
        # The page's JSON has the replacement character for each bad byte.
        assert [s["nom"] for s in liste] == ["Pi\u00e8ge\u202eevil\ufffd\ufffd("], liste
        attendu = ("serveur_zelk_trouve nom=Pi\u00e8ge\\u{202e}evil\ufffd\ufffd( "
                   "url=http://10.77.0.7:8890")
        pilote_page.attendre(lambda: lignes_avec(session, attendu), 15, message=attendu)
        brut = session.journal.read_bytes()
        texte = brut.decode("utf-8")  # the whole file is UTF-8
        assert "\u202e" not in texte
    finally:
        conftest.arreter(pair)


def main():
    cas, affichage, dossier = sys.argv[1], sys.argv[2], Path(sys.argv[3])
    reseau()
    session = conftest.Session(dossier / "session", affichage)
    session._pages = []
    try:
        {"inondation": cas_inondation, "foule": cas_foule, "nom": cas_nom}[cas](session, dossier)
    finally:
        session.fermer()
    print("ok")


if __name__ == "__main__":
    main()
