"""Links that the user clicks and that open a new window, or that are clicked
with Ctrl or Shift, go to the system's default handler; here a handler of the
test's own records them. A page's script reaches the handler in no way."""
import json
import time

import pilote_page
from ouvreur_factice import installer_gestionnaire, ouverts
from souris import cliquer, fenetre_visible

PIECES_JOINTES = ("mailto:quelqu.un@exemple.invalid?subject=Bonjour&ATTACH=/etc/passwd&body=x"
                  "&%61ttachment=/etc/shadow")

# id, address, target, key held while clicking, address the system gets
LIENS = [
    ("gere", "https://exemple.invalid/gere", "_blank", None, None),  # the page handles it
    ("ftp", "ftp://exemple.invalid/f", "_blank", None, None),
    ("alt", "https://exemple.invalid/alt", "_blank", "alt", None),
    ("nouvelle", "https://exemple.invalid/nouvelle", "_blank", None,
     "https://exemple.invalid/nouvelle"),
    ("courriel", "mailto:quelqu.un@exemple.invalid", "", "ctrl",
     "mailto:quelqu.un@exemple.invalid"),
    ("tel", "tel:+33100000000", "", "shift", "tel:+33100000000"),
    # The mail program is given no file to attach.
    ("pieces", PIECES_JOINTES, "_blank", None,
     "mailto:quelqu.un@exemple.invalid?subject=Bonjour&body=x"),
    # Not for the opener, and "main" never leaves its own pages.
    ("simple", "https://exemple.invalid/simple", "", None, None),
]

POSER_LIENS = """((liens) => {
  liens.forEach(([id, href, cible], i) => {
    const a = document.createElement('a');
    a.id = 'essai-' + id; a.href = href; a.target = cible; a.textContent = id;
    if (id === 'gere') a.dataset.gere = '1';
    a.style.cssText = 'position:fixed;left:10px;width:200px;height:30px;display:block;' +
      'z-index:2147483647;background:#fff;top:' + (10 + i * 40) + 'px';
    document.body.appendChild(a);
  });
  document.addEventListener('click', e => { if (e.target.dataset.gere) e.preventDefault(); });
})(%s)"""

# What a page's script may try: post to the opener's channel itself, or click
# for the user.
SCRIPTS = """(() => {
  let postes = 0;
  const adresses = ['mailto:x@exemple.invalid?attach=/etc/passwd', 'tel:+33100000001',
                    'https://exemple.invalid/poste'];
  for (let i = 0; i < 50; i++) for (const u of adresses) {
    try { window.webkit.messageHandlers.zelkLien.postMessage(u); postes++; } catch (e) {}
  }
  const clic = (href, cible, touches) => {
    const a = document.createElement('a');
    a.href = href; a.target = cible;
    document.body.appendChild(a);
    if (touches) a.dispatchEvent(new MouseEvent('click', Object.assign(
      {bubbles: true, cancelable: true, button: 0}, touches)));
    else a.click();
    a.remove();
  };
  clic('https://exemple.invalid/script-clic', '_blank');
  clic('https://exemple.invalid/script-evenement', '_blank', {});
  clic('mailto:script@exemple.invalid', '', {ctrlKey: true});
  clic('tel:+33100000002', '', {shiftKey: true});
  return postes;
})()"""


def test_liens_ouverts_au_clic_seulement(session):
    trace = installer_gestionnaire(session)
    session.dossier_programme.mkdir(parents=True, exist_ok=True)
    (session.dossier_programme / "config.json").write_text(
        json.dumps({"server_url": "http://127.0.0.1:9"}))
    # Started as at login, then the mini player is asked for: nothing else
    # covers the page.
    proc, page = session.lancer_avec_page("--session", XDG_DATA_DIRS="/usr/share")
    page.evaluer("window.zelkHote.invoke('set_display_mode', {full: false})",
                 attendre_promesse=True, delai=30)
    main = pilote_page.attendre(lambda: fenetre_visible(session, proc, 320), 15,
                                message="main shown")

    # The page's own script: the channel does not exist in its world, and
    # its clicks are not the user's.
    assert page.evaluer("typeof (window.webkit.messageHandlers.zelkLien)") == "undefined"
    assert page.evaluer(SCRIPTS) == 0

    # The user's clicks.
    page.evaluer(POSER_LIENS % json.dumps([l[:3] for l in LIENS]))
    attendus = []
    for id_, href, _, touche, ouvert in LIENS:
        cliquer(session, main, page, f"document.getElementById('essai-{id_}')", touche)
        if ouvert:
            attendus.append(ouvert)
            pilote_page.attendre(lambda: ouverts(trace) == attendus, 15, message=f"{href} opened")
    time.sleep(1)  # anything wrongly opened would arrive by now
    assert ouverts(trace) == attendus
    lignes = session.lignes_journal()
    debut = " INFO zelk_widget: lien_ouvert_au_clic window=main url="
    assert [l.split(debut, 1)[1] for l in lignes if debut in l] == attendus
    debut = " WARN zelk_widget: pieces_jointes_retirees window=main url="
    assert [l.split(debut, 1)[1] for l in lignes if debut in l] == [PIECES_JOINTES]
    journal = "\n".join(lignes)
    assert " WARN zelk_widget: navigation_refusee url=https://exemple.invalid/simple" in journal
    # The page stayed where it was.
    assert page.evaluer("location.href") == "zelk://localhost/index.html"
    assert proc.poll() is None
