/*
 * Runs the complete driver inside the test process on a small program and checks exit codes,
 * progress lines and the unit files it writes. The fixture creates a fresh directory with the
 * run-time sources and three units, where P uses A and A uses B. args() points the driver's
 * source, unit and output switches at that directory, and run_orvpc() feeds it commands and
 * captures what it prints by redirecting descriptors 0 and 1 to files. The redirection affects the
 * whole process, so runs must not overlap.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "driver/make_entry.h"
#include "rtl_files.h"

namespace fs = std::filesystem;

namespace orvpc {
namespace {

// Runs the whole driver with the given arguments and standard input;
// returns the exit code and what it printed on standard output.
int run_orvpc(std::vector<std::string> args, const std::string& input, std::string& output,
              const fs::path& dir) {
  fs::path in = dir / "stdin.txt", out = dir / "stdout.txt";
  std::ofstream(in) << input;
  // Text still buffered by the test program would otherwise be written into the captured file.
  std::fflush(stdout);
  int saved_in = dup(0), saved_out = dup(1);
  int fin = open(in.c_str(), O_RDONLY);
  int fout = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(fin, 0);
  dup2(fout, 1);
  // Descriptors 0 and 1 now hold the files, so these extra ones can go.
  close(fin);
  close(fout);
  std::vector<char*> argv;
  // args was passed by value, so these pointers into its strings stay valid and writable during
  // the call. The closing null matches what main receives.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int rc = run_driver(static_cast<int>(args.size()), argv.data());
  // Must come before descriptor 1 is restored, or the driver's last buffered lines would go to the
  // real output and be missing from the file.
  std::fflush(stdout);
  dup2(saved_in, 0);
  dup2(saved_out, 1);
  close(saved_in);
  close(saved_out);
  // Reading to the end of the input file leaves the end-of-file mark on stdin, which would make
  // the next run see no input.
  clearerr(stdin);
  std::ifstream f(out);
  std::stringstream ss;
  ss << f.rdbuf();
  output = ss.str();
  return rc;
}

class DriverRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // One directory for each test name keeps tests from sharing unit files; leftovers of a broken
    // run are removed first.
    dir_ = fs::path(TEST_BINARY_DIR) / "frontend-e2e" /
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    test::copy_rtl_files(dir_);
    std::ofstream(dir_ / "B.PAS") << "unit B; interface const BV = 1; implementation end.";
    std::ofstream(dir_ / "A.PAS") << "unit A; interface uses B; implementation end.";
    std::ofstream(dir_ / "P.PAS") << "program P; uses A; begin end.";
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::vector<std::string> args(std::vector<std::string> extra) {
    // The final slash is part of the value handed to the switches.
    std::string d = dir_.string() + "/";
    std::vector<std::string> a = {"orvpc", "-SRC:" + d, "-UNIT:" + d, "-OUT:" + d};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }
  // Drops the file part between the unit name and the last colon, so "interface of unit A (file
  // x): started" becomes "interface of unit A: started". Expects lines to have both that part and
  // a colon.
  static std::vector<std::string> progress_lines(const std::string& out) {
    std::vector<std::string> lines;
    std::stringstream ss(out);
    std::string l;
    while (std::getline(ss, l))
      if (l.find(" of unit ") != std::string::npos) lines.push_back(l.substr(0, l.find(" (file")) + l.substr(l.rfind(':')));
    return lines;
  }
  fs::path dir_;
};

TEST_F(DriverRun, orvpc_frontend_DialogProgressLines) {
  std::string out;
  int rc = run_orvpc(args({"-dlg"}), "PR P\nMAKE\nMAKE\nPR\n", out, dir_);
  EXPECT_EQ(rc, 0) << out;
  // The order is what matters. B's interface ends before A's can end, because A uses B, and A's
  // start is reported again after that. Implementations then run from P to B, A and SYSTEM.
  std::vector<std::string> want = {
      "interface of unit P: started",          "interface of unit SYSTEM: started",
      "interface of unit SYSTEM: started",     "interface of unit SYSTEM: ended",
      "interface of unit P: ended",            "implementation of unit P: started",
      "interface of unit A: started",          "interface of unit B: started",
      "interface of unit B: started",          "interface of unit B: ended",
      "interface of unit A: started",          "interface of unit A: ended",
      "implementation of unit P: started",     "implementation of unit P: ended",
      "implementation of unit B: started",     "implementation of unit B: started",
      "implementation of unit B: ended",       "implementation of unit A: started",
      "implementation of unit A: started",     "implementation of unit A: ended",
      "implementation of unit SYSTEM: started", "implementation of unit SYSTEM: started",
      "implementation of unit SYSTEM: ended",
      // the second MAKE of the same primary file only checks
      "checking of unit P: started",           "checking of unit SYSTEM: started",
      "checking of unit A: started",           "checking of unit B: started"};
  EXPECT_EQ(progress_lines(out), want) << out;
  for (const char* u : {"SYSTEM.FPW", "A.FPW", "B.FPW", "P.FPW"}) EXPECT_TRUE(fs::exists(dir_ / u)) << u;
}

TEST_F(DriverRun, orvpc_frontend_CompileOnlyExitCodes) {
  std::string out;
  EXPECT_EQ(run_orvpc(args({"-c", "P"}), "", out, dir_), 0) << out;
  EXPECT_TRUE(fs::exists(dir_ / "P.FPW"));
  // Text behind the final period is a syntax error, which turns the exit code from 0 to 1.
  std::ofstream(dir_ / "P.PAS") << "program P; uses A; begin end. x";
  EXPECT_EQ(run_orvpc(args({"-c", "P"}), "", out, dir_), 1) << out;
  EXPECT_NE(out.find("Syntax error: expected [*EOF*]"), std::string::npos) << out;
}

TEST_F(DriverRun, orvpc_frontend_BuildAllSwitch) {
  std::string out;
  ASSERT_EQ(run_orvpc(args({"-c", "P"}), "", out, dir_), 0) << out;
  auto t = fs::last_write_time(dir_ / "B.FPW");
  // No source has changed since the first run, so a new write time on B.FPW shows that -B compiled
  // it again.
  ASSERT_EQ(run_orvpc(args({"-c", "-B", "P"}), "", out, dir_), 0) << out;
  EXPECT_NE(fs::last_write_time(dir_ / "B.FPW"), t);
}

}  // namespace
}  // namespace orvpc
