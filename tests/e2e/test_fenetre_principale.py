"""The window "main" as the X server sees it right after start: titled,
320 × 520, without frame, and hidden."""
import re
import subprocess

import pilote_page


def x11(session, *commande):
    return subprocess.run(commande, env=session.environnement(), capture_output=True, text=True,
                          timeout=10).stdout


def test_fenetre_principale_creee_cachee(session):
    # A launch at login shows no window: what the start itself made is seen.
    proc, _ = session.lancer_avec_page("--session")
    fenetres = pilote_page.attendre(
        lambda: [w for w in x11(session, "xdotool", "search", "--pid", str(proc.pid)).split()
                 if "_NET_WM_WINDOW_TYPE_NORMAL" in x11(session, "xprop", "-id", w, "_NET_WM_WINDOW_TYPE")],
        10, message="the toplevel window")
    assert len(fenetres) == 1
    w = fenetres[0]
    proprietes = x11(session, "xprop", "-id", w, "_NET_WM_NAME", "_MOTIF_WM_HINTS")
    assert '_NET_WM_NAME(UTF8_STRING) = "Zelk Client"' in proprietes
    # Motif hints: flags 0x2 (decorations given), decorations 0: no frame.
    assert re.search(r"_MOTIF_WM_HINTS\(_MOTIF_WM_HINTS\) = 0x2, 0x0,", proprietes), proprietes
    info = x11(session, "xwininfo", "-id", w)
    assert re.search(r"Width: 320\b", info) and re.search(r"Height: 520\b", info), info
    assert "Map State: IsUnMapped" in info
