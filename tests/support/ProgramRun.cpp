/*
 * Starts child programs with posix_spawnp and collects how they end. startChild() turns the
 * options into spawn attributes and file actions; run() hands it files for the three streams,
 * reaps the child and then reads the files back. TChild holds the pid of one child until that
 * child is reaped, and PipedChild adds the read end of a pipe. Waiting has two parts: endsWithin()
 * watches for the end without reaping, then waitChild() collects the status.
 */
#include "support/ProgramRun.h"

#include "support/TempFiles.h"

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace
{

// The texts as a null-ended array for exec, pointing into `texts`.
std::vector<char *> pointers(std::vector<std::string> &texts)
{
    // The pointers hold as long as `texts` is neither changed nor destroyed, so the caller keeps
    // the vector alive across the spawn.
    std::vector<char *> p;
    for (auto &t : texts)
        p.push_back(t.data());
    p.push_back(nullptr);
    return p;
}

int openFile(const std::string &path, int flags)
{
    // Close-on-exec keeps the descriptor out of programs started later; the copy that dup2 makes
    // in a child lacks the flag and stays open there.
    return ::open(path.c_str(), flags | O_CLOEXEC, 0644);
}

// Whether the child ends within `timeoutMs`, waited for on its pidfd; it is
// left to be reaped.
bool endsWithin(pid_t pid, int timeoutMs)
{
    // A pidfd turns readable when the process ends, which lets poll wait with a limit. The
    // unreaped child keeps its pid from being reused, so a kill after a timeout cannot hit another
    // process.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0)
        return true;
    pollfd p{pidfd, POLLIN, 0};
    const bool ended = ::poll(&p, 1, timeoutMs) > 0;
    ::close(pidfd);
    return ended;
}

void closeAll(std::initializer_list<int> fds)
{
    for (const int fd : fds)
        if (fd >= 0)
            ::close(fd);
}

} // namespace

std::vector<std::string> environment(const RunOptions &o)
{
    std::vector<std::string> env = o.env;
    for (char **e = environ; *e; ++e) {
        const std::string entry = *e;
        // With HOME=/tmp in o.env, an inherited HOME=/root gives the name HOME, matches and is
        // left out; the child sees one HOME. dropEnv filters inherited entries alone, not those of
        // o.env.
        const std::string name = entry.substr(0, entry.find('='));
        bool keep = true;
        for (const auto &set : o.env)
            keep = keep && set.substr(0, set.find('=')) != name;
        for (const auto &drop : o.dropEnv)
            keep = keep && drop != name;
        if (keep)
            env.push_back(entry);
    }
    return env;
}

