// SPDX-License-Identifier: Apache-2.0
// httpget and the HTTP client against curl, on one nginx on loopback, in the
// same run: a 1 GB download to a file and to a pipe (wall and CPU time, and
// the peak memory of the pipe run), and 1000 sequential fetches of a 1 KB
// page; over https, 1 GB to a file and a small page (30 fresh processes each).
// and --limit-rate's accuracy and cost on 1 MB. Prints the tables.
// Usage: bench_http [runs per figure, default 7]
//        bench_http small-https [httpget to measure]
//        bench_http limit-rate [runs, default 3]
#include "http/NMHttp.h"
#include "support/NginxServer.h"
#include "support/ProgramRun.h"
#include "support/TestCertificates.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace
{

const char Curl[] = "/usr/bin/curl";

struct Usage {
    double wall = 0; // seconds
    double cpu = 0;  // user + system seconds of the child
    double maxRssMb = 0;
    int status = -1;
};

double seconds(const timeval &tv)
{
    return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
}

// Where a program's standard output goes.
enum class Sink { DevNull, File, Pipe };

// Runs one program; its own resource use comes from wait4, so earlier
// children do not blur the peak memory. A pipe is read here as fast as it
// fills, as a consumer such as `| sha1sum` would at best.
Usage runOnce(std::vector<std::string> args, Sink sink = Sink::DevNull, const std::string &file = {})
{
    int fds[2] = {-1, -1};
    if (sink == Sink::Pipe) {
        if (::pipe2(fds, O_CLOEXEC) != 0)
            std::exit(1);
    } else {
        fds[1] = ::open(sink == Sink::File ? file.c_str() : "/dev/null",
                        O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    }
    Usage u;
    const auto start = std::chrono::steady_clock::now();
    const std::string program = args[0];
    const pid_t pid = startChild(std::move(args), {}, {-1, fds[1], -1});
    ::close(fds[1]);
    if (pid > 0) {
        if (sink == Sink::Pipe) {
            std::vector<char> block(1 << 18);
            while (::read(fds[0], block.data(), block.size()) > 0) {
            }
        }
        rusage ru{};
        u.status = waitChild(pid, &ru);
        u.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        u.cpu = seconds(ru.ru_utime) + seconds(ru.ru_stime);
        u.maxRssMb = static_cast<double>(ru.ru_maxrss) / 1024.0;
    }
    if (fds[0] >= 0)
        ::close(fds[0]);
    if (u.status != 0) {
        std::fprintf(stderr, "bench_http: '%s' failed (status %d)\n", program.c_str(), u.status);
        std::exit(1);
    }
    return u;
}

// The least disturbed run: the machine is shared, and other work only ever
// adds time.
double best(const std::vector<double> &v)
{
    return *std::min_element(v.begin(), v.end());
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void row(const char *what, double ours, double theirs, const char *unit, const char *target)
{
    std::printf("| %-44s | %10.3f | %10.3f | %-4s | %6.2fx | %-7s |\n", what, ours, theirs, unit,
                ours / theirs, target);
}

// A small page over https, one fresh process per fetch, alternating the two
// programs: the cost of connect, handshake and one request and reply. The
// httpget to measure may be another build's (for a figure before a change).
void smallHttpsRow(int runs, const std::string &httpget)
{
    const TestCertificates &certificates = TestCertificates::shared();
    NginxServer server({{certificates.good()}});
    const std::string ca = certificates.caFile();
    const std::string page = server.httpsUrl("/page.html");
    std::vector<double> ours, theirs;
    runOnce({httpget, "--cacert", ca, "-o", "/dev/null", page}); // warm up
    for (int i = 0; i < runs; ++i) {
        ours.push_back(runOnce({httpget, "--cacert", ca, "-o", "/dev/null", page}).wall);
        theirs.push_back(runOnce({Curl, "-s", "--cacert", ca, "-o", "/dev/null", page}).wall);
    }
    row("small https page, own process, wall, median", median(ours) * 1000, median(theirs) * 1000, "ms",
        "<= 1.10x");
}

// The https round: the same 1 GB through TLS from an nginx with a certificate
// of a throw-away CA that both programs are told to trust (--cacert), to a
// file, alternating the two programs. Prints its own table.
void httpsRound(int runs)
{
    const TestCertificates &certificates = TestCertificates::shared();
    NginxServer server({{certificates.good()}});
    const std::string ca = certificates.caFile();
    const std::string probe = std::string("'") + Httpget + "' --cacert '" + ca + "' -o /dev/null '" +
                              server.httpsUrl("/index.html") + "' >/dev/null 2>&1";
    if (std::system(probe.c_str()) != 0) {
        std::printf("\nhttps round skipped: this httpget does not fetch https\n");
        return;
    }
    std::fprintf(stderr, "bench_http: writing a 1 GB file for the https round ...\n");
    const std::string big = server.httpsUrl(server.largeFile(uint64_t(1) << 30));
    const std::string outFile = server.docroot() + "/../bench-https-output.bin";
    std::vector<double> ourWall, ourCpu, curlWall, curlCpu;
    runOnce({Httpget, "--cacert", ca, "-o", "/dev/null", big}); // warm the page cache
    for (int i = 0; i < runs; ++i) {
        const Usage ours = runOnce({Httpget, "--cacert", ca, "-o", outFile, big});
        const Usage theirs = runOnce({Curl, "-s", "--cacert", ca, "-o", outFile, big});
        ourWall.push_back(ours.wall);
        ourCpu.push_back(ours.cpu);
        curlWall.push_back(theirs.wall);
        curlCpu.push_back(theirs.cpu);
    }
    std::filesystem::remove(outFile);

    std::printf("\nhttps: httpget vs curl against nginx with TLS on 127.0.0.1, %d runs\n\n", runs);
    std::printf("| %-44s | %10s | %10s | %-4s | %7s | %-7s |\n", "measure", "httpget", "curl", "unit",
                "ratio", "target");
    std::printf("|%s|%s|%s|%s|%s|%s|\n", std::string(46, '-').c_str(), std::string(12, '-').c_str(),
                std::string(12, '-').c_str(), std::string(6, '-').c_str(), std::string(9, '-').c_str(),
                std::string(9, '-').c_str());
    row("https 1 GB to a file (-o), wall, best", best(ourWall), best(curlWall), "s", "<= 1.05x");
    row("https 1 GB to a file (-o), wall, median", median(ourWall), median(curlWall), "s", "");
    row("https 1 GB to a file (-o), CPU user+sys, best", best(ourCpu), best(curlCpu), "s", "<= 1.10x");
    row("https 1 GB to a file (-o), CPU user+sys, median", median(ourCpu), median(curlCpu), "s", "");
    smallHttpsRow(30, Httpget);
}

// --limit-rate 200K on a 1 MB body: how close each program comes to the
// 5.12 s the rate asks for (accuracy), and the CPU the pacing costs,
// alternating the two programs.
void limitRateRows(int runs, const std::string &httpget)
{
    NginxServer server;
    const std::string body = server.url(server.largeFile(uint64_t(1) << 20));
    std::vector<double> ourWall, ourCpu, curlWall, curlCpu;
    for (int i = 0; i < runs; ++i) {
        const Usage ours = runOnce({httpget, "-s", "--limit-rate", "200K", "-o", "/dev/null", body});
        const Usage theirs = runOnce({Curl, "-s", "--limit-rate", "200K", "-o", "/dev/null", body});
        ourWall.push_back(ours.wall);
        ourCpu.push_back(ours.cpu);
        curlWall.push_back(theirs.wall);
        curlCpu.push_back(theirs.cpu);
    }
    std::printf("\n--limit-rate 200K, 1 MB from nginx on 127.0.0.1 (the rate asks for %.2f s), %d runs\n\n",
                1048576.0 / 204800.0, runs);
    std::printf("| %-44s | %10s | %10s | %-4s | %7s | %-7s |\n", "measure", "httpget", "curl", "unit",
                "ratio", "target");
    std::printf("|%s|%s|%s|%s|%s|%s|\n", std::string(46, '-').c_str(), std::string(12, '-').c_str(),
                std::string(12, '-').c_str(), std::string(6, '-').c_str(), std::string(9, '-').c_str(),
                std::string(9, '-').c_str());
    row("1 MB at 200 KB/s, wall, median", median(ourWall), median(curlWall), "s", "~5.12 s");
    row("1 MB at 200 KB/s, CPU user+sys, median", median(ourCpu), median(curlCpu), "s", "<= 1.0x");
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // "small-https [HTTPGET]": only the small https figure, 30 fetches each.
    if (argc > 1 && std::string(argv[1]) == "small-https") {
        std::printf("| %-44s | %10s | %10s | %-4s | %7s | %-7s |\n", "measure", "httpget", "curl", "unit",
                    "ratio", "target");
        smallHttpsRow(30, argc > 2 ? argv[2] : Httpget);
        return 0;
    }
    // "limit-rate [RUNS]": only the --limit-rate figures.
    if (argc > 1 && std::string(argv[1]) == "limit-rate") {
        limitRateRows(argc > 2 ? std::max(1, std::atoi(argv[2])) : 3, Httpget);
        return 0;
    }
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;

    NginxServer server;
    const uint64_t bigSize = uint64_t(1) << 30;
    std::fprintf(stderr, "bench_http: writing a 1 GB file for nginx ...\n");
    const std::string big = server.url(server.largeFile(bigSize));
    const std::string small = server.url("/page.html");

    // 1 GB to a file on disk and to a pipe, alternating the two programs so
    // that both see the same state of the machine.
    struct Figures {
        std::vector<double> wall, cpu, rss;
    };
    Figures ourFile, curlFile, ourPipe, curlPipe;
    const auto keep = [](Figures &f, const Usage &u) {
        f.wall.push_back(u.wall);
        f.cpu.push_back(u.cpu);
        f.rss.push_back(u.maxRssMb);
    };
    const std::string outFile = server.docroot() + "/../bench-output.bin";
    runOnce({Httpget, "-o", "/dev/null", big}); // warm the page cache
    for (int i = 0; i < runs; ++i) {
        keep(ourFile, runOnce({Httpget, "-o", outFile, big}));
        keep(curlFile, runOnce({Curl, "-s", "-o", outFile, big}));
        keep(ourPipe, runOnce({Httpget, big}, Sink::Pipe));
        keep(curlPipe, runOnce({Curl, "-s", big}, Sink::Pipe));
    }
    std::filesystem::remove(outFile);

    // 1000 sequential fetches of 1 KB, in rounds that alternate the two
    // clients so that a busy moment of the machine falls on both. First one
    // process per fetch, as a script would run them; then all fetches inside
    // one process: TNMHTTP here, one curl for a round's URLs (HTTP/1.0, so it
    // opens one connection per fetch like the client).
    const int fetches = 1000;
    const int rounds = 5;
    const int perRound = fetches / rounds;
    const auto since = [](std::chrono::steady_clock::time_point start) {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    double ourProcesses = 0, curlProcesses = 0;
    for (int r = 0; r < rounds; ++r) {
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < perRound; ++i)
            runOnce({Httpget, "-o", "/dev/null", small});
        ourProcesses += since(start);
        start = std::chrono::steady_clock::now();
        for (int i = 0; i < perRound; ++i)
            runOnce({Curl, "-s", "-o", "/dev/null", small});
        curlProcesses += since(start);
    }

    const std::string config = server.docroot() + "/../curl-urls.txt";
    {
        FILE *f = std::fopen(config.c_str(), "w");
        for (int i = 0; i < perRound; ++i)
            std::fprintf(f, "url = \"%s\"\noutput = \"/dev/null\"\n", small.c_str());
        std::fclose(f);
    }
    double ourInProcess = 0, curlInProcess = 0;
    TNMHTTP http(nullptr);
    for (int r = 0; r < rounds; ++r) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < perRound; ++i) {
            http.Get(small);
            if (http.ReplyNumber != 200 || http.Body.size() != 1024) {
                std::fprintf(stderr, "bench_http: a fetch got %d\n", http.ReplyNumber);
                return 1;
            }
        }
        ourInProcess += since(start);
        curlInProcess += runOnce({Curl, "-0", "-s", "-K", config}).wall;
    }

    std::printf("\nhttpget vs curl against nginx on 127.0.0.1, %d runs of each 1 GB figure, fetches in %d "
                "alternating rounds\n\n",
                runs, rounds);
    std::printf("| %-44s | %10s | %10s | %-4s | %7s | %-7s |\n", "measure", "httpget", "curl", "unit",
                "ratio", "target");
    std::printf("|%s|%s|%s|%s|%s|%s|\n", std::string(46, '-').c_str(), std::string(12, '-').c_str(),
                std::string(12, '-').c_str(), std::string(6, '-').c_str(), std::string(9, '-').c_str(),
                std::string(9, '-').c_str());
    const auto bodyRows = [](const char *to, const Figures &ours, const Figures &theirs) {
        const std::string what = std::string("1 GB to ") + to;
        row((what + ", wall, best").c_str(), best(ours.wall), best(theirs.wall), "s", "<= 1.0x");
        row((what + ", wall, median").c_str(), median(ours.wall), median(theirs.wall), "s", "");
        row((what + ", CPU user+sys, best").c_str(), best(ours.cpu), best(theirs.cpu), "s", "<= 1.0x");
        row((what + ", CPU user+sys, median").c_str(), median(ours.cpu), median(theirs.cpu), "s", "");
    };
    bodyRows("a file (-o)", ourFile, curlFile);
    bodyRows("a pipe", ourPipe, curlPipe);
    std::printf("| %-44s | %10.1f | %10.1f | %-4s | %7s | %-7s |\n", "1 GB to a pipe, peak RSS, largest",
                *std::max_element(ourPipe.rss.begin(), ourPipe.rss.end()),
                *std::max_element(curlPipe.rss.begin(), curlPipe.rss.end()), "MB", "", "< 64 MB");
    row("1000 x 1 KB, one process per fetch, wall", ourProcesses, curlProcesses, "s", "<= 1.0x");
    row("1000 x 1 KB, all in one process, wall (*)", ourInProcess, curlInProcess, "s", "");
    std::printf("\n(*) TNMHTTP::Get 1000 times in this process; one curl -0 -K per round of %d URLs.\n",
                perRound);
    httpsRound(runs);
    limitRateRows(3, Httpget);
    return 0;
}
