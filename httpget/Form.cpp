/*
 * Builds a multipart/form-data body in memory from a list of field texts. buildForm splits a text
 * at its first '=', cuts the attributes off the content, takes the data from the text itself or
 * through the caller's read function, and appends one part to Body. One boundary, drawn at the
 * start, serves both the header value and the parts. A malformed field stops the work and sets
 * error, so the caller must test error before using the form.
 */
#include "httpget/Form.h"

#include <random>

namespace
{

// The comparison is case-sensitive, and a name that is nothing but an ending, such as ".png", gets
// the default type.
std::string typeForName(const std::string &file)
{
    static const std::pair<const char *, const char *> Types[] = {
        {".gif", "image/gif"},       {".jpg", "image/jpeg"},    {".jpeg", "image/jpeg"},
        {".png", "image/png"},       {".svg", "image/svg+xml"}, {".txt", "text/plain"},
        {".htm", "text/html"},       {".html", "text/html"},    {".pdf", "application/pdf"},
        {".xml", "application/xml"},
    };
    for (const auto &[ending, type] : Types)
        if (file.size() > std::string(ending).size() && file.ends_with(ending))
            return type;
    return "application/octet-stream";
}

std::string boundary()
{
    static const char Letters[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::random_device device;
    std::mt19937 random(device());
    // sizeof counts the closing NUL: 63 - 2 gives 61, the index of the last letter, and both
    // bounds are inclusive.
    std::uniform_int_distribution<int> pick(0, sizeof Letters - 2);
    std::string text(24, '-');
    for (int i = 0; i < 22; ++i)
        text += Letters[pick(random)];
    return text;
}

// Quotes a name for Content-Disposition the way curl does.
std::string quotedName(const std::string &name)
{
    std::string out = "\"";
    for (const char ch : name)
        out += ch == '"' ? std::string("%22") : ch == '\r' ? "%0D" : ch == '\n' ? "%0A" : std::string(1, ch);
    return out + "\"";
}

} // namespace

TMultipartForm buildForm(const std::vector<std::string> &fields,
                         const std::function<std::string(const std::string &)> &read, std::string &error)
{
    TMultipartForm form;
    const std::string mark = boundary();
    form.ContentType = "multipart/form-data; boundary=" + mark;
    for (const std::string &field : fields) {
        const size_t eq = field.find('=');
        if (eq == std::string::npos || eq == 0) {
            error = "-F wants NAME=CONTENT, not '" + field + "'";
            return form;
        }
        const std::string name = field.substr(0, eq);
        std::string content = field.substr(eq + 1);
        std::string type;
        std::string fileName;
        bool nameGiven = false;
        // Attributes follow the content; the first one ends it.
        const size_t attributes = std::min(content.find(";type="), content.find(";filename="));
        // npos is the largest size_t, so min picks the attribute that is there, or npos when
        // neither is.
        if (attributes != std::string::npos) {
            std::string rest = content.substr(attributes + 1);
            content.erase(attributes);
            // rest starts with an attribute name on each round: "type=a/b;filename=c" gives
            // "type=a/b", then "filename=c". A repeated attribute overwrites the earlier one.
            while (!rest.empty()) {
                const size_t next = std::min(rest.find(";type="), rest.find(";filename="));
                const std::string attribute = rest.substr(0, next);
                // npos + 1 is 0, so a plain substr would give rest back whole and the loop would
                // not end.
                rest = next == std::string::npos ? std::string() : rest.substr(next + 1);
                if (attribute.starts_with("type="))
                    type = attribute.substr(5);
                else {
                    fileName = attribute.substr(9);
                    nameGiven = true;
                }
            }
        }
        std::string data;
        bool upload = false;
        if (content.starts_with("@")) {
            const std::string file = content.substr(1);
            data = read(file);
            upload = true;
            // Without a '/', rfind gives npos and npos + 1 is 0, so the whole name stays.
            if (!nameGiven)
                fileName = file == "-" ? "-" : file.substr(file.rfind('/') + 1);
            // The guess goes by the name that is sent: "@a.png;filename=b.txt" becomes text/plain.
            if (type.empty())
                type = typeForName(fileName);
        } else if (content.starts_with("<")) {
            data = read(content.substr(1));
        } else {
            data = content;
        }
        form.Body += "--" + mark + "\r\nContent-Disposition: form-data; name=" + quotedName(name);
        if (upload || nameGiven)
            form.Body += "; filename=" + quotedName(fileName);
        form.Body += "\r\n";
        if (!type.empty())
            form.Body += "Content-Type: " + type + "\r\n";
        form.Body += "\r\n" + data + "\r\n";
    }
    form.Body += "--" + mark + "--\r\n";
    return form;
}
