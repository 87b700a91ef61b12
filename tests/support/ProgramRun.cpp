#include "support/ProgramRun.h"

#include "support/TempFiles.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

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

std::vector<char *> pointers(std::vector<std::string> &texts)
{
    std::vector<char *> p;
    for (auto &t : texts)
        p.push_back(t.data());
    p.push_back(nullptr);
    return p;
}

Outcome run(std::vector<std::string> args, const RunOptions &o)
{
    TempDir dir;
    const std::string input = dir.file("in", o.input);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, dir.path("out").c_str(), O_WRONLY | O_CREAT,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, dir.path("err").c_str(), O_WRONLY | O_CREAT,
                                     0644);
    if (!o.cwd.empty())
        posix_spawn_file_actions_addchdir_np(&actions, o.cwd.c_str());
    std::vector<std::string> env = environment(o);
    std::vector<char *> argv = pointers(args);
    std::vector<char *> envp = pointers(env);
    pid_t pid = -1;
    Outcome result;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
        int status = 0;
        rusage usage{};
        ::wait4(pid, &status, 0, &usage);
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        result.maxRssKb = usage.ru_maxrss;
    }
    posix_spawn_file_actions_destroy(&actions);
    result.out = readFile(dir.path("out"));
    result.err = readFile(dir.path("err"));
    return result;
}

Outcome httpget(std::vector<std::string> args, const RunOptions &o)
{
    args.insert(args.begin(), Httpget);
    return run(std::move(args), o);
}
