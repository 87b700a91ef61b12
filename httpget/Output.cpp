/*
 * Sends bytes to standard output or to a file through plain descriptor calls and turns a failed
 * call into TFailure with ExitWriteError. Write looks for a NUL while the binary check is on, then
 * calls Open, which returns at once when a descriptor is held, and then loops until the block is
 * out. The header file works the other way round: its constructor creates it and keeps the name
 * alone, and its destructor removes it.
 */
#include "httpget/Output.h"

#include "httpget/ExitCodes.h"
#include "text/Shown.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

TOutput::~TOutput()
{
    // Standard output is borrowed and stays open for the rest of the process; the test also passes
    // over the -1 of an output never opened.
    if (FFd > STDOUT_FILENO)
        ::close(FFd);
}

void TOutput::Open()
{
    // A second open would empty the file again under O_TRUNC, or fail under O_EXCL on the file
    // just created.
    if (FFd >= 0)
        return;
    if (ToStdout()) {
        FFd = STDOUT_FILENO;
        // A larger pipe lets a block of the body go in one write and wakes
        // the reader less often; where the system refuses, nothing changes.
        struct stat st {
        };
        if (::fstat(FFd, &st) == 0 && S_ISFIFO(st.st_mode))
            ::fcntl(FFd, F_SETPIPE_SZ, 1 << 20);
        return;
    }
    // O_EXCL also refuses a symbolic link left where the server's name points.
    const int mode = FExclusive ? O_EXCL : Append ? O_APPEND : O_TRUNC;
    FFd = ::open(FName.c_str(), O_WRONLY | O_CREAT | mode | O_CLOEXEC, 0666);
    if (FFd < 0 && FExclusive && errno == EEXIST)
        throw TFailure{ExitWriteError, "refusing to overwrite " + shownText(FName) + ": File exists"};
    if (FFd < 0)
        Fail();
}

void TOutput::Write(const char *data, size_t size)
{
    // The allowance spans calls: with 2000 set, a first block of 1500 bytes leaves 500 to look at
    // in the next.
    if (RefuseBinaryWithin > 0) {
        const size_t looked = std::min(size, static_cast<size_t>(RefuseBinaryWithin));
        if (std::memchr(data, 0, looked))
            throw TFailure{ExitWriteError,
                           "Binary output can mess up your terminal. Use \"--output -\" to tell "
                           "httpget to output it to your terminal anyway, or consider "
                           "\"--output <FILE>\" to save to a file."};
        RefuseBinaryWithin -= static_cast<int64_t>(looked);
    }
    // Stands outside the loop, so a write of zero bytes still creates the file.
    Open();
    while (size > 0) {
        const ssize_t n = ::write(FFd, data, size);
        // A signal came before any byte was taken, so the same bytes are tried again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            Fail();
        // write may take only part of the block; the loop goes on with the rest.
        data += n;
        size -= static_cast<size_t>(n);
    }
}

void TOutput::Fail() const
{
    // Copied first, since building the message may change errno; EIO stands in when a write
    // returned 0 and left no error.
    const int error = errno ? errno : EIO;
    throw TFailure{ExitWriteError, "cannot write " + (ToStdout() ? std::string("the output") : FName) + ": " +
                                       std::strerror(error)};
}

THeaderFile::THeaderFile()
{
    const char *dir = std::getenv("TMPDIR");
    std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/httpget-header-XXXXXX";
    // mkstemp puts the real name in place of the X's inside pattern, which is why pattern becomes
    // FName below.
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0)
        throw TFailure{ExitWriteError, "cannot create a file like " + pattern + ": " + std::strerror(errno)};
    ::close(fd);
    FName = pattern;
}

THeaderFile::~THeaderFile()
{
    ::unlink(FName.c_str());
}
