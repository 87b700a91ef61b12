// SPDX-License-Identifier: Apache-2.0
#include "httpget/Help.h"

#include "httpget/OptionTable.h"

namespace
{

const char Usage[] = "Usage: httpget [options] URL...\n"
                     "Fetch each address in turn over HTTP/1.1, one connection kept from address to\n"
                     "address, and write the body to standard output as it arrives.\n"
                     "Options mean what they mean in curl; short options may be bundled (-sSL).\n";

const char AfterOptions[] =
    "The progress meter goes to standard error when it is a terminal and the body does\n"
    "not go to that same terminal.\n"
    "\n"
    "Examples:\n"
    "  httpget http://example.org/ | less\n"
    "  httpget -sSfL -o page.html http://example.org/page\n"
    "  httpget -I http://example.org/\n"
    "  httpget -d 'name=value&x=1' -H 'X-Token: 7' http://example.org/form\n"
    "  httpget -w '%{http_code} %{time_total}\\n' -o /dev/null -s http://example.org/\n"
    "\n"
    "Where httpget differs from curl: HTTP/1.1 and 1.0 only; -X takes a method word only\n"
    "as a token;\n"
    "-b text joins several with '; ' (curl 7.88: ';'), and a\n"
    "redirect to another server does not carry it without --location-trusted (curl\n"
    "sends it everywhere, but a session cookie is a credential); -v hides the\n"
    "credentials of Authorization lines; redirects stop at 20; a reply whose\n"
    "Content-Length lines disagree fails with 8 (curl 7.88 takes the last); a reply\n"
    "header line of 64 KB or more fails with 56 (curl: 100 KB, 27); a Transfer-Encoding\n"
    "that is not chunked or identity fails with 61 even where curl could decode it\n"
    "(gzip, deflate, br, zstd), and so does one where chunked is not the last coding;\n"
    "\"<>\\^`{|}[] and a stray % in the address's path and query are percent-encoded;\n"
    "--url addresses come before the others; --retry also retries a refused or reset\n"
    "connection; -F reads its data whole first and sends its length;\n"
    "one connection is kept, the last one used (curl keeps several);\n"
    "no ~/.curlrc is read;\n"
    "--trace-status is ours; -d data from a file loses CR and LF like curl's.\n"
    "--compressed refuses (61) a zstd frame whose window is over 8 MiB, and bytes\n"
    "after a brotli stream (curl decodes the first and fails the second with 23).\n"
    "-C appends only a 206 whose range starts where the file ends; any other reply\n"
    "leaves the file as it was (33, or 22 with -f; 416: complete), as curl does.\n"
    "A failed --retry try takes back only its own bytes; under -C - it keeps them and\n"
    "the next try resumes from the new length (curl asks for the same range again).\n"
    "-T's file name goes into the address percent-encoded, as curl does. Every gzip\n"
    "member is decoded, as gzip -d does (curl 7.88 fails with 23 after the first).\n"
    "Numbers are read as curl reads them, except -m nan (curl: a limit that never\n"
    "strikes), --max-redirs -1 (curl: no limit) and -C with a leading 0 or 0x (curl:\n"
    "octal or hex, -C 010 is byte 8): refused with exit 2.\n"
    "A message quotes the server's own text (a reason phrase, a Content-Encoding, a\n"
    "Location's host, a proxy's CONNECT reply) with control characters as \\xNN, so\n"
    "no server sets the terminal's title or colours (curl prints a number or a fixed\n"
    "text); an address in a message shows its password as *** (curl shows it in its\n"
    "message for a bad proxy address).\n"
    "-w's %{errormsg} is httpget's own message; %output{FILE} is later curl's (7.88\n"
    "has none), and a file it cannot write gets a warning, its text standard output.\n"
    "-H (also a line of -H @FILE) whose name holds a blank, or starts with one, is\n"
    "refused with exit 2 (curl sends it, and a server reads a line that starts with\n"
    "a blank as the end of the line above); one that curl leaves out ('Name;text',\n"
    "no colon) is left out with a warning; -H @FILE that cannot be read fails with\n"
    "26 (curl sends the request without it). A -K line with an unclosed quote is\n"
    "refused (curl takes the rest of the line, end of line and all).\n"
    "An ftp:// address through -x carries -u's credentials in Authorization only (curl\n"
    "also writes them into the request line, where a proxy's log keeps them).\n"
    "-T - and -T . stream standard input chunked, as curl; with -0 exit 25 before\n"
    "anything is sent (curl connects first); a redirect that would send it again\n"
    "fails with 65 (curl rewinds a standard input that is a file).\n"
    "Address globs ({a,b}, [1-9], [01-10:2], [a-z]; #N in -o) are all read before the\n"
    "first transfer, so a bad one sends nothing (curl fetches the addresses before it).\n"
    "-J takes a server's name only when it is safe: '.', '..', an empty name, one with\n"
    "a control character or one too long for a file keep -O's name (curl fails with\n"
    "23 or writes the control character into the name); with -L a followed redirect\n"
    "names nothing (curl 7.88 takes its name).\n"
    "The cookie jar: -c - writes it once, after the last address (curl: after each);\n"
    "a -c file that cannot be written is warned of unless -s (curl: only under -v);\n"
    "an expired Set-Cookie always deletes the cookie it names, one from a file too;\n"
    "a file's cookie for a public suffix is refused (curl 7.88 takes it).\n"
    "A Domain that is a public suffix and the host itself (localhost) makes a\n"
    "host-only cookie (curl 7.88: a domain cookie, sent to the names under it).\n"
    "A last --next group without an address is refused before anything is sent (curl\n"
    "first runs the groups before it); -X takes a method word only as a token, so it\n"
    "can never add lines to the request.\n"
    "\n"
    "Exit codes: 0 success; 1 unsupported scheme, or a reply that is not HTTP/1.x;\n"
    "2 usage error; 3 malformed address; 5 bad proxy address or proxy not found;\n"
    "6 host not found; 7 connection failed (also an unsupported proxy scheme); 8 weird\n"
    "reply (a header line without a colon, a bad or contradicting Content-Length);\n"
    "18 body shorter than announced (what arrived is kept); 22 reply of 400 or more\n"
    "with -f or --fail-with-body; 23 write error; 26 local read error; 28 time limit;\n"
    "33 the server ignored -C's range; 35 TLS handshake failed; 47 too many redirects;\n"
    "49 a bad --resolve or --connect-to entry; 52 empty reply; 55 send error; 56\n"
    "connection reset while receiving, broken chunks, a reply header over 300 KB, or\n"
    "the proxy refused the tunnel; 60 certificate not accepted; 61 a\n"
    "Transfer-Encoding httpget cannot decode, or with --compressed a body that does\n"
    "not decode; 63 a body larger than --max-filesize.\n";

// The rows of one group, the help beside the names from column 27 on.
std::string optionLines(THelpGroup group)
{
    constexpr size_t HelpColumn = 27;
    std::string out;
    for (const TOptionRow &row : optionRows()) {
        if (row.Group != group)
            continue;
        std::string line = row.Short ? std::string("  -") + row.Short + ", " : std::string(6, ' ');
        line += std::string("--") + row.Long;
        if (row.ValueName)
            line += std::string(" ") + row.ValueName;
        line += line.size() + 2 <= HelpColumn ? std::string(HelpColumn - line.size(), ' ') : "  ";
        for (const char *c = row.Help; *c; ++c)
            line += *c == '\n' ? "\n" + std::string(HelpColumn, ' ') : std::string(1, *c);
        out += line + "\n";
    }
    return out;
}

} // namespace

std::string helpText()
{
    return Usage + ("\nOutput:\n" + optionLines(THelpGroup::Output)) +
           ("\nRequest:\n" + optionLines(THelpGroup::Request)) +
           ("\nConnection:\n" + optionLines(THelpGroup::Connection)) +
           ("\nFeedback:\n" + optionLines(THelpGroup::Feedback)) + AfterOptions;
}
