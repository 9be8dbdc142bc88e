// Programs run with an argument vector, their standard error read while they run.
#include "platform/privilege/ChildProcess.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>

#include "platform/privilege/PkexecRunner.h"

namespace orvella::privilege {
namespace {

TEST(ChildProcessTest, PassesEveryArgumentIntactWithoutAShell) {
  const std::string tricky = "/tmp/My \"Apps\"/it's $(touch /tmp/x) `id` ; rm -rf ~/Orvella.app";
  auto r = ChildProcess::run({"/bin/sh", "-c", "printf '%s|%s' \"$1\" \"$#\" >&2", "sh", tricky});
  EXPECT_FALSE(r.launchError);
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.standardError, tricky + "|1");
}

TEST(ChildProcessTest, ReportsExitStatusSignalAndLaunchFailure) {
  EXPECT_EQ(ChildProcess::run({"/bin/sh", "-c", "echo nope >&2; exit 3"}).exitStatus, 3);
  EXPECT_EQ(ChildProcess::run({"/bin/sh", "-c", "kill -TERM $$"}).exitStatus, 128 + 15);
  auto missing = ChildProcess::run({"/nonexistent/orvella-install-driver"});
  ASSERT_TRUE(missing.launchError);
  EXPECT_EQ(*missing.launchError, "No such file or directory");
}

TEST(ChildProcessTest, AnExitStatusThatCannotBeReadIsNoSuccess) {
  // With SIGCHLD ignored (a disposition a launcher can pass on through exec) the system reaps the
  // child itself and its status is gone.
  struct sigaction ignore {}, previous {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ASSERT_EQ(sigaction(SIGCHLD, &ignore, &previous), 0);
  auto r = ChildProcess::run({"/bin/sh", "-c", "echo failed >&2; exit 3"});
  sigaction(SIGCHLD, &previous, nullptr);
  ASSERT_TRUE(r.launchError) << "exit status " << r.exitStatus;
  EXPECT_EQ(r.launchError->rfind("cannot read the exit status: ", 0), 0u) << *r.launchError;
}

TEST(ChildProcessTest, AProgramThatWritesMoreThanAPipeHoldsStillFinishes) {
  // 1 MiB is many times a pipe's buffer; a reader that waited for the exit first would hang.
  auto r = ChildProcess::run({"/bin/sh", "-c", "head -c 1048576 /dev/zero | tr '\\0' e >&2; exit 1"});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.standardError.size(), 1048576u);
  EXPECT_EQ(r.standardError.find_first_not_of('e'), std::string::npos);
}

// A stand-in for pkexec that records its arguments and exits as the real one does.
class FakePkexec {
 public:
  explicit FakePkexec(int status) {
    path_ = std::filesystem::temp_directory_path() / ("orvella-fake-pkexec-" + std::to_string(::getpid()) + "-" +
                                                       std::to_string(status));
    std::ofstream(path_) << "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\" >&2; done\nexit " << status << "\n";
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all);
  }
  ~FakePkexec() { std::filesystem::remove(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

TEST(PkexecRunnerTest, RunsTheProgramThroughPkexecAndRecognisesADismissedPrompt) {
  const std::vector<std::string> argv{"/opt/Orvella.app/Contents/MacOS/orvella-install-driver", "/a b/'q\"/x.driver"};
  FakePkexec ok(0), dismissed(126), refused(127);

  auto r = PkexecRunner(ok.path()).run(argv);
  EXPECT_EQ(r.standardError, "[" + argv[0] + "][" + argv[1] + "]");
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_FALSE(r.dismissed);

  EXPECT_TRUE(PkexecRunner(dismissed.path()).run(argv).dismissed);
  auto no = PkexecRunner(refused.path()).run(argv);
  EXPECT_FALSE(no.dismissed);
  EXPECT_EQ(no.exitStatus, 127);

  auto absent = PkexecRunner("/nonexistent/pkexec").run(argv);
  EXPECT_TRUE(absent.launchError);
  EXPECT_FALSE(absent.dismissed);
}

}  // namespace
}  // namespace orvella::privilege
