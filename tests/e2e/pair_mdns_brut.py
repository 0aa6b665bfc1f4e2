"""A hostile mDNS peer made of raw UDP packets, for a network namespace of
the test's own: it answers as if for servers of the type
"_zelk-server._tcp.local.", the way a broken or malicious responder could.

Run as: python3 pair_mdns_brut.py ADDRESS MODE... (until killed), ADDRESS
being that of the interface to send on; modes:
  adresses  one service whose host has only unusable addresses: every
            packet holds hundreds of new multicast A records for it
  port      one service whose port changes in every packet
  nom       one service whose name holds U+202E and bytes that are not UTF-8
  calme     one ordinary service, announced five times a second
  foule     a thousand services whose names hold U+202E and a byte that is
            not UTF-8, one in ten with only unusable addresses, announced
            in turn, many to a packet, with a new port in every packet
Each packet goes to 224.0.0.251:5353 from port 5353."""
import itertools
import random
import socket
import struct
import sys
import time

TYPE = (b"_zelk-server", b"_tcp", b"local")
A, PTR, TXT, SRV = 1, 12, 16, 33
IN, VIDER = 1, 0x8000

# What the modes announce: (instance label, host, usable address).
INONDE = (b"Inonde", b"inonde", None)
PORT = (b"Port", b"portable", "10.77.0.6")
NOM_PIEGE = ("Pi\u00e8ge\u202eevil".encode() + b"\xff\xc3(", b"piege", "10.77.0.7")
CALME = (b"Calme", b"calme", "10.77.0.8")
PORT_INONDE = 8888
PORT_PIEGE = 8890
PORT_CALME = 8000
TAILLE_MAX = 8900  # below the browser's 9000-byte buffer
FOULE = 1000


def foule(i):
    """Instance label, host and address (None: only unusable ones) of the
    i-th service of the crowd; its name as the page shows it is
    nom_foule(i)."""
    adresse = None if i % 10 == 3 else f"10.78.{i >> 7}.{(i & 127) + 1}"
    return f"Foule\u202e{i}".encode() + b"\xff", f"foule{i}".encode(), adresse


def nom_foule(i):
    return f"Foule\u202e{i}\ufffd"


class Paquet:
    """A response (flags 0x8400) with compressed names."""

    def __init__(self):
        self.corps = bytearray()
        self.vus = {}
        self.nombre = 0

    def nom(self, labels, avant=0):
        """The name as written at the end of the packet, `avant` bytes on."""
        sortie = bytearray()
        for i in range(len(labels)):
            suffixe = tuple(l.lower() for l in labels[i:])
            position = 12 + len(self.corps) + avant + len(sortie)
            if suffixe in self.vus:
                sortie += struct.pack("!H", 0xC000 | self.vus[suffixe])
                return bytes(sortie)
            if position < 0x3FFF:
                self.vus[suffixe] = position
            sortie += bytes([len(labels[i])]) + labels[i]
        return bytes(sortie + b"\0")

    def enregistrement(self, labels, type_, donnees, ttl=120, vider=False):
        entete = self.nom(labels)
        self.corps += entete
        self.corps += struct.pack("!HHI", type_, IN | (VIDER if vider else 0), ttl)
        # Names inside the data are compressed against what is before them.
        if callable(donnees):
            debut = len(self.corps) + 2
            self.corps += b"\0\0"
            donnees = donnees()
            self.corps[debut - 2:debut] = struct.pack("!H", len(donnees))
            self.corps += donnees
        else:
            self.corps += struct.pack("!H", len(donnees)) + donnees
        self.nombre += 1

    def octets(self):
        return struct.pack("!HHHHHH", 0, 0x8400, 0, self.nombre, 0, 0) + bytes(self.corps)

    def __len__(self):
        return 12 + len(self.corps)


def service(p, instance, hote, port, version=b"version=1.0"):
    nom = (instance,) + TYPE
    cible = (hote, b"local")
    p.enregistrement(TYPE, PTR, lambda: p.nom(nom), ttl=4500)
    p.enregistrement(nom, SRV, lambda: struct.pack("!HHH", 0, 0, port) + p.nom(cible, 6),
                     vider=True)
    p.enregistrement(nom, TXT, bytes([len(version)]) + version, ttl=4500, vider=True)
    return cible


def paquets_adresses(alea):
    instance, hote, _ = INONDE
    p = Paquet()
    cible = service(p, instance, hote, PORT_INONDE)
    debut = p.octets()
    # Not marked cache-flush: each adds to what the browser holds. Built as
    # bytes at once, so that the peer sends as fast as the link takes them.
    enregistrement = struct.pack("!HHHIH", 0xC000 | p.vus[cible], A, IN, 120, 4)
    nombre = (TAILLE_MAX - len(debut)) // (len(enregistrement) + 4)
    entete = struct.pack("!HHHHHH", 0, 0x8400, 0, p.nombre + nombre, 0, 0)
    while True:
        brut = alea.randbytes(4 * nombre)
        adresses = b"".join(enregistrement + bytes([224 | (brut[i] & 15)]) + brut[i + 1:i + 4]
                            for i in range(0, len(brut), 4))
        yield entete + debut[12:] + adresses


def paquets_port():
    instance, hote, adresse = PORT
    for n in itertools.cycle(range(1024, 65536)):
        p = Paquet()
        cible = service(p, instance, hote, n)
        p.enregistrement(cible, A, socket.inet_aton(adresse), vider=True)
        yield p.octets()


def paquets_foule():
    n, port = 0, 1024
    while True:
        p = Paquet()
        while len(p) < TAILLE_MAX - 400:
            instance, hote, adresse = foule(n % FOULE)
            cible = service(p, instance, hote, port)
            a = socket.inet_aton(adresse) if adresse else bytes([224, 0, n >> 8 & 255, n & 255])
            p.enregistrement(cible, A, a, vider=True)
            n += 1
        yield p.octets()
        port = port + 1 if port < 65535 else 1024


def paquets_fixes(annonce, port):
    instance, hote, adresse = annonce
    while True:
        p = Paquet()
        cible = service(p, instance, hote, port)
        p.enregistrement(cible, A, socket.inet_aton(adresse), vider=True)
        yield p.octets()


def prise(interface):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
    s.bind(("0.0.0.0", 5353))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 255)
    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_LOOP, 1)
    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(interface))
    return s


def main(interface, modes):
    alea = random.Random(5353)
    sources = []
    for mode in modes:
        if mode == "adresses":
            sources.append((paquets_adresses(alea), 0.0))
        elif mode == "port":
            sources.append((paquets_port(), 0.0))
        elif mode == "nom":
            sources.append((paquets_fixes(NOM_PIEGE, PORT_PIEGE), 0.2))
        elif mode == "foule":
            sources.append((paquets_foule(), 0.0))
        elif mode == "calme":
            sources.append((paquets_fixes(CALME, PORT_CALME), 0.2))
        else:
            raise SystemExit(f"unknown mode {mode}")
    s = prise(interface)
    prochain = [0.0] * len(sources)
    print("pret", flush=True)
    while True:
        maintenant = time.monotonic()
        for i, (paquets, ecart) in enumerate(sources):
            if maintenant < prochain[i]:
                continue
            try:
                s.sendto(next(paquets), ("224.0.0.251", 5353))
            except OSError:
                time.sleep(0.001)  # the loopback queue is full for a moment
            prochain[i] = maintenant + ecart
        if all(e > 0 for _, e in sources):
            time.sleep(0.05)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2:])
