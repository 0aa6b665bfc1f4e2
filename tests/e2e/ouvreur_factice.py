"""The system's default handler for web, mail and phone addresses, replaced
in the test's private folders by a script that records each address it is
asked to open, one a line."""
import textwrap

SCHEMAS = ("http", "https", "mailto", "tel", "ftp")


def installer_gestionnaire(session):
    """Installs the handler; returns the file it writes to. The program must
    be started with XDG_DATA_DIRS=/usr/share so that only this one is found."""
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
        MimeType={"".join(f"x-scheme-handler/{s};" for s in SCHEMAS)}
        NoDisplay=true
        """))
    (session.racine / "config").mkdir(parents=True, exist_ok=True)
    (session.racine / "config" / "mimeapps.list").write_text(
        "[Default Applications]\n" + "".join(
            f"x-scheme-handler/{s}=ouvreur-test.desktop\n" for s in SCHEMAS))
    return trace


def ouverts(trace):
    return trace.read_text().splitlines() if trace.exists() else []
