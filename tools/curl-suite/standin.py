# SPDX-License-Identifier: Apache-2.0
"""A stand-in for curl's test HTTP server: it answers from a case's <reply>
and records every request as the case's <protocol> expects it."""

import re
import socket
import threading
import time

NTLM_TYPE1 = "TlRMTVNTUAABAAAA"
NTLM_TYPE3 = "TlRMTVNTUAADAAAA"
IDLE_LIMIT = 30.0  # seconds a kept connection may stay quiet


class ServerCommands:
    def __init__(self, text):
        self.auth_required = False
        self.connection_monitor = False
        self.idle = False
        self.stream = False
        self.no_expect = False
        self.close_always = False
        self.delay_ms = 0
        self.writedelay_ms = 0
        self.skip = 0
        self.unsupported = []
        for line in (text or "").splitlines():
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            word, _, value = line.partition(":")
            word = word.strip().split()[0] if word.strip() else ""
            value = value.strip()
            if line == "auth_required":
                self.auth_required = True
            elif line == "connection-monitor":
                self.connection_monitor = True
            elif line == "idle":
                self.idle = True
            elif line == "stream":
                self.stream = True
            elif line == "no-expect":
                self.no_expect = True
            elif line == "swsclose":
                self.close_always = True
            elif word == "delay":
                self.delay_ms = int(value or 0)
            elif word == "writedelay":
                self.writedelay_ms = int(value or 0)
            elif word == "skip":
                self.skip = int(value or 0)
            elif word.lower() == "testnum":
                pass
            else:
                self.unsupported.append(line)


class Request:
    def __init__(self, head, body):
        self.head = head
        self.body = body
        lines = head.split("\r\n") if "\r\n" in head else head.split("\n")
        parts = lines[0].split(" ")
        self.method = parts[0] if parts else ""
        self.target = parts[1] if len(parts) > 1 else ""
        self.version = parts[2] if len(parts) > 2 else "HTTP/0.9"
        self.headers = []
        for line in lines[1:]:
            if ":" in line:
                name, _, value = line.partition(":")
                self.headers.append((name.strip().lower(), value.strip()))

    def header(self, name):
        for n, v in self.headers:
            if n == name:
                return v
        return None


def _path_number(target):
    """The number after the last '/' of the request's path, as the real
    server picks its reply part: absolute-form and CONNECT targets too."""
    path = target
    m = re.match(r"^[a-zA-Z][a-zA-Z0-9+.-]*://[^/]*(/.*)?$", target)
    if m:
        path = m.group(1) or "/"
    slash = path.rfind("/")
    tail = path[slash + 1:] if slash >= 0 else path
    if slash < 0 and ":" in tail:  # CONNECT host:port
        tail = tail.rsplit(":", 1)[1]
    m = re.match(r"\d+", tail)
    return int(m.group(0)) if m else None


