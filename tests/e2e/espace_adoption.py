"""Body of the end-to-end tests of the server adoption at a normal start, run
inside a network namespace made for it (unshare --net): python-zeroconf
announces servers on one end of a veth pair, fake servers answer on it, and
the real program starts once.

Arguments: the case, the display, a working folder."""
import json
import subprocess
import sys
from pathlib import Path

from zeroconf import IPVersion, ServiceInfo, Zeroconf

sys.path.insert(0, str(Path(__file__).parent))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "fake_server"))
import conftest  # noqa: E402
import pilote_page  # noqa: E402
from controle import FakeZelk  # noqa: E402

TYPE = "_zelk-server._tcp.local."
SILENCIEUSE = "http://127.0.0.1:9"
ADRESSE = "10.88.0.1"


def sh(*args):
    subprocess.run(args, check=True)


def reseau():
    liens = subprocess.run(["ip", "-o", "link"], capture_output=True, text=True).stdout
    assert len(liens.strip().splitlines()) == 1, "not in a fresh network namespace"
    sh("ip", "link", "set", "lo", "up")
    sh("ip", "link", "add", "zk0", "type", "veth", "peer", "name", "zk1")
    for l in ("zk0", "zk1"):
        sh("sysctl", "-q", "-w", f"net.ipv6.conf.{l}.accept_dad=0")
        sh("ip", "link", "set", l, "multicast", "on", "up")
    sh("ip", "addr", "add", f"{ADRESSE}/24", "dev", "zk0")
    sh("ip", "addr", "add", "10.88.0.2/24", "dev", "zk1")


def cle(nom):
    return f"{nom}.{TYPE}"


def annoncer(zc, nom, port):
    zc.register_service(ServiceInfo(TYPE, cle(nom), port=port, properties={"version": "2.0"},
                                    server=f"{nom.lower()}.local.", parsed_addresses=[ADRESSE]))


def lignes_avec(session, debut):
    return [l for l in session.lignes_journal() if debut in l]


def attendre_ligne(session, texte, delai=60):
    return pilote_page.attendre(lambda: lignes_avec(session, texte), delai, message=texte)


def verifier_adoption(session, page, srv, nom):
    """The server srv announced as nom was adopted and the saved mode applied."""
    attendre_ligne(session, f"serveur_adopte_au_lancement nom={nom} url={srv.url}")
    # The saved mode (full) on the adopted server: its mini layout is asked
    # for, then the unified window shows the full page.
    attendre_ligne(session, f"mini_layout_probe url={srv.url}/vue-mini.json supported=true")
    attendre_ligne(session, "unified_window_mode full=true")
    config = json.loads((session.dossier_programme / "config.json").read_text())
    assert config["server_url"] == srv.url, config
    assert config["server_cle"] == cle(nom), config
    assert config["full_mode"] is True, config
    assert not lignes_avec(session, "liste_des_serveurs_proposee")
    assert page.evaluer("window.zelkHote.invoke('choix_serveur_demande', {})",
                        attendre_promesse=True) is False
    assert page.evaluer("document.getElementById('settings-panel').hidden") is True


def cas_adresse_repond(session, zc, serveurs):
    """The stored address answers: no search, the saved mode applied."""
    srv = serveurs[0]
    session.ecrire_config({"server_url": srv.url, "full_mode": True})
    annoncer(zc, "Ailleurs", 8001)
    _, page = session.lancer_avec_page()
    attendre_ligne(session, f"mini_layout_probe url={srv.url}/vue-mini.json supported=true")
    attendre_ligne(session, "unified_window_mode full=true")
    # The task ends with the mode: a search would have come before it.
    lignes = "\n".join(session.lignes_journal())
    for absente in ("serveur_zelk_trouve", "liste_des_serveurs_proposee",
                    "serveur_adopte_au_lancement", "decouverte_impossible"):
        assert absente not in lignes, lignes
    assert json.loads((session.dossier_programme / "config.json").read_text())["server_url"] == srv.url
    assert page.evaluer("window.zelkHote.invoke('choix_serveur_demande', {})",
                        attendre_promesse=True) is False


def cas_cle_retenue(session, zc, serveurs):
    """The stored address is silent; of three servers found, the one with the
    remembered key is adopted."""
    session.ecrire_config({"server_url": SILENCIEUSE, "server_cle": cle("Salon"), "full_mode": True})
    annoncer(zc, "Bureau", serveurs[1].port)
    annoncer(zc, "Salon", serveurs[0].port)
    annoncer(zc, "Garage", 8003)
    _, page = session.lancer_avec_page()
    verifier_adoption(session, page, serveurs[0], "Salon")
    assert not serveurs[1].requests(path="/vue-mini.json")


def cas_premier_lancement(session, zc, serveurs):
    """No configuration at all and one server found: it is adopted."""
    annoncer(zc, "Salon", serveurs[0].port)
    _, page = session.lancer_avec_page()
    # No full_mode saved: the mini player is the default.
    attendre_ligne(session, f"serveur_adopte_au_lancement nom=Salon url={serveurs[0].url}")
    attendre_ligne(session, f"mini_layout_probe url={serveurs[0].url}/vue-mini.json supported=true")
    attendre_ligne(session, "unified_window_mode full=false")
    config = json.loads((session.dossier_programme / "config.json").read_text())
    assert (config["server_url"], config["server_cle"]) == (serveurs[0].url, cle("Salon")), config
    assert not lignes_avec(session, "liste_des_serveurs_proposee")


def cas_rien_trouve(session, zc, serveurs):
    """The stored address is silent and nothing answers the search: the
    chooser opens in the mini player."""
    session.ecrire_config({"server_url": SILENCIEUSE, "full_mode": True})
    _, page = session.lancer_avec_page()
    attendre_ligne(session, f"liste_des_serveurs_proposee trouves=0 ancienne={SILENCIEUSE}")
    # By the event, or by the flag when the page started after it.
    pilote_page.attendre(lambda: page.evaluer("document.getElementById('settings-panel').hidden")
                         is False, 30, message="the server chooser")
    assert not lignes_avec(session, "serveur_adopte_au_lancement")
    assert not lignes_avec(session, "unified_window_mode")
    config = json.loads((session.dossier_programme / "config.json").read_text())
    assert config["server_url"] == SILENCIEUSE and "server_cle" not in config, config


CAS = {
    "adresse_repond": cas_adresse_repond,
    "cle_retenue": cas_cle_retenue,
    "premier_lancement": cas_premier_lancement,
    "rien_trouve": cas_rien_trouve,
}


class SessionConfig(conftest.Session):
    def ecrire_config(self, valeurs):
        self.dossier_programme.mkdir(parents=True, exist_ok=True)
        (self.dossier_programme / "config.json").write_text(json.dumps(valeurs))


def main():
    cas, affichage, dossier = sys.argv[1], sys.argv[2], Path(sys.argv[3])
    reseau()
    zc = Zeroconf(interfaces=[ADRESSE], ip_version=IPVersion.V4Only)
    serveurs = []
    session = SessionConfig(dossier / "session", affichage)
    session._pages = []
    try:
        for _ in range(2):
            srv = FakeZelk(host=ADRESSE).start()
            serveurs.append(srv)
            srv.state(vue_mini=1)
        CAS[cas](session, zc, serveurs)
    finally:
        session.fermer()
        for srv in serveurs:
            srv.stop()
        zc.close()
    print("ok")


if __name__ == "__main__":
    main()
