#!/usr/bin/python3
# A minimal independent DevTools client: the window benchmark's anchor for
# New. It takes New's steps, one at a time, with nothing else around them:
# starts the browser with the given arguments and a fresh profile, reads the
# "DevTools listening on" line from its standard error, connects, turns on
# target discovery and takes the first page target, attaches to it (the
# wrapped form, as New does), sends the seven start-up commands one after
# the other, each after the previous reply, and asks for the window id.
#
#   appwindow_minimal_client.py BROWSER ARG...
#
# An argument "--user-data-dir=@PROFILE@" gets a fresh temporary folder,
# made after the clock starts, as New makes its own. Prints one JSON object:
# the milliseconds from before the folder and the process to the end of
# each step, in order. Ends the browser and removes the folder before it
# exits. Every wait is bounded: 60 s for the whole start-up, as New's.
import asyncio
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

import websockets

STARTUP_LIMIT_S = 60
DEVTOOLS_LINE = re.compile(rb"^DevTools listening on (ws://.*)$")
STARTUP_COMMANDS = [
    ("Page.enable", None),
    ("Network.enable", None),
    ("Runtime.enable", None),
    ("Security.enable", None),
    ("Performance.enable", None),
    ("Log.enable", None),
    ("Target.setAutoAttach", {"autoAttach": True, "waitForDebuggerOnStart": False}),
]


def devtools_address(stderr, deadline):
    # Lines of at most 64 KiB; the browser writes a few before this one.
    while time.monotonic() < deadline:
        line = stderr.readline(65536)
        if not line:
            raise RuntimeError("the browser ended before its DevTools line")
        m = DEVTOOLS_LINE.match(line.rstrip(b"\r\n"))
        if m:
            return m.group(1).decode()
    raise RuntimeError("no DevTools line in time")


async def session(address, start, phases):
    def mark(name):
        phases[name] = (time.perf_counter() - start) * 1000

    async with websockets.connect(address, max_size=None, ping_interval=None,
                                  compression=None) as ws:
        mark("connected")
        await ws.send(json.dumps({"id": 0, "method": "Target.setDiscoverTargets",
                                  "params": {"discover": True}}))
        target = None
        while target is None:
            m = json.loads(await ws.recv())
            if m.get("method") == "Target.targetCreated":
                info = m["params"]["targetInfo"]
                if info.get("type") == "page":
                    target = info["targetId"]
        mark("page target")
        await ws.send(json.dumps({"id": 1, "method": "Target.attachToTarget",
                                  "params": {"targetId": target}}))
        while True:
            m = json.loads(await ws.recv())
            if m.get("id") == 1:
                break
        session_id = m["result"]["sessionId"]
        mark("attached")

        async def page_command(n, method, params):
            inner = {"id": n, "method": method}
            if params is not None:
                inner["params"] = params
            await ws.send(json.dumps({"id": n, "method": "Target.sendMessageToTarget",
                                      "params": {"message": json.dumps(inner),
                                                 "sessionId": session_id}}))
            while True:
                m = json.loads(await ws.recv())
                if m.get("method") != "Target.receivedMessageFromTarget":
                    continue
                reply = json.loads(m["params"]["message"])
                if reply.get("id") == n:
                    if "error" in reply:
                        raise RuntimeError(f"{method}: {reply['error']}")
                    return reply.get("result", {})

        n = 2
        for method, params in STARTUP_COMMANDS:
            n += 1
            await page_command(n, method, params)
            mark(method)
        n += 1
        window = await page_command(n, "Browser.getWindowForTarget", {"targetId": target})
        if "windowId" not in window:
            raise RuntimeError("no window id")
        mark("window id")


def main():
    browser, args = sys.argv[1], sys.argv[2:]
    start = time.perf_counter()
    deadline = time.monotonic() + STARTUP_LIMIT_S
    profile = tempfile.mkdtemp(prefix="enrollui")
    args = [a.replace("@PROFILE@", profile) for a in args]
    proc = subprocess.Popen([browser] + args, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                            start_new_session=True)
    phases = {}
    # Past the limit the browser is ended, which ends every wait below
    # (the line reader meets the end of the pipe, the socket closes).
    watchdog = threading.Timer(STARTUP_LIMIT_S, lambda: os.killpg(proc.pid, signal.SIGKILL))
    watchdog.daemon = True
    watchdog.start()
    try:
        address = devtools_address(proc.stderr, deadline)
        phases["devtools line"] = (time.perf_counter() - start) * 1000
        # The rest of the browser's standard error, so it never blocks on it.
        threading.Thread(target=lambda: shutil.copyfileobj(proc.stderr, open(os.devnull, "wb")),
                         daemon=True).start()
        asyncio.run(asyncio.wait_for(session(address, start, phases),
                                     max(deadline - time.monotonic(), 0.001)))
    finally:
        watchdog.cancel()
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        proc.wait()
        shutil.rmtree(profile, ignore_errors=True)
    print(json.dumps(phases))


if __name__ == "__main__":
    main()
