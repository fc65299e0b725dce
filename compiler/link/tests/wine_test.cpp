// Links hand-built programs and a DLL and runs them under orvpc_link_wine (32-bit).
// One process runs every case, so the prefix in the build tree is made once.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "driver/switches.h"
#include "programs.h"
#include "unit_builder.h"

namespace orvpc {
namespace {

struct run_result {
  int exit_code = -1;
  std::string output;
};

const std::string& prefix() {
  static const std::string p = std::string(TEST_BINARY_DIR) + "/compiler/link/wine-prefix";
  return p;
}

// Runs a command line in `dir` with the test's orvpc_link_wine settings and a time limit.
run_result run_in(const std::string& dir, const std::string& command) {
  std::string out_file = dir + "run-output.txt";
  std::string cmd = "cd '" + dir + "' && WINEPREFIX='" + prefix() +
                    "' WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=' timeout 120 " + command + " > '" + out_file + "' 2>/dev/null";
  int status = std::system(cmd.c_str());
  run_result r;
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::vector<uint8_t> bytes = test::read_file(out_file);
  r.output.assign(bytes.begin(), bytes.end());
  return r;
}

class orvpc_link_wine : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(std::system("command -v wine > /dev/null"), 0) << "wine is not installed";
    std::string dir = test::test_dir("wine");
    run_result r = run_in(dir, "wineboot -i");
    ASSERT_EQ(r.exit_code, 0) << "wineboot failed";
  }
  void SetUp() override { test::reset_link_state(); }
  void TearDown() override { test::reset_link_state(); }
};

TEST_F(orvpc_link_wine, ConsoleProgramPrintsAndExitsThroughExitProcess) {
  std::string dir = test::test_dir("wine-hello");
  std::vector<uint8_t> bytes = test::link_program(test::build_hello(), dir, "HELLO.exe");
  ASSERT_FALSE(bytes.empty());
  run_result r = run_in(dir, "wine HELLO.exe");
  EXPECT_EQ(r.exit_code, 7);
  EXPECT_EQ(r.output, test::hello_output);
}

TEST_F(orvpc_link_wine, DllLoadsRelocatedAndIsCalledByNameAndOrdinal) {
  std::string dir = test::test_dir("wine-dll");
  target_code = 9;
  ASSERT_FALSE(test::link_program(test::build_dll(), dir, "MYDLL.dll").empty());
  test::reset_link_state();
  target_code = 7;
  ASSERT_FALSE(test::link_program(test::build_dll_user(), dir, "USEDLL.exe").empty());

  ASSERT_EQ(std::system("command -v i686-w64-mingw32-gcc > /dev/null"), 0)
      << "i686-w64-mingw32-gcc is not installed";
  std::string cc = "i686-w64-mingw32-gcc -O1 -o '" + dir + "host.exe' '" DLL_HOST_SOURCE "'";
  ASSERT_EQ(std::system(cc.c_str()), 0);
  run_result host = run_in(dir, "wine host.exe");
  EXPECT_EQ(host.exit_code, 0);
  EXPECT_EQ(host.output,
            "relocated=1\r\nAdd=5 Mul=42 GetValue=12345678 Flags=1 Big=1000 Zed=26\r\n");

  // Our own program importing the DLL by name and by ordinal.
  run_result user = run_in(dir, "wine USEDLL.exe");
  EXPECT_EQ(user.exit_code, 5 + 42);
}

}  // namespace
}  // namespace orvpc
