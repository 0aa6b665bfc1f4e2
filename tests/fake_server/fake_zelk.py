#!/usr/bin/python3
"""A fake Zelk server for the client's tests.

Serves the HTTP routes and the WebSocket "/ws" that the client uses, answers CORS
as a real server does for the client's page origins, and is driven by a control
API under "/__control/" (see README.md beside this file): set the state, script
answers per route, push WebSocket messages, read the request log.

Run with Debian's python3 (python3-aiohttp; python3-zeroconf for --mdns-name).
"""

import argparse
import asyncio
import copy
import fnmatch
import json
import signal
import socket
import struct
import sys
import time
import zlib
from urllib.parse import parse_qsl

from aiohttp import WSMsgType, web

SERVICE_TYPE = "_zelk-server._tcp.local."
CONTROL_PREFIX = "/__control/"
CATEGORIES = ("artists", "albums", "tracks")


def default_state():
    return {
        "version": "2.4.1",
        "zones": [
            {
                "zone_id": 1,
                "name": "Salon",
                "state": "playing",
                "volume": 0.5,
                "volume_curve": "linear",
                "position_ms": 42000,
                "now_playing": {
                    "track_id": 101,
                    "title": "Clair de lune",
                    "artist_name": "Claude Debussy",
                    "album_title": "Suite bergamasque",
                    "duration_ms": 300000,
                    "cover_path": "suite-bergamasque.jpg",
                },
            },
            {
                "zone_id": 2,
                "name": "Bureau",
                "state": "paused",
                "volume": 0.1,
                "volume_curve": "db60",
                "position_ms": 0,
                "now_playing": {
                    "track_id": 202,
                    "title": "Gymnopédie n° 1",
                    "artist_name": "Erik Satie",
                    "album_title": "Gymnopédies",
                    "duration_ms": 185000,
                    "cover_path": "gymnopedies.jpg",
                },
            },
        ],
        "library": {
            "artists": [
                {"id": 1, "name": "Claude Debussy", "image_path": "debussy.jpg"},
                {"id": 2, "name": "Erik Satie", "image_path": None},
            ],
            "albums": [
                {"id": 10, "title": "Suite bergamasque", "artist_name": "Claude Debussy",
                 "cover_path": "suite-bergamasque.jpg"},
                {"id": 11, "title": "Gymnopédies", "artist_name": "Erik Satie", "cover_path": "gymnopedies.jpg"},
            ],
            "tracks": [
                {"id": 101, "title": "Clair de lune", "artist_name": "Claude Debussy",
                 "album_title": "Suite bergamasque", "cover_path": "suite-bergamasque.jpg"},
                {"id": 202, "title": "Gymnopédie n° 1", "artist_name": "Erik Satie",
                 "album_title": "Gymnopédies", "cover_path": "gymnopedies.jpg"},
            ],
        },
        "services": {
            "qobuz": {
                "albums": [
                    {"source_id": "q-alb-1", "title": "Clair de lune (live)", "artist_name": "Claude Debussy",
                     "cover_path": "https://images.example.invalid/q-alb-1.jpg"},
                ],
                "tracks": [
                    {"source_id": "q-trk-1", "title": "Clair de lune", "artist_name": "Claude Debussy",
                     "album_title": "Clair de lune (live)", "duration_ms": 301000,
                     "cover_path": "https://images.example.invalid/q-alb-1.jpg", "disponible": True},
                ],
            },
            "tidal": {"albums": [], "tracks": []},
        },
        # None: "/vue-mini.json" answers 404; any other value: 200 {"vue_mini": value}.
        "vue_mini": None,
        # POST /api/v1/system/stop ends this process after answering, as a real server does.
        "stop_exits": True,
        # /ws: refuse the upgrade (403) or accept and close at once.
        "ws_refuse": False,
        "ws_close_at_once": False,
        # Push playback.* messages on transport and volume requests, as a real server does.
        "auto_push": False,
        "cors": True,
        "allowed_origins": ["zelk://localhost", "http://127.0.0.1:*", "http://localhost:*", "http://[::1]:*"],
    }


