"""Links that open a new window, or are clicked with Ctrl or Shift, go to the
system's default handler; here a handler of the test's own records them."""
import textwrap

import pilote_page


def installer_gestionnaire(session):
    trace = session.racine / "ouverts.txt"
    script = session.racine / "ouvreur.sh"
    script.write_text(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{trace}"\n')
    script.chmod(0o755)
    apps = session.racine / "data" / "applications"
    apps.mkdir(parents=True, exist_ok=True)
    (apps / "ouvreur-test.desktop").write_text(textwrap.dedent(f"""\
        [Desktop Entry]
        Type=Application
        Name=Ouvreur de test
        Exec={script} %u
        MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;x-scheme-handler/tel;x-scheme-handler/ftp;
        NoDisplay=true
        """))
    (session.racine / "config").mkdir(parents=True, exist_ok=True)
    (session.racine / "config" / "mimeapps.list").write_text(
        "[Default Applications]\n" + "".join(
            f"x-scheme-handler/{s}=ouvreur-test.desktop\n" for s in ("http", "https", "mailto", "tel", "ftp")))
    return trace


CLIC = """(() => {
  const a = document.createElement('a');
  a.href = %r; %s
  document.body.appendChild(a);
  a.dispatchEvent(new MouseEvent('click', {bubbles: true, cancelable: true, button: 0, %s}));
  a.remove();
})()"""


def test_liens_ouverts_par_le_systeme(session):
    trace = installer_gestionnaire(session)
    _, page = session.lancer_avec_page(XDG_DATA_DIRS="/usr/share")
    # The page itself handles this one: not opened.
    page.evaluer("document.addEventListener('click', e => { if (e.target.dataset.gere) e.preventDefault(); })")
    cas = [
        ("https://exemple.invalid/gere", "a.target = '_blank'; a.dataset.gere = '1';", ""),
        ("ftp://exemple.invalid/f", "a.target = '_blank';", ""),
        ("https://exemple.invalid/alt", "a.target = '_blank';", "altKey: true"),
        ("https://exemple.invalid/nouvelle", "a.target = '_blank';", ""),
        ("mailto:quelqu.un@exemple.invalid", "", "ctrlKey: true"),
        ("tel:+33100000000", "", "shiftKey: true"),
    ]
    for url, attributs, touches in cas:
        page.evaluer(CLIC % (url, attributs, touches))
    ouverts = pilote_page.attendre(
        lambda: trace.exists() and len(trace.read_text().splitlines()) >= 3 and trace.read_text().splitlines(),
        15, message="the three links opened")
    import time
    time.sleep(1)  # anything wrongly opened would arrive by now
    assert sorted(trace.read_text().splitlines()) == sorted(
        ["https://exemple.invalid/nouvelle", "mailto:quelqu.un@exemple.invalid", "tel:+33100000000"])
    # The page stayed where it was.
    assert page.evaluer("location.href") == "zelk://localhost/index.html"
