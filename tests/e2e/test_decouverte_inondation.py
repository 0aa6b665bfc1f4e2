"""The real program against a hostile mDNS peer, inside a network namespace
of the test's own: a flood of records keeps the search's answer right and on
time and the log and memory small; a crowd of services with hostile names
is answered whole and writes a bounded log per search; a hostile name
reaches the log escaped."""
import subprocess
from pathlib import Path

import pytest


@pytest.mark.parametrize("cas", ["inondation", "foule", "nom"])
def test_pair_mdns_hostile(affichage, tmp_path, cas):
    if subprocess.run(["unshare", "--net", "true"]).returncode != 0:
        pytest.skip("no network namespace can be made here")
    corps = Path(__file__).with_name("espace_inondation.py")
    r = subprocess.run(["unshare", "--net", "/usr/bin/python3", str(corps), cas, affichage,
                        str(tmp_path)], capture_output=True, text=True, timeout=300)
    assert r.returncode == 0, r.stdout + r.stderr
