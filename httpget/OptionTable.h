// SPDX-License-Identifier: Apache-2.0
// httpget's options, one row each: the names, what the argument is, the line
// --help gives and what the option sets. The parser, --help, the bash
// completion and the manual page's check all read this one table.
#pragma once

#include "httpget/Options.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

enum class TArgument {
    Flag,
    Text,
    File,         // a local file name ('-' where the help says so)
    Data,         // text, or @FILE
    Kind,         // a request kind word
    Count,        // read by readNumber, as the Count form
    Offset,       // read by readNumber, as the Offset form
    Seconds,      // read by readNumber into milliseconds, fraction and all
    WholeSeconds, // read by readNumber into milliseconds, whole seconds only
    Size,         // read by readNumber into bytes, with a suffix k, m or g
    Shows,        // ends the run at once with a text to show (--help, --version)
    Refused,      // ends the run at once with a usage error
};

enum class THelpGroup { Output, Request, Connection, Feedback };

// How a data option's value joins the request's data.
enum class TDataForm { None, Ascii, Binary, Raw, UrlEncode, Json };

struct TOptionRow;

// What the command line gave one option: every value, in order.
struct TGiven {
    const TOptionRow &Row;
    std::vector<std::string> Values;

    const std::string &last() const { return Values.back(); }
    // The last value by the one number reader, in the row's form.
    int64_t number() const;
};

using TSetter = void (*)(TSettings &s, const TGiven &given);

struct TOptionRow {
    char Short; // '\0': none
    const char *Long;
    TArgument Argument;
    const char *ValueName; // as --help writes it; nullptr for what takes none
    THelpGroup Group;
    // The --help text; each '\n' starts a line under the one before.
    const char *Help;
    // nullptr: the option is read by the steps after the table that join
    // several options (the data, -G, -F, -T, -X, the addresses) or, for -K,
    // before the command line is parsed at all.
    TSetter Set;
    TDataForm Data = TDataForm::None;

    bool takesValue() const;
    // The name the parser knows the option by: the short one if any.
    std::string key() const;
    // As a user types it: "-m", "--max-redirs".
    std::string typed() const;
};

// In the order the settings are read, which is the order in which the faults
// of one command line are found.
std::span<const TOptionRow> optionRows();

// The row of a name as typed without its dashes ("o" or "output"); nullptr
// for no such option.
const TOptionRow *optionNamed(const std::string &name);
