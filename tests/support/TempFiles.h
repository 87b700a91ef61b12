// SPDX-License-Identifier: Apache-2.0
// Files for tests: a private temporary folder removed with its object, and
// the whole content of a file.
#pragma once

#include <string>

class TempDir
{
public:
    // prefix names the folder, e.g. "vellumo-http" gives /tmp/vellumo-http-XXXXXX.
    explicit TempDir(const std::string &prefix = "vellumo-test");
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &path() const { return FPath; }
    std::string path(const std::string &name) const { return FPath + "/" + name; }
    // Writes content to the file name in the folder and returns its path.
    std::string file(const std::string &name, const std::string &content) const;

private:
    std::string FPath;
};

// The bytes of a file; empty when it cannot be read.
std::string readFile(const std::string &path);
