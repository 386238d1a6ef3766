#!/usr/bin/env python3
"""A lookup service on 127.0.0.1 that limits its clients as the real one does:
a token bucket of a given rate and burst, an answer past the limit (429 or 503,
with or without Retry-After, or a 403 block page), a block of given length
after so many refusals in 10 s, a rate that changes during the run, and a
maintenance window at the start in which every request gets 503. Every other
request gets the GBK search page of page_gbk.py.

    throttle_server.py --profile a [--scale 4] [--port 0]

prints "port=N" once it listens; GET /__stats answers the counts as JSON
(requests, served, refused, blocks, first/last request times, the times of
the blocks), GET /__reset starts the profile's clock and counts again.
--scale multiplies every rate and divides every length of time, so that a
profile's run takes less wall time with the same shape."""
import argparse
import asyncio
import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import page_gbk  # noqa: E402

# rate/s, burst, what a request past the limit gets, Retry-After (s or None),
# block: (refusals, within s, length s) or None; rate2 after half the list is
# set by the driver with --switch-after; maintenance: (length s, Retry-After).
PROFILES = {
    "a": dict(rate=5.0, burst=5, over=429, retry_after=1, block=(20, 10.0, 30.0)),
    "b": dict(rate=0.5, burst=1, over=403, retry_after=None, block=(3, 10.0, 60.0)),
    "c": dict(rate=20.0, burst=20, over=503, retry_after=None, block=None),
    "d": dict(rate=5.0, burst=5, over=429, retry_after=1, block=(20, 10.0, 30.0), rate2=2.0),
    "e": dict(rate=10.0, burst=10, over=429, retry_after=1, block=(20, 10.0, 30.0),
              maintenance=(20.0, 20)),
    # Three of bench_pace's family, none of the services the pace was tuned on:
    # a 403 page and a block after 6 refusals; the refusals served as pages
    # without the details row, status 200; a slow service with 503 and
    # Retry-After: 5.
    "g": dict(rate=3.0, burst=5, over=403, retry_after=None, block=(6, 10.0, 45.0)),
    "h": dict(rate=12.0, burst=12, over=200, retry_after=None, block=None),
    "i": dict(rate=0.8, burst=1, over=503, retry_after=5, block=None),
    "none": dict(rate=0.0, burst=0, over=429, retry_after=None, block=None),
}

BLOCK_PAGE = ("<html><head><meta charset=\"utf-8\"><title>访问被拒绝</title></head>"
              "<body><h1>访问频次过高,您的IP已被暂时封禁</h1></body></html>").encode("utf-8")
BUSY_PAGE = "<html><body>访问频次过高,请稍后再试</body></html>".encode("utf-8")


class Service:
    def __init__(self, profile, scale, switch_after):
        self.p = dict(profile)
        self.scale = scale
        self.switch_after = switch_after  # served answers after which rate2 holds
        self.reset()

    def reset(self):
        self.start = time.monotonic()
        self.tokens = float(self.p["burst"])
        self.last = self.start
        self.refusals = []  # times of recent refusals
        self.blocked_until = 0.0
        self.stats = dict(requests=0, served=0, refused=0, blocks=0, block_at=[], first=None, last=None,
                          refused_by_status={})

    def rate(self):
        if "rate2" in self.p and self.switch_after is not None and self.stats["served"] >= self.switch_after:
            return self.p["rate2"] * self.scale
        return self.p["rate"] * self.scale

    def answer(self):
        """(status, headers, body) for one request now."""
        now = time.monotonic()
        t = now - self.start
        s = self.stats
        s["requests"] += 1
        s["first"] = t if s["first"] is None else s["first"]
        s["last"] = t
        maintenance = self.p.get("maintenance")
        if maintenance and t < maintenance[0] / self.scale:
            return self.refuse(503, maintenance[1], BUSY_PAGE)
        if now < self.blocked_until:
            return self.refuse(200 if self.p["over"] == 200 else 403, None, BLOCK_PAGE, counts=False)
        rate = self.rate()
        if rate > 0:
            self.tokens = min(float(self.p["burst"]), self.tokens + (now - self.last) * rate)
            self.last = now
            if self.tokens < 1.0:
                block = self.p["block"]
                if block:
                    count, within, length = block
                    self.refusals = [r for r in self.refusals if now - r < within / self.scale]
                    self.refusals.append(now)
                    if len(self.refusals) >= count:
                        self.blocked_until = now + length / self.scale
                        self.refusals = []
                        s["blocks"] += 1
                        s["block_at"].append(round(t, 3))
                over = self.p["over"]
                if over in (200, 403):
                    return self.refuse(over, None, BLOCK_PAGE if over == 403 else BUSY_PAGE)
                return self.refuse(over, self.p["retry_after"], BUSY_PAGE)
            self.tokens -= 1.0
        s["served"] += 1
        return 200, [], PAGE

    def refuse(self, status, retry_after, body, counts=True):
        self.stats["refused"] += 1
        by = self.stats["refused_by_status"]
        by[str(status)] = by.get(str(status), 0) + 1
        headers = []
        if retry_after is not None:
            # Whole seconds on the wire, as the service sends them; scaled down
            # runs round up so that a client never comes back too early.
            headers.append(("Retry-After", str(max(1, int(-(-retry_after // self.scale))))))
        return status, headers, body


REASONS = {200: "OK", 403: "Forbidden", 429: "Too Many Requests", 503: "Service Unavailable"}
PAGE = b""


async def handle(service, reader, writer):
    try:
        head = await reader.readuntil(b"\r\n\r\n")
        target = head.split(b"\r\n", 1)[0].split(b" ")[1]
        if target == b"/__stats":
            status, headers, body = 200, [("Content-Type", "application/json")], json.dumps(service.stats).encode()
        elif target == b"/__reset":
            service.reset()
            status, headers, body = 200, [], b"ok"
        else:
            status, headers, body = service.answer()
            headers = headers + [("Content-Type", "text/html; charset=gbk" if body is PAGE else
                                  "text/html; charset=utf-8")]
        out = [f"HTTP/1.1 {status} {REASONS.get(status, 'X')}".encode()]
        out += [f"{k}: {v}".encode() for k, v in headers]
        out += [f"Content-Length: {len(body)}".encode(), b"Connection: close", b"", b""]
        writer.write(b"\r\n".join(out) + body)
        await writer.drain()
    except (asyncio.IncompleteReadError, ConnectionError, IndexError):
        pass
    finally:
        writer.close()


async def main():
    global PAGE
    ap = argparse.ArgumentParser()
    ap.add_argument("--profile", choices=PROFILES, default="a")
    ap.add_argument("--scale", type=float, default=1.0)
    ap.add_argument("--switch-after", type=int, help="profile d: served answers before the rate drops")
    ap.add_argument("--port", type=int, default=0)
    a = ap.parse_args()
    PAGE = page_gbk.page().encode("gbk")
    service = Service(PROFILES[a.profile], a.scale, a.switch_after)
    server = await asyncio.start_server(lambda r, w: handle(service, r, w), "127.0.0.1", a.port, backlog=512)
    print(f"port={server.sockets[0].getsockname()[1]}", flush=True)
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        pass
