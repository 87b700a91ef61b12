#include "httpget/HeaderName.h"

#include <cctype>
#include <climits>

namespace
{

bool isControl(unsigned char c)
{
    return c < 0x20 || c == 0x7f;
}

// The value of the first parameter named exactly "filename", unquoted: a
// quoted value ends at its closing quote, an unquoted one at ';' or a blank.
std::optional<std::string> filenameParameter(const std::string &value)
{
    for (size_t at = 0; (at = value.find("filename=", at)) != std::string::npos; at += 9) {
        // "xfilename=" or "xyz-filename=" is another parameter.
        if (at > 0 && value[at - 1] != ';' && value[at - 1] != ' ' && value[at - 1] != '\t')
            continue;
        size_t start = at + 9;
        if (start < value.size() && (value[start] == '"' || value[start] == '\'')) {
            const char quote = value[start++];
            const size_t end = value.find(quote, start);
            // An unclosed quote runs to the end of the line, as curl reads it.
            return value.substr(start, end == std::string::npos ? std::string::npos : end - start);
        }
        size_t end = start;
        while (end < value.size() && value[end] != ';')
            ++end;
        // Trailing blanks belong to the header line, not to the name.
        while (end > start && (value[end - 1] == ' ' || value[end - 1] == '\t'))
            --end;
        return value.substr(start, end - start);
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> dispositionName(const std::string &value)
{
    std::optional<std::string> name = filenameParameter(value);
    if (!name)
        return std::nullopt;
    // Only the last part of a path, Unix or DOS, names the file: the server
    // chooses no folder.
    const size_t slash = name->find_last_of("/\\");
    if (slash != std::string::npos)
        name->erase(0, slash + 1);
    if (name->empty() || *name == "." || *name == ".." || name->size() > NAME_MAX)
        return std::nullopt;
    for (const char c : *name)
        if (isControl(static_cast<unsigned char>(c)))
            return std::nullopt;
    return name;
}
