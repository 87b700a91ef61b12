// SPDX-License-Identifier: Apache-2.0
// A file that is either replaced whole or left exactly as it was: the new
// content goes to a temporary file beside it, which takes the old file's
// place only once all of it is on the disk. A full disk or a size limit in
// the middle of an export thus never leaves a cut-off file behind.
#pragma once

#include <cstddef>
#include <string>

class TReplacingFile
{
public:
    // Opens the temporary file beside the target (through a symbolic link,
    // beside the file the link points to). A target that exists and is no
    // regular file (a device, a pipe) cannot be replaced and is written
    // straight, and so is one in a folder that takes no temporary file. An
    // existing file that we may not write is refused. Raises EFCreateError
    // "Cannot create file <fileName>".
    explicit TReplacingFile(const std::string &fileName);
    // Removes the temporary file unless Commit put it in place.
    ~TReplacingFile();
    TReplacingFile(const TReplacingFile &) = delete;
    TReplacingFile &operator=(const TReplacingFile &) = delete;

    // False once any byte could not be written.
    bool Write(const char *data, size_t size);
    // Puts everything on the disk and closes the file; false when that failed.
    bool Flush();
    // Moves the flushed file over the target. Raises EFCreateError when the
    // target cannot be replaced.
    void Commit();

private:
    void Discard();

    std::string FFileName; // as the caller named it, for the messages
    std::string FTarget;   // the file that gets replaced, links followed
    // Where the content goes until Commit (the target when written straight).
    std::string FTempName;
    int FHandle = -1;
    bool FDirect = false;
    bool FSyncable = true; // false for a device or a pipe
    bool FCommitted = false;
};
