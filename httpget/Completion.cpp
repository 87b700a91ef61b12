// SPDX-License-Identifier: Apache-2.0
#include "httpget/Completion.h"

#include "httpget/OptionTable.h"

namespace
{

// The names of the rows that `wanted` picks, in bash's pattern syntax.
template <typename Wanted> std::string names(Wanted wanted, const char *between)
{
    std::string out;
    // The separator goes in front of each name but the first, so two picked names give "a | b"
    // with nothing to trim at either end.
    const auto add = [&](const std::string &name) { out += (out.empty() ? "" : between) + name; };
    for (const TOptionRow &row : optionRows()) {
        if (!wanted(row))
            continue;
        if (row.Short)
            add(row.typed());
        add(std::string("--") + row.Long);
    }
    return out;
}

// Builds one arm of the script's case on $prev. The action must bring its own indentation and
// final newline, or be empty, and `wanted` must pick at least one row, since bash rejects an arm
// without a pattern.
template <typename Wanted> std::string caseArm(Wanted wanted, const std::string &action)
{
    return "        " + names(wanted, " | ") + ")\n" + action + "            return\n            ;;\n";
}

bool is(const TOptionRow &row, TArgument argument)
{
    return row.Argument == argument;
}

} // namespace

std::string completionScript()
{
    const auto file = [](const TOptionRow &row) { return is(row, TArgument::File); };
    const auto kind = [](const TOptionRow &row) { return is(row, TArgument::Kind); };
    const auto data = [](const TOptionRow &row) { return is(row, TArgument::Data); };
    // Values with nothing to suggest still need an arm: its bare return keeps the script from
    // offering option names where a value is due.
    const auto other = [&](const TOptionRow &row) {
        return row.takesValue() && !file(row) && !kind(row) && !data(row);
    };
    // An option that only ends the run with an error is not offered.
    const auto offered = [](const TOptionRow &row) { return !is(row, TArgument::Refused); };
    // For data, "@fi" is cut to "fi" so that _filedir can match files, then the "@" is put back on
    // every candidate; data without "@" gets no suggestions. The word lists stand inside single
    // quotes, so no name may hold a quote or a space.
    return "# SPDX-License-Identifier: Apache-2.0\n"
           "# bash completion for httpget, made from its option table\n"
           "_httpget()\n"
           "{\n"
           "    local cur prev\n"
           "    _init_completion || return\n"
           "\n"
           "    case $prev in\n" +
           caseArm(file, "            _filedir\n") +
           caseArm(kind, "            COMPREPLY=($(compgen -W '" + requestKindWords() + "' -- \"$cur\"))\n") +
           caseArm(data, "            if [[ $cur == @* ]]; then\n"
                         "                cur=${cur#@}\n"
                         "                _filedir\n"
                         "                COMPREPLY=(\"${COMPREPLY[@]/#/@}\")\n"
                         "            fi\n") +
           caseArm(other, "") +
           "    esac\n"
           "\n"
           "    if [[ $cur == -* ]]; then\n"
           "        COMPREPLY=($(compgen -W '" +
           names(offered, " ") +
           "' -- \"$cur\"))\n"
           "        return\n"
           "    fi\n"
           "} &&\n"
           "    complete -F _httpget httpget\n";
}
