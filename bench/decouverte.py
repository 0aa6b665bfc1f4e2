"""mDNS search figures, in a network namespace made for the run: the time
from the end of the 3 s search to its answer, and the search's CPU time
with 50 servers announced by an independent responder (python-zeroconf);
then, with a hostile peer flooding the link (endless unusable addresses for
one host, a port that changes in every packet for another), what a search
costs in peak memory and log, read from outside the searching process; and
the log of a search among a thousand services with hostile names whose
ports change in every packet.
Run as root; re-enters itself under `unshare --net`."""
import os
import subprocess
import sys
import tempfile
import time

RACINE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SONDE = os.path.join(os.environ.get("ZELK_BUILD", os.path.join(RACINE, "build")),
                     "sonde_decouverte")
PAIR = os.path.join(RACINE, "tests", "e2e", "pair_mdns_brut.py")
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
    inondation()


def pic_memoire(pid):
    """The peak resident size (VmHWM, KiB) of a running process; 0 once it
    is gone. Read from outside: the kernel's rusage of a child would also
    count what its parent held before the exec."""
    try:
        with open(f"/proc/{pid}/status") as f:
            for ligne in f:
                if ligne.startswith("VmHWM:"):
                    return int(ligne.split()[1])
    except OSError:
        pass
    return 0


def inondation():
    def mesurer(modes):
        pair = subprocess.Popen([sys.executable, PAIR, "192.168.77.1", *modes],
                                stdout=subprocess.PIPE, text=True)
        try:
            assert pair.stdout.readline().strip() == "pret"
            pics, journaux, apres, listes = [], [], [], []
            with tempfile.TemporaryDirectory() as d:
                for i in range(TOURS):
                    journal = os.path.join(d, f"{i}.log")
                    # The answer may outgrow a pipe's buffer: into files, read once
                    # the probe has ended.
                    with open(journal + ".out", "w+") as out, open(journal + ".err", "w+") as err:
                        p = subprocess.Popen([SONDE, "3000", journal], stdout=out, stderr=err,
                                             text=True)
                        pic = 0
                        while p.poll() is None:
                            pic = max(pic, pic_memoire(p.pid))
                            time.sleep(0.02)
                        out.seek(0)
                        err.seek(0)
                        sortie, erreurs = out.read(), err.read()
                    pics.append(pic / 1024.0)
                    journaux.append(os.path.getsize(journal) if os.path.exists(journal) else 0)
                    apres.append(int(erreurs.split("apres_echeance_us=")[1].split()[0]) / 1000.0)
                    listes.append(sorted(s.split('"')[0] for s in sortie.split('"nom":"')[1:]))
        finally:
            pair.kill()
            pair.wait()
        return pics, journaux, apres, listes

    calme = mesurer(["calme"])
    inonde = mesurer(["adresses", "port", "calme"])
    foule = mesurer(["foule", "calme"])
    for nom, (pics, journaux, apres, listes) in (("quiet link", calme), ("flooded link", inonde)):
        print(f"mDNS flood: {nom}: servers found {listes[0]}; peak memory of the search process, "
              f"median {mediane(pics):.1f} MiB (max {max(pics):.1f}); log per search, median "
              f"{mediane(journaux)} B (max {max(journaux)} B); answer after the deadline, median "
              f"{mediane(apres):.2f} ms (max {max(apres):.2f} ms)")
    print(f"mDNS flood: the flood adds {mediane(inonde[0]) - mediane(calme[0]):.1f} MiB of peak "
          f"memory (goal: a few MiB) and {(mediane(inonde[1]) - mediane(calme[1])) / 1024:.1f} KiB "
          f"of log per search (goal: a few KiB)")
    pics, journaux, apres, listes = foule
    print(f"mDNS crowd: 1,000 services with hostile names, a new port in every packet: servers "
          f"found per search {[len(l) for l in listes]}; log per search, median "
          f"{mediane(journaux) / 1024:.1f} KiB (max {max(journaux) / 1024:.1f} KiB; goal < 64 KiB); "
          f"peak memory median {mediane(pics):.1f} MiB; answer after the deadline, median "
          f"{mediane(apres):.2f} ms (max {max(apres):.2f} ms)")


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "--dans-l-espace":
        dans_l_espace()
    else:
        r = subprocess.run(["unshare", "--net", sys.executable, os.path.abspath(__file__),
                            "--dans-l-espace"])
        if r.returncode != 0:
            print("mDNS search: no network namespace could be made; not measured")
