/*
 * Turns a -w format string and the facts of one finished transfer into text pieces, each tagged
 * with its destination. writeOutPieces scans the format once from left to right and appends to the
 * last piece, and a destination change starts a new one. Names in %{...} are looked up in a single
 * static table of name, kind and getter, which json also walks to build its object. Header-based
 * values are parsed from the raw header text on each use. The only state kept between calls is
 * that table, which nothing changes after it is built; warnings are appended to the caller's list.
 */
#include "httpget/WriteOut.h"

#include "platform/Classes.h"

#include <algorithm>
#include <cstdio>
#include <functional>

namespace
{

// Writes six decimals whatever the value, so 0.25 becomes "0.250000". The result also has to be a
// valid bare JSON number, because json inserts it without quotes.
std::string fixed(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.6f", value);
    return text;
}

// Quotes and escapes text for JSON. Bytes from 0x80 up pass through as they are, so the output is
// valid UTF-8 only when the input is.
std::string jsonString(const std::string &text)
{
    std::string out = "\"";
    for (const char ch : text) {
        // Where char is signed, bytes from 0x80 up are negative and would pass the test for
        // control characters below; the unsigned copy keeps them out of it.
        const auto byte = static_cast<unsigned char>(ch);
        if (ch == '"' || ch == '\\') {
            out += '\\';
            out += ch;
        } else if (ch == '\n') {
            out += "\\n";
        } else if (ch == '\r') {
            out += "\\r";
        } else if (ch == '\t') {
            out += "\\t";
        } else if (byte < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

// json quotes Text, or writes null when it is empty, and puts Number and Seconds in bare. A getter
// of those two kinds must therefore never return an empty string.
enum class TValueKind { Text, Number, Seconds };

// One row of the table. Name must be in lower case, since the lookup lower-cases what the format
// gives and then compares exactly.
struct TVariable {
    const char *Name;
    TValueKind Kind;
    // Empty text means "none": JSON null, nothing in the plain format.
    std::function<std::string(const TTransferInfo &)> Value;
};

// The header's lines after the status line, the blank one that ends it not counted.
int headerCount(const std::string &header)
{
    int count = 0;
    // start always sits on the line feed that ends the previous line, so the first search skips
    // the status line. "HTTP/1.1 200 OK\r\nA: 1\r\nB: 2\r\n\r\n" gives 2.
    size_t start = header.find('\n');
    while (start != std::string::npos && start + 1 < header.size()) {
        const size_t end = header.find('\n', start + 1);
        const std::string line = header.substr(start + 1, end == std::string::npos ? end : end - start - 1);
        // Only the line feed was cut off, so a blank line in a CR LF header still holds its
        // carriage return.
        if (line.empty() || line == "\r")
            break;
        ++count;
        start = end;
    }
    return count;
}

// Pads to three digits, so a code of 0, the default in TTransferInfo, prints as "000".
std::string code3(int code)
{
    char text[16];
    std::snprintf(text, sizeof text, "%03d", code);
    return text;
}

// One table drives both the plain names and %{json}, so the two never disagree.
const std::vector<TVariable> &variables()
{
    // Built on the first call and shared afterwards. The order of the rows is the order of the
    // members in the JSON object.
    static const std::vector<TVariable> table = {
        {"content_type", TValueKind::Text,
         [](const TTransferInfo &i) { return headerValue(i.Header, "content-type"); }},
        {"errormsg", TValueKind::Text, [](const TTransferInfo &i) { return i.ErrorMessage; }},
        {"exitcode", TValueKind::Number, [](const TTransferInfo &i) { return std::to_string(i.ExitCode); }},
        {"filename_effective", TValueKind::Text, [](const TTransferInfo &i) { return i.FilenameEffective; }},
        {"http_code", TValueKind::Number, [](const TTransferInfo &i) { return code3(i.ResponseCode); }},
        {"http_version", TValueKind::Text, [](const TTransferInfo &i) { return i.HttpVersion; }},
        {"local_ip", TValueKind::Text, [](const TTransferInfo &i) { return i.LocalIp; }},
        {"local_port", TValueKind::Number,
         [](const TTransferInfo &i) { return std::to_string(i.LocalPort); }},
        {"method", TValueKind::Text, [](const TTransferInfo &i) { return i.Method; }},
        {"num_connects", TValueKind::Number,
         [](const TTransferInfo &i) { return std::to_string(i.NumConnects); }},
        {"num_headers", TValueKind::Number,
         [](const TTransferInfo &i) { return std::to_string(headerCount(i.Header)); }},
        {"num_redirects", TValueKind::Number,
         [](const TTransferInfo &i) { return std::to_string(i.NumRedirects); }},
        {"redirect_url", TValueKind::Text, [](const TTransferInfo &i) { return i.RedirectUrl; }},
        {"referer", TValueKind::Text, [](const TTransferInfo &i) { return i.Referer; }},
        {"remote_ip", TValueKind::Text, [](const TTransferInfo &i) { return i.RemoteIp; }},
        {"remote_port", TValueKind::Number,
         [](const TTransferInfo &i) { return std::to_string(i.RemotePort); }},
        {"response_code", TValueKind::Number, [](const TTransferInfo &i) { return code3(i.ResponseCode); }},
        {"scheme", TValueKind::Text, [](const TTransferInfo &i) { return i.Scheme; }},
        {"size_download", TValueKind::Number,
         [](const TTransferInfo &i) { return std::to_string(i.SizeDownload); }},
        {"size_header", TValueKind::Number,
         [](const TTransferInfo &i) { return std::to_string(i.SizeHeader); }},
        {"size_request", TValueKind::Number,
         [](const TTransferInfo &i) { return std::to_string(i.SizeRequest); }},
        {"size_upload", TValueKind::Number,
         [](const TTransferInfo &i) { return std::to_string(i.SizeUpload); }},
        {"speed_download", TValueKind::Number,
         [](const TTransferInfo &i) {
             // A total time of zero gives speed 0 instead of a division by zero. The fraction is
             // dropped: 1000 bytes in 0.3 seconds gives 3333.
             return std::to_string(
                 i.TimeTotal > 0 ? static_cast<int64_t>(static_cast<double>(i.SizeDownload) / i.TimeTotal)
                                 : 0);
         }},
        {"time_appconnect", TValueKind::Seconds,
         [](const TTransferInfo &i) { return fixed(i.TimeAppconnect); }},
        {"time_connect", TValueKind::Seconds, [](const TTransferInfo &i) { return fixed(i.TimeConnect); }},
        {"time_namelookup", TValueKind::Seconds,
         [](const TTransferInfo &i) { return fixed(i.TimeNamelookup); }},
        {"time_starttransfer", TValueKind::Seconds,
         [](const TTransferInfo &i) { return fixed(i.TimeStarttransfer); }},
        {"time_total", TValueKind::Seconds, [](const TTransferInfo &i) { return fixed(i.TimeTotal); }},
        {"url", TValueKind::Text, [](const TTransferInfo &i) { return i.Url; }},
        {"url_effective", TValueKind::Text, [](const TTransferInfo &i) { return i.UrlEffective; }},
        {"urlnum", TValueKind::Number, [](const TTransferInfo &i) { return std::to_string(i.UrlNum); }},
    };
    return table;
}

std::string json(const TTransferInfo &info)
{
    std::string out = "{";
    for (const TVariable &v : variables()) {
        // A length above 1 means that a member already follows the opening brace, so a comma is
        // due.
        if (out.size() > 1)
            out += ',';
        const std::string value = v.Value(info);
        out += jsonString(v.Name) + ":";
        // The two response codes are printed again from the integer because JSON allows no leading
        // zeros: "000" in plain text is 0 here. Wrapping the literal in std::string compares the
        // characters, not the pointers.
        if (v.Kind != TValueKind::Text)
            out += v.Name == std::string("http_code") || v.Name == std::string("response_code")
                       ? std::to_string(info.ResponseCode)
                       : value;
        else
            out += value.empty() ? "null" : jsonString(value);
    }
    return out + "}";
}

} // namespace

std::vector<std::string> headerValues(const std::string &header, const std::string &name)
{
    std::vector<std::string> values;
    // The colon is part of the match, so "content-type" does not match a line whose name is merely
    // longer.
    const std::string wanted = LowerCase(name) + ":";
    size_t start = 0;
    while (start < header.size()) {
        size_t end = header.find('\n', start);
        if (end == std::string::npos)
            end = header.size();
        std::string line = header.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (LowerCase(line.substr(0, wanted.size())) == wanted) {
            std::string value = line.substr(wanted.size());
            // For a value of blanks only, the search returns npos and everything is erased; on the
            // next line npos + 1 wraps to 0, which is harmless on the empty string. The empty
            // value is still added to the list.
            value.erase(0, value.find_first_not_of(" \t"));
            value.erase(value.find_last_not_of(" \t") + 1);
            values.push_back(std::move(value));
        }
        start = end + 1;
    }
    return values;
}

// A line with an empty value and a missing line look the same to the caller.
std::string headerValue(const std::string &header, const std::string &name)
{
    std::vector<std::string> values = headerValues(header, name);
    return values.empty() ? std::string() : std::move(values.front());
}

std::vector<TWriteOutPiece> writeOutPieces(const std::string &format, const TTransferInfo &info,
                                           std::vector<std::string> &warnings)
{
    // Starts with one piece for standard output, so back() is valid throughout and the result
    // always has at least one piece, possibly with empty text.
    std::vector<TWriteOutPiece> pieces(1);
    const auto switchTo = [&pieces](TWriteOutPiece::TTarget target, const std::string &file, bool append) {
        // A piece that got no text is replaced, so a format that opens with %{stderr} yields no
        // empty standard output piece before it.
        if (pieces.back().Text.empty())
            pieces.pop_back();
        pieces.push_back({target, file, append, {}});
    };
    for (size_t i = 0; i < format.size(); ++i) {
        // Taken anew for each character, because switchTo changes the vector and leaves the old
        // reference dangling. Nothing may use out after a switchTo call in the same round.
        std::string &out = pieces.back().Text;
        const char ch = format[i];
        // A backslash before any other character, or at the very end, falls through and is copied
        // as it stands.
        if (ch == '\\' && i + 1 < format.size()) {
            const char next = format[i + 1];
            // A doubled backslash stays two, as curl 7.88 leaves it, and
            // escapes nothing after it.
            if (next == '\\') {
                out += "\\\\";
                ++i;
                continue;
            }
            if (next == 'n' || next == 't' || next == 'r') {
                out += next == 'n' ? '\n' : next == 't' ? '\t' : '\r';
                ++i;
                continue;
            }
        }
        // Tested before the brace forms, so "%%{url}" prints "%{url}" literally. compare stops at
        // the end of the string, so a lone final percent sign is simply copied.
        if (ch == '%' && format.compare(i, 2, "%%") == 0) {
            out += '%';
            ++i;
            continue;
        }
        if (ch == '%' && format.compare(i, 8, "%header{") == 0) {
            const size_t end = format.find('}', i);
            // Without a closing brace no form matches, and the percent sign and what follows are
            // treated as ordinary text.
            if (end != std::string::npos) {
                out += headerValue(info.Header, format.substr(i + 8, end - i - 8));
                i = end;
                continue;
            }
        }
        if (ch == '%' && format.compare(i, 8, "%output{") == 0) {
            const size_t end = format.find('}', i);
            if (end != std::string::npos) {
                std::string file = format.substr(i + 8, end - i - 8);
                // "%output{>>log}" gives the file name "log" with append set.
                const bool append = file.starts_with(">>");
                if (append)
                    file.erase(0, 2);
                switchTo(TWriteOutPiece::TTarget::File, file, append);
                i = end;
                continue;
            }
        }
        if (ch == '%' && format.compare(i, 2, "%{") == 0) {
            const size_t end = format.find('}', i);
            if (end != std::string::npos) {
                const std::string given = format.substr(i + 2, end - i - 2);
                const std::string name = LowerCase(given);
                // Moves to the closing brace before any branch runs, so the loop resumes just
                // after it. The spelling in given is kept for the warning.
                i = end;
                if (name == "json") {
                    out += json(info);
                } else if (name == "stdout" || name == "stderr") {
                    switchTo(name == "stdout" ? TWriteOutPiece::TTarget::Stdout
                                              : TWriteOutPiece::TTarget::Stderr,
                             {}, false);
                } else if (name == "onerror") {
                    // Leaves the whole scan, not just this name; text and pieces gathered so far
                    // are still returned. After a failed transfer the marker adds nothing and the
                    // scan goes on.
                    if (info.ExitCode == 0)
                        break;
                } else {
                    const auto found = std::find_if(variables().begin(), variables().end(),
                                                    [&](const TVariable &v) { return name == v.Name; });
                    if (found != variables().end())
                        out += found->Value(info);
                    else
                        warnings.push_back("unknown --write-out variable: '" + given + "'");
                }
                continue;
            }
        }
        out += ch;
    }
    return pieces;
}

std::string expandWriteOut(const std::string &format, const TTransferInfo &info,
                           std::vector<std::string> &warnings)
{
    std::string text;
    for (const TWriteOutPiece &piece : writeOutPieces(format, info, warnings))
        text += piece.Text;
    return text;
}
