// SPDX-License-Identifier: Apache-2.0
// httpget's installed files: --help and --version, the manual page as man
// reads it, and the bash completion.
#include "support/ProgramRun.h"
#include "support/TempFiles.h"

#include <gtest/gtest.h>

namespace
{

// Installs the build into a temporary folder, then has the real man and bash read the results from
// there.
TEST(Httpget, HelpVersionAndInstalledFiles)
{
    const Outcome help = httpget({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.starts_with("Usage: httpget [options] URL...\n"));
    EXPECT_NE(help.out.find("Exit codes: 0 success;"), std::string::npos);
    const Outcome version = httpget({"--version"});
    EXPECT_TRUE(version.out.starts_with("httpget ")) << version.out;

    TempDir dest;
    // DESTDIR goes in front of the /usr prefix, so the files land under the temporary folder and
    // the system's own /usr stays untouched.
    const Outcome install = run({"/usr/bin/env", "DESTDIR=" + dest.path(), "cmake", "--install",
                                 VELLUMO_BINARY_DIR, "--prefix", "/usr"});
    // Stops here on failure, since every later check reads an installed file.
    ASSERT_EQ(install.status, 0) << install.err;
    EXPECT_EQ(run({"/usr/bin/man", "-l", "--warnings", dest.path("usr/share/man/man1/httpget.1")}).status, 0);
    EXPECT_NE(readFile(dest.path("usr/share/man/man1/httpget.1")).find(".SH EXIT STATUS"), std::string::npos);
    const std::string completion = dest.path("usr/share/bash-completion/completions/httpget");
    // Sets by hand what bash sets on Tab: word 1 is being completed, and the cursor stands at 15,
    // the length of "httpget --max-r".
    const Outcome complete =
        run({"/bin/bash", "-c",
             "source /usr/share/bash-completion/bash_completion && source " + completion +
                 " && COMP_WORDS=(httpget --max-r) COMP_CWORD=1 COMP_LINE='httpget --max-r' "
                 "COMP_POINT=15 && _httpget && echo \"${COMPREPLY[@]}\""});
    // A second match would follow on the same line after a space, so this holds only for a single
    // candidate.
    EXPECT_EQ(complete.out, "--max-redirs\n") << complete.err;
}

} // namespace
