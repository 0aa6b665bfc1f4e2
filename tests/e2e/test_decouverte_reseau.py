"""The page's server list from the real program, inside a network namespace
of the test's own where avahi-daemon and python-zeroconf announce servers."""
import shutil
import subprocess
from pathlib import Path

import pytest


def test_decouvrir_serveurs_donne_la_liste_triee(affichage, tmp_path):
    if not shutil.which("avahi-daemon") and not Path("/usr/sbin/avahi-daemon").exists():
        pytest.skip("avahi-daemon is not installed")
    if subprocess.run(["unshare", "--net", "--mount", "true"]).returncode != 0:
        pytest.skip("no network namespace can be made here")
    corps = Path(__file__).with_name("espace_decouverte.py")
    r = subprocess.run(["unshare", "--net", "--mount", "/usr/bin/python3", str(corps), affichage,
                        str(tmp_path)], capture_output=True, text=True, timeout=240)
    assert r.returncode == 0, r.stdout + r.stderr
