#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Runs curl's own HTTP test cases through curl and through httpget, each on
a fresh stand-in server, and checks both the way curl's own runner does.

    run_suite.py --httpget PATH --out DIR [--cases DIR] [--help-from PATH]
                 [--only N,N-M] [--jobs 2]
"""

import argparse
import concurrent.futures
import difflib
import getpass
import json
import os
import re
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from casefile import TestCase, apply_attrs, perl_substitution, preprocess  # noqa: E402
from standin import StandIn  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_CASES = "/work/shared/curl-tests"
COMMAND_LIMIT = 30  # seconds for one command
ADMITTED_SERVERS = [["http"]]
CURL_VERSION = [""]
CHECKS = ["errorcode", "stdout", "data", "file", "protocol", "upload", "postcheck"]

# Features a release build of curl has that `curl -V` does not print, named
# as the case files name them.
IMPLIED_FEATURES = {
    "cookies", "proxy", "http-auth", "digest", "crypto", "parsedate", "netrc",
    "verbose-strings", "large-time", "large-size", "codeset-utf8", "local-http",
    "sslpinning", "mime", "headers-api", "wakeup", "doh", "--libcurl", "manual",
    "getrlimit", "ssl", "openssl",
}
# `curl -V` names that the case files spell differently.
FEATURE_ALIASES = {"http2": ["http/2", "h2c"], "asynchdns": ["threaded-resolver"]}


def curl_features(curl):
    out = subprocess.run([curl, "-V"], capture_output=True, text=True).stdout
    features = set(IMPLIED_FEATURES)
    version = ""
    for line in out.splitlines():
        if line.startswith("curl "):
            version = line.split()[1]
        if line.startswith("Features:") or line.startswith("Protocols:"):
            for word in line.split(":", 1)[1].split():
                features.add(word.lower())
                features.update(FEATURE_ALIASES.get(word.lower(), []))
    return features, version


def listed_options(httpget):
    """Options httpget's `--help all` lists: the lines that start with two
    blanks and a dash; an option takes a value when one word follows it
    after a single blank."""
    out = subprocess.run([httpget, "--help", "all"], capture_output=True, text=True).stdout
    options = {}
    for line in out.splitlines():
        m = re.match(r"^  (?:(-[^-\s]), )?(--[\w.#-]+)( [^ ]\S*)?", line) or \
            re.match(r"^      (--[\w.#-]+)( [^ ]\S*)?", line)
        if not m:
            continue
        if m.re.pattern.startswith("^  (?:"):
            short, long_, arg = m.group(1), m.group(2), bool(m.group(3))
            if short:
                options[short] = arg
        else:
            long_, arg = m.group(1), bool(m.group(2))
        options[long_] = arg
    return options


def command_options(command, options):
    """The options the command line uses that httpget does not list, or
    None when the line cannot be read as shell words."""
    try:
        words = shlex.split(command)
    except ValueError:
        return None
    missing = []
    i = 0
    while i < len(words):
        word = words[i]
        i += 1
        if word.startswith("--") and len(word) > 2:
            if word not in options:
                missing.append(word)
            elif options[word]:
                i += 1
        elif word.startswith("-") and len(word) > 1:
            for j, letter in enumerate(word[1:], start=1):
                short = "-" + letter
                if short not in options:
                    missing.append(short)
                    break
                if options[short]:
                    if j == len(word) - 1:
                        i += 1
                    break
    return missing


class Selection:
    def __init__(self, cases_dir, features, version, options):
        self.cases_dir = cases_dir
        self.features = features
        self.version = version
        self.options = options

    def variables(self, testnum, port, scratch):
        return {
            "HOSTIP": "127.0.0.1", "CLIENTIP": "127.0.0.1", "HTTPPORT": str(port),
            "HOST6IP": "[::1]", "CLIENT6IP": "[::1]", "CLIENT6IP-NB": "::1",
            "TESTNUMBER": str(testnum), "LOGDIR": "log", "PWD": scratch, "FILE_PWD": scratch,
            "SRCDIR": self.cases_dir, "VERSION": self.version, "VERNUM": self.version,
            "NOLISTENPORT": str(NO_LISTEN_PORT), "PROXYPORT": str(NO_LISTEN_PORT),
            "HTTP6PORT": str(NO_LISTEN_PORT), "HTTPSPORT": str(NO_LISTEN_PORT),
            "FTPPORT": str(NO_LISTEN_PORT), "DEV_NULL": "/dev/null", "USER": getpass.getuser(),
            "DATE": time.strftime("%Y-%m-%d"), "PERL": "perl", "CURL": "curl",
            "FTPTIME2": "2", "H2CVER": "h2c",
        }

    def read(self, testnum, port=0, scratch="/nonexistent"):
        with open(os.path.join(self.cases_dir, "data", "test%d" % testnum), "rb") as f:
            text = f.read().decode("latin-1")
        text = preprocess(text, self.variables(testnum, port, scratch), self.features, self.cases_dir)
        return TestCase(text)

    def why_not(self, testnum):
        """None when the case is selected, else the reason it is not."""
        try:
            case = self.read(testnum)
        except (OSError, ValueError) as e:
            return "unreadable: %s" % e
        servers = case.lines("client", "server")
        if [s.split()[0] for s in servers] not in ADMITTED_SERVERS:
            return "server " + ",".join(servers or ["none"])
        if (case.raw("client", "tool") or "").strip():
            return "tool"
        for feature in case.lines("client", "features"):
            name = feature.strip()
            if name.startswith("!"):
                if name[1:].lower() in self.features:
                    return "feature " + name
            elif name.lower() not in self.features:
                return "feature " + name
        attrs = case.attrs("client", "command")
        if attrs.get("type") in ("perl", "shell"):
            return "command type " + attrs["type"]
        command = case.raw("client", "command")
        if command is None:
            return "no command"
        for section in ("precheck", "postcheck"):
            text = case.raw("client" if section == "precheck" else "verify", section) or ""
            if re.search(r"libtest|%LIBTESTS|%RESOLVE|lib\d+ ", text):
                return section + " needs curl's own tools"
        missing = command_options(" ".join(command.split("\n")), self.options)
        if missing is None:
            return "command not shell words"
        if missing:
            return "options " + " ".join(sorted(set(missing)))
        return None


def _bound_not_listening():
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind(("127.0.0.1", 0))
    return s


NO_LISTEN_SOCKET = _bound_not_listening()
NO_LISTEN_PORT = NO_LISTEN_SOCKET.getsockname()[1]


def normalise_requests(text, loose, version):
    text = re.sub(r"(?m)^User-Agent: httpget/1\.0\.0(?=\r?$)", "User-Agent: curl/" + version, text)
    if loose:
        text = _loose(text)
    return text


def _loose(text):
    # A request line may follow a body that ends without a line end.
    return re.sub(r"(?m)((?<![A-Z])[A-Z]+ [^\s]+ )HTTP/1\.[01](?=\r?$)",
                  r"\1HTTP/1.x", text)


def short_diff(expected, actual, limit=200):
    lines = list(difflib.unified_diff(expected.splitlines(keepends=True),
                                      actual.splitlines(keepends=True),
                                      "expected", "actual", n=1))
    shown = [repr(l)[1:-1] if l[:1] in "+- " and not l.startswith(("+++", "---")) else l.rstrip("\n")
             for l in lines[2:]]
    shown = [l if len(l) <= 300 else l[:300] + "... (%d characters)" % len(l) for l in shown]
    if len(shown) > limit:
        shown = shown[:limit] + ["... %d more lines" % (len(shown) - limit)]
    return "\n".join(shown)


def _strip_lines(text, patterns):
    lines = text.splitlines(keepends=True)
    for p in patterns:
        try:
            regex = re.compile(p)
        except re.error:
            continue
        lines = [l for l in lines if not regex.search(l)]
    return "".join(lines)


def _stripfile(text, exprs, notes):
    if not exprs:
        return text
    subs = []
    for e in exprs:
        f = perl_substitution(e)
        if f is None:
            notes.append("stripfile not translated: " + e)
        else:
            subs.append(f)
    out = []
    for line in text.splitlines(keepends=True):
        for f in subs:
            line = f(line)
        if line:
            out.append(line)
    return "".join(out)


def run_once(selection, testnum, program, label, workroot, loose_for_httpget):
    scratch = tempfile.mkdtemp(prefix="t%d-%s-" % (testnum, label), dir=workroot)
    os.makedirs(os.path.join(scratch, "log"))
    probe = selection.read(testnum)
    server = StandIn(probe, testnum)
    case = selection.read(testnum, server.port, scratch)
    server.set_case(case)
    server.start()
    notes = list("servercmd not supported: " + u for u in server.commands.unsupported)
    try:
        env = dict(os.environ)
        env.update({"HOME": scratch, "LC_ALL": "C.UTF-8", "CURL_HOME": scratch})
        for var in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy",
                    "ALL_PROXY", "no_proxy", "NO_PROXY"):
            env.pop(var, None)
        for line in (case.raw("client", "setenv") or "").splitlines():
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            if "=" in line:
                name, _, value = line.partition("=")
                env[name] = value.encode("latin-1").decode("utf-8", "surrogateescape")
            else:
                env.pop(line, None)
        for part in case.client_files:
            path = os.path.join(scratch.encode(), part.attrs.get("name", "log/file").encode("latin-1"))
            os.makedirs(os.path.dirname(path) or b".", exist_ok=True)
            with open(path, "wb") as f:
                f.write(apply_attrs(part.text, part.attrs).encode("latin-1"))
        precheck = (case.raw("client", "precheck") or "").strip()
        if precheck:
            p = subprocess.run([b"sh", b"-c", precheck.encode("latin-1")], cwd=scratch, env=env, capture_output=True,
                               timeout=COMMAND_LIMIT)
            if p.returncode != 0 or p.stdout.strip():
                return {"result": "skipped", "why": "precheck: " + p.stdout.decode("latin-1").strip()}
        attrs = case.attrs("client", "command")
        option = attrs.get("option", "")
        args = " ".join(case.raw("client", "command").strip().split("\n"))
        out_file = "log/curl%d.out" % testnum
        prefix = ""
        if "no-output" not in option and (not case.has("verify", "stdout") or "force-output" in option):
            prefix += " --output " + out_file
        if "no-include" not in option:
            prefix += " --include"
        stdin_part = case.get("client", "stdin")
        command = shlex.quote(program) + prefix + " " + args
        stdout_path = os.path.join(scratch, "log", "stdout%d" % testnum)
        stderr_path = os.path.join(scratch, "log", "stderr%d" % testnum)
        started = time.time()
        with open(stdout_path, "wb") as out, open(stderr_path, "wb") as err:
            proc = subprocess.Popen([b"sh", b"-c", command.encode("latin-1")], cwd=scratch, env=env, stdout=out,
                                    stderr=err, stdin=subprocess.PIPE, start_new_session=True)
            try:
                proc.communicate(input=(stdin_part or "").encode("latin-1"), timeout=COMMAND_LIMIT)
                code = proc.returncode
            except subprocess.TimeoutExpired:
                os.killpg(proc.pid, signal.SIGKILL)
                proc.wait()
                code = "timeout"
        elapsed = time.time() - started
    finally:
        server.stop()
    checks_output = bool(prefix.strip().startswith("--output"))
    failures = verify(case, scratch, testnum, code, server.recorded(), server.bodies, notes,
                      loose_for_httpget, out_file, env, checks_output)
    with open(stderr_path, "rb") as f:
        stderr_head = f.read(400).decode("latin-1")
    result = {"result": "pass" if not failures else "fail", "code": code, "stderr": stderr_head,
              "seconds": round(elapsed, 2), "failures": failures, "notes": notes,
              "command": command}
    if failures and label == "httpget":
        result["loose_failures"] = verify(case, scratch, testnum, code, server.recorded(), server.bodies, [],
                                          True, out_file, env, checks_output)
        if result["loose_failures"]:
            result["unordered_failures"] = verify(case, scratch, testnum, code, server.recorded(), server.bodies,
                                                  [], True, out_file, env, checks_output, unordered=True)
    shutil.rmtree(scratch, ignore_errors=True)
    return result


def verify(case, scratch, testnum, code, recorded, bodies, notes, loose, out_file, env, checks_output,
           unordered=False):
    """Each failed check as (check, short diff), in the order curl's runner
    reports them."""
    failures = []

    def read(path):
        try:
            with open(os.path.join(scratch.encode(), path.encode("latin-1")), "rb") as f:
                return f.read().decode("latin-1")
        except OSError:
            return None

    wanted_codes = [c.strip() for c in (case.raw("verify", "errorcode") or "0").replace("\n", ",").split(",")
                    if c.strip()]
    if str(code) not in wanted_codes:
        failures.append(("errorcode", "expected %s, got %s" % ("|".join(wanted_codes), code)))

    stdout_expected = case.get("verify", "stdout")
    if stdout_expected is not None:
        loadfile = case.attrs("verify", "stdout").get("loadfile")
        if loadfile:
            stdout_expected = read(loadfile) or ""
        if stdout_expected.strip() == "%EMPTY":
            stdout_expected = ""
        actual = read("log/stdout%d" % testnum) or ""
        actual = _stripfile(actual, case.lines("verify", "stripfile"), notes)
        if actual != stdout_expected:
            failures.append(("stdout", short_diff(stdout_expected, actual)))

    reply_attrs = case.attrs("reply", "data")
    if case.has("reply", "datacheck"):
        expected = "".join(case.get("reply", name) or "" for name in
                           ("datacheck", "datacheck1", "datacheck2", "datacheck3", "datacheck4"))
    else:
        expected = case.get("reply", "data") if reply_attrs.get("nocheck") != "yes" else None
    # The received data is checked in the file the runner's own --output
    # names: when the command sends it elsewhere, only if that file exists.
    actual = read(out_file)
    if expected is not None and (expected or reply_attrs.get("sendzero") == "yes") and \
            (checks_output or actual is not None):
        if actual is None:
            failures.append(("data", "no output file " + out_file))
        elif actual != expected:
            failures.append(("data", short_diff(expected, actual)))

    for suffix in ("", "1", "2", "3", "4"):
        part = case.parts.get(("verify", "file" + suffix))
        if part is None:
            continue
        expected = apply_attrs(part.text, part.attrs)
        name = part.attrs.get("name", "log/curl%d.out" % testnum)
        actual = read(name)
        if actual is None:
            failures.append(("file", "no file " + name))
            continue
        actual = _stripfile(actual, case.lines("verify", "stripfile" + suffix), notes)
        if actual != expected:
            failures.append(("file", name + "\n" + short_diff(expected, actual)))

    expected = case.get("verify", "protocol")
    if expected is not None:
        actual = normalise_requests(recorded, loose, CURL_VERSION[0])
        if loose:
            expected = _loose(expected)
        strips = case.lines("verify", "strip")
        expected = _strip_lines(expected, strips)
        actual = _strip_lines(actual, strips)
        subs = []
        for e in case.lines("verify", "strippart"):
            f = perl_substitution(e)
            if f is None:
                notes.append("strippart not translated: " + e)
            else:
                subs.append(f)
        if subs:
            actual = "".join(_apply_all(l, subs) for l in actual.splitlines(keepends=True))
        if unordered:
            expected, actual = _sort_headers(expected), _sort_headers(actual)
        if actual != expected:
            failures.append(("protocol", short_diff(expected, actual)))

    expected = case.get("verify", "upload")
    if expected is not None:
        actual = "".join(bodies)
        if actual != expected:
            failures.append(("upload", short_diff(expected, actual)))

    postcheck = (case.raw("verify", "postcheck") or "").strip()
    if postcheck:
        p = subprocess.run([b"sh", b"-c", postcheck.encode("latin-1")], cwd=scratch, env=env, capture_output=True,
                           timeout=COMMAND_LIMIT)
        if p.returncode != 0:
            failures.append(("postcheck", "exit %d" % p.returncode))
    return failures


def _sort_headers(text):
    """Each request's header lines in sorted order: tells a difference of
    order alone from one of content (a diagnosis, never a pass)."""
    out, block = [], None
    for line in text.splitlines(keepends=True):
        if block is None:
            out.append(line)
            if re.search(r"(?<![A-Z])[A-Z]+ \S+ HTTP/\d", line):
                block = []
        elif line.strip() == "":
            out.extend(sorted(block))
            out.append(line)
            block = None
        else:
            block.append(line)
    out.extend(sorted(block or []))
    return "".join(out)


def _apply_all(line, subs):
    for f in subs:
        line = f(line)
    return line


def run_case(selection, testnum, httpget, curl, workroot):
    case = selection.read(testnum)
    name = (case.raw("client", "name") or "").strip().replace("\n", " ")
    record = {"test": testnum, "name": name}
    started = time.time()
    record["curl"] = run_once(selection, testnum, curl, "curl", workroot, False)
    record["httpget"] = run_once(selection, testnum, httpget, "httpget", workroot, False)
    record["seconds"] = round(time.time() - started, 2)
    return record


def parse_only(text):
    numbers = set()
    for piece in text.split(","):
        if "-" in piece:
            a, b = piece.split("-")
            numbers.update(range(int(a), int(b) + 1))
        elif piece:
            numbers.add(int(piece))
    return numbers


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--httpget", required=True)
    ap.add_argument("--curl", default="curl")
    ap.add_argument("--out", required=True)
    ap.add_argument("--cases", default=DEFAULT_CASES)
    ap.add_argument("--help-from", help="httpget whose `--help all` picks the cases (default --httpget)")
    ap.add_argument("--only", help="case numbers, e.g. 1,3,10-20")
    ap.add_argument("--jobs", type=int, default=2)
    ap.add_argument("--select-only", action="store_true", help="print the selection and stop")
    args = ap.parse_args()

    features, version = curl_features(args.curl)
    CURL_VERSION[0] = version
    options = listed_options(args.help_from or args.httpget)
    selection = Selection(os.path.abspath(args.cases), features, version, options)
    numbers = sorted(int(n[4:]) for n in os.listdir(os.path.join(args.cases, "data"))
                     if re.fullmatch(r"test\d+", n))
    if args.only:
        wanted = parse_only(args.only)
        numbers = [n for n in numbers if n in wanted]
    reasons = {}
    selected = []
    for n in numbers:
        why = selection.why_not(n)
        if why is None:
            selected.append(n)
        else:
            reasons[n] = why
    os.makedirs(args.out, exist_ok=True)
    with open(os.path.join(args.out, "selection.txt"), "w") as f:
        f.write("selected %d of %d\n" % (len(selected), len(numbers)))
        f.write(" ".join(map(str, selected)) + "\n\nnot selected:\n")
        for n, why in sorted(reasons.items()):
            f.write("%d %s\n" % (n, why))
    if args.select_only:
        print("selected %d of %d" % (len(selected), len(numbers)))
        return 0

    workroot = tempfile.mkdtemp(prefix="curl-suite-")
    started = time.time()
    records = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        futures = [pool.submit(run_case, selection, n, os.path.abspath(args.httpget), args.curl, workroot)
                   for n in selected]
        for fut in concurrent.futures.as_completed(futures):
            records.append(fut.result())
    records.sort(key=lambda r: r["test"])
    shutil.rmtree(workroot, ignore_errors=True)
    write_results(args.out, records, len(numbers), time.time() - started)
    return 0


def write_results(out, records, total, seconds):
    curl_pass = [r for r in records if r["curl"]["result"] == "pass"]
    exact = [r for r in curl_pass if r["httpget"]["result"] == "pass"]
    loose = [r for r in curl_pass if r["httpget"]["result"] == "pass" or not r["httpget"].get("loose_failures")]
    per_check = {c: 0 for c in CHECKS}
    per_check_curl = {c: 0 for c in CHECKS}
    for r in curl_pass:
        for check in sorted({c for c, _ in r["httpget"].get("failures", [])}):
            per_check[check] += 1
    for r in records:
        for check in sorted({c for c, _ in r["curl"].get("failures", [])}):
            per_check_curl[check] += 1
    skipped = [r for r in records if r["curl"]["result"] == "skipped"]
    lines = [
        "cases considered: %d" % total,
        "selected and run: %d (skipped by precheck: %d)" % (len(records), len(skipped)),
        "curl passes: %d" % len(curl_pass),
        "httpget passes among curl's (exact): %d (%.1f%%)" % (len(exact), 100.0 * len(exact) / max(1, len(curl_pass))),
        "httpget passes among curl's (loose, request-line version ignored): %d (%.1f%%)"
        % (len(loose), 100.0 * len(loose) / max(1, len(curl_pass))),
        "httpget failures among curl's passes, per check (exact): "
        + ", ".join("%s %d" % (c, n) for c, n in per_check.items() if n),
        "curl failures per check: " + ", ".join("%s %d" % (c, n) for c, n in per_check_curl.items() if n),
        "curl fails: " + " ".join(str(r["test"]) for r in records if r["curl"]["result"] == "fail"),
        "httpget fails where curl passes: " + " ".join(str(r["test"]) for r in curl_pass if r not in exact),
        "wall time: %.0f s" % seconds,
    ]
    summary = "\n".join(lines) + "\n"
    with open(os.path.join(out, "summary.txt"), "w") as f:
        f.write(summary)
    with open(os.path.join(out, "results.json"), "w") as f:
        json.dump(records, f, indent=1)
    with open(os.path.join(out, "cases.txt"), "w") as f:
        for r in records:
            f.write("test%d  %s\n" % (r["test"], r["name"]))
            for who in ("curl", "httpget"):
                res = r[who]
                status = res["result"]
                if status == "fail":
                    check, diff = res["failures"][0]
                    loose_note = ""
                    if who == "httpget":
                        loose_note = " (loose: %s)" % ("pass" if not res.get("loose_failures") else "fail")
                    f.write("  %-8s fail%s, exit %s, first failing check: %s\n" % (who, loose_note, res["code"], check))
                    lines = diff.splitlines()
                    for line in lines[:14]:
                        f.write("      " + line + "\n")
                    if len(lines) > 14:
                        f.write("      ... %d more lines\n" % (len(lines) - 14))
                    first = res.get("stderr", "").strip().splitlines()[:1]
                    if first:
                        f.write("      stderr: %s\n" % repr(first[0])[1:-1][:160])
                elif status == "skipped":
                    f.write("  %-8s skipped: %s\n" % (who, res["why"]))
                else:
                    f.write("  %-8s pass\n" % who)
                for note in sorted(set(res.get("notes", []))):
                    f.write("      note: %s\n" % note)
            f.write("\n")
    sys.stdout.write(summary)


if __name__ == "__main__":
    sys.exit(main())
