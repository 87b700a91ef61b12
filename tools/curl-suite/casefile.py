# SPDX-License-Identifier: Apache-2.0
"""Reading one of curl's test case files: preprocessing and sections.

Everything is kept as latin-1 text so that every byte value survives the
round trip (the files are ASCII; %hex[] and friends produce the rest).
"""

import base64
import re
import time

# Names longest first, so that %HTTP6PORT is not read as %HTTP plus "6PORT"
# and %TESTNUMBER0002 is %TESTNUMBER followed by 0002.
VARIABLE_NAMES = [
    "CLIENT6IP-NB", "CLIENT6IP", "CLIENTIP", "CURL", "DATE", "DEV_NULL",
    "FILE_PWD", "FTP6PORT", "FTPPORT", "FTPSPORT", "FTPTIME2", "GOPHER6PORT",
    "GOPHERPORT", "GOPHERSPORT", "HOST6IP", "HOSTIP", "HTTP2PORT",
    "HTTP6PORT", "HTTPPORT", "HTTPSPORT", "HTTPSPROXYPORT", "HTTPTLS6PORT",
    "HTTPTLSPORT", "HTTPUNIXPATH", "IMAP6PORT", "IMAPPORT", "LOGDIR",
    "MQTTPORT", "MQTTSPORT", "NOLISTENPORT", "POP36PORT", "POP3PORT",
    "PROXYPORT", "PWD", "RESOLVE", "RTSP6PORT", "RTSPPORT", "SMBPORT",
    "SMBSPORT", "SMTP6PORT", "SMTPPORT", "SOCKSPORT", "SOCKSUNIXPATH",
    "SRCDIR", "SCP_PWD", "SFTP_PWD", "SSHKEYALGO", "SSHPORT", "SSHSRVMD5",
    "SSHSRVSHA256", "TELNETPORT", "TESTNUMBER", "TFTP6PORT", "TFTPPORT",
    "USER", "VERNUM", "VERSION", "PERL", "LIBTESTS", "H2CVER",
]
MACROS = {"CR": "\r", "SP": " ", "TAB": "\t", "AMP": "&", "GT": ">", "LT": "<"}


def _alternation(names):
    return "|".join(re.escape(n) for n in sorted(names, key=len, reverse=True))


_VAR_RE = re.compile("%(" + _alternation(VARIABLE_NAMES) + ")")
_MACRO_RE = re.compile("%(" + _alternation(MACROS) + ")")


def _percent_bytes(text):
    return re.sub(r"%([0-9A-Fa-f]{2})", lambda m: chr(int(m.group(1), 16)), text)


def _conditionals(text, features):
    out = []
    stack = []  # each entry: is this branch shown
    for line in text.splitlines(keepends=True):
        stripped = line.strip()
        if stripped.startswith("%if "):
            name = stripped[4:].strip()
            negate = name.startswith("!")
            have = name.lstrip("!").lower() in features
            stack.append(have != negate)
            continue
        if stripped == "%else" and stack:
            stack[-1] = not stack[-1]
            continue
        if stripped == "%endif" and stack:
            stack.pop()
            continue
        if all(stack):
            out.append(line)
    return "".join(out)


