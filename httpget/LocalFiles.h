// SPDX-License-Identifier: Apache-2.0
// The local files a run reads or prepares: data to send, the sizes of
// uploads and of a file to resume, the folders of -o under --create-dirs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// A whole file ("-": standard input); TFailure with ExitReadError when it
// cannot be read.
std::string readLocal(const std::string &name);

// Up to size bytes of standard input as they come, 0 at its end; TFailure
// with ExitReadError when it cannot be read.
size_t readInput(char *buffer, size_t size);
bool isRegularFile(const std::string &name);

// The size of a file, or 0 when there is none.
int64_t fileSize(const std::string &name);

// --create-dirs: the folders that an output file's name holds; TFailure with
// ExitWriteError when they cannot be made.
void createParents(const std::string &file);
