// Compiles Pascal programs with the built orvpc for Win32 console, runs the
// executables under Wine (a prefix in the build tree) and checks what they
// print and their exit codes.
#include <gtest/gtest.h>

#include "wine_run.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using rtl_test::find_exe;
using rtl_test::read_text;
using rtl_test::run_result;

const std::string& prefix() {
  static const std::string p = std::string(TEST_BINARY_DIR) + "/compiler/rtl/wine-prefix";
  return p;
}

// Runs a shell command line in dir; standard output (and standard error when
// asked) goes to out_name there.
run_result run_in(const fs::path& dir, const std::string& command, const std::string& out_name,
                  bool with_stderr = false) {
  rtl_test::run_options o;
  o.out_name = out_name;
  o.with_stderr = with_stderr;
  o.seconds = 120;
  return rtl_test::run_in(dir, prefix(), command, o);
}

// A fresh directory of the case alone.
fs::path case_dir(const std::string& name) {
  fs::path d = fs::path(TEST_BINARY_DIR) / "compiler/rtl/cases" / name;
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

// Copies source into dir and compiles it with the extra switches; false
// when orvpc failed (its messages go to log).
bool compile(const fs::path& dir, const fs::path& source, const std::string& switches, std::string& log) {
  fs::copy_file(source, dir / source.filename(), fs::copy_options::overwrite_existing);
  run_result r = run_in(dir, std::string("'") + ORVPC_PROGRAM + "' " + switches + " -out:./ " + source.filename().string(),
                        "orvpc-output.txt", true);
  log = r.output;
  return r.exit_code == 0;
}

struct program_case {
  const char* name;
  std::vector<const char*> sources;  // the program first, then its units
  const char* output;  // '#' stands for any hexadecimal digit
  int exit_code;
  const char* library = nullptr;  // a DLL source compiled before the program
};

// Whether text matches pattern, where '#' matches one hexadecimal digit.
bool matches(const std::string& text, const std::string& pattern) {
  if (text.size() != pattern.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (pattern[i] == '#' ? !std::isxdigit(static_cast<unsigned char>(text[i])) : text[i] != pattern[i]) return false;
  }
  return true;
}

void PrintTo(const program_case& c, std::ostream* os) { *os << c.name; }

fs::path source_path(const char* name) {
  std::string n(name);
  if (n.rfind("examples/", 0) == 0 || n.rfind("compiler/", 0) == 0) return fs::path(PROJECT_ROOT_DIR) / n;
  return fs::path(RTL_PROGRAMS_DIR) / n;
}

const program_case cases[] = {
    {"hello", {"examples/hello.pas"}, "Hello from orvpc!\r\n", 0},
    {"integers",
     {"WRITEINT.PAS"},
     "0\r\n7\r\n-7\r\n2147483647\r\n-2147483648\r\n4294967295\r\n"
     "[   42][-42][ab][  ab][  x][x]\r\n"
     "TRUE FALSE\r\n"
     "sum=15\r\n",
     0},
    {"halt", {"HALTCODE.PAS"}, "before\r\n", 3},
    {"runerror", {"RUNERR.PAS"}, "Runtime error 201 at ########\r\n  RUNERR.PAS, line 6\r\n", 201},
    {"unit_order",
     {"ORDER.PAS", "ORDERA.PAS", "ORDERB.PAS"},
     "B init\r\nA init\r\nmain\r\nA done\r\nB done\r\n",
     0},
    {"io_check", {"IOERR.PAS"}, "before\r\nRuntime error 2 at ########\r\n  IOERR.PAS, line 12\r\n", 2},
    {"div_zero", {"DIVZERO.PAS"}, "Runtime error 200 at ########\r\n  DIVZERO.PAS, line 11\r\n", 200},
    {"range", {"RANGE.PAS"}, "Runtime error 201 at ########\r\n  RANGE.PAS, line 12\r\n", 201},
    {"strings_heap", {"STRHEAP.PAS"}, "abcdab\r\nabc|\r\n42 2\r\n", 0},
    {"dll", {"USELIB.PAS"}, "42\r\n", 0, "RTLLIB.PAS"},
};

class orvpc_rtl : public ::testing::TestWithParam<program_case> {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(std::system("command -v wine > /dev/null"), 0) << "wine is not installed";
    fs::path dir = case_dir("wineboot");
    run_result r = run_in(dir, "wineboot -i", "wineboot.txt");
    ASSERT_EQ(r.exit_code, 0) << "wineboot failed";
  }
};

TEST_P(orvpc_rtl, ProgramPrintsAndExits) {
  const program_case& c = GetParam();
  fs::path dir = case_dir(c.name);
  std::string log;
  if (c.library) {
    ASSERT_TRUE(compile(dir, source_path(c.library), "-T:WIN32:DLL", log)) << "orvpc failed:\n" << log;
  }
  for (size_t i = 1; i < c.sources.size(); ++i)
    fs::copy_file(source_path(c.sources[i]), dir / fs::path(c.sources[i]).filename());
  ASSERT_TRUE(compile(dir, source_path(c.sources.front()), "", log)) << "orvpc failed:\n" << log;
  fs::path exe = find_exe(dir);
  ASSERT_FALSE(exe.empty()) << "no executable written:\n" << log;
  run_result r = run_in(dir, "wine '" + exe.filename().string() + "'", "run-output.txt");
  EXPECT_TRUE(matches(r.output, c.output)) << "printed:\n" << r.output << "expected:\n" << c.output;
  EXPECT_EQ(r.exit_code, c.exit_code);
}

INSTANTIATE_TEST_SUITE_P(Programs, orvpc_rtl, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<program_case>& i) { return std::string(i.param.name); });

}  // namespace