class StandIn:
    def __init__(self, case, testnum):
        self.case = case
        self.testnum = testnum
        self.commands = ServerCommands(case.raw("reply", "servercmd"))
        self.log = []
        self.bodies = []
        self.log_lock = threading.Lock()
        self.bounce_next = None
        self.negotiate_count = 0
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(16)
        self.port = self.listener.getsockname()[1]
        self.threads = []
        self.stopping = False
        self.notes = []
        postcmd = case.raw("reply", "postcmd") or ""
        m = re.search(r"wait\s+(\d+)", postcmd)
        self.post_wait = int(m.group(1)) if m else 0

    # The case is preprocessed once the port is known, so the server gets it late.
    def set_case(self, case):
        self.case = case

    def start(self):
        t = threading.Thread(target=self._accept_loop, daemon=True)
        t.start()
        self.accept_thread = t

    def stop(self):
        self.stopping = True
        try:
            self.listener.close()
        except OSError:
            pass
        deadline = time.time() + 1
        for t in list(self.threads):
            t.join(max(0.0, deadline - time.time()))

    def recorded(self):
        with self.log_lock:
            return "".join(self.log)

    def _record(self, text):
        with self.log_lock:
            self.log.append(text)

    def _accept_loop(self):
        while not self.stopping:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            t = threading.Thread(target=self._serve, args=(conn,), daemon=True)
            self.threads.append(t)
            t.start()

    def _serve(self, conn):
        conn.settimeout(IDLE_LIMIT)
        buffer = bytearray()
        tunnelled = False
        try:
            if self.commands.delay_ms:
                time.sleep(self.commands.delay_ms / 1000)
            while not self.stopping:
                request = self._read_request(conn, buffer)
                if request is None:
                    break
                keep = self._answer(conn, request, buffer, tunnelled)
                if request.method == "CONNECT" and keep:
                    tunnelled = True
                if not keep:
                    break
        except (OSError, ValueError):
            pass
        finally:
            try:
                conn.shutdown(socket.SHUT_WR)
            except OSError:
                pass
            conn.close()
            if self.commands.connection_monitor:
                self._record("[DISCONNECT]\n")

    @staticmethod
    def _fill(conn, buffer):
        chunk = conn.recv(65536)
        if not chunk:
            return False
        buffer.extend(chunk)
        return True

    def _read_exact(self, conn, buffer, n):
        while len(buffer) < n:
            if not self._fill(conn, buffer):
                break
        data = bytes(buffer[:n])
        del buffer[:n]
        return data

    def _read_line(self, conn, buffer):
        while b"\n" not in buffer:
            if not self._fill(conn, buffer):
                data = bytes(buffer)
                buffer.clear()
                return data
        i = buffer.index(b"\n") + 1
        data = bytes(buffer[:i])
        del buffer[:i]
        return data

    def _read_request(self, conn, buffer):
        # Only CR LF CR LF ends a header block, as with the real server: a
        # client that ends its lines in LF alone gets no reply.
        while True:
            end = buffer.find(b"\r\n\r\n")
            if end >= 0:
                end += 4
                break
            try:
                if not self._fill(conn, buffer):
                    if buffer:
                        self._record(bytes(buffer).decode("latin-1"))
                        buffer.clear()
                    return None
            except socket.timeout:
                return None
        head = bytes(buffer[:end]).decode("latin-1")
        del buffer[:end]
        request = Request(head, "")
        self._record(head)
        return request

    def _read_body(self, conn, buffer, request):
        length = request.header("content-length")
        chunked = "chunked" in (request.header("transfer-encoding") or "").lower()
        body = b""
        if chunked:
            while True:
                size_line = self._read_line(conn, buffer)
                body += size_line
                m = re.match(rb"\s*([0-9a-fA-F]+)", size_line)
                if not size_line or not m:
                    break
                size = int(m.group(1), 16)
                if size == 0:
                    while True:
                        trailer = self._read_line(conn, buffer)
                        body += trailer
                        if trailer in (b"\r\n", b"\n", b""):
                            break
                    break
                body += self._read_exact(conn, buffer, size)
                body += self._read_line(conn, buffer)
        elif length is not None and length.isdigit():
            wanted = max(0, int(length) - self.commands.skip)
            body = self._read_exact(conn, buffer, wanted)
        return body

    def _part_number(self, request):
        if self.bounce_next is not None:
            number = self.bounce_next
            self.bounce_next = None
            return number
        n = _path_number(request.target)
        part = n % 10000 if n is not None and n >= 10000 else 0
        auth = request.header("authorization") or request.header("proxy-authorization") or ""
        scheme = auth.split(" ", 1)[0].lower()
        if scheme == "digest":
            part += 1000
        elif scheme == "ntlm" and NTLM_TYPE1 in auth:
            part += 1001
        elif scheme == "ntlm" and NTLM_TYPE3 in auth:
            part += 1002
        elif scheme == "basic" and part >= 1000:
            part += 1
        elif scheme == "negotiate":
            self.negotiate_count += 1
            part += self.negotiate_count
        return part

    def _answer(self, conn, request, buffer, tunnelled):
        cmds = self.commands
        wants_body = request.method not in ("GET", "HEAD", "CONNECT", "OPTIONS", "DELETE") or \
            request.header("content-length") or request.header("transfer-encoding")
        unauthenticated = not (request.header("authorization") or request.header("proxy-authorization"))
        skip_body = False
        if wants_body and cmds.auth_required and unauthenticated and request.method in ("POST", "PUT"):
            skip_body = True
        expect = (request.header("expect") or "").lower() == "100-continue"
        if expect and cmds.no_expect:
            skip_body = True
        if wants_body and not skip_body:
            body = self._read_body(conn, buffer, request)
            if body:
                self._record(body.decode("latin-1"))
                self.bodies.append(body.decode("latin-1"))
                request.body = body.decode("latin-1")

        number = self._part_number(request)
        name = ("connect" if request.method == "CONNECT" and not tunnelled else "data")
        partname = name if number == 0 else name + str(number)
        reply = self.case.get("reply", partname)
        if reply is None and name == "connect":
            reply = "HTTP/1.1 200 Mighty fine indeed\r\n\r\n"
        if reply is None:
            return False
        if "swsbounce" in reply:
            self.bounce_next = number + 1
        if cmds.idle:
            while self._fill(conn, bytearray()):
                pass
            return False
        self._send(conn, reply.encode("latin-1"))
        while cmds.stream and not self.stopping:
            self._send(conn, reply.encode("latin-1"))
        if self.post_wait:
            time.sleep(self.post_wait)
        if skip_body:
            # The client may still be sending the body nobody asked for; take
            # it quietly so the close does not reset the reply away.
            conn.settimeout(1.0)
            try:
                while self._fill(conn, bytearray()):
                    pass
            except OSError:
                pass
            return False
        return self._keep_open(request, reply)

    def _send(self, conn, data):
        if not self.commands.writedelay_ms:
            conn.sendall(data)
            return
        for line in data.splitlines(keepends=True):
            conn.sendall(line)
            time.sleep(self.commands.writedelay_ms / 1000)

    def _keep_open(self, request, reply):
        # Persistent unless the reply says swsclose, whatever the request's
        # version: the real server does the same, so a client that waits for
        # the close where the reply gives a length shows up as a hang.
        if self.commands.close_always or "swsclose" in reply or not reply:
            return False
        if "close" in (request.header("connection") or "").lower():
            return False
        if request.method == "CONNECT":
            return reply.split(" ", 2)[1:2] == ["200"] if " " in reply else False
        return True
