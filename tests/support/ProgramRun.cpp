#include "support/ProgramRun.h"

#include "support/TempFiles.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace
{

// The texts as a null-ended array for exec, pointing into `texts`.
std::vector<char *> pointers(std::vector<std::string> &texts)
{
    std::vector<char *> p;
    for (auto &t : texts)
        p.push_back(t.data());
    p.push_back(nullptr);
    return p;
}

int openFile(const std::string &path, int flags)
{
    return ::open(path.c_str(), flags | O_CLOEXEC, 0644);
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
        posix_spawnattr_setpgroup(&attr, 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&attr, flags);
    std::vector<std::string> env = environment(o);
    std::vector<char *> argv = pointers(args);
    std::vector<char *> envp = pointers(env);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data()) != 0)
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
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Outcome run(std::vector<std::string> args, const RunOptions &o)
{
    TempDir dir;
    const ChildStreams streams{openFile(dir.file("in", o.input), O_RDONLY),
                               openFile(dir.path("out"), O_WRONLY | O_CREAT),
                               openFile(dir.path("err"), O_WRONLY | O_CREAT)};
    const pid_t pid = startChild(std::move(args), o, streams);
    closeAll({streams.in, streams.out, streams.err});
    Outcome result;
    if (pid > 0) {
        rusage usage{};
        result.status = waitChild(pid, &usage);
        result.maxRssKb = usage.ru_maxrss;
    }
    result.out = readFile(dir.path("out"));
    result.err = readFile(dir.path("err"));
    return result;
}

Outcome httpget(std::vector<std::string> args, const RunOptions &o)
{
    args.insert(args.begin(), Httpget);
    return run(std::move(args), o);
}

PipedChild::~PipedChild()
{
    if (out >= 0)
        ::close(out);
    if (pid > 0)
        ::waitpid(pid, nullptr, 0);
}

bool PipedChild::start(std::vector<std::string> args, const RunOptions &o, int err)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    const int devNull = openFile("/dev/null", O_RDWR);
    pid = startChild(std::move(args), o, {devNull, fds[1], err >= 0 ? err : devNull});
    closeAll({devNull, fds[1]});
    out = fds[0];
    return pid > 0;
}

bool PipedChild::readUntil(std::string &got, const std::string &want)
{
    char block[4096];
    while (got.find(want) == std::string::npos) {
        pollfd p{out, POLLIN, 0};
        if (::poll(&p, 1, 20000) <= 0)
            return false;
        const ssize_t n = ::read(out, block, sizeof block);
        if (n <= 0)
            return false;
        got.append(block, static_cast<size_t>(n));
    }
    return true;
}

int PipedChild::wait()
{
    const int status = waitChild(pid);
    pid = -1;
    return status;
}

bool startPiped(PipedChild &child, std::vector<std::string> args, const RunOptions &o)
{
    args.insert(args.begin(), Httpget);
    return child.start(std::move(args), o);
}
