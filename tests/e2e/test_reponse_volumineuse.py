"""A large JSON answer (15 MB) fetched by the page through `http_get` comes
back whole through the real bridge: the same value, members in sorted key
order, text beyond ASCII, characters beyond the 16-bit range and escapes
unchanged."""
import http.server
import json
import threading
import zlib

import pytest

TAILLE = 15 * 1000 * 1000

# CRC-32 of the UTF-16 code units (little-endian) of JSON.stringify(value):
# the page's text as its script engine holds it, summed without sending
# 15 MB back through the inspector.
EMPREINTE = """(async () => {
  const v = await window.zelkHote.invoke('http_get', {url: %s});
  const t = JSON.stringify(v);
  const table = new Int32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xEDB88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c;
  }
  let crc = -1;
  for (let i = 0; i < t.length; i++) {
    const u = t.charCodeAt(i);
    crc = table[(crc ^ u) & 0xFF] ^ (crc >>> 8);
    crc = table[(crc ^ (u >>> 8)) & 0xFF] ^ (crc >>> 8);
  }
  return {longueur: t.length, crc: (crc ^ -1) >>> 0, pistes: v.pistes.length,
          cles: Object.keys(v.pistes[1])};
})()"""


def document():
    """Members out of order, text of every kind; no integer-like keys (a
    script engine lists those first)."""
    pistes, taille, i = [], 0, 0
    while taille < TAILLE:
        p = {"titre": f"Piste {i} \u00e9t\u00e9 \u65e5\u672c \U0001F3B5", "b": [i, -i, i + 0.5],
             "Z": {"y": None, "x": i % 3 == 0}, "\u00e9": "\"cit\u00e9\" \\ \n\t\u0001\u2028/",
             "a": 9007199254740991 - i}
        taille += len(json.dumps(p, ensure_ascii=False).encode()) + 2
        pistes.append(p)
        i += 1
    return {"total": i, "pistes": pistes}


@pytest.fixture
def serveur():
    valeur = document()
    corps = json.dumps(valeur, ensure_ascii=False).encode()
    assert TAILLE <= len(corps) < 16 * 1024 * 1024

    class Gestion(http.server.BaseHTTPRequestHandler):
        def do_GET(self):  # noqa: N802 - the handler's name
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(corps)))
            self.end_headers()
            self.wfile.write(corps)

        def log_message(self, *_):
            pass

    s = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Gestion)
    fil = threading.Thread(target=s.serve_forever, daemon=True)
    fil.start()
    try:
        yield f"http://127.0.0.1:{s.server_address[1]}/pistes.json", valeur
    finally:
        s.shutdown()
        s.server_close()
        fil.join(5)


def test_reponse_de_15_mo_entiere(session, serveur):
    url, valeur = serveur
    _, page = session.lancer_avec_page()
    recu = page.evaluer(EMPREINTE % json.dumps(url), attendre_promesse=True, delai=60)
    # What the page holds: the server's value, every object's members in
    # sorted key order.
    attendu = json.dumps(valeur, ensure_ascii=False, sort_keys=True, separators=(",", ":"))
    unites = attendu.encode("utf-16-le")
    assert recu["pistes"] == valeur["total"]
    assert recu["cles"] == sorted(valeur["pistes"][1])
    assert recu["longueur"] == len(unites) // 2
    assert recu["crc"] == zlib.crc32(unites)
    # The program is still there for the next call.
    assert page.evaluer("window.zelkHote.invoke('get_server_url', {})",
                        attendre_promesse=True) == "http://localhost:8888"