# --- Small helpers ---------------------------------------------------------------


def png_image(size, rgb):
    """A plain square PNG of one colour, built without any image library."""

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + bytes(rgb) * size for _ in range(size))
    header = struct.pack(">IIBBBBB", size, size, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw))
            + chunk(b"IEND", b""))


def colour_of(text):
    h = zlib.crc32(text.encode("utf-8", "surrogatepass"))
    return (64 + (h & 0x7F), 64 + ((h >> 8) & 0x7F), 64 + ((h >> 16) & 0x7F))


def json_response(value, status=200):
    return web.Response(status=status, text=json.dumps(value, ensure_ascii=False),
                        content_type="application/json", charset="utf-8")


def first_values(query):
    return {k: v for k, v in reversed(list(query.items()))}


def matches_text(item, q, keys):
    q = q.casefold()
    for k in keys:
        v = item.get(k)
        if isinstance(v, str) and q in v.casefold():
            return True
    return False


class Server:
    def __init__(self, args):
        self.args = args
        self.state = default_state()
        self.scripts = []
        self.next_script_id = 1
        self.log = []
        self.next_request_id = 1
        self.log_changed = asyncio.Condition()
        self.sockets = set()
        self.ws_connections = 0
        self.ws_received = []
        self.ws_changed = asyncio.Condition()
        self.started = time.monotonic()
        self.stop_event = asyncio.Event()
        self.port = None

    # --- State access ------------------------------------------------------------

    def zone(self, zone_id):
        for z in self.state.get("zones") or []:
            if isinstance(z, dict) and z.get("zone_id") == zone_id:
                return z
        return None

    def widget_zone(self, z):
        return {
            "zone_id": z.get("zone_id"),
            "zone_name": z.get("name"),
            "state": z.get("state"),
            "now_playing": z.get("now_playing"),
            "position_ms": z.get("position_ms", 0),
            "volume": z.get("volume"),
        }

    # --- Middlewares ---------------------------------------------------------------

    @web.middleware
    async def log_middleware(self, request, handler):
        if request.path.startswith(CONTROL_PREFIX):
            return await handler(request)
        body = await request.text() if request.can_read_body else ""
        try:
            parsed = json.loads(body) if body else None
        except ValueError:
            parsed = None
        entry = {
            "id": self.next_request_id,
            "t": round(time.monotonic() - self.started, 6),
            "method": request.method,
            "path": request.path,
            "query_string": request.query_string,
            "query": first_values(request.query),
            "headers": {k.lower(): v for k, v in request.headers.items()
                        if k.lower() in ("origin", "content-type", "access-control-request-method",
                                         "access-control-request-headers", "upgrade")},
            "body": body,
            "json": parsed,
            "status": None,
            "done": False,
            "aborted": False,
        }
        self.next_request_id += 1
        self.log.append(entry)
        await self.notify_log()
        try:
            response = await handler(request)
            entry["status"] = response.status
            return response
        except web.HTTPException as e:
            entry["status"] = e.status
            raise
        except asyncio.CancelledError:
            entry["aborted"] = True
            raise
        finally:
            entry["done"] = True
            # The notification must not be cancelled with the handler.
            asyncio.get_running_loop().create_task(self.notify_log())

    def origin_allowed(self, origin):
        if not origin:
            return False
        return any(fnmatch.fnmatchcase(origin, pattern) for pattern in self.state.get("allowed_origins") or [])

    @web.middleware
    async def cors_middleware(self, request, handler):
        if request.path.startswith(CONTROL_PREFIX) or not self.state.get("cors", True):
            return await handler(request)
        origin = request.headers.get("Origin")
        allowed = self.origin_allowed(origin)
        if request.method == "OPTIONS" and "Access-Control-Request-Method" in request.headers:
            response = web.Response(status=204)
            if allowed:
                response.headers["Access-Control-Allow-Origin"] = origin
                response.headers["Access-Control-Allow-Methods"] = "GET, POST, PUT, DELETE, OPTIONS"
                requested = request.headers.get("Access-Control-Request-Headers")
                response.headers["Access-Control-Allow-Headers"] = requested or "Content-Type"
                response.headers["Access-Control-Max-Age"] = "600"
                if request.headers.get("Access-Control-Request-Private-Network") == "true":
                    response.headers["Access-Control-Allow-Private-Network"] = "true"
            response.headers["Vary"] = "Origin"
            return response
        response = await handler(request)
        if allowed and not isinstance(response, web.WebSocketResponse):
            response.headers["Access-Control-Allow-Origin"] = origin
            response.headers["Vary"] = "Origin"
        return response

    def find_script(self, request):
        query = first_values(request.query)
        for rule in reversed(self.scripts):
            method = rule.get("method", "*")
            if method != "*" and method.upper() != request.method:
                continue
            path = rule.get("path")
            if path is not None and not fnmatch.fnmatchcase(request.path, path):
                continue
            wanted = rule.get("query") or {}
            if any(query.get(k) != str(v) for k, v in wanted.items()):
                continue
            return rule
        return None

    async def wait_unless_gone(self, request, seconds):
        """Sleeps, but gives up as soon as the client has gone (a cancelled fetch)."""
        deadline = time.monotonic() + seconds
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                return
            transport = request.transport
            if transport is None or transport.is_closing():
                raise asyncio.CancelledError()
            await asyncio.sleep(min(left, 0.01))

    @web.middleware
    async def script_middleware(self, request, handler):
        if request.path.startswith(CONTROL_PREFIX):
            return await handler(request)
        rule = self.find_script(request)
        if rule is None:
            return await handler(request)
        rule["used"] = rule.get("used", 0) + 1
        if rule.get("times") is not None:
            rule["times"] -= 1
            if rule["times"] <= 0:
                self.scripts.remove(rule)
        delay = rule.get("delay_ms") or 0
        if delay:
            await self.wait_unless_gone(request, delay / 1000)
        if rule.get("close"):
            if request.transport is not None:
                request.transport.close()
            raise asyncio.CancelledError()
        if rule.get("pass"):
            return await handler(request)
        status = rule.get("status", 200)
        headers = rule.get("headers") or {}
        if rule.get("stall_body"):
            return await self.stall_body(request, rule, status, headers)
        if "json" in rule:
            response = web.Response(status=status, text=json.dumps(rule["json"], ensure_ascii=False),
                                    content_type="application/json", charset="utf-8")
        else:
            response = web.Response(status=status, text=rule.get("body", ""),
                                    content_type=rule.get("content_type", "text/plain"), charset="utf-8")
        for k, v in headers.items():
            response.headers[k] = v
        return response

    async def stall_body(self, request, rule, status, headers):
        """The head, announcing the whole body, and the first half of it; the
        rest never comes (the connection stays open until the client goes)."""
        if "json" in rule:
            data = json.dumps(rule["json"], ensure_ascii=False).encode()
            content_type = "application/json; charset=utf-8"
        else:
            data = rule.get("body", "").encode()
            content_type = rule.get("content_type", "text/plain") + "; charset=utf-8"
        data = data or b" "
        response = web.StreamResponse(status=status, headers={
            **headers, "Content-Type": content_type, "Content-Length": str(len(data))})
        await response.prepare(request)
        await response.write(data[:len(data) // 2])
        await self.wait_unless_gone(request, 3600)
        return response

    # --- Server routes -----------------------------------------------------------------

    async def root(self, request):
        return web.Response(text="<!DOCTYPE html><html lang=\"fr\"><head><meta charset=\"utf-8\">"
                                 "<title>Zelk Server</title></head><body><h1>Zelk Server</h1></body></html>",
                            content_type="text/html", charset="utf-8")

    async def widget_data(self, request):
        zones = [self.widget_zone(z) for z in self.state.get("zones") or [] if isinstance(z, dict)]
        zone_id = request.query.get("zone_id")
        if zone_id is None:
            return json_response({"zones": zones})
        try:
            z = self.zone(int(zone_id))
        except ValueError:
            z = None
        if z is None:
            return json_response({"error": "zone inconnue"}, status=404)
        answer = self.widget_zone(z)
        answer["zones"] = zones
        return json_response(answer)

    async def zones(self, request):
        out = []
        for z in self.state.get("zones") or []:
            if not isinstance(z, dict):
                continue
            out.append({"id": z.get("zone_id"), "name": z.get("name"), "state": z.get("state"),
                        "volume": z.get("volume"), "volume_curve": z.get("volume_curve", "linear")})
        return json_response({"zones": out})

    def zone_of(self, request):
        try:
            return self.zone(int(request.match_info["zone"]))
        except ValueError:
            return None

    async def transport(self, request):
        z = self.zone_of(request)
        if z is None:
            return json_response({"error": "zone inconnue"}, status=404)
        verb = request.match_info["verb"]
        if verb == "pause":
            z["state"] = "paused"
            await self.auto_push("playback.paused", {"zone_id": z["zone_id"]})
        elif verb == "resume":
            z["state"] = "playing"
            await self.auto_push("playback.resumed", {"zone_id": z["zone_id"]})
        elif verb in ("next", "previous"):
            z["position_ms"] = 0
            await self.auto_push("playback.track_changed", {"zone_id": z["zone_id"],
                                                            "now_playing": z.get("now_playing")})
        elif verb == "play":
            try:
                body = await request.json()
            except ValueError:
                return json_response({"error": "corps illisible"}, status=400)
            if not isinstance(body, dict):
                return json_response({"error": "corps illisible"}, status=400)
            z["state"] = "playing"
            z["position_ms"] = 0
            await self.auto_push("playback.started", {"zone_id": z["zone_id"], "now_playing": z.get("now_playing")})
        elif verb == "seek":
            try:
                body = await request.json()
                z["position_ms"] = int(body["position_ms"])
            except (ValueError, KeyError, TypeError):
                return json_response({"error": "corps illisible"}, status=400)
            await self.auto_push("playback.seek", {"zone_id": z["zone_id"], "position_ms": z["position_ms"]})
        else:
            return json_response({"error": "inconnu"}, status=404)
        return json_response({"ok": True})

    async def volume(self, request):
        z = self.zone_of(request)
        if z is None:
            return json_response({"error": "zone inconnue"}, status=404)
        try:
            body = await request.json()
            gain = body["volume"]
            if isinstance(gain, bool) or not isinstance(gain, (int, float)):
                raise TypeError
        except (ValueError, KeyError, TypeError):
            return json_response({"error": "corps illisible"}, status=400)
        gain = float(gain)
        if gain > 1:
            gain = gain / 100
        z["volume"] = max(0.0, min(1.0, gain))
        await self.auto_push("playback.volume", {"zone_id": z["zone_id"], "volume": z["volume"]})
        return json_response({"ok": True, "volume": z["volume"]})

    def search_library(self, q, limit):
        lib = self.state.get("library") or {}
        keys = {"artists": ("name",), "albums": ("title", "artist_name"),
                "tracks": ("title", "artist_name", "album_title")}
        block = {"totals": {}, "has_more": {}}
        for cat in CATEGORIES:
            found = [x for x in lib.get(cat) or [] if isinstance(x, dict) and matches_text(x, q, keys[cat])]
            block[cat] = found[:limit]
            block["totals"][cat] = len(found)
            block["has_more"][cat] = len(found) > limit
        return block

    def search_service(self, key, q, limit):
        service = (self.state.get("services") or {}).get(key)
        if not isinstance(service, dict):
            return None
        keys = ("title", "artist_name", "album_title")
        out = {"artists": [], "playlists": []}
        for cat in ("albums", "tracks"):
            found = [x for x in service.get(cat) or [] if isinstance(x, dict) and matches_text(x, q, keys)]
            out[cat] = found[:limit]
        return out

    async def search(self, request):
        q = request.query.get("q", "")
        try:
            limit = max(0, int(request.query.get("limit", "8")))
        except ValueError:
            limit = 8
        sources = [s for s in request.query.get("sources", "local").split(",") if s]
        empty = {c: [] for c in CATEGORIES}
        empty.update({"totals": {c: 0 for c in CATEGORIES}, "has_more": {c: False for c in CATEGORIES}})
        answer = {"query": q, "local": empty, "services": {}}
        for source in sources:
            if source == "local":
                answer["local"] = self.search_library(q, limit)
            else:
                block = self.search_service(source, q, limit)
                if block is not None:
                    answer["services"][source] = block
        return json_response(answer)

    async def artwork(self, request):
        name = request.match_info["name"]
        if name == "proxy":
            name = request.query.get("url", "")
        try:
            size = max(1, min(512, int(request.query.get("size", "64"))))
        except ValueError:
            size = 64
        return web.Response(body=png_image(size, colour_of(name)), content_type="image/png")

    async def version(self, request):
        return json_response({"version": self.state.get("version")})

    async def stop(self, request):
        if self.state.get("stop_exits", True):
            asyncio.get_running_loop().call_later(0.1, self.stop_event.set)
        return json_response({"ok": True})

    async def vue_mini(self, request):
        value = self.state.get("vue_mini")
        if value is None:
            return json_response({"error": "absent"}, status=404)
        return json_response({"vue_mini": value})

    async def not_found(self, request):
        return json_response({"error": "introuvable"}, status=404)

    # --- WebSocket ---------------------------------------------------------------------

    async def ws(self, request):
        if self.state.get("ws_refuse"):
            return web.Response(status=403, text="refusé")
        sock = web.WebSocketResponse(autoping=True)
        await sock.prepare(request)
        self.ws_connections += 1
        if self.state.get("ws_close_at_once"):
            await sock.close()
            await self.notify_ws()
            return sock
        self.sockets.add(sock)
        await self.notify_ws()
        try:
            async for msg in sock:
                if msg.type == WSMsgType.TEXT:
                    self.ws_received.append(msg.data)
                    await self.notify_ws()
                elif msg.type == WSMsgType.ERROR:
                    break
        finally:
            self.sockets.discard(sock)
            await self.notify_ws()
        return sock

    async def push(self, text):
        sent = 0
        for sock in list(self.sockets):
            if sock.closed:
                continue
            try:
                await sock.send_str(text)
                sent += 1
            except (ConnectionError, RuntimeError):
                pass
        return sent

    async def auto_push(self, kind, data):
        if self.state.get("auto_push"):
            await self.push(json.dumps({"type": kind, "data": data}, ensure_ascii=False))

    async def notify_ws(self):
        async with self.ws_changed:
            self.ws_changed.notify_all()

    async def notify_log(self):
        async with self.log_changed:
            self.log_changed.notify_all()

    # --- Control API ---------------------------------------------------------------------

    async def control_body(self, request):
        text = await request.text()
        if not text:
            return {}
        try:
            return json.loads(text)
        except ValueError:
            raise web.HTTPBadRequest(text="corps JSON illisible")

    async def c_get_state(self, request):
        return json_response(self.state)

    async def c_set_state(self, request):
        body = await self.control_body(request)
        if not isinstance(body, dict):
            raise web.HTTPBadRequest(text="objet attendu")
        self.state.update(copy.deepcopy(body))
        return json_response(self.state)

    async def c_set_zone(self, request):
        body = await self.control_body(request)
        zone_id = int(request.match_info["zone"])
        z = self.zone(zone_id)
        if z is None:
            z = {"zone_id": zone_id}
            self.state.setdefault("zones", []).append(z)
        z.update(copy.deepcopy(body))
        return json_response(z)

    async def c_reset(self, request):
        self.state = default_state()
        self.scripts.clear()
        self.log.clear()
        self.ws_received.clear()
        return json_response({"ok": True})

    async def c_add_script(self, request):
        body = await self.control_body(request)
        rules = body if isinstance(body, list) else [body]
        ids = []
        for rule in rules:
            if not isinstance(rule, dict):
                raise web.HTTPBadRequest(text="règle attendue")
            rule = copy.deepcopy(rule)
            rule["id"] = self.next_script_id
            self.next_script_id += 1
            self.scripts.append(rule)
            ids.append(rule["id"])
        return json_response({"ids": ids, "id": ids[-1] if ids else None})

    async def c_list_scripts(self, request):
        return json_response({"scripts": self.scripts})

    async def c_clear_scripts(self, request):
        rule_id = request.match_info.get("id")
        if rule_id is None:
            self.scripts.clear()
        else:
            self.scripts = [r for r in self.scripts if str(r["id"]) != rule_id]
        return json_response({"ok": True})

    def filter_log(self, query):
        out = self.log
        if "method" in query:
            out = [e for e in out if e["method"] == query["method"].upper()]
        if "path" in query:
            out = [e for e in out if fnmatch.fnmatchcase(e["path"], query["path"])]
        if "since" in query:
            out = [e for e in out if e["id"] > int(query["since"])]
        if query.get("done") in ("1", "true"):
            out = [e for e in out if e["done"]]
        for k, v in query.items():
            if k.startswith("q."):
                out = [e for e in out if e["query"].get(k[2:]) == v]
        return out

    async def c_requests(self, request):
        return json_response({"requests": self.filter_log(request.query)})

    async def c_clear_requests(self, request):
        self.log.clear()
        return json_response({"ok": True})

    async def c_wait(self, request):
        count = int(request.query.get("count", "1"))
        timeout = int(request.query.get("timeout_ms", "5000")) / 1000
        query = {k: v for k, v in request.query.items() if k not in ("count", "timeout_ms")}

        def ready():
            return len(self.filter_log(query)) >= count

        try:
            async with self.log_changed:
                await asyncio.wait_for(self.log_changed.wait_for(ready), timeout)
        except asyncio.TimeoutError:
            return json_response({"requests": self.filter_log(query), "timeout": True}, status=408)
        return json_response({"requests": self.filter_log(query)})

    def ws_status(self):
        return {"clients": len(self.sockets), "connections": self.ws_connections, "received": self.ws_received}

    async def c_ws(self, request):
        return json_response(self.ws_status())

    async def c_ws_wait(self, request):
        clients = int(request.query.get("clients", "0"))
        connections = int(request.query.get("connections", "0"))
        received = int(request.query.get("received", "0"))
        timeout = int(request.query.get("timeout_ms", "5000")) / 1000

        def ready():
            return (len(self.sockets) >= clients and self.ws_connections >= connections
                    and len(self.ws_received) >= received)

        try:
            async with self.ws_changed:
                await asyncio.wait_for(self.ws_changed.wait_for(ready), timeout)
        except asyncio.TimeoutError:
            return json_response(dict(self.ws_status(), timeout=True), status=408)
        return json_response(self.ws_status())

    async def c_ws_push(self, request):
        body = await self.control_body(request)
        if "text" in body:
            text = body["text"]
        elif "message" in body:
            text = json.dumps(body["message"], ensure_ascii=False)
        else:
            raise web.HTTPBadRequest(text="\"message\" ou \"text\" attendu")
        return json_response({"sent": await self.push(text)})

    async def c_ws_close(self, request):
        body = await self.control_body(request)
        code = int(body.get("code", 1001)) if isinstance(body, dict) else 1001
        closed = 0
        for sock in list(self.sockets):
            await sock.close(code=code)
            closed += 1
        return json_response({"closed": closed})

    async def c_stop(self, request):
        asyncio.get_running_loop().call_later(0.05, self.stop_event.set)
        return json_response({"ok": True})

    # --- Assembly ------------------------------------------------------------------------

    def make_app(self):
        app = web.Application(middlewares=[self.log_middleware, self.cors_middleware, self.script_middleware])
        r = app.router
        r.add_get("/", self.root)
        r.add_get("/api/v1/widget/data", self.widget_data)
        r.add_get("/api/v1/zones", self.zones)
        r.add_post("/api/v1/zones/{zone}/{verb:pause|resume|next|previous|play|seek}", self.transport)
        r.add_put("/api/v1/zones/{zone}/volume", self.volume)
        r.add_get("/api/v1/search", self.search)
        r.add_get("/api/v1/library/artwork/{name}", self.artwork)
        r.add_get("/api/v1/system/version", self.version)
        r.add_post("/api/v1/system/stop", self.stop)
        r.add_get("/vue-mini.json", self.vue_mini)
        r.add_get("/ws", self.ws)
        c = CONTROL_PREFIX
        r.add_get(c + "state", self.c_get_state)
        r.add_post(c + "state", self.c_set_state)
        r.add_post(c + "zone/{zone}", self.c_set_zone)
        r.add_post(c + "reset", self.c_reset)
        r.add_get(c + "script", self.c_list_scripts)
        r.add_post(c + "script", self.c_add_script)
        r.add_delete(c + "script", self.c_clear_scripts)
        r.add_delete(c + "script/{id}", self.c_clear_scripts)
        r.add_get(c + "requests", self.c_requests)
        r.add_delete(c + "requests", self.c_clear_requests)
        r.add_get(c + "wait", self.c_wait)
        r.add_get(c + "ws", self.c_ws)
        r.add_get(c + "ws/wait", self.c_ws_wait)
        r.add_post(c + "ws/push", self.c_ws_push)
        r.add_post(c + "ws/close", self.c_ws_close)
        r.add_post(c + "stop", self.c_stop)
        # Any other path or method: 404 (scripts can still answer it).
        r.add_route("*", "/{tail:.*}", self.not_found)
        return app


async def announce(args, port):
    """Publishes the server by mDNS; only ever run inside a test's network namespace."""
    from zeroconf import IPVersion
    from zeroconf.asyncio import AsyncServiceInfo, AsyncZeroconf

    addresses = args.mdns_address or [args.host if args.host not in ("0.0.0.0", "::", "") else "127.0.0.1"]
    packed = []
    for a in addresses:
        family = socket.AF_INET6 if ":" in a else socket.AF_INET
        packed.append(socket.inet_pton(family, a))
    properties = {}
    if args.mdns_version is not None:
        properties["version"] = args.mdns_version
    hostname = args.mdns_hostname or (socket.gethostname().split(".")[0] + ".local.")
    if not hostname.endswith("."):
        hostname += "."
    info = AsyncServiceInfo(SERVICE_TYPE, f"{args.mdns_name}.{SERVICE_TYPE}", addresses=packed, port=port,
                            properties=properties, server=hostname)
    zc = AsyncZeroconf(ip_version=IPVersion.All if any(":" in a for a in addresses) else IPVersion.V4Only)
    await zc.async_register_service(info)
    return zc, info


async def main():
    parser = argparse.ArgumentParser(description="Fake Zelk server for the client's tests")
    parser.add_argument("--host", default="127.0.0.1", help="address to listen on (default 127.0.0.1)")
    parser.add_argument("--port", type=int, default=0, help="port; 0 picks a free one (default)")
    parser.add_argument("--state", help="JSON file merged into the initial state")
    parser.add_argument("--mdns-name", help="announce the server by mDNS under this instance name")
    parser.add_argument("--mdns-version", help="TXT property \"version\" of the announcement")
    parser.add_argument("--mdns-address", action="append", help="address to announce (repeatable)")
    parser.add_argument("--mdns-hostname", help="host name to announce (default: this host's .local name)")
    args = parser.parse_args()

    server = Server(args)
    if args.state:
        with open(args.state, encoding="utf-8") as f:
            server.state.update(json.load(f))

    family = socket.AF_INET6 if ":" in args.host else socket.AF_INET
    sock = socket.socket(family, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind((args.host, args.port))
    port = sock.getsockname()[1]
    server.port = port

    runner = web.AppRunner(server.make_app(), access_log=None, handle_signals=False)
    await runner.setup()
    site = web.SockSite(runner, sock, shutdown_timeout=0.5)
    await site.start()

    loop = asyncio.get_running_loop()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, server.stop_event.set)

    zc = None
    if args.mdns_name:
        zc, info = await announce(args, port)

    print(f"PORT {port}", flush=True)
    await server.stop_event.wait()

    if zc is not None:
        await zc.async_unregister_service(info)
        await zc.async_close()
    for ws in list(server.sockets):
        await ws.close(code=1001)
    await runner.cleanup()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        pass
    sys.exit(0)
