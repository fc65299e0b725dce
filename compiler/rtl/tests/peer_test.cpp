// Programs of the project compared with the peer: each one is compiled by
// the built orvpc for Win32 console and run under Wine, compiled by
// `fpc -Mtp` and run natively, with the same standard input (the file of
// the program's name with the extension .in, when there is one); both must
// print the same bytes (carriage returns removed) and exit with the same
// code.
//
// Where the dialect differs from the peer the comparison says so:
// - a run-time error line is compared up to its number: the peer prints
//   "Runtime error N at $ADDRESS" and a backtrace of addresses, this
//   dialect "Runtime error N at ADDRESS" and the source file and line, and
//   the addresses differ anyway;
// - a program whose comment starts with "{ orvpc only:" is compared with the
//   file of its name with the extension .out instead (its last line "exit
//   code N"), because the peer does not accept it or prints something else
//   (the comment says why).
#include <gtest/gtest.h>

#include "wine_run.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using rtl_test::read_text;
using rtl_test::run_result;

// A prefix of its own: tests that run at the same time must not create one
// prefix together.
const std::string& prefix() {
  static const std::string p = std::string(TEST_BINARY_DIR) + "/compiler/rtl/wine-prefix-peer";
  return p;
}

run_result run_in(const fs::path& dir, const std::string& command, const fs::path& input) {
  rtl_test::run_options o;
  o.input = input;
  return rtl_test::run_in(dir, prefix(), command, o);
}

// Carriage returns dropped; "Runtime error N at ..." cut after N, and the
// indented or empty lines that follow it (position or backtrace) dropped;
// with keep_position only the address is masked and the source position
// line stays.
std::string normalise(const std::string& text, bool keep_position) {
  std::string out;
  std::istringstream in(text);
  std::string line;
  bool after_error = false;
  while (std::getline(in, line)) {
    line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
    if (after_error && (line.empty() || line.rfind("  ", 0) == 0)) continue;
    after_error = false;
    if (line.rfind("Runtime error ", 0) == 0) {
      size_t at = line.find(" at ");
      if (at != std::string::npos) line.erase(keep_position ? at + 4 : at);
      if (keep_position) line += "########";
      after_error = !keep_position;
    }
    out += line + "\n";
  }
  return out;
}

struct program {
  std::string area;
  fs::path source;
};

void PrintTo(const program& p, std::ostream* os) { *os << p.source.filename().string(); }

std::vector<program> programs() {
  std::vector<program> list;
  for (const char* area : {"ordinary", "areas"}) {
    fs::path dir = fs::path(RTL_TESTS_DIR) / area;
    for (const auto& e : fs::directory_iterator(dir)) {
      std::string ext = e.path().extension().string();
      if (ext == ".PAS") list.push_back({area, e.path()});
    }
  }
  std::sort(list.begin(), list.end(), [](const program& a, const program& b) { return a.source < b.source; });
  return list;
}

bool orvpc_only(const fs::path& source) { return read_text(source).find("{ orvpc only:") != std::string::npos; }

class peer : public ::testing::TestWithParam<program> {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(std::system("command -v wine > /dev/null"), 0) << "wine is not installed";
    ASSERT_EQ(std::system("command -v fpc > /dev/null"), 0) << "fpc is not installed";
    fs::create_directories(prefix());
    fs::path dir = fs::path(TEST_BINARY_DIR) / "compiler/rtl/peer";
    fs::create_directories(dir);
    run_in(dir, "wineboot -i", {});
  }
};

TEST_P(peer, PrintsWhatThePeerPrints) {
  const program& p = GetParam();
  std::string name = p.source.stem().string();
  fs::path dir = fs::path(TEST_BINARY_DIR) / "compiler/rtl/peer" / name;
  fs::remove_all(dir);
  fs::create_directories(dir / "orvpc");
  fs::create_directories(dir / "fpc");
  fs::path input = p.source;
  input.replace_extension(".in");
  if (!fs::exists(input)) input.clear();
  for (const char* sub : {"orvpc", "fpc"})
    fs::copy_file(p.source, dir / sub / p.source.filename(), fs::copy_options::overwrite_existing);
  // the units of the area's units folder
  fs::path units = p.source.parent_path() / "units";
  if (fs::exists(units))
    for (const auto& e : fs::directory_iterator(units))
      for (const char* sub : {"orvpc", "fpc"})
        fs::copy_file(e.path(), dir / sub / e.path().filename(), fs::copy_options::overwrite_existing);
  run_result ours_build = run_in(dir / "orvpc",
                                 std::string("'") + ORVPC_PROGRAM + "' -out:./ " + p.source.filename().string() +
                                     " > build.txt 2>&1; cat build.txt",
                                 {});
  fs::path exe = rtl_test::find_exe(dir / "orvpc");
  ASSERT_FALSE(exe.empty()) << "orvpc did not build " << name << ":\n" << ours_build.output;
  run_result ours = run_in(dir / "orvpc", "wine '" + exe.filename().string() + "'", input);
  std::string expected;
  int expected_code = 0;
  const bool keep = orvpc_only(p.source);
  if (keep) {
    fs::path out = p.source;
    out.replace_extension(".out");
    expected = read_text(out);
    // its last line gives the exit code
    size_t at = expected.rfind("exit code ");
    ASSERT_NE(at, std::string::npos) << out << " has no exit code line";
    expected_code = std::atoi(expected.c_str() + at + 10);
    expected.erase(at);
  } else {
    run_result peer_build = run_in(dir / "fpc",
                                   "fpc -Mtp -o" + name + " " + p.source.filename().string() +
                                       " > build.txt 2>&1; cat build.txt",
                                   {});
    ASSERT_TRUE(fs::exists(dir / "fpc" / name)) << "fpc did not build " << name << ":\n" << peer_build.output;
    // the peer reports run-time errors on standard error
    run_result theirs = run_in(dir / "fpc", "./" + name + " 2>&1", input);
    expected = theirs.output;
    expected_code = theirs.exit_code;
  }
  EXPECT_EQ(normalise(ours.output, keep), normalise(expected, keep)) << name;
  EXPECT_EQ(ours.exit_code, expected_code) << name;
}

INSTANTIATE_TEST_SUITE_P(Programs, peer, ::testing::ValuesIn(programs()),
                         [](const ::testing::TestParamInfo<program>& i) {
                           return i.param.area + "_" + i.param.source.stem().string();
                         });

}  // namespace
