#include "httpget/ConfigFile.h"

namespace
{

bool blank(char ch)
{
    // '\r' counts as blank so that a CRLF line end does not stick to an unquoted value.
    return ch == ' ' || ch == '\t' || ch == '\r';
}

// A quoted value with curl's escapes; `at` is on the opening quote.
std::string quoted(const std::string &line, size_t &at, bool &closed)
{
    std::string value;
    closed = false;
    for (++at; at < line.size(); ++at) {
        const char ch = line[at];
        if (ch == '"') {
            closed = true;
            ++at;
            break;
        }
        // A backslash that ends the line has nothing to escape and is kept as it is.
        if (ch == '\\' && at + 1 < line.size()) {
            const char next = line[++at];
            switch (next) {
            case 't':
                value += '\t';
                break;
            case 'n':
                value += '\n';
                break;
            case 'r':
                value += '\r';
                break;
            case 'v':
                value += '\v';
                break;
            default:
                // This also covers \" and \\, which give the character itself.
                value += next;
            }
            continue;
        }
        value += ch;
    }
    return value;
}

// Files that name files that name files... end here: a file that names
// itself would otherwise be read for ever.
constexpr int MaxNesting = 16;

using TTakesValue = std::function<bool(const std::string &)>;
using TRead = std::function<std::string(const std::string &)>;

std::string fileShown(const std::string &file)
{
    return file == "-" ? std::string("standard input") : file;
}

std::vector<std::string> configArguments(const std::string &text, const std::string &file,
                                         const TTakesValue &takesValue, const TRead &read, int depth,
                                         std::string &error);

// The options of one file, its own -K files read in their place; `error`
// names the file whose line could not be read.
std::vector<std::string> fileArguments(const std::string &file, const TTakesValue &takesValue,
                                       const TRead &read, int depth, std::string &error)
{
    if (depth > MaxNesting) {
        error = fileShown(file) + ": -K files nested more than " + std::to_string(MaxNesting) +
                " deep (does one name itself?)";
        return {};
    }
    return configArguments(read(file), file, takesValue, read, depth, error);
}

// The file's options as command-line arguments, in the order written.
// `takesValue` tells whether an option name (without dashes) wants a value.
// A line that cannot be read fills `error`, named with `file` and the line,
// and stops the reading.
std::vector<std::string> configArguments(const std::string &text, const std::string &file,
                                         const TTakesValue &takesValue, const TRead &read, int depth,
                                         std::string &error)
{
    std::vector<std::string> arguments;
    size_t start = 0;
    int number = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        ++number;
        size_t at = 0;
        while (at < line.size() && blank(line[at]))
            ++at;
        if (at == line.size() || line[at] == '#')
            continue;
        // As in curl, '=' and ':' part a name from its value only when the
        // name is written without dashes.
        const bool dashed = line[at] == '-';
        const auto separator = [&](char ch) { return !dashed && (ch == '=' || ch == ':'); };
        const size_t nameStart = at;
        while (at < line.size() && !blank(line[at]) && !separator(line[at]))
            ++at;
        std::string name = line.substr(nameStart, at - nameStart);
        const std::string bare = name.substr(
            name.find_first_not_of('-') == std::string::npos ? name.size() : name.find_first_not_of('-'));
        if (!dashed)
            name = "--" + name;
        const bool glued = bare.starts_with("config=") || (name.starts_with("-K") && name.size() > 2);
        if (glued) {
            // Read here, where a value is known for a value: a later pass
            // would take a value "-Kx" for a file too.
            const std::string inner = bare.starts_with("config=") ? bare.substr(7) : name.substr(2);
            const std::vector<std::string> more = fileArguments(inner, takesValue, read, depth + 1, error);
            arguments.insert(arguments.end(), more.begin(), more.end());
            if (!error.empty())
                return arguments;
            continue;
        }
        if (!takesValue(bare)) {
            arguments.push_back(name);
            continue;
        }
        std::string value;
        while (at < line.size() && (blank(line[at]) || separator(line[at])))
            ++at;
        if (at < line.size() && line[at] == '"') {
            bool closed = false;
            value = quoted(line, at, closed);
            if (!closed) {
                error = fileShown(file) + ", line " + std::to_string(number) + ": unclosed quote";
                return arguments;
            }
        } else {
            const size_t valueStart = at;
            while (at < line.size() && !blank(line[at]))
                ++at;
            if (at == valueStart) {
                error = fileShown(file) + ", line " + std::to_string(number) + ": " + name + " wants a value";
                return arguments;
            }
            value = line.substr(valueStart, at - valueStart);
        }
        if (bare == "config" || bare == "K") {
            const std::vector<std::string> more = fileArguments(value, takesValue, read, depth + 1, error);
            arguments.insert(arguments.end(), more.begin(), more.end());
            if (!error.empty())
                return arguments;
            continue;
        }
        arguments.push_back(name);
        arguments.push_back(value);
    }
    return arguments;
}

} // namespace

std::vector<std::string> expandConfig(const std::vector<std::string> &arguments,
                                      const std::function<bool(const std::string &)> &takesValue,
                                      const std::function<std::string(const std::string &)> &read,
                                      std::string &error)
{
    std::vector<std::string> out;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string &arg = arguments[i];
        std::string file;
        if ((arg == "-K" || arg == "--config") && i + 1 < arguments.size() && i > 0)
            file = arguments[++i];
        else if (i > 0 && arg.starts_with("--config="))
            file = arg.substr(9);
        else if (i > 0 && arg.starts_with("-K") && arg.size() > 2)
            file = arg.substr(2);
        else {
            out.push_back(arg);
            continue;
        }
        const std::vector<std::string> more = fileArguments(file, takesValue, read, 1, error);
        out.insert(out.end(), more.begin(), more.end());
        if (!error.empty())
            return out;
    }
    return out;
}