pid_t startChild(std::vector<std::string> args, const RunOptions &o, const ChildStreams &streams)
{
    // File actions run in the child in the order they are added: the given descriptors must be
    // copied to 0, 1 and 2 before everything from 3 up is closed.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const int targets[] = {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO};
    const int given[] = {streams.in, streams.out, streams.err};
    for (int i = 0; i < 3; ++i)
        if (given[i] >= 0)
            posix_spawn_file_actions_adddup2(&actions, given[i], targets[i]);
    // Sockets and pipes of this process must not live on in the child.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (!o.cwd.empty())
        posix_spawn_file_actions_addchdir_np(&actions, o.cwd.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    short flags = 0;
    if (o.defaultSigpipe) {
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        posix_spawnattr_setsigdefault(&attr, &defaults);
        flags |= POSIX_SPAWN_SETSIGDEF;
    }
    if (o.ownGroup) {
        // Group 0 means a new group whose id is the child's own pid, which is what lets
        // TChild::Stop() signal it as -FPid.
        posix_spawnattr_setpgroup(&attr, 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&attr, flags);
    // A named local, because envp points into its strings until posix_spawnp returns.
    std::vector<std::string> env = environment(o);
    std::vector<char *> argv = pointers(args);
    std::vector<char *> envp = pointers(env);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), envp.data()) != 0)
        pid = -1;
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int waitChild(pid_t pid, rusage *usage)
{
    int status = 0;
    rusage own{};
    if (::wait4(pid, &status, 0, usage ? usage : &own) != pid)
        return -1;
    // exit(3) gives 3; an end by a signal gives -1, as does a failed wait.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Outcome run(std::vector<std::string> args, const RunOptions &o)
{
    TempDir dir;
    const ChildStreams streams{openFile(dir.file("in", o.input), O_RDONLY),
                               openFile(dir.path("out"), O_WRONLY | O_CREAT),
                               openFile(dir.path("err"), O_WRONLY | O_CREAT)};
    // The child has its own copies once this returns, so ours are closed whether or not it
    // started.
    const pid_t pid = startChild(std::move(args), o, streams);
    closeAll({streams.in, streams.out, streams.err});
    Outcome result;
    if (pid > 0) {
        if (o.timeLimitMs > 0 && !endsWithin(pid, o.timeLimitMs)) {
            ::kill(pid, SIGKILL);
            result.timedOut = true;
        }
        rusage usage{};
        // Needed after a kill too: it reaps the child, and the status is then -1 if the signal
        // ended it.
        result.status = waitChild(pid, &usage);
        result.maxRssKb = usage.ru_maxrss;
    }
    // Read after the child's end, when its output is complete. If it could not start, the status
    // stays -1.
    result.out = readFile(dir.path("out"));
    result.err = readFile(dir.path("err"));
    return result;
}

Outcome httpget(std::vector<std::string> args, const RunOptions &o)
{
    args.insert(args.begin(), Httpget);
    return run(std::move(args), o);
}

bool TChild::Start(std::vector<std::string> args, const RunOptions &o, const ChildStreams &streams)
{
    // An earlier child is ended first, since its pid is about to be overwritten.
    Stop();
    FPid = startChild(std::move(args), o, streams);
    FOwnGroup = o.ownGroup;
    return FPid > 0;
}

bool TChild::Running()
{
    return Wait(0) == -2;
}

int TChild::Wait(int timeoutMs)
{
    if (FPid <= 0)
        return -2;
    // A negative limit skips the poll and blocks in waitChild() instead.
    if (timeoutMs >= 0 && !endsWithin(FPid, timeoutMs))
        return -2;
    const int status = waitChild(FPid);
    // The pid may be reused once reaped, so it is forgotten here; a later Stop() then signals
    // nothing.
    FPid = -1;
    return status;
}

void TChild::Stop(int graceMs)
{
    if (FPid <= 0)
        return;
    ::kill(FPid, SIGTERM);
    if (Wait(graceMs) != -2)
        return;
    ::kill(FOwnGroup ? -FPid : FPid, SIGKILL);
    Wait();
}

PipedChild::~PipedChild()
{
    // The read end goes first: a child blocked on a full pipe then gets SIGPIPE or a write error,
    // where waiting first could last forever.
    if (FOut >= 0)
        ::close(FOut);
    Wait();
}

bool PipedChild::start(std::vector<std::string> args, const RunOptions &o, int err)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    const int devNull = openFile("/dev/null", O_RDWR);
    const bool started = Start(std::move(args), o, {devNull, fds[1], err >= 0 ? err : devNull});
    // Our copy of the write end must go, or the pipe would not report its end when the child
    // exits.
    closeAll({devNull, fds[1]});
    FOut = fds[0];
    return started;
}

bool PipedChild::readUntil(std::string &got, const std::string &want, int timeoutMs)
{
    char block[4096];
    // The whole of `got` is searched, so text split over two reads is found, and text from an
    // earlier call counts without reading. Bytes after `want` stay in `got`.
    while (got.find(want) == std::string::npos) {
        pollfd p{FOut, POLLIN, 0};
        // The limit applies to each wait, so output that keeps trickling in can make the call last
        // longer than `timeoutMs`.
        if (::poll(&p, 1, timeoutMs) <= 0)
            return false;
        const ssize_t n = ::read(FOut, block, sizeof block);
        if (n <= 0)
            return false;
        got.append(block, static_cast<size_t>(n));
    }
    return true;
}

bool startPiped(PipedChild &child, std::vector<std::string> args, const RunOptions &o)
{
    args.insert(args.begin(), Httpget);
    return child.start(std::move(args), o);
}
