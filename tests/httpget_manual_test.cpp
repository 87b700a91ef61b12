// SPDX-License-Identifier: Apache-2.0
// httpget's option table against what is written for the user: every option
// has an entry in the manual page and every entry names an option (as curl's
// manpage-scan does), and the completion made from the table completes each
// kind of argument as it should.
#include "httpget/OptionTable.h"
#include "support/ProgramRun.h"
#include "support/TempFiles.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

namespace
{

// One option entry of the page: the line after .TP that names options.
struct ManEntry {
    int line = 0;
    std::vector<std::string> longs;
    std::vector<char> shorts;
};

std::vector<ManEntry> manEntries(const std::string &page)
{
    // Qt's expressions rather than std::regex, whose inlined automaton GCC 12
    // warns about under the sanitizers.
    static const QRegularExpression longName(QStringLiteral(R"((?:^|[\s"])--([A-Za-z0-9][A-Za-z0-9.-]*))"));
    static const QRegularExpression shortName(QStringLiteral(R"((?:^|[\s"])-([A-Za-z0-9#:])(?=$|[\s"]))"));
    std::vector<ManEntry> entries;
    std::istringstream in(page);
    std::string line;
    bool afterTp = false;
    for (int number = 1; std::getline(in, line); ++number) {
        const bool header = afterTp && line.starts_with(".B");
        afterTp = line == ".TP";
        if (!header)
            continue;
        const QString plain =
            QString::fromStdString(line).replace(QStringLiteral("\\-"), QStringLiteral("-"));
        ManEntry entry{number, {}, {}};
        for (const QRegularExpressionMatch &m : longName.globalMatch(plain))
            entry.longs.push_back(m.captured(1).toStdString());
        for (const QRegularExpressionMatch &m : shortName.globalMatch(plain))
            entry.shorts.push_back(m.captured(1).toStdString()[0]);
        if (!entry.longs.empty() || !entry.shorts.empty())
            entries.push_back(entry);
    }
    return entries;
}

bool holds(const auto &list, const auto &item)
{
    return std::find(list.begin(), list.end(), item) != list.end();
}

TEST(HttpgetManual, EveryOptionHasAnEntryAndEveryEntryAnOption)
{
    const std::string page = readFile(VELLUMO_SOURCE_DIR "/httpget/httpget.1");
    ASSERT_FALSE(page.empty());
    const std::vector<ManEntry> entries = manEntries(page);

    for (const TOptionRow &row : optionRows()) {
        const auto entry = std::find_if(entries.begin(), entries.end(), [&](const ManEntry &e) {
            return holds(e.longs, std::string(row.Long));
        });
        if (entry == entries.end()) {
            ADD_FAILURE() << "--" << row.Long << " is in the option table but has no entry in httpget.1";
            continue;
        }
        if (row.Short) {
            EXPECT_TRUE(holds(entry->shorts, row.Short))
                << "httpget.1:" << entry->line << " names --" << row.Long << " without -" << row.Short;
        }
    }
    for (const ManEntry &entry : entries) {
        for (const std::string &name : entry.longs)
            EXPECT_NE(optionNamed(name), nullptr)
                << "httpget.1:" << entry.line << " names --" << name << ", which is not in the option table";
        for (const char name : entry.shorts) {
            const TOptionRow *row = optionNamed(std::string(1, name));
            if (!row)
                ADD_FAILURE() << "httpget.1:" << entry.line << " names -" << name
                              << ", which is not in the option table";
            else
                EXPECT_TRUE(holds(entry.longs, std::string(row->Long)))
                    << "httpget.1:" << entry.line << " names -" << name << " without --" << row->Long;
        }
    }
}

// The completion made at build time, asked for the last word of a line in a
// folder that holds page.html.
TEST(HttpgetManual, CompletionFollowsEachKindOfArgument)
{
    TempDir dir;
    dir.file("page.html", "");
    struct Case {
        std::vector<std::string> words;
        std::string offered;
    };
    const std::vector<Case> cases = {
        {{"-o", "pa"}, "page.html"},              // a file
        {{"--trace-ascii", "pa"}, "page.html"},   // a long-only file option
        {{"--data-binary", "@pa"}, "@page.html"}, // data: @FILE
        {{"-d", "pa"}, ""},                       // data without @: nothing to offer
        {{"--data-raw", "@pa"}, ""},              // no @FILE there
        {{"-X", "P"}, "POST PUT PATCH"},          // request kinds
        {{"--max-time", "pa"}, ""},               // a number
        {{"--http"}, "--http1.0 --http1.1"},      // refused versions are not offered
        {{"--retry-c"}, "--retry-connrefused"},   // a flag that sets nothing is still offered
        {{"-#", "--data-a"}, "--data-ascii"},     // after a flag, an option again
        {{"--header", "-"}, ""},                  // a value, even one starting with a dash
    };
    for (const Case &c : cases) {
        std::string line = "httpget";
        std::string words = "httpget";
        for (const std::string &word : c.words) {
            line += " " + word;
            words += " '" + word + "'";
        }
        SCOPED_TRACE(line);
        const Outcome r = run(
            {"/bin/bash", "-c",
             "source /usr/share/bash-completion/bash_completion && source " VELLUMO_BINARY_DIR
             "/httpget/httpget.bash-completion && COMP_WORDS=(" +
                 words + ") COMP_CWORD=" + std::to_string(c.words.size()) + " COMP_LINE='" + line +
                 "' COMP_POINT=" + std::to_string(line.size()) + " && _httpget; echo \"${COMPREPLY[*]}\""},
            RunOptions::in(dir.path()));
        EXPECT_EQ(r.out, c.offered + "\n") << r.err;
    }
}

} // namespace
