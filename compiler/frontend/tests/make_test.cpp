/*
 * The tests run the compiler frontend in process on small Pascal units and check which of them a
 * make compiles, what it reports and which unit files it writes. A fixture gives each test a fresh
 * directory and resets the frontend's global settings. A run defines symbols, sets up the primary
 * file, makes it, copies the messages out and then finishes, which is when unit files reach the
 * disk. A progress callback logs the compile phases in a global list, from which the fixture
 * derives the compiled units. Tests that need several makes before one finish call the frontend
 * entry themselves, in the same order.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "driver/file_table.h"
#include "driver/messages.h"
#include "driver/switches.h"
#include "driver/symbols.h"
#include "host/host.h"
#include "image.h"
#include "report.h"
#include "rtl_files.h"
#include "unit_file.h"
#include "units.h"

namespace fs = std::filesystem;

namespace orvpc {
namespace {

// Global because the frontend takes a plain function as its progress callback, which cannot carry
// a fixture pointer. It grows until it is cleared, so a test that calls the make entry directly
// clears it before the make it wants to measure.
std::vector<std::string> g_progress;

// Stores one line per event, such as "interface B 1" for phase 1, unit B, step 1. compiled()
// parses this exact form, so the word order, the single spaces and the step at the end have to
// stay as they are. The phase indexes the word table directly and must lie between 0 and 4.
void record_progress(unit_record* u, fil_tab_entry*, int phase, int step) {
  static const char* words[] = {"", "interface", "implementation", "linking", "checking"};
  g_progress.push_back(std::string(words[phase]) + " " + unit_name(u) + " " +
                       std::to_string(step));
}

// Sources in a fresh directory; each make runs as one compiler run would:
// set up the primary file, make, finish (write the unit files).
class MakeFixture : public ::testing::Test {
 protected:
  // The settings are globals that outlive a test, so each one is set again here before anything is
  // compiled. Source, unit and output paths are the same directory, which lets a later make find
  // the unit files an earlier one wrote.
  void SetUp() override {
    dir_ = fs::path(TEST_BINARY_DIR) / "frontend-make" /
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    reset_switch_settings();
    target_code = 7;
    src_path = unit_path = dir_.string() + "/";
    out_path = dir_.string() + "/";
    build_all = false;
    progress_callback = record_progress;
    test::copy_rtl_files(dir_);
    // Fixed ages make the runtime sources look unchanged between the runs of a test, so that
    // SYSTEM stays out of the list of recompiled units.
    for (const char* f : test::rtl_files) set_age(f, 1000);
  }
  // The callback and the report sink are put back to neutral values so that code running after
  // this test does not keep using this fixture's hooks.
  void TearDown() override {
    progress_callback = progress_none;
    set_report_sink(nullptr);
    fs::remove_all(dir_);
  }

  // Writes a source with a modification time `age` seconds in the past.
  void write(const std::string& name, const std::string& text, int age) {
    // The stream is a temporary, closed at the end of this statement. Its data is therefore
    // written before set_age runs; a later flush would replace the chosen time with the current
    // one.
    std::ofstream(dir_ / name, std::ios::binary) << text;
    set_age(name, age);
  }
  // Sets access and modification time to a whole second, `age` seconds before now. A smaller age
  // means a newer file: after a source of age 900, an edit is written with age 500 or 300. Both
  // times usually lie before the unit file was written, so the tests require a make to notice a
  // changed source time, not merely a source newer than its unit file.
  void set_age(const std::string& name, int age) {
    struct timespec ts[2];
    ts[0].tv_sec = ts[1].tv_sec = std::time(nullptr) - age;
    ts[0].tv_nsec = ts[1].tv_nsec = 0;
    utimensat(AT_FDCWD, (dir_ / name).c_str(), ts, 0);
  }

  // One run: returns the compile status; messages are printed to `out_`.
  int run(const std::string& primary, const std::vector<std::string>& defines = {}) {
    // Without this, compiled() would also report the units of earlier runs in the same test.
    g_progress.clear();
    // Symbols are defined before the primary file is set up and made, so that conditional sections
    // in the sources and the checks of existing unit files both see them.
    for (auto& d : defines) define_symbol(d, 1, 1, 0);
    define_target_symbols();
    make_entry_setup(primary);
    // The tests read this status as 1 for success, 2 for success with warnings and 3 for errors.
    int st = frontend_make_entry(make_op::make_unit, nullptr, 0);
    // Setting the environment variable FE_DEBUG to any value prints the messages of a run, which
    // helps when a test fails.
    if (getenv("FE_DEBUG")) print_messages();
    messages_.clear();
    where_.clear();
    // Messages hang on the unit records, so they are gathered unit by unit in the order of
    // unit_list, not in the order they were issued. They are copied as strings before the finish,
    // so the checks need no unit record afterwards.
    for (unit_record* u = unit_list; u; u = u->next)
      for (unit_message* m = u->messages.first; m; m = m->next) {
        messages_.push_back(m->text);
        std::string where = m->file ? m->file->name : "";
        // A message can lack a file or have a negative offset. The place is then empty or just the
        // file name; otherwise it has the form "INC.PAS:2", with whatever directory the file's
        // name carries in front.
        if (m->file && m->offset >= 0)
          where += ":" + std::to_string(text_line_col(m->offset, m->file, nullptr));
        where_.push_back(where);
      }
    // The result of the finish is dropped, and the caller gets the status of the make. A test
    // about write errors has to call the finish itself.
    frontend_make_entry(make_op::finish, nullptr, 0);
    return st;
  }
  void make_entry_setup(const std::string& primary) {
    frontend_make_entry(make_op::setup_primary, primary.c_str(), 0);
  }

  // Counts a unit when its interface phase starts, so one with both phases appears once. In
  // "interface B 1" the name begins at index 10, the next space is at 11, and the substring of
  // length 11 - 10 is "B". The result is in compile order, which is why tests expecting several
  // units sort it first.
  std::vector<std::string> compiled() const {
    std::vector<std::string> out;
    for (auto& p : g_progress)
      if (p.rfind("interface ", 0) == 0 && p.back() == '1')
        out.push_back(p.substr(10, p.find(' ', 10) - 10));
    return out;
  }
  // A file that cannot be opened gives an empty vector, so tests check that the file exists or has
  // a minimum size before they index into it.
  std::vector<uint8_t> bytes(const std::string& name) const {
    std::ifstream f(dir_ / name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
  }
  fs::file_time_type written(const std::string& name) const { return fs::last_write_time(dir_ / name); }
  bool exists(const std::string& name) const { return fs::exists(dir_ / name); }

  fs::path dir_;
  std::vector<std::string> messages_;
  // Filled in step with messages_: where_[i] belongs to messages_[i].
  std::vector<std::string> where_;  // file and line of each message
};

// The usual chain: P uses A, and A uses B in its interface. A never mentions BV, so a new value of
// BV makes A compile again but leaves A's own interface as it was.
const char* kB = "unit B; interface const BV = 1; implementation end.";
const char* kA = "unit A; interface uses B; const AV = 2; implementation end.";
const char* kP = "program P; uses A; begin end.";

TEST_F(MakeFixture, orvpc_frontend_MakeOrderAndProgress) {
  write("B.PAS", kB, 900);
  write("A.PAS", kA, 900);
  write("P.PAS", kP, 900);
  ASSERT_EQ(run("P"), 1) << (messages_.empty() ? "" : messages_[0]);
  // P is a program: its uses clause is read in its implementation phase,
  // where A's interface is compiled, and B's inside A's uses clause; the
  // implementations follow one after the other at the outer level.
  std::vector<std::string> want = {
      "interface P 1",      "interface SYSTEM 1",      "interface SYSTEM 2",
      "interface SYSTEM 0", "interface P 0",           "implementation P 1",
      "interface A 1",      "interface B 1",           "interface B 2",
      "interface B 0",      "interface A 2",           "interface A 0",
      "implementation P 2", "implementation P 0",      "implementation B 1",
      "implementation B 2", "implementation B 0",      "implementation A 1",
      "implementation A 2", "implementation A 0",      "implementation SYSTEM 1",
      "implementation SYSTEM 2", "implementation SYSTEM 0"};
  EXPECT_EQ(g_progress, want);
  for (const char* u : {"B.FPW", "A.FPW", "P.FPW", "SYSTEM.FPW"}) {
    ASSERT_TRUE(exists(u)) << u;
    auto b = bytes(u);
    EXPECT_EQ(validate_unit_file(b.data(), b.size()).status, UnitFileStatus::ok) << u;
    // Copied with memcpy because the bytes at this offset need not be aligned for a 32-bit read.
    uint32_t v;
    std::memcpy(&v, b.data() + 36, 4);
    EXPECT_EQ(v, 0xFFFFFFFFu) << u;
  }
}

TEST_F(MakeFixture, orvpc_frontend_SecondMakeCompilesNothing) {
  write("B.PAS", kB, 900);
  write("A.PAS", kA, 900);
  write("P.PAS", kP, 900);
  ASSERT_EQ(run("P"), 1);
  // The file time is compared as well as the content, since a file rewritten with identical bytes
  // would pass a comparison of content alone.
  auto t = written("A.FPW");
  auto before = bytes("A.FPW");
  ASSERT_EQ(run("P"), 1) << (messages_.empty() ? "" : messages_[0]);
  EXPECT_TRUE(compiled().empty()) << ::testing::PrintToString(g_progress);
  EXPECT_EQ(written("A.FPW"), t);
  EXPECT_EQ(bytes("A.FPW"), before);
}

TEST_F(MakeFixture, orvpc_frontend_TouchRecompilesOnlyWhenInterfaceChanged) {
  write("B.PAS", kB, 900);
  write("A.PAS", kA, 900);
  write("P.PAS", kP, 900);
  ASSERT_EQ(run("P"), 1);
  // implementation-only change: B recompiles, A and P do not
  write("B.PAS", "unit B; interface const BV = 1; implementation const X = 5; end.", 500);
  ASSERT_EQ(run("P"), 1) << (messages_.empty() ? "" : messages_[0]);
  EXPECT_EQ(compiled(), std::vector<std::string>{"B"}) << ::testing::PrintToString(g_progress);
  // The repeated make shows that the rebuild settled everything: B's new source time was recorded,
  // and no user of B is compiled one run late.
  ASSERT_EQ(run("P"), 1);
  EXPECT_TRUE(compiled().empty()) << ::testing::PrintToString(g_progress);
  // interface change: B and A (A's interface bytes do not depend on B's
  // constant, so A keeps its stamp and P stays)
  write("B.PAS", "unit B; interface const BV = 2; implementation end.", 400);
  ASSERT_EQ(run("P"), 1);
  auto c = compiled();
  // The test is about which units were compiled, not about their order, so the names are sorted
  // before the comparison.
  std::sort(c.begin(), c.end());
  EXPECT_EQ(c, (std::vector<std::string>{"A", "B"})) << ::testing::PrintToString(g_progress);
  // A's interface changes: A and then P
  write("A.PAS", "unit A; interface uses B; const AV = 3; implementation end.", 300);
  ASSERT_EQ(run("P"), 1);
  c = compiled();
  std::sort(c.begin(), c.end());
  EXPECT_EQ(c, (std::vector<std::string>{"A", "P"})) << ::testing::PrintToString(g_progress);
}

TEST_F(MakeFixture, orvpc_frontend_BuildAllRebuildsEverything) {
  write("B.PAS", kB, 900);
  write("A.PAS", kA, 900);
  write("P.PAS", kP, 900);
  ASSERT_EQ(run("P"), 1);
  build_all = true;
  ASSERT_EQ(run("P"), 1);
  // run() does not reset this flag, so it would force a full rebuild in any later make of the
  // test.
  build_all = false;
  auto c = compiled();
  std::sort(c.begin(), c.end());
  EXPECT_EQ(c, (std::vector<std::string>{"A", "B", "P", "SYSTEM"}));
}

TEST_F(MakeFixture, orvpc_frontend_CyclicUses) {
  write("A.PAS", "unit A; interface uses B; implementation end.", 900);
  write("B.PAS", "unit B; interface uses A; implementation end.", 900);
  write("P.PAS", "program P; uses A; begin end.", 900);
  EXPECT_EQ(run("P"), 3);
  bool found = false;
  // The cycle is reported for A although B closes it: P asks for A, A for B, and B again for A,
  // whose interface is still unfinished.
  for (auto& m : messages_) found |= m == "cyclic uses list in interface part of UNIT A";
  EXPECT_TRUE(found) << ::testing::PrintToString(messages_);
  EXPECT_FALSE(exists("A.FPW"));
  EXPECT_FALSE(exists("P.FPW"));
}

// The shortest cycle, a unit that names itself, must end in the same message as a cycle through
// two units.
TEST_F(MakeFixture, orvpc_frontend_SelfUse) {
  write("A.PAS", "unit A; interface uses A; implementation end.", 900);
  write("P.PAS", "program P; uses A; begin end.", 900);
  EXPECT_EQ(run("P"), 3);
  bool found = false;
  for (auto& m : messages_) found |= m == "cyclic uses list in interface part of UNIT A";
  EXPECT_TRUE(found) << ::testing::PrintToString(messages_);
}

TEST_F(MakeFixture, orvpc_frontend_TestedSymbolRebuildsOnlyItsUnit) {
  write("B.PAS", "unit B; interface {$IFDEF FAST} const BV = 1; {$ENDIF} implementation end.", 900);
  write("A.PAS", kA, 900);
  write("P.PAS", kP, 900);
  ASSERT_EQ(run("P"), 1);
  // The sources never test OTHER, so defining it must not make a unit file outdated. That needs a
  // record of the symbols a unit tested, not a comparison of all defined symbols.
  ASSERT_EQ(run("P", {"OTHER"}), 1) << ::testing::PrintToString(messages_);  // untested: nothing
  EXPECT_TRUE(compiled().empty()) << ::testing::PrintToString(g_progress);
  ASSERT_EQ(run("P", {"FAST"}), 1);
  auto c = compiled();
  std::sort(c.begin(), c.end());
  // B tested FAST; its interface changed, so A is checked again
  EXPECT_EQ(c, (std::vector<std::string>{"A", "B"})) << ::testing::PrintToString(g_progress);
  // With FAST still defined, the unit file written by the run before now matches, so the rebuild
  // must not repeat itself.
  ASSERT_EQ(run("P", {"FAST"}), 1);
  EXPECT_TRUE(compiled().empty());
}

// FAST is tested after the interface here, so B's interface stays the same and A is left alone,
// unlike in the test before.
TEST_F(MakeFixture, orvpc_frontend_SymbolInImplementationRebuildsOnlyB) {
  write("B.PAS", "unit B; interface implementation {$IFDEF FAST} const X = 1; {$ENDIF} end.", 900);
  write("A.PAS", kA, 900);
  write("P.PAS", kP, 900);
  ASSERT_EQ(run("P"), 1);
  ASSERT_EQ(run("P", {"FAST"}), 1);
  EXPECT_EQ(compiled(), std::vector<std::string>{"B"}) << ::testing::PrintToString(g_progress);
}

TEST_F(MakeFixture, orvpc_frontend_CleanBuildsAreByteIdentical) {
  write("B.PAS", kB, 900);
  write("A.PAS", "unit A; interface uses B; const AV = 2; implementation {$I AINC} end.", 900);
  write("AINC.PAS", "const Q = 3;", 900);
  write("P.PAS", kP, 900);
  // the unit stamps come from the clock; everything else from the sources
  host::set_clock_override(std::time_t(1700000000));
  ASSERT_EQ(run("P"), 1) << (messages_.empty() ? "" : messages_[0]);
  std::vector<std::vector<uint8_t>> first;
  const char* units[] = {"B.FPW", "A.FPW", "P.FPW", "SYSTEM.FPW"};
  for (const char* u : units) first.push_back(bytes(u));
  // With the unit files gone, the second run has to compile from the sources. Otherwise it would
  // accept the existing files and the comparison would prove nothing.
  for (const char* u : units) fs::remove(dir_ / u);
  ASSERT_EQ(run("P"), 1);
  // The override is global and would freeze the clock for later tests.
  host::set_clock_override(std::nullopt);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(bytes(units[i]), first[i]) << units[i];
}

TEST_F(MakeFixture, orvpc_frontend_DamagedUnitFileIsRecompiled) {
  write("B.PAS", kB, 900);
  write("A.PAS", kA, 900);
  write("P.PAS", kP, 900);
  ASSERT_EQ(run("P"), 1);
  auto good = bytes("B.FPW");
  // A nonzero `keep` cuts the file to that size, and offset and value are then ignored. With 0 the
  // size stays and one byte is overwritten.
  struct Variant {
    const char* what;
    size_t keep;     // truncate to this size (0: keep)
    size_t offset;   // byte to overwrite
    uint8_t value;
  } variants[] = {{"truncated", 100, 0, 0},   {"half", good.size() / 2, 0, 0},
                  {"signature", 0, 5, 'X'},    {"uses link", 0, 20, 0xFF},
                  {"bucket", 0, 63, 0x7F},     {"unit entry", 0, 1087, 0x40}};
  for (auto& v : variants) {
    // Each variant starts from the intact bytes, so damage does not add up from one round to the
    // next.
    std::vector<uint8_t> bad = good;
    if (v.keep) {
      bad.resize(v.keep);
    } else {
      bad[v.offset] = v.value;
    }
    {
      // The enclosing block closes the stream, so the damaged bytes are on disk before run() reads
      // them.
      std::ofstream f(dir_ / "B.FPW", std::ios::binary);
      f.write(reinterpret_cast<const char*>(bad.data()), bad.size());
    }
    EXPECT_EQ(run("P"), 2) << v.what;  // a warning, then a rebuild
    bool warned = false;
    for (auto& m : messages_) warned |= m == "unit image of B is damaged";
    EXPECT_TRUE(warned) << v.what << ::testing::PrintToString(messages_);
    auto c = compiled();
    // Looks for B alone, because its users may be compiled too once its old image cannot be used.
    EXPECT_NE(std::find(c.begin(), c.end(), "B"), c.end()) << v.what;
    auto now = bytes("B.FPW");
    EXPECT_EQ(validate_unit_file(now.data(), now.size()).status, UnitFileStatus::ok) << v.what;
  }
}

TEST_F(MakeFixture, orvpc_frontend_DamagedUnitWithoutSource) {
  write("B.PAS", kB, 900);
  write("A.PAS", kA, 900);
  write("P.PAS", kP, 900);
  ASSERT_EQ(run("P"), 1);
  // Without the source there is nothing to rebuild from, so the same message that is a warning
  // with status 2 elsewhere becomes an error with status 3.
  fs::remove(dir_ / "B.PAS");
  std::ofstream(dir_ / "B.FPW", std::ios::binary) << "ORVP";
  EXPECT_EQ(run("P"), 3);
  bool found = false;
  for (auto& m : messages_) found |= m == "unit image of B is damaged";
  EXPECT_TRUE(found) << ::testing::PrintToString(messages_);
}

TEST_F(MakeFixture, orvpc_frontend_MissingSourceAndUnit) {
  write("P.PAS", "program P; uses NOWHERE; begin end.", 900);
  EXPECT_EQ(run("P"), 3);
  bool found = false;
  for (auto& m : messages_) found |= m == "can't make NOWHERE.FPW: source file not found";
  EXPECT_TRUE(found) << ::testing::PrintToString(messages_);
}

TEST_F(MakeFixture, orvpc_frontend_UnitWithoutSourceIsAccepted) {
  write("B.PAS", kB, 900);
  write("A.PAS", kA, 900);
  write("P.PAS", kP, 900);
  ASSERT_EQ(run("P"), 1);
  // An intact unit file is enough on its own, so a library can be used without its sources. Only a
  // damaged or outdated one needs the source.
  fs::remove(dir_ / "B.PAS");
  ASSERT_EQ(run("P"), 1) << ::testing::PrintToString(messages_);
  EXPECT_TRUE(compiled().empty());
}

TEST_F(MakeFixture, orvpc_frontend_SameSecondChangeIsNotStale) {
  write("B.PAS", kB, 900);
  write("A.PAS", kA, 900);
  write("P.PAS", kP, 900);
  ASSERT_EQ(run("P"), 1);
  // new text with the very same DOS stamp as the old one, written after the unit
  struct stat st{};
  ::stat((dir_ / "B.PAS").c_str(), &st);
  std::ofstream(dir_ / "B.PAS", std::ios::binary) << "unit B; interface const BV = 7; implementation end.";
  struct timespec ts[2] = {st.st_mtim, st.st_mtim};
  ts[0].tv_nsec = ts[1].tv_nsec = 0;
  ::stat((dir_ / "B.FPW").c_str(), &st);
  ts[0].tv_sec = ts[1].tv_sec = st.st_mtim.tv_sec;
  // Dates the source one nanosecond after the unit file: 123456788 becomes 123456789. At 999999999
  // the sum would reach 1000000000, which is not a valid nanosecond value, so the time stays
  // equal.
  ts[0].tv_nsec = ts[1].tv_nsec = st.st_mtim.tv_nsec + 1 < 1000000000 ? st.st_mtim.tv_nsec + 1 : st.st_mtim.tv_nsec;
  utimensat(AT_FDCWD, (dir_ / "B.PAS").c_str(), ts, 0);
  ASSERT_EQ(run("P"), 1);
  auto c = compiled();
  // B has to be compiled again although its source and its unit file carry the same second.
  EXPECT_NE(std::find(c.begin(), c.end(), "B"), c.end()) << ::testing::PrintToString(g_progress);
}

TEST_F(MakeFixture, orvpc_frontend_NewUnitStampAlwaysDiffers) {
  // With the clock stopped, a stamp taken straight from it would be the same in all three runs. A
  // would then take the changed B for the one it was compiled against.
  host::set_clock_override(std::time_t(1700000000));
  write("B.PAS", kB, 900);
  write("A.PAS", kA, 900);
  write("P.PAS", kP, 900);
  ASSERT_EQ(run("P"), 1);
  write("B.PAS", "unit B; interface const BV = 9; implementation end.", 500);
  ASSERT_EQ(run("P"), 1);  // the same clock second
  write("B.PAS", "unit B; interface const BV = 10; implementation end.", 400);
  ASSERT_EQ(run("P"), 1);
  // Holds the third run only, since run() clears the log. BV went from 9 to 10 within one clock
  // second, and A must still be compiled.
  auto c = compiled();
  host::set_clock_override(std::nullopt);
  EXPECT_NE(std::find(c.begin(), c.end(), "A"), c.end()) << ::testing::PrintToString(g_progress);
}

TEST_F(MakeFixture, orvpc_frontend_IncludeFileTouchRecompiles) {
  write("B.PAS", "unit B; interface {$I BINC} implementation end.", 900);
  write("BINC.PAS", "const BV = 1;", 900);
  write("A.PAS", kA, 900);
  write("P.PAS", kP, 900);
  ASSERT_EQ(run("P"), 1) << ::testing::PrintToString(messages_);
  // The text stays the same and just the time changes, so B is compiled again while its unchanged
  // interface spares A and P.
  set_age("BINC.PAS", 300);
  ASSERT_EQ(run("P"), 1);
  EXPECT_EQ(compiled(), std::vector<std::string>{"B"}) << ::testing::PrintToString(g_progress);
}

TEST_F(MakeFixture, orvpc_frontend_IncludeErrorsAndMissingInclude) {
  write("P.PAS", "program P; {$I NOTHERE} begin end.", 900);
  EXPECT_EQ(run("P"), 3);
  ASSERT_FALSE(messages_.empty());
  EXPECT_EQ(messages_[0], "include file NOTHERE not opened");
}

TEST_F(MakeFixture, orvpc_frontend_SyntaxErrorFailsUnit) {
  write("A.PAS", "unit A; interface const = 1; implementation end.", 900);
  write("P.PAS", kP, 900);
  EXPECT_EQ(run("P"), 3);
  ASSERT_FALSE(messages_.empty());
  EXPECT_EQ(messages_[0], "Syntax error: expected identifier");
  // A failed compile must leave no unit file, or the next make could accept it as up to date.
  EXPECT_FALSE(exists("A.FPW"));
}

TEST_F(MakeFixture, orvpc_frontend_NulInSource) {
  // The length is given because the constructor would otherwise stop at the NUL and pass on just
  // the 16 characters before it. 16 characters, the NUL and the 5 of " end." make 22.
  write("P.PAS", std::string("program P; begin\0 end.", 22), 900);
  EXPECT_EQ(run("P"), 3);
  ASSERT_FALSE(messages_.empty());
  EXPECT_EQ(messages_[0], "invalid char (EOS) in input file");
}

}  // namespace
}  // namespace orvpc

namespace orvpc {
namespace {

// Two makes in one run (dialog mode): a unit that failed in the first has
// no image in the second and is compiled again from its source.
TEST_F(MakeFixture, orvpc_frontend_FailedUnitIsRebuiltInNextMake) {
  write("A.PAS", "unit A; interface const = 1; implementation end.", 900);
  write("P.PAS", kP, 900);
  // run() would finish after the first make, so the steps are called one by one to keep both makes
  // in one session.
  define_target_symbols();
  make_entry_setup("P");
  EXPECT_EQ(frontend_make_entry(make_op::make_unit, nullptr, 0), 3);
  write("A.PAS", "unit A; interface const AV = 1; implementation end.", 500);
  // Drops the log of the failed make, so that compiled() describes the second one.
  g_progress.clear();
  EXPECT_EQ(frontend_make_entry(make_op::make_unit, nullptr, 0), 1);
  auto c = compiled();
  std::sort(c.begin(), c.end());
  EXPECT_EQ(c, (std::vector<std::string>{"A", "P"})) << ::testing::PrintToString(g_progress);
  // The error of the first make must not linger on A's record, or it would be shown again after a
  // successful make.
  for (unit_record* u = unit_list; u; u = u->next) EXPECT_EQ(u->messages.first, nullptr) << u->uname;
  frontend_make_entry(make_op::finish, nullptr, 0);
  EXPECT_TRUE(exists("A.FPW"));
  EXPECT_TRUE(exists("P.FPW"));
}

// A second make in the same run that finds nothing to do writes nothing
// twice: the images stay in memory until the finish.
TEST_F(MakeFixture, orvpc_frontend_TwoMakesOneFinish) {
  write("B.PAS", kB, 900);
  write("A.PAS", kA, 900);
  write("P.PAS", kP, 900);
  define_target_symbols();
  make_entry_setup("P");
  EXPECT_EQ(frontend_make_entry(make_op::make_unit, nullptr, 0), 1);
  g_progress.clear();
  EXPECT_EQ(frontend_make_entry(make_op::make_unit, nullptr, 0), 1);
  EXPECT_TRUE(compiled().empty()) << ::testing::PrintToString(g_progress);
  EXPECT_FALSE(exists("A.FPW"));
  frontend_make_entry(make_op::finish, nullptr, 0);
  EXPECT_TRUE(exists("A.FPW"));
}

}  // namespace
}  // namespace orvpc

namespace orvpc {
namespace {

// A unit file whose interface uses list names the unit itself (no source
// to rebuild from): the check must end with the cycle message.
TEST_F(MakeFixture, orvpc_frontend_UnitFileNamingItself) {
  write("B.PAS", kB, 900);
  write("A.PAS", kA, 900);
  write("P.PAS", kP, 900);
  ASSERT_EQ(run("P"), 1);
  auto a = bytes("A.FPW");
  // the uses record of B in A's interface list: rename it to A
  bool patched = false;
  // Adding to i rather than subtracting from the size avoids unsigned wraparound in a very short
  // file, and it keeps a[i + 3] in range. The loop does not stop at the first match, so each one
  // is changed.
  for (size_t i = 0; i + 10 < a.size(); ++i)
    if (a[i] == 4 && a[i + 1] == 8 && a[i + 2] == 'B' && a[i + 3] == 0) {
      a[i + 2] = 'A';
      patched = true;
    }
  // Guards the test itself: if the file layout changes and the pattern is not found, it fails here
  // instead of testing an undamaged file.
  ASSERT_TRUE(patched);
  {
    std::ofstream f(dir_ / "A.FPW", std::ios::binary);
    f.write(reinterpret_cast<const char*>(a.data()), a.size());
  }
  // With the source in place, A could simply be compiled again, and the check would end in a
  // warning.
  fs::remove(dir_ / "A.PAS");
  EXPECT_EQ(run("P"), 3);
  // the uses record names no unit entry of the file: the load check stops it
  bool found = false;
  for (auto& m : messages_) found |= m == "unit image of A is damaged";
  EXPECT_TRUE(found) << ::testing::PrintToString(messages_);
}

TEST_F(MakeFixture, orvpc_frontend_NestingDepthIsBounded) {
  // U0 uses U1, and so on up to U139, which uses nothing. There is no cycle, so the nesting limit
  // alone must stop the make, before the recursion can exhaust the stack.
  const int n = 140;
  for (int i = 0; i < n; ++i) {
    std::string self = "U" + std::to_string(i);
    std::string uses = i + 1 < n ? " uses U" + std::to_string(i + 1) + ";" : "";
    write(self + ".PAS", "unit " + self + "; interface" + uses + " implementation end.", 900);
  }
  write("P.PAS", "program P; uses U0; begin end.", 900);
  EXPECT_EQ(run("P"), 3);
  bool found = false;
  for (auto& m : messages_) found |= m.find("units nested too deeply") != std::string::npos;
  EXPECT_TRUE(found) << ::testing::PrintToString(messages_);
}

TEST_F(MakeFixture, orvpc_frontend_ErrorInIncludeNamesTheInclude) {
  // The stray x stands on the second line of the include file, which is read after the program's
  // final "end.". The error must therefore be placed at INC.PAS:2, not at the line of the include
  // directive in P.
  write("INC.PAS", "\n  x", 900);
  write("P.PAS", "program P; begin end. {$I INC}", 900);
  EXPECT_EQ(run("P"), 3);
  ASSERT_FALSE(messages_.empty());
  EXPECT_EQ(messages_[0], "Syntax error: expected [*EOF*]");
  EXPECT_NE(where_[0].find("INC.PAS:2"), std::string::npos) << where_[0];
}

}  // namespace
}  // namespace orvpc

namespace orvpc {
namespace {

// Every byte of a unit file damaged in turn, with no source to fall back
// on: each make ends with a status, never with a crash or a hang.
TEST_F(MakeFixture, orvpc_frontend_ByteFlipsInUsedUnitFile) {
  write("B.PAS", kB, 900);
  write("A.PAS", kA, 900);
  write("P.PAS", kP, 900);
  ASSERT_EQ(run("P"), 1);
  auto good = bytes("B.FPW");
  fs::remove(dir_ / "B.PAS");
  int accepted = 0;
  // Damages offsets 0, 3, 6 and so on, one in each round. A step of 3 keeps the number of makes
  // down and still touches all parts of the file.
  for (size_t i = 0; i < good.size(); i += 3) {
    std::vector<uint8_t> bad = good;
    // XOR with a nonzero value changes the byte whatever it held, so no round runs on an intact
    // file.
    bad[i] ^= 0x5A;
    {
      std::ofstream f(dir_ / "B.FPW", std::ios::binary);
      f.write(reinterpret_cast<const char*>(bad.data()), bad.size());
    }
    int st = run("P");
    EXPECT_GE(st, 1) << i;
    EXPECT_LE(st, 3) << i;
    accepted += st == 1;
  }
  // Some flips are expected to go unnoticed with status 1. If all were rejected, the loop would
  // never exercise a make that goes on to use a damaged image.
  EXPECT_GT(accepted, 0);
}

}  // namespace
}  // namespace orvpc

namespace orvpc {
namespace {

TEST_F(MakeFixture, orvpc_frontend_TouchWithoutChangeKeepsUsers) {
  write("B.PAS", kB, 900);
  write("A.PAS", kA, 900);
  write("P.PAS", kP, 900);
  ASSERT_EQ(run("P"), 1);
  // Reads the 32-bit unit stamp at offset 16. Users of a unit compare against this stamp, so an
  // unchanged value is what keeps them from being compiled.
  auto stamp_of = [&](const char* f) {
    auto b = bytes(f);
    uint32_t v;
    std::memcpy(&v, b.data() + 16, 4);
    return v;
  };
  uint32_t before = stamp_of("B.FPW");
  set_age("B.PAS", 300);
  ASSERT_EQ(run("P"), 1);
  EXPECT_EQ(compiled(), std::vector<std::string>{"B"}) << ::testing::PrintToString(g_progress);
  EXPECT_EQ(stamp_of("B.FPW"), before);  // the interface compared equal
}

// Source edits after which B's interface compiles to the same bytes: B is
// compiled again, keeps its unit stamp, and its user P is not compiled.
struct same_interface_case {
  const char* name;
  const char* before;
  // Null means that the same text is written again with a newer time.
  const char* after;
};

// Each pair keeps the declarations the same and varies what must not count: the time, comments and
// spacing, or a method body, as in the last case, where x := a becomes x := a + 1.
const same_interface_case same_interface_cases[] = {
    {"function, touched",
     "unit B; interface function F(a: longint): longint; implementation "
     "function F(a: longint): longint; begin F := a end; end.",
     nullptr},
    {"function, body without debug information",
     "{$D-} unit B; interface function F(a: longint): longint; implementation "
     "function F(a: longint): longint; begin F := a end; end.",
     nullptr},
    {"comment and spacing in the interface",
     "unit B; interface const BV = 1; function F: longint; implementation "
     "function F: longint; begin F := BV end; end.",
     "unit B; interface { a comment }  const   BV = 1;\n function F: longint; implementation "
     "function F: longint; begin F := BV end; end."},
    {"object method bodies",
     "unit B; interface type T = object x: longint; procedure M(a: longint); end; "
     "implementation procedure T.M(a: longint); begin x := a end; end.",
     "unit B; interface (* new *) type T = object x: longint; procedure M(a: longint); end; "
     "implementation procedure T.M(a: longint); begin x := a + 1 end; end."},
};

TEST_F(MakeFixture, orvpc_frontend_SameInterfaceKeepsUnitStamp) {
  auto stamp_of = [&](const char* f) {
    auto b = bytes(f);
    uint32_t v;
    std::memcpy(&v, b.data() + 16, 4);
    return v;
  };
  for (const same_interface_case& c : same_interface_cases) {
    SCOPED_TRACE(c.name);
    write("B.PAS", c.before, 900);
    write("P.PAS", "program P; uses B; begin end.", 900);
    // The previous case left its own unit files behind. A full build gives this case a fresh
    // starting point whatever they contain.
    build_all = true;
    ASSERT_EQ(run("P"), 1) << ::testing::PrintToString(messages_);
    build_all = false;
    uint32_t before = stamp_of("B.FPW");
    write("B.PAS", c.after ? c.after : c.before, 300);
    ASSERT_EQ(run("P"), 1) << ::testing::PrintToString(messages_);
    EXPECT_EQ(compiled(), std::vector<std::string>{"B"}) << ::testing::PrintToString(g_progress);
    EXPECT_EQ(stamp_of("B.FPW"), before);
    // B kept its old stamp, but its new source time must have been recorded, or B would be
    // compiled in every later make.
    ASSERT_EQ(run("P"), 1);
    EXPECT_TRUE(compiled().empty()) << ::testing::PrintToString(g_progress);
  }
}

// P uses A, A's interface uses B; C is built on its own first.
TEST_F(MakeFixture, orvpc_frontend_ChainCompilesOnlyWhatChanged) {
  write("C.PAS", "unit C; interface const CV = 3; implementation end.", 900);
  write("B.PAS", "unit B; interface const BV = 2; implementation end.", 900);
  write("A.PAS", "unit A; interface uses B; const AV = 1; implementation end.", 900);
  write("P.PAS", "program P; uses A; begin end.", 900);
  // P does not use C yet, so a make of P would not create C.FPW. With the file in place, C stays
  // out of the compiled list when B starts using it.
  ASSERT_EQ(run("C"), 1);
  ASSERT_EQ(run("P"), 1);
  for (const char* u : {"A.FPW", "B.FPW", "C.FPW", "P.FPW", "SYSTEM.FPW"}) {
    auto b = bytes(u);
    EXPECT_EQ(validate_unit_file(b.data(), b.size()).status, UnitFileStatus::ok) << u;
  }
  std::vector<fs::file_time_type> times;
  for (const char* u : {"A.FPW", "B.FPW", "C.FPW", "P.FPW", "SYSTEM.FPW"}) times.push_back(written(u));
  ASSERT_EQ(run("P"), 1);
  EXPECT_TRUE(compiled().empty()) << ::testing::PrintToString(g_progress);
  std::vector<fs::file_time_type> again;
  for (const char* u : {"A.FPW", "B.FPW", "C.FPW", "P.FPW", "SYSTEM.FPW"}) again.push_back(written(u));
  EXPECT_EQ(again, times);  // nothing written
  // The first step adds just a comment, so B alone is compiled. The second adds C to B's interface
  // uses list: A has to follow, but its own interface is unchanged and P stays.
  const struct {
    const char* b_source;
    std::vector<std::string> compiled;
  } steps[] = {
      {"unit B; interface { note } const BV = 2; implementation end.", {"B"}},
      {"unit B; interface { note } uses C; const BV = 2; implementation end.", {"A", "B"}},
  };
  int age = 500;
  for (const auto& step : steps) {
    // The age falls from 500 to 400 and then to 300, so each edit is newer than the source it
    // replaces.
    write("B.PAS", step.b_source, age -= 100);
    ASSERT_EQ(run("P"), 1) << ::testing::PrintToString(messages_);
    auto c = compiled();
    std::sort(c.begin(), c.end());
    EXPECT_EQ(c, step.compiled) << step.b_source << ::testing::PrintToString(g_progress);
  }
}

// An error that abandons the program's body leaves the code generator
// idle for the units compiled after it.
TEST_F(MakeFixture, orvpc_frontend_AbandonedBodyLeavesNextUnitsAlone) {
  // Adding a number to a character is a type error in the middle of a statement. SYSTEM's
  // implementation is compiled after P's body, so code generator state left over from P would show
  // up there.
  write("P.PAS", "program P; begin Write('[' + 42); end.", 900);
  EXPECT_EQ(run("P"), 3);
  for (size_t i = 0; i < messages_.size(); ++i)
    EXPECT_EQ(messages_[i].find("Assertion"), std::string::npos) << where_[i] << ": " << messages_[i];
  EXPECT_TRUE(exists("SYSTEM.FPW"));
}

TEST_F(MakeFixture, orvpc_frontend_IncludeBesidePrimaryFile) {
  fs::create_directories(dir_ / "SUB");
  // src_path names the parent directory, so INC can only be found by looking beside the primary
  // file. A and B are still found through the path.
  write("SUB/P.PAS", "program P; {$I INC} begin end.", 900);
  write("SUB/INC.PAS", "uses A;", 900);
  write("B.PAS", kB, 900);
  write("A.PAS", kA, 900);
  ASSERT_EQ(run("SUB/P"), 1) << ::testing::PrintToString(messages_);
  EXPECT_TRUE(exists("P.FPW"));
}

TEST_F(MakeFixture, orvpc_frontend_CompileForcesOnlyTheNamedUnit) {
  write("B.PAS", kB, 900);
  write("A.PAS", kA, 900);
  write("P.PAS", kP, 900);
  ASSERT_EQ(run("P"), 1);
  define_target_symbols();
  make_entry_setup("P");
  g_progress.clear();
  // No source has changed, so a plain make would compile nothing. The name and the final 1 force
  // A, while P stays up to date because A's interface comes out the same.
  EXPECT_EQ(frontend_make_entry(make_op::make_unit, "A", 1), 1);
  EXPECT_EQ(compiled(), std::vector<std::string>{"A"}) << ::testing::PrintToString(g_progress);
  frontend_make_entry(make_op::finish, nullptr, 0);
}

TEST_F(MakeFixture, orvpc_frontend_LibraryHeading) {
  target_code = 9;
  write("P.PAS", "library P; begin end.", 900);
  EXPECT_EQ(run("P"), 1) << ::testing::PrintToString(messages_);
  auto b = bytes("P.FPW");
  ASSERT_GT(b.size(), 8u);
  // Both bits of the mask must be set; a test for a nonzero result would accept either one alone.
  EXPECT_EQ(b[8] & 0x0C, 0x0C);
  write("Q.PAS", "library X; begin end.", 900);
  EXPECT_EQ(run("Q"), 3);
  ASSERT_FALSE(messages_.empty());
  EXPECT_EQ(messages_[0], "name of dynamic library X must be equal name of source file (Q)");
  target_code = 7;
}

TEST_F(MakeFixture, orvpc_frontend_WriteErrorIsReported) {
  write("P.PAS", "program P; begin end.", 900);
  // The output directory does not exist. The make still succeeds because images stay in memory,
  // and the failure appears at the finish, in its result and in compile_status.
  out_path = (dir_ / "missing" / "deeper").string() + "/";
  define_target_symbols();
  make_entry_setup("P");
  EXPECT_EQ(frontend_make_entry(make_op::make_unit, nullptr, 0), 1);
  EXPECT_EQ(frontend_make_entry(make_op::finish, nullptr, 0), 0);
  EXPECT_EQ(compile_status, 3);
}

TEST_F(MakeFixture, orvpc_frontend_HeadingForms) {
  struct Case {
    const char* source;
    int status;
    const char* message;  // first message, or ""
  } cases[] = {
      {"begin end.", 1, ""},
      {"program P(input, output); begin end.", 1, ""},
      {"program Q; begin end.", 1, ""},
      {"{$XW+} program Q; begin end.", 2, "name of program Q must be equal name of source file (P)"},
      {"program P; interface implementation end.", 1, ""},
      {"program Q; interface implementation end.", 3,
       "if main program used as unit, correct program name must be specified"},
      {"unit P; interface implementation end.", 1, ""},
      {"program P; begin end", 3, "Syntax error: expected '.'"},
      {"program P begin end.", 3, "Syntax error: expected ';'"},
      {"unit P; interface implementation begin end postlude begin end.", 1, ""},
      {"unit P; interface implementation end postlude end.", 1, ""},
      {"library P; begin end.", 3, "Syntax error: expected END"},  // not a DLL target
  };
  for (auto& c : cases) {
    write("P.PAS", c.source, 900);
    // The cases are written so quickly that successive sources can carry the same time. Without
    // the removal, a make could take the last case's unit file as up to date and never read the
    // new text. Removing a file that a failed case did not write is no error.
    fs::remove(dir_ / "P.FPW");
    EXPECT_EQ(run("P"), c.status) << c.source << ::testing::PrintToString(messages_);
    if (*c.message) {
      ASSERT_FALSE(messages_.empty()) << c.source;
      EXPECT_EQ(messages_[0], c.message) << c.source;
    } else {
      EXPECT_TRUE(messages_.empty()) << c.source << ::testing::PrintToString(messages_);
    }
  }
}

}  // namespace
}  // namespace orvpc

namespace orvpc {
namespace {

TEST_F(MakeFixture, orvpc_frontend_OtherVersion) {
  write("B.PAS", kB, 900);
  write("A.PAS", kA, 900);
  write("P.PAS", kP, 900);
  ASSERT_EQ(run("P"), 1);
  auto b = bytes("B.FPW");
  // 800 is 0x0320, so the low byte is 0x20. The rest of the file stays intact, which separates a
  // version mismatch from damage: the status with the source present is 1, not 2.
  b[0] = 0x20;  // version 800
  {
    std::ofstream f(dir_ / "B.FPW", std::ios::binary);
    f.write(reinterpret_cast<const char*>(b.data()), b.size());
  }
  // with the source: silently compiled again
  ASSERT_EQ(run("P"), 1) << ::testing::PrintToString(messages_);
  auto c = compiled();
  EXPECT_NE(std::find(c.begin(), c.end(), "B"), c.end());
  {
    // The run before replaced B.FPW with a current one, so the old version has to be written again
    // before the source is removed.
    std::ofstream f(dir_ / "B.FPW", std::ios::binary);
    f.write(reinterpret_cast<const char*>(b.data()), b.size());
  }
  fs::remove(dir_ / "B.PAS");
  EXPECT_EQ(run("P"), 3);
  bool found = false;
  for (auto& m : messages_) found |= m == "can't make B.FPW: version changed";
  EXPECT_TRUE(found) << ::testing::PrintToString(messages_);
}

}  // namespace
}  // namespace orvpc
