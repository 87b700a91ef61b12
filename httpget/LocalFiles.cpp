#include "httpget/LocalFiles.h"

#include "httpget/ExitCodes.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

std::string readLocal(const std::string &name)
{
    const int fd = name == "-" ? STDIN_FILENO : ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw TFailure{ExitReadError, "cannot read " + name + ": " + std::strerror(errno)};
    std::string text;
    char block[65536];
    for (;;) {
        const ssize_t n = ::read(fd, block, sizeof block);
        // A signal interrupted the read before any data came, so it is tried again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // close may change errno, so the cause of the failure is kept first.
            const int error = errno;
            if (fd != STDIN_FILENO)
                ::close(fd);
            throw TFailure{ExitReadError, "cannot read " + (name == "-" ? "standard input" : name) + ": " +
                                              std::strerror(error)};
        }
        if (n == 0)
            break;
        text.append(block, static_cast<size_t>(n));
    }
    if (fd != STDIN_FILENO)
        ::close(fd);
    return text;
}

size_t readInput(char *buffer, size_t size)
{
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, size);
        if (n >= 0)
            return static_cast<size_t>(n);
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // Standard input left non-blocking by whoever started us.
            pollfd p{STDIN_FILENO, POLLIN, 0};
            ::poll(&p, 1, -1);
        } else if (errno != EINTR) {
            throw TFailure{ExitReadError, std::string("cannot read standard input: ") + std::strerror(errno)};
        }
    }
}

bool isRegularFile(const std::string &name)
{
    struct stat st {
    };
    // stat follows symbolic links, so a link to a regular file counts as one.
    return name != "-" && ::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

int64_t fileSize(const std::string &name)
{
    struct stat st {
    };
    return ::stat(name.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

void createParents(const std::string &file)
{
    if (file.empty() || file == "-" || file.find('/') == std::string::npos)
        return;
    std::error_code error;
    // The error_code overload reports through error instead of throwing filesystem_error; folders
    // that already exist are no failure.
    std::filesystem::create_directories(std::filesystem::path(file).parent_path(), error);
    if (error)
        throw TFailure{ExitWriteError,
                       "--create-dirs: cannot create the folders of " + file + ": " + error.message()};
}
