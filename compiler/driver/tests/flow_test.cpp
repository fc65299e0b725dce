// The driver's steps with make replaced by a recording fake.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "driver/commands.h"
#include "driver/driver.h"
#include "driver/make_entry.h"
#include "driver/memory.h"
#include "test_support.h"

namespace orvpc {

namespace {
// The last field is a snapshot of the global build_all at the moment of the call, so a test can
// see its value during a make even when the driver has put it back by the end of the run.
struct make_call {
  make_op op;
  std::string name;
  int force;
  bool build_all;
};
std::vector<make_call> calls;
int finish_count = 0;
// The first finish call has number 1, so -1 matches no call and lets them succeed.
int fail_finish_at = -1;  // finish call number that fails to write
uint8_t make_status = 1;
bool report_progress = false;
}  // namespace

// Replaces the stand-in of the driver library.
int make_entry(make_op op, const char* name, int force) {
  // A null name is recorded as "", so the tests cannot tell the two apart. The text is copied
  // because the driver's arguments are gone once run() returns.
  calls.push_back({op, name ? name : "", force, build_all});
  if (op == make_op::finish) {
    ++finish_count;
    free_symbol_list(global_symbols);
    if (finish_count == fail_finish_at) {
      report_write_failure("HELLO.FPW");
      return 0;
    }
    return 1;
  }
  if (op == make_op::make_unit) {
    if (report_progress) progress_callback(nullptr, nullptr, 1, 1);
    // The status can rise but not fall, so the value returned may be higher than make_status if
    // something worse was reported before.
    raise_compile_status(make_status);
    return compile_status;
  }
  return 1;
}

namespace test {
namespace {

class orvpc_flow : public DriverState {
 protected:
  void SetUp() override {
    DriverState::SetUp();
    calls.clear();
    finish_count = 0;
    fail_finish_at = -1;
    make_status = 1;
    report_progress = false;
  }
  // Runs the driver in this process with input as its standard input, and leaves its exit code as
  // the result and its two output streams in out and err. The pointers in argv refer to the
  // strings' own buffers, because the driver upper-cases names in place; args must therefore not
  // grow once the pointers are taken.
  int run(std::vector<std::string> args, const std::string& input = "") {
    const std::string in = path("stdin.txt");
    write_file(in, input);
    EXPECT_NE(std::freopen(in.c_str(), "r", stdin), nullptr);
    args.insert(args.begin(), "orvpc");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    // The closing null is not counted: the argument count comes from args, not from argv.
    argv.push_back(nullptr);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int rc = run_driver(int(args.size()), argv.data());
    out = testing::internal::GetCapturedStdout();
    err = testing::internal::GetCapturedStderr();
    return rc;
  }
  std::vector<make_call> of(make_op op) const {
    std::vector<make_call> v;
    for (const make_call& c : calls)
      if (c.op == op) v.push_back(c);
    return v;
  }
  std::string out, err;
};

TEST_F(orvpc_flow, CompileOnlyMakesThePrimaryUnit) {
  EXPECT_EQ(run({"-c", "src/hello.pas"}), 0);
  const auto setups = of(make_op::setup_primary);
  ASSERT_EQ(setups.size(), 1u);
  EXPECT_EQ(setups[0].name, "SRC/HELLO.PAS");  // upper-cased in place
  const auto makes = of(make_op::make_unit);
  ASSERT_EQ(makes.size(), 1u);
  EXPECT_EQ(makes[0].name, "");
  EXPECT_EQ(makes[0].force, 0);
  EXPECT_FALSE(makes[0].build_all);
  EXPECT_EQ(primary_directory, "SRC/");
  EXPECT_EQ(calls.back().op, make_op::finish);
}

TEST_F(orvpc_flow, BuildSwitchSetsBuildAllForTheMake) {
  EXPECT_EQ(run({"-c", "-b", "hello.pas"}), 0);
  ASSERT_EQ(of(make_op::make_unit).size(), 1u);
  EXPECT_TRUE(of(make_op::make_unit)[0].build_all);
  // The recorded call saw true, yet the global is false again after the run, so -b does not leak
  // into a later one.
  EXPECT_FALSE(build_all);
}

TEST_F(orvpc_flow, ErrorStatusGivesExitCodeOne) {
  make_status = 3;
  EXPECT_EQ(run({"-c", "hello.pas"}), 1);
  // A status of 2 (warnings) still counts as success. The 0 also shows that the 3 of the run
  // before is not carried over.
  make_status = 2;
  EXPECT_EQ(run({"-c", "hello.pas"}), 0);
}

TEST_F(orvpc_flow, WriteFailureAfterTheMessagesStillFailsTheRun) {
  fail_finish_at = 2;  // the final make_finish, after print_messages
  EXPECT_EQ(run({"-c", "hello.pas"}), 1);
  EXPECT_EQ(err, "ORVPC -- Failed to write file \"HELLO.FPW\"\n");
}

TEST_F(orvpc_flow, LinkersMakeFirstAndDoNotLinkAfterAnError) {
  for (const char* target : {"-tdos", "-tos2", "-tos2:fs", "-tos2:pm", "-tos2:dll", "-twin32",
                             "-twin32:gui", "-twin32:dll"}) {
    // SetUp runs once for the whole loop; without this the second target would find two make_unit
    // calls.
    calls.clear();
    // Status 3 ends each run before the link step, which would otherwise look for a program the
    // fake never wrote.
    make_status = 3;
    EXPECT_EQ(run({target, "hello.pas"}), 1) << target;
    EXPECT_EQ(out.find("not available"), std::string::npos) << target << ": " << out;
    EXPECT_EQ(of(make_op::make_unit).size(), 1u) << target;
  }
}

TEST_F(orvpc_flow, TargetNoneIsRefused) {
  EXPECT_EQ(run({"-t:none", "hello.pas"}), 1);
  EXPECT_EQ(err, "ORVPC -- target NONE cannot build a program\n");
  EXPECT_TRUE(of(make_op::make_unit).empty());
}

TEST_F(orvpc_flow, DialogCommandsReachMake) {
  report_progress = true;
  // Five commands give three makes: the PR lines make nothing, COMPILE passes its upper-cased name
  // with force 1, and MAKE and BUILD differ in build_all.
  EXPECT_EQ(run({"-dlg"}, "COMPILE abc\nPR hello.pas\nMAKE\nBUILD\nPR\n"), 0);
  const auto makes = of(make_op::make_unit);
  ASSERT_EQ(makes.size(), 3u);
  EXPECT_EQ(makes[0].name, "ABC");
  EXPECT_EQ(makes[0].force, 1);
  EXPECT_EQ(makes[1].name, "");
  EXPECT_FALSE(makes[1].build_all);
  EXPECT_TRUE(makes[2].build_all);
  EXPECT_FALSE(build_all);
  // Both names are empty because the fake hands the callback null pointers.
  EXPECT_NE(out.find("interface of unit  (file ): started\n"), std::string::npos);
  EXPECT_EQ(progress_callback, &progress_none);
}

TEST_F(orvpc_flow, WorkBuffersFollowObjmax) {
  EXPECT_EQ(run({"-objmax:64k", "-dlg"}, "DEF\n"), 0);
  EXPECT_EQ(code_work_buffer, nullptr);  // freed at shut-down
  EXPECT_EQ(heap_usage().blocks, 0u);
}

TEST_F(orvpc_flow, ModulesStartAndStopOnce) {
  // The trace keeps the runs of earlier tests in this process: look at what follows them.
  const size_t before = module_trace().size();
  // Keeps an index rather than an iterator, since the trace may reallocate as it grows.
  auto since = [before] {
    const std::vector<std::string>& t = module_trace();
    return std::vector<std::string>(t.begin() + static_cast<std::ptrdiff_t>(before), t.end());
  };
  plt_init();
  const std::vector<std::string> started = since();
  // PLT is entered last, after the modules started on its behalf, and is the first to stop.
  EXPECT_EQ(started.back(), "+PLT");
  EXPECT_EQ(std::count(started.begin(), started.end(), "+STACK"), 1);
  // Starting what already runs must add nothing to the trace.
  plt_init();
  module_start("STACK");
  EXPECT_EQ(since(), started);
  plt_done();
  const size_t stopped = since().size();
  EXPECT_EQ(stopped, 2 * started.size());  // everything started is shut down once
  EXPECT_EQ(since()[started.size()], "-PLT");
  plt_done();
  module_stop("DEFINES");  // shut-down before start-up does nothing
  EXPECT_EQ(since().size(), stopped);
}

// At namespace scope so that the routines, lambdas without captures, can reach them.
int scan_setups = 0, scan_cleanups = 0;

TEST_F(orvpc_flow, OtherModulesAddTheirOwnRoutines) {
  // Registered before plt_init, so that the first start-up already runs the routine.
  set_module_routines("SCAN", [] { ++scan_setups; }, [] { ++scan_cleanups; });
  plt_init();
  plt_init();
  EXPECT_EQ(scan_setups, 1);
  EXPECT_EQ(scan_cleanups, 0);
  plt_done();
  plt_done();
  EXPECT_EQ(scan_cleanups, 1);
}

}  // namespace
}  // namespace test
}  // namespace orvpc
