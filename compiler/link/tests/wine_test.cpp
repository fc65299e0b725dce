// Links hand-built programs and a DLL and runs them under orvpc_link_wine (32-bit).
// One process runs every case, so the prefix in the build tree is made once.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "driver/file_table.h"
#include "driver/switches.h"
#include "image.h"
#include "programs.h"
#include "resource_kit.h"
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

// HELLO prints and exits through ExitProcess, and runs the same with a
// .rsrc section of named and numbered entries mapped by the loader.
TEST_F(orvpc_link_wine, ConsoleProgramPrintsAndExitsThroughExitProcess) {
  struct hello_case {
    std::string dir;
    std::vector<test::res_item> resources;
  };
  const hello_case cases[] = {
      {"wine-hello", {}},
      {"wine-res",
       {{3, 1, 0x409, "icon bytes"},
        {"MYDATA", "GREETING", 0, "hello"},
        {16, 1, 0x409, std::string(300, 'v')}}},
  };
  for (const hello_case& c : cases) {
    test::reset_link_state();
    const std::string dir = test::test_dir(c.dir);
    unit_record* p = test::build_hello();
    if (!c.resources.empty()) {
      test::write_bytes(dir + "app.res", test::res_file(c.resources));
      test::add_resource_file(p, "app.res");
      obj_path = dir;
    }
    std::vector<uint8_t> bytes = test::link_program(p, dir, "HELLO.exe");
    ASSERT_FALSE(bytes.empty()) << c.dir;
    EXPECT_EQ(test::read_pe(bytes).find(".rsrc") != nullptr, !c.resources.empty()) << c.dir;
    run_result r = run_in(dir, "wine HELLO.exe");
    EXPECT_EQ(r.exit_code, 7) << c.dir;
    EXPECT_EQ(r.output, test::hello_output) << c.dir;
  }
}

// FindResourceA finds a named resource of a named type through the tree;
// the exit code is its size.
TEST_F(orvpc_link_wine, ResourceIsFoundByTheLoader) {
  std::string dir = test::test_dir("wine-findres");
  test::write_bytes(dir + "find.res", test::res_file({{3, 1, 0x409, "icon"},
                                                      {"MYDATA", "GREETING", 0, "hello, loader"},
                                                      {"MYDATA", 7, 0, "seven"}}));
  test::program_kit m("FINDRES");
  test::unit_builder& sys = m.uses("SYSTEM");
  sys.set_init(sys.block({0xC3}, true));
  test::unit_builder& kernel = m.uses("KERNEL");
  const uint32_t find = kernel.import_by_name("FINDRESOURCEA", "kernel32.dll", "FindResourceA");
  const uint32_t size = kernel.import_by_name("SIZEOFRESOURCE", "kernel32.dll", "SizeofResource");
  const uint32_t exit = kernel.import_by_name("EXITPROCESS", "kernel32.dll", "ExitProcess");
  test::unit_builder& prog = m.prog;
  const uint32_t k = m.entry("KERNEL");
  const uint32_t type = prog.block({'M', 'Y', 'D', 'A', 'T', 'A', 0}, false);
  const uint32_t name = prog.block({'G', 'R', 'E', 'E', 'T', 'I', 'N', 'G', 0}, false);
  const uint32_t code = prog.block({0x68, 0, 0, 0, 0,    // push type
                                    0x68, 0, 0, 0, 0,    // push name
                                    0x6A, 0x00,          // push 0 (this module)
                                    0xE8, 0, 0, 0, 0,    // call FindResourceA
                                    0x50, 0x6A, 0x00,    // push eax; push 0
                                    0xE8, 0, 0, 0, 0,    // call SizeofResource
                                    0x50,                // push eax
                                    0xE8, 0, 0, 0, 0,    // call ExitProcess
                                    0xC3},
                                   true);
  prog.fixup(code, 9, 5, type, prog.own());
  prog.fixup(code, 9, 10, name, prog.own());
  prog.fixup(code, 3, 17, find, k);
  prog.fixup(code, 3, 25, size, k);
  prog.fixup(code, 3, 31, exit, k);
  unit_record* p = m.install(code);
  test::add_resource_file(p, "find.res");
  obj_path = dir;
  ASSERT_FALSE(test::link_program(p, dir, "FINDRES.exe").empty());
  EXPECT_EQ(run_in(dir, "wine FINDRES.exe").exit_code, 13);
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
