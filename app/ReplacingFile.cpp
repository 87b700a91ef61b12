#include "app/ReplacingFile.h"

#include "platform/Classes.h"

#include <cerrno>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// Symbolic links may chain; past this many the name loops, as the kernel
// says with ELOOP.
constexpr int MaxLinkHops = 40;

std::string folderOf(const std::string &path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseOf(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file a name finally stands for, following links even when the last one
// points at nothing yet (the export then creates that file). Empty on a loop
// or an unreadable link.
std::string followLinks(std::string path)
{
    for (int hop = 0; hop <= MaxLinkHops; ++hop) {
        struct stat st = {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return path;
        std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 256) + 1, '\0');
        const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n <= 0 || static_cast<size_t>(n) >= target.size())
            return {};
        target.resize(static_cast<size_t>(n));
        path = target.front() == '/' ? target : folderOf(path) + "/" + target;
    }
    return {};
}

mode_t currentUmask()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

// Opened for writing only by us: the final permissions are set once the
// content is complete, so nobody reads a half-written export meanwhile.
int createTemp(const std::string &target, std::string &name)
{
    std::random_device seed;
    std::mt19937 random(seed());
    const std::string stem = folderOf(target) + "/." + baseOf(target) + ".";
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = stem + std::to_string(random() % 1000000000u) + ".tmp";
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

} // namespace

TReplacingFile::TReplacingFile(const std::string &fileName) : FFileName(fileName)
{
    FTarget = followLinks(fileName);
    struct stat old = {};
    const bool exists = !FTarget.empty() && ::stat(FTarget.c_str(), &old) == 0;
    if (FTarget.empty() || (exists && S_ISDIR(old.st_mode)))
        throw EFCreateError("Cannot create file " + fileName);

    if (exists && !S_ISREG(old.st_mode)) {
        FDirect = true;
        FSyncable = false;
        FTempName = FTarget;
        FHandle = ::open(FTarget.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (FHandle < 0)
            throw EFCreateError("Cannot create file " + fileName);
        return;
    }

    // A file we may not write is not ours to replace, whatever its folder
    // allows; opening it asks the system, which knows every rule (modes,
    // ACLs, a read-only mount).
    int inPlace = -1;
    if (exists) {
        inPlace = ::open(FTarget.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (inPlace < 0)
            throw EFCreateError("Cannot create file " + fileName);
    }
    FHandle = createTemp(FTarget, FTempName);
    // The folder takes no new file (or no name that long): the file is
    // created or emptied where it is, and written there. A full disk is no
    // reason to risk a cut-off file: that stays an error.
    const int refused = errno;
    if (FHandle < 0 && (refused == EACCES || refused == EPERM || refused == ENAMETOOLONG)) {
        FDirect = true;
        FTempName = FTarget;
        FHandle = exists ? inPlace : ::open(FTarget.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (FHandle < 0 || (exists && ::ftruncate(FHandle, 0) != 0)) {
            Discard();
            throw EFCreateError("Cannot create file " + fileName);
        }
        return;
    }
    if (inPlace >= 0)
        ::close(inPlace);
    if (FHandle < 0)
        throw EFCreateError("Cannot create file " + fileName);

    // The replacement keeps the old file's permissions and, where we may,
    // its owner; a new file gets what creating it would have given it.
    if (exists) {
        // Giving a file away needs root; the group alone may still be ours
        // to give, and failing both keeps our own, as a new file would.
        if (::fchown(FHandle, old.st_uid, old.st_gid) != 0) {
            [[maybe_unused]] const int groupOnly = ::fchown(FHandle, static_cast<uid_t>(-1), old.st_gid);
        }
        if (::fchmod(FHandle, old.st_mode & 07777) != 0) {
            Discard();
            throw EFCreateError("Cannot create file " + fileName);
        }
    } else if (::fchmod(FHandle, 0666 & ~currentUmask()) != 0) {
        Discard();
        throw EFCreateError("Cannot create file " + fileName);
    }
}

TReplacingFile::~TReplacingFile()
{
    if (!FCommitted)
        Discard();
}

void TReplacingFile::Discard()
{
    if (FHandle >= 0)
        ::close(FHandle);
    FHandle = -1;
    if (!FDirect && !FTempName.empty())
        ::unlink(FTempName.c_str());
    FTempName.clear();
}

bool TReplacingFile::Write(const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(FHandle, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool TReplacingFile::Flush()
{
    const int handle = FHandle;
    FHandle = -1;
    // A device or a pipe has nothing to put on a disk; close reports a
    // write-back error that fsync did not see.
    const bool synced = !FSyncable || ::fsync(handle) == 0;
    return ::close(handle) == 0 && synced;
}

void TReplacingFile::Commit()
{
    if (!FDirect && ::rename(FTempName.c_str(), FTarget.c_str()) != 0) {
        Discard();
        throw EFCreateError("Cannot create file " + FFileName);
    }
    FCommitted = true;
    if (FDirect)
        return;
    // The new name is durable only once its folder is.
    const int folder = ::open(folderOf(FTarget).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        // The file itself is complete either way.
        [[maybe_unused]] const int synced = ::fsync(folder);
        ::close(folder);
    }
}
