"""The floor check against small trees: each include that runs up is named,
and a tree whose includes all go down passes."""
import pathlib
import subprocess
import sys
import tempfile

SCRIPT = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "verifier-couches"

PERMIS = {
    "src/core/a.hpp": '#include "core/b.hpp"\n',
    "src/description/d.cpp": '#include "core/a.hpp"\n',
    "src/platform/p.hpp": '#include "core/a.hpp"\n#include "description/d.hpp"\n',
    "src/platform/linux/gtk.x.cpp": '#include "platform/p.hpp"\n#include "platform/linux/y.hpp"\n',
    "src/fenetres/f.cpp": '#include "platform/p.hpp"\n',
    "src/server/s.cpp": '#include "fenetres/f.hpp"\n#include <vector>\n',
    "src/application/c.cpp": '#include "server/s.hpp"\n#include "fenetres/f.hpp"\n',
    "tests/unit/test_x.cpp": '#include "application/c.hpp"\n#include "unit/outil.hpp"\n#include "gtest/x.h"\n',
}

# Each file with the one include the check must name.
FAUTES = [
    ("src/core/z.cpp", "server/s.hpp"),
    ("src/core/z2.cpp", "description/d.hpp"),
    ("src/description/y.cpp", "platform/p.hpp"),
    ("src/platform/q.cpp", "server/s.hpp"),
    ("src/platform/r.cpp", "platform/linux/gtk.x.hpp"),
    ("src/platform/linux/w.cpp", "fenetres/f.hpp"),
    ("src/platform/linux/v.cpp", "application/c.hpp"),
    ("src/fenetres/g.cpp", "server/s.hpp"),
    ("src/server/t.cpp", "application/c.hpp"),
    ("src/application/e.cpp", "platform/linux/gtk.x.hpp"),
    ("tests/unit/test_y.cpp", "platform/linux/gtk.x.hpp"),
    ("src/core/u.cpp", "../server/s.hpp"),
    ("src/fenetres/h.cpp", "voisin.hpp"),
]


def arbre(racine, fichiers):
    for nom, texte in fichiers.items():
        chemin = racine / nom
        chemin.parent.mkdir(parents=True, exist_ok=True)
        chemin.write_text(texte)


def verifier(racine):
    return subprocess.run([sys.executable, str(SCRIPT), str(racine)], capture_output=True,
                          text=True, check=False)


def main():
    echecs = []
    with tempfile.TemporaryDirectory() as tmp:
        propre = pathlib.Path(tmp) / "propre"
        arbre(propre, PERMIS)
        r = verifier(propre)
        if r.returncode != 0:
            echecs.append(f"a tree of downward includes was refused:\n{r.stdout}")

        sale = pathlib.Path(tmp) / "sale"
        arbre(sale, PERMIS)
        arbre(sale, {nom: f'#include "{cible}"\n' for nom, cible in FAUTES})
        r = verifier(sale)
        if r.returncode != 1:
            echecs.append(f"upward includes passed (exit {r.returncode})")
        lignes = r.stdout.splitlines()
        for nom, cible in FAUTES:
            if not any(l.startswith(f"{nom}:1:") and cible in l for l in lignes):
                echecs.append(f"not named: {nom} including {cible}")
        for l in lignes[:-1]:
            if not any(l.startswith(f"{nom}:") for nom, _ in FAUTES):
                echecs.append(f"named a permitted include: {l}")
    for e in echecs:
        print(e)
    sys.exit(1 if echecs else 0)


if __name__ == "__main__":
    main()
