"""Clicks of a real pointer on the X server, where a page shows an element:
what the user does, as opposed to what a page's script can do."""
import re
import subprocess


def x11(session, *commande):
    return subprocess.run(commande, env=session.environnement(), capture_output=True, text=True,
                          timeout=10).stdout


def fenetre_visible(session, proc, largeur=None):
    """The program's viewable top-level window (of that width when given)."""
    for w in x11(session, "xdotool", "search", "--onlyvisible", "--pid", str(proc.pid)).split():
        info = x11(session, "xwininfo", "-id", w)
        if "IsViewable" in info and (largeur is None or re.search(rf"Width: {largeur}\b", info)):
            return w
    return None


def cliquer(session, w, page, element, touche=None, dx=None, dy=None):
    """A left click on `element` (a script expression) of the page shown in
    window `w`, at its centre or at (dx, dy) from its corner, with a key
    (ctrl, shift, alt) held when given."""
    x, y = page.evaluer(f"""(() => {{
        const r = ({element}).getBoundingClientRect();
        return [r.left + {dx if dx is not None else 'r.width / 2'},
                r.top + {dy if dy is not None else 'r.height / 2'}];
    }})()""")
    info = x11(session, "xwininfo", "-id", w)
    ox = int(re.search(r"Absolute upper-left X:\s+(-?\d+)", info).group(1))
    oy = int(re.search(r"Absolute upper-left Y:\s+(-?\d+)", info).group(1))
    commande = ["xdotool"]
    if touche:
        commande += ["keydown", touche]
    commande += ["mousemove", "--sync", str(round(ox + x)), str(round(oy + y)), "click", "1"]
    if touche:
        commande += ["keyup", touche]
    subprocess.run(commande, env=session.environnement(), check=True, timeout=10)


def taper(session, touches):
    """Presses and releases each key in turn (xdotool key names), as the
    user would on the focused window."""
    subprocess.run(["xdotool", "key", "--delay", "100", *touches], env=session.environnement(),
                   check=True, timeout=10)