def preprocess(text, variables, features, srcdir):
    text = _conditionals(text, features)
    text = _VAR_RE.sub(lambda m: variables.get(m.group(1), m.group(0)), text)

    def include(m):
        try:
            with open(m.group(2).strip(), "rb") as f:
                data = f.read().decode("latin-1")
        except OSError:
            return ""
        if m.group(1) == "includetext":
            data = _MACRO_RE.sub(lambda x: MACROS[x.group(1)], data)
        # The file's own last line end stands for the directive's.
        if m.group(3) and not data.endswith("\n"):
            data += m.group(3)
        return data

    text = re.sub(r"%(includetext|include) ([^%]+)%(\n?)", include, text)
    text = re.sub(r"%b64\[(.*?)\]b64%",
                  lambda m: base64.b64encode(_percent_bytes(m.group(1)).encode("latin-1")).decode(),
                  text, flags=re.S)
    text = re.sub(r"%hex\[(.*?)\]hex%", lambda m: _percent_bytes(m.group(1)), text, flags=re.S)
    text = re.sub(r"%repeat\[(\d+) x (.*?)\]%",
                  lambda m: _percent_bytes(m.group(2)) * int(m.group(1)), text, flags=re.S)
    text = re.sub(r"%days\[(\d+)\]",
                  lambda m: str(int((time.time() + int(m.group(1)) * 86400) // 60 * 60)), text)
    return _MACRO_RE.sub(lambda m: MACROS[m.group(1)], text)


_OPEN_RE = re.compile(r"^\s*<([A-Za-z][\w-]*)((?:\s+[\w-]+=(?:\"[^\"]*\"|'[^']*'))*)\s*/?>\s*$")
_CLOSE_RE = re.compile(r"^\s*</([A-Za-z][\w-]*)>\s*$")
_ATTR_RE = re.compile(r"([\w-]+)=(?:\"([^\"]*)\"|'([^']*)')")


class Part:
    def __init__(self, attrs):
        self.attrs = attrs
        self.lines = []

    @property
    def text(self):
        return "".join(self.lines)


class TestCase:
    """Sections are keyed by (section, part), e.g. ("reply", "data2")."""

    def __init__(self, text):
        self.parts = {}
        self.client_files = []
        self._parse(text)

    def _parse(self, text):
        stack = []
        current = None
        for line in text.splitlines(keepends=True):
            if current is not None:
                m = _CLOSE_RE.match(line)
                if m and m.group(1) == stack[-1]:
                    stack.pop()
                    current = None
                else:
                    current.lines.append(line)
                continue
            stripped = line.strip()
            if not stripped or stripped.startswith("#") or stripped.startswith("<?"):
                continue
            if stripped.startswith("<!--"):
                continue
            m = _CLOSE_RE.match(line)
            if m:
                if stack and stack[-1] == m.group(1):
                    stack.pop()
                continue
            m = _OPEN_RE.match(line)
            if not m:
                continue
            name = m.group(1)
            attrs = {a: b or c for a, b, c in _ATTR_RE.findall(m.group(2) or "")}
            self_closing = stripped.endswith("/>")
            if len(stack) == 2:  # testcase/section/part
                part = Part(attrs)
                if not self_closing:
                    stack.append(name)
                    current = part
                self.parts.setdefault((stack[1], name), part)
                # A case may write several files of one name (two <file>
                # parts, each with its own name=): all of them are kept.
                if stack[1] == "client" and re.fullmatch(r"file\d?", name):
                    self.client_files.append(part)
            elif not self_closing:
                stack.append(name)

    def has(self, section, name):
        return (section, name) in self.parts

    def attrs(self, section, name):
        part = self.parts.get((section, name))
        return part.attrs if part else {}

    def raw(self, section, name):
        part = self.parts.get((section, name))
        return part.text if part else None

    def get(self, section, name):
        """The part's content with its attributes applied, or None."""
        part = self.parts.get((section, name))
        if part is None:
            return None
        return apply_attrs(part.text, part.attrs)

    def lines(self, section, name):
        text = self.raw(section, name)
        if text is None:
            return []
        return [l.rstrip("\r\n") for l in text.splitlines() if l.strip()]


_HEADER_LIKE = [
    re.compile(r"^HTTP/(1\.1|1\.0|2|3) [1-5][^\r]*$"),
    re.compile(r"^(GET|POST|PUT|DELETE|HEAD|OPTIONS|PATCH|CONNECT) \S+ HTTP/\d+(\.\d+)?"),
]
_NAME_VALUE = re.compile(r"^[a-z0-9_-]+: [^\r]*$", re.I)
_CURL_ERROR = re.compile(r"^curl: \(\d+\) ")


def crlf_headers(text):
    """CR LF for the lines that look like a header block, and the blank line
    that ends one; body lines stay as written."""
    out = []
    previous_was_header = False
    for line in text.splitlines(keepends=True):
        if not line.endswith("\n"):
            out.append(line)
            continue
        body = line[:-1]
        if (any(r.match(body) for r in _HEADER_LIKE)
                or (_NAME_VALUE.match(body) and not _CURL_ERROR.match(body))):
            out.append(body + "\r\n")
            previous_was_header = True
        else:
            if previous_was_header and body.rstrip("\r") == "":
                out.append("\r\n")
            else:
                out.append(line)
            previous_was_header = False
    return "".join(out)


def apply_attrs(text, attrs):
    if attrs.get("base64") == "yes":
        text = base64.b64decode("".join(text.split())).decode("latin-1")
    elif attrs.get("hex") == "yes":
        text = bytes.fromhex("".join(text.split())).decode("latin-1")
    if attrs.get("nonewline") == "yes" and text.endswith("\n"):
        text = text[:-1]
    crlf = attrs.get("crlf")
    if crlf == "yes":
        text = re.sub(r"\r*\n", "\r\n", text)
    elif crlf == "headers":
        text = crlf_headers(text)
    return text


def perl_substitution(expr):
    """A Perl s/// (delimiters / or :, flags g and i) as a function on a line,
    or None for a form not translated."""
    expr = expr.strip()
    if len(expr) < 4 or expr[0] != "s" or expr[1] not in "/:|#":
        return None
    delim = expr[1]
    pieces = []
    current = ""
    i = 2
    while i < len(expr):
        c = expr[i]
        if c == "\\" and i + 1 < len(expr):
            # An escaped delimiter is the delimiter itself.
            current += expr[i + 1] if expr[i + 1] == delim and delim != "/" else c + expr[i + 1]
            i += 2
            continue
        if c == delim:
            pieces.append(current)
            current = ""
        else:
            current += c
        i += 1
    if len(pieces) != 2:
        return None
    pattern, replacement = pieces
    flags_text = current.strip().rstrip(";")
    if any(f not in "gims" for f in flags_text):
        return None
    flags = 0
    if "i" in flags_text:
        flags |= re.I
    if "m" in flags_text:
        flags |= re.M
    if "s" in flags_text:
        flags |= re.S
    pattern = pattern.replace("\\/", "/")
    replacement = replacement.replace("\\/", "/")
    # Perl's $1 and ${1} are Python's \g<1>; a lone backslash stays one.
    replacement = re.sub(r"\$\{(\d+)\}|\$(\d+)",
                         lambda m: "\\g<" + (m.group(1) or m.group(2)) + ">",
                         replacement.replace("\\\\", "\\\\"))
    try:
        regex = re.compile(pattern, flags)
    except re.error:
        return None
    count = 0 if "g" in flags_text else 1

    def apply(line):
        try:
            return regex.sub(replacement, line, count=count)
        except (re.error, IndexError):
            return line

    return apply
