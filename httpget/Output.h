// SPDX-License-Identifier: Apache-2.0
// Where the body and the reply header go: standard output or a file, and
// the private file that holds the header of a request sent from a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unistd.h>
#include <utility>

// Standard output or a file, opened at its first use so that a failed fetch
// leaves no empty file behind. A write that fails is TFailure with
// ExitWriteError.
class TOutput
{
public:
    // Empty or "-": standard output.
    explicit TOutput(std::string name) : FName(std::move(name)) {}
    ~TOutput();
    TOutput(const TOutput &) = delete;
    TOutput &operator=(const TOutput &) = delete;

    void Open();
    void Write(const char *data, size_t size);
    void Write(const std::string &text) { Write(text.data(), text.size()); }
    bool ToStdout() const { return FName.empty() || FName == "-"; }
    // A file was opened (created, emptied or appended to) for a write.
    bool Opened() const { return FFd > STDOUT_FILENO; }
    // -C: the body goes after what the file holds.
    bool Append = false;
    // Standard output on a terminal that no -o chose: a NUL among the first
    // this many bytes (output that looks binary, which would reach the
    // terminal as control sequences) is refused before it is written, as
    // curl refuses it.
    int64_t RefuseBinaryWithin = 0;
    // -J: a name the server chose; the file must not exist yet.
    void UseServerName(std::string name)
    {
        FName = std::move(name);
        FExclusive = true;
    }
    const std::string &Name() const { return FName; }

private:
    [[noreturn]] void Fail() const;
    std::string FName;
    bool FExclusive = false;
    int FFd = -1;
};

// The reply header of a request whose data comes from a file goes to a file
// too; that one is private, under $TMPDIR, and removed whatever happens.
class THeaderFile
{
public:
    THeaderFile();
    ~THeaderFile();
    THeaderFile(const THeaderFile &) = delete;
    THeaderFile &operator=(const THeaderFile &) = delete;
    const std::string &Name() const { return FName; }

private:
    std::string FName;
};
