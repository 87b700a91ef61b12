/*
 * Encodes bytes as base64 and reads a password from the terminal. The two functions share no
 * state. askPassword talks to /dev/tty for both prompt and answer, so redirected output does not
 * swallow the prompt, and it puts the terminal's settings back before closing it.
 */
#include "httpget/Credentials.h"

#include <cerrno>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

std::string base64(const std::string &bytes)
{
    static const char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    // Written as i + 2 because size() - 2 would wrap round for short input. "Man" gives "TWFu".
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned n = static_cast<unsigned char>(bytes[i]) << 16 |
                           static_cast<unsigned char>(bytes[i + 1]) << 8 |
                           static_cast<unsigned char>(bytes[i + 2]);
        out += Alphabet[n >> 18 & 63];
        out += Alphabet[n >> 12 & 63];
        out += Alphabet[n >> 6 & 63];
        out += Alphabet[n & 63];
    }
    if (i < bytes.size()) {
        // One or two bytes are left: "M" gives "TQ==" and "Ma" gives "TWE=".
        const bool two = i + 1 < bytes.size();
        const unsigned n = static_cast<unsigned char>(bytes[i]) << 16 |
                           (two ? static_cast<unsigned char>(bytes[i + 1]) << 8 : 0);
        out += Alphabet[n >> 18 & 63];
        out += Alphabet[n >> 12 & 63];
        out += two ? Alphabet[n >> 6 & 63] : '=';
        out += '=';
    }
    return out;
}

std::optional<std::string> askPassword(const std::string &user)
{
    // Standard input that is no terminal carries data, not an answer.
    if (!::isatty(STDIN_FILENO))
        return std::nullopt;
    const int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (tty < 0)
        return std::nullopt;
    const std::string prompt = "Enter host password for user '" + user + "':";
    (void)!::write(tty, prompt.data(), prompt.size());
    termios saved{};
    const bool quiet = ::tcgetattr(tty, &saved) == 0;
    if (quiet) {
        termios silent = saved;
        // Only the echo is switched off, so line editing stays as the terminal had it.
        silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(tty, TCSAFLUSH, &silent);
    }
    std::string answer;
    char ch = 0;
    bool got = false;
    for (;;) {
        const ssize_t n = ::read(tty, &ch, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        // Tells an empty password, Enter alone, from input that ended or failed before any byte,
        // which gives no answer.
        got = true;
        if (ch == '\n' || ch == '\r')
            break;
        answer += ch;
    }
    if (quiet)
        ::tcsetattr(tty, TCSAFLUSH, &saved);
    (void)!::write(tty, "\n", 1);
    ::close(tty);
    if (!got)
        return std::nullopt;
    return answer;
}
