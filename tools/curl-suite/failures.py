#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Groups the cases curl passes and httpget fails by their likely cause, from
a run's results.json, as a first draft of a failure list to read and correct.

    failures.py RESULTS.json [--before BEFORE/results.json]
"""

import json
import re
import sys
from collections import OrderedDict

# (group, test on the case) in order; the first that matches names the case.
# Each test gets (httpget result, joined loose diffs, stderr, command).
RULES = [
    ("`--next`", lambda h, d, e, c: "--next" in e),
    ("`-X` with a method httpget does not take", lambda h, d, e, c: "unknown request kind" in e),
    ("`--http1.1` refused", lambda h, d, e, c: "--http1.1" in e),
    ("cookie file for `-b` (cookie jar)", lambda h, d, e, c: re.search(r"\+Cookie: \S*(log/|none|non-?existing)", d)),
    ("`-H @FILE` line forms", lambda h, d, e, c: "-H @" in e),
    ("`--compressed`: br, zstd, or several codings", lambda h, d, e, c: "content encoding" in e),
    ("`Expect: 100-continue` or chunked upload (HTTP/1.1)",
     lambda h, d, e, c: re.search(r"^-(Expect: 100-continue|Transfer-Encoding: chunked)", d, re.M)),
    ("schemes other than http(s) without a proxy (telnet)", lambda h, d, e, c: "unsupported scheme" in e),
    ("address forms: `http:/host`, `http:///host`", lambda h, d, e, c: "no host in address" in e),
    ("curl's own message text compared (`log/stderrN`)", lambda h, d, e, c: re.search(r"log/stderr\d+", d)),
    ("`-w` variables httpget does not know", lambda h, d, e, c: "--write-out variable" in e),
    ("resume (`-C`)", lambda h, d, e, c: re.search(r"(^| )-C ", c) and "resume" in e),
    ("retries (`--retry`)", lambda h, d, e, c: "--retry" in c),
]


def classify(record):
    h = record["httpget"]
    loose = h.get("loose_failures")
    if loose == []:
        return "HTTP/1.1 missing (only the request line's version differs)"
    diffs = "\n".join(d for _, d in (loose or h["failures"]))
    stderr = h.get("stderr", "")
    command = h.get("command", "")
    for group, test in RULES:
        if test(h, diffs, stderr, command):
            return group
    checks = [c for c, _ in loose or h["failures"]]
    if h.get("unordered_failures") == []:
        moved = "Proxy-Connection" if "Proxy-Connection" in diffs else "request header"
        return "header order differs from curl's (%s)" % moved
    if h["code"] == "timeout":
        return "hangs (time limit)"
    return "other (first failing check: %s)" % (checks[0] if checks else "?")


def main():
    results = json.load(open(sys.argv[1]))
    groups = OrderedDict()
    for r in results:
        if r["curl"]["result"] != "pass" or r["httpget"]["result"] == "pass":
            continue
        groups.setdefault(classify(r), []).append(r)
    for group, records in sorted(groups.items(), key=lambda kv: -len(kv[1])):
        print("## %s (%d)" % (group, len(records)))
        for r in records:
            h = r["httpget"]
            first = (h.get("loose_failures") or h["failures"])[0]
            detail = first[1].splitlines()
            shown = next((l for l in detail if l.startswith(("-", "+")) and not l.startswith(("---", "+++"))),
                         detail[0] if detail else "")
            print("- %d %s: %s, exit %s: %s" % (r["test"], r["name"][:60], first[0], h["code"], shown[:110]))
        print()


if __name__ == "__main__":
    main()
