// SPDX-License-Identifier: GPL-3.0-or-later
// The helpers' process runner: what a program is started with, and how its end is told.
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/files.h"
#include "support/process.h"

namespace {

// Runs short commands through support::run and Process::exec and checks what comes back: text,
// exit status, environment, folder, timeout and open descriptors. The expected output is compared
// whole, so a stray line fails a test as surely as a missing one.
TEST(RunToEnd, CapturesBothOutputsAndTheExitStatus) {
    const support::Run r = support::run({"/bin/sh", "-c", "echo out; echo err >&2; exit 3"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "out\n");
    EXPECT_EQ(r.err, "err\n");
    EXPECT_FALSE(r.timed_out);
}

TEST(RunToEnd, ChangesTheEnvironmentAndTheFolderAndFeedsTheInput) {
    // Set here so that the bare name in the options has something to remove. The shell's
    // ${NAME-unset} prints unset only for a missing variable, not for an empty one.
    setenv("SUPPORT_TEST_GONE", "here", 1);
    support::TempDir dir;
    support::RunOptions o = support::in(dir.path(), {"SUPPORT_TEST_SET=yes", "SUPPORT_TEST_GONE"});
    o.input = "line one\n";
    const support::Run r = support::run(
        {"/bin/sh", "-c", "echo \"$SUPPORT_TEST_SET ${SUPPORT_TEST_GONE-unset}\"; pwd; read l; echo \"$l\""}, o);
    unsetenv("SUPPORT_TEST_GONE");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "yes unset\n" + dir.path() + "\nline one\n");
}

TEST(RunToEnd, WithoutInputReadsEndOfFile) {
    const support::Run r = support::run({"/bin/sh", "-c", "if read l; then echo got; else echo eof; fi"});
    EXPECT_EQ(r.out, "eof\n");
}

TEST(RunToEnd, TellsSignalsAndMissingProgramsApart) {
    // The shell signals itself, so SIGTERM shows as 143, clear of the 126 and 127 expected for a
    // bad folder and a missing program.
    EXPECT_EQ(support::run({"/bin/sh", "-c", "kill -TERM $$"}).status, 128 + 15);
    EXPECT_EQ(support::run({"/no/such/program"}).status, 127);
    EXPECT_EQ(support::run({"/bin/true"}, support::in("/no/such/folder")).status, 126);
}

TEST(RunToEnd, KillsAProgramPastItsTimeout) {
    support::RunOptions o;
    o.timeout = std::chrono::milliseconds(200);
    const support::Run r = support::run({"/bin/sleep", "30"}, o);
    EXPECT_TRUE(r.timed_out);
    EXPECT_EQ(r.status, 128 + 9);
    // Far below the 30 s of sleep, which shows that the kill ended the wait.
    EXPECT_LT(r.wall_seconds, 10.0);
}

TEST(Process, GivesTheChildTheDescriptorsAskedForAndNoOthers) {
    support::Capture out, more;
    support::Options o;
    o.out = out.fd();
    o.more = {more.fd()};
    // Descriptor 3 is `more`; 4 and up are closed.
    support::Process p = support::Process::exec(
        {"/bin/sh", "-c", "echo three >&3; if (echo x >&4) 2>/dev/null; then echo four open; fi; echo done"}, o);
    // The failed redirection to descriptor 4 makes the subshell fail, so only done reaches
    // standard output.
    EXPECT_EQ(support::exit_code(p.wait(std::chrono::seconds(30))), 0);
    EXPECT_EQ(out.text(), "done\n");
    EXPECT_EQ(more.text(), "three\n");
}

}  // namespace
