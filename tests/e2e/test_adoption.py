"""The server adoption at a normal start, end to end: each case starts the
real program once inside a network namespace of its own where servers are
announced by mDNS (the body is espace_adoption.py)."""
import subprocess
from pathlib import Path

import pytest

CORPS = Path(__file__).with_name("espace_adoption.py")


@pytest.mark.parametrize("cas", ["adresse_repond", "cle_retenue", "premier_lancement", "rien_trouve"])
def test_adoption_au_lancement(affichage, tmp_path, cas):
    if subprocess.run(["unshare", "--net", "true"]).returncode != 0:
        pytest.skip("no network namespace can be made here")
    r = subprocess.run(["unshare", "--net", "/usr/bin/python3", str(CORPS), cas, affichage,
                        str(tmp_path)], capture_output=True, text=True, timeout=240)
    assert r.returncode == 0, r.stdout + r.stderr
