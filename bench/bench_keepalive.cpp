// SPDX-License-Identifier: Apache-2.0
// httpget against curl fetching 200 small files (1 KB each) from one nginx
// on loopback in one run each, both keeping their connection from file to
// file: one glob address ([1-200]) with -o "#1", plain http and https. The
// two programs alternate, so that a busy moment of the machine falls on
// both. Prints the table. Usage: bench_keepalive [runs, default 7]
#include "support/NginxServer.h"
#include "support/ProgramRun.h"
#include "support/TempFiles.h"
#include "support/TestCertificates.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace
{

const char Curl[] = "/usr/bin/curl";
constexpr int Files = 200;

// The wall time of one run; a run that fails ends the benchmark.
double wall(const std::vector<std::string> &args, const std::string &dir)
{
    const auto start = std::chrono::steady_clock::now();
    const Outcome r = run(args, RunOptions::in(dir));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (r.status != 0) {
        std::fprintf(stderr, "bench_keepalive: '%s' failed (status %d): %s\n", args[0].c_str(), r.status,
                     r.err.c_str());
        std::exit(1);
    }
    // Every file arrived whole: the figure is of a complete run.
    size_t whole = 0;
    for (const auto &entry : std::filesystem::directory_iterator(dir))
        whole += entry.file_size() == 1024 ? 1 : 0;
    if (whole != Files) {
        std::fprintf(stderr, "bench_keepalive: '%s' left %zu whole files of %d\n", args[0].c_str(), whole,
                     Files);
        std::exit(1);
    }
    return seconds;
}

double best(const std::vector<double> &v)
{
    return *std::min_element(v.begin(), v.end());
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void row(const std::string &what, double ours, double theirs)
{
    std::printf("| %-44s | %10.1f | %10.1f | ms   | %6.2fx | %-7s |\n", what.c_str(), ours * 1000,
                theirs * 1000, ours / theirs, what.ends_with("best") ? "<= 1.0x" : "");
}

// One round of runs for an address glob; extra goes before it on both command lines.
void measure(const char *what, const std::string &glob, const std::vector<std::string> &extra, int runs)
{
    std::vector<double> ours, theirs;
    const auto line = [&](const std::string &program, const std::string &silent) {
        std::vector<std::string> args = {program};
        if (!silent.empty())
            args.push_back(silent);
        args.insert(args.end(), extra.begin(), extra.end());
        args.insert(args.end(), {"-o", "#1.html", glob});
        return args;
    };
    for (int i = 0; i <= runs; ++i) {
        TempDir ourDir;
        TempDir curlDir;
        const double o = wall(line(Httpget, ""), ourDir.path());
        const double c = wall(line(Curl, "-s"), curlDir.path());
        // The first run of each warms the caches and is not counted.
        if (i == 0)
            continue;
        ours.push_back(o);
        theirs.push_back(c);
    }
    row(std::string(what) + ", wall, best", best(ours), best(theirs));
    row(std::string(what) + ", wall, median", median(ours), median(theirs));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const TestCertificates &certificates = TestCertificates::shared();
    NginxServer server({{certificates.good()}});
    std::string page(1023, 'k');
    page += '\n';
    for (int i = 1; i <= Files; ++i)
        server.addFile("k/" + std::to_string(i) + ".html", page);

    std::printf(
        "\nhttpget vs curl: %d files of 1 KB from nginx on 127.0.0.1 in one run each, connection kept,"
        " %d runs\n\n",
        Files, runs);
    std::printf("| %-44s | %10s | %10s | %-4s | %7s | %-7s |\n", "measure", "httpget", "curl", "unit",
                "ratio", "target");
    std::printf("|%s|%s|%s|%s|%s|%s|\n", std::string(46, '-').c_str(), std::string(12, '-').c_str(),
                std::string(12, '-').c_str(), std::string(6, '-').c_str(), std::string(9, '-').c_str(),
                std::string(9, '-').c_str());
    const std::string glob = "/k/[1-" + std::to_string(Files) + "].html";
    measure("200 x 1 KB over http", server.url(glob), {}, runs);
    measure("200 x 1 KB over https", server.httpsUrl(glob), {"--cacert", certificates.caFile()}, runs);
    return 0;
}
