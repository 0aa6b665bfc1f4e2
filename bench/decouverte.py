"""mDNS search figures, in a network namespace made for the run: the time
from the end of the 3 s search to its answer, and the search's CPU time
with 50 servers announced by an independent responder (python-zeroconf).
Run as root; re-enters itself under `unshare --net`."""
import os
import subprocess
import sys
import time

RACINE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SONDE = os.path.join(os.environ.get("ZELK_BUILD", os.path.join(RACINE, "build")),
                     "sonde_decouverte")
TOURS = 5
# The search's own CPU time, read by the probe around the call.


def mediane(v):
    v = sorted(v)
    return v[len(v) // 2]


def dans_l_espace():
    from zeroconf import IPVersion, ServiceInfo, Zeroconf
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    subprocess.run(["ip", "link", "add", "zk0", "type", "veth", "peer", "name", "zk1"], check=True)
    for l in ("zk0", "zk1"):
        subprocess.run(["ip", "link", "set", l, "multicast", "on", "up"], check=True)
    subprocess.run(["ip", "addr", "add", "192.168.77.1/24", "dev", "zk0"], check=True)
    zc = Zeroconf(ip_version=IPVersion.V4Only)
    try:
        for i in range(50):
            zc.register_service(ServiceInfo(
                "_zelk-server._tcp.local.", f"Serveur {i:02}._zelk-server._tcp.local.",
                port=8000 + i, properties={"version": "1.0"}, server=f"hote{i}.local.",
                parsed_addresses=[f"192.168.77.{10 + i}"]), cooperating_responders=True)
        apres, cpu, trouves = [], [], []
        for _ in range(TOURS):
            p = subprocess.Popen([SONDE, "3000"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                 text=True)
            sortie, erreurs = p.communicate()
            apres.append(int(erreurs.split("apres_echeance_us=")[1].split()[0]) / 1000.0)
            trouves.append(sortie.count('"nom"'))
            cpu.append(int(erreurs.split("cpu_us=")[1].split()[0]) / 1000.0)
    finally:
        zc.close()
    print(f"mDNS search: servers found per search {trouves}")
    print(f"mDNS search: answer after the 3 s deadline, median {mediane(apres):.2f} ms "
          f"(max {max(apres):.2f} ms; goal < 20 ms)")
    print(f"mDNS search: CPU time of a whole search with 50 servers, median {mediane(cpu):.1f} ms "
          f"(goal < 50 ms)")


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "--dans-l-espace":
        dans_l_espace()
    else:
        r = subprocess.run(["unshare", "--net", sys.executable, os.path.abspath(__file__),
                            "--dans-l-espace"])
        if r.returncode != 0:
            print("mDNS search: no network namespace could be made; not measured")
