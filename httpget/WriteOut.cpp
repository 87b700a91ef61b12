#include "httpget/WriteOut.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>

namespace
{

std::string lowered(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    return text;
}

std::string fixed(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.6f", value);
    return text;
}

std::string jsonString(const std::string &text)
{
    std::string out = "\"";
    for (const char ch : text) {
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

enum class TValueKind { Text, Number, Seconds };

struct Variable {
    const char *name;
    TValueKind kind;
    // Empty text means "none": JSON null, nothing in the plain format.
    std::function<std::string(const TransferInfo &)> value;
};

std::string code3(int code)
{
    char text[16];
    std::snprintf(text, sizeof text, "%03d", code);
    return text;
}

// One table drives both the plain names and %{json}, so the two never disagree.
const std::vector<Variable> &variables()
{
    static const std::vector<Variable> table = {
        {"content_type", TValueKind::Text,
         [](const TransferInfo &i) { return headerValue(i.header, "content-type"); }},
        {"errormsg", TValueKind::Text, [](const TransferInfo &i) { return i.errorMessage; }},
        {"exitcode", TValueKind::Number, [](const TransferInfo &i) { return std::to_string(i.exitCode); }},
        {"http_code", TValueKind::Number, [](const TransferInfo &i) { return code3(i.responseCode); }},
        {"num_redirects", TValueKind::Number,
         [](const TransferInfo &i) { return std::to_string(i.numRedirects); }},
        {"redirect_url", TValueKind::Text, [](const TransferInfo &i) { return i.redirectUrl; }},
        {"remote_ip", TValueKind::Text, [](const TransferInfo &i) { return i.remoteIp; }},
        {"remote_port", TValueKind::Number,
         [](const TransferInfo &i) { return std::to_string(i.remotePort); }},
        {"response_code", TValueKind::Number, [](const TransferInfo &i) { return code3(i.responseCode); }},
        {"size_download", TValueKind::Number,
         [](const TransferInfo &i) { return std::to_string(i.sizeDownload); }},
        {"size_header", TValueKind::Number,
         [](const TransferInfo &i) { return std::to_string(i.sizeHeader); }},
        {"size_upload", TValueKind::Number,
         [](const TransferInfo &i) { return std::to_string(i.sizeUpload); }},
        {"speed_download", TValueKind::Number,
         [](const TransferInfo &i) {
             return std::to_string(
                 i.timeTotal > 0 ? static_cast<int64_t>(static_cast<double>(i.sizeDownload) / i.timeTotal)
                                 : 0);
         }},
        {"time_appconnect", TValueKind::Seconds,
         [](const TransferInfo &i) { return fixed(i.timeAppconnect); }},
        {"time_connect", TValueKind::Seconds, [](const TransferInfo &i) { return fixed(i.timeConnect); }},
        {"time_namelookup", TValueKind::Seconds,
         [](const TransferInfo &i) { return fixed(i.timeNamelookup); }},
        {"time_starttransfer", TValueKind::Seconds,
         [](const TransferInfo &i) { return fixed(i.timeStarttransfer); }},
        {"time_total", TValueKind::Seconds, [](const TransferInfo &i) { return fixed(i.timeTotal); }},
        {"url_effective", TValueKind::Text, [](const TransferInfo &i) { return i.urlEffective; }},
    };
    return table;
}

std::string json(const TransferInfo &info)
{
    std::string out = "{";
    for (const Variable &v : variables()) {
        if (out.size() > 1)
            out += ',';
        const std::string value = v.value(info);
        out += jsonString(v.name) + ":";
        if (v.kind != TValueKind::Text)
            out += v.name == std::string("http_code") || v.name == std::string("response_code")
                       ? std::to_string(info.responseCode)
                       : value;
        else
            out += value.empty() ? "null" : jsonString(value);
    }
    return out + "}";
}

} // namespace

std::string headerValue(const std::string &header, const std::string &name)
{
    const std::string wanted = lowered(name) + ":";
    size_t start = 0;
    while (start < header.size()) {
        size_t end = header.find('\n', start);
        if (end == std::string::npos)
            end = header.size();
        std::string line = header.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (lowered(line.substr(0, wanted.size())) == wanted) {
            std::string value = line.substr(wanted.size());
            value.erase(0, value.find_first_not_of(" \t"));
            value.erase(value.find_last_not_of(" \t") + 1);
            return value;
        }
        start = end + 1;
    }
    return {};
}

std::string expandWriteOut(const std::string &format, const TransferInfo &info,
                           std::vector<std::string> &warnings)
{
    std::string out;
    for (size_t i = 0; i < format.size(); ++i) {
        const char ch = format[i];
        if (ch == '\\' && i + 1 < format.size()) {
            const char next = format[i + 1];
            if (next == 'n' || next == 't' || next == 'r' || next == '\\') {
                out += next == 'n' ? '\n' : next == 't' ? '\t' : next == 'r' ? '\r' : '\\';
                ++i;
                continue;
            }
        }
        if (ch == '%' && format.compare(i, 2, "%%") == 0) {
            out += '%';
            ++i;
            continue;
        }
        if (ch == '%' && format.compare(i, 8, "%header{") == 0) {
            const size_t end = format.find('}', i);
            if (end != std::string::npos) {
                out += headerValue(info.header, format.substr(i + 8, end - i - 8));
                i = end;
                continue;
            }
        }
        if (ch == '%' && format.compare(i, 2, "%{") == 0) {
            const size_t end = format.find('}', i);
            if (end != std::string::npos) {
                const std::string name = format.substr(i + 2, end - i - 2);
                i = end;
                if (name == "json") {
                    out += json(info);
                    continue;
                }
                const auto found = std::find_if(variables().begin(), variables().end(),
                                                [&](const Variable &v) { return name == v.name; });
                if (found != variables().end())
                    out += found->value(info);
                else
                    warnings.push_back("unknown --write-out variable: '" + name + "'");
                continue;
            }
        }
        out += ch;
    }
    return out;
}
