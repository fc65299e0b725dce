// SYSTEM binds every run-time routine slot that generated code calls, the
// variable slots, and declares every routine that the compiler calls by
// name: the slots and names come from the compiler's table, and SYSTEM is
// compiled from its source here.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "codegen/rtl_slots.h"
#include "driver/file_table.h"
#include "driver/make_entry.h"
#include "driver/switches.h"
#include "frontend/ident.h"
#include "frontend/image.h"
#include "frontend/types.h"
#include "frontend/units.h"
#include "rtl_files.h"

namespace orvpc {
namespace {

namespace fs = std::filesystem;

class orvpc_rtl_slots : public ::testing::Test {
 protected:
  void SetUp() override {
    // a folder per test: the cases run side by side
    dir_ = fs::path(TEST_BINARY_DIR) / "compiler/rtl/slots" /
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    test::copy_rtl_files(dir_);
    std::ofstream(dir_ / "P.PAS") << "program P; begin end.\n";
    src_path = unit_path = out_path = dir_.string() + "/";
    make_entry(make_op::setup_primary, (dir_ / "P").string().c_str(), 0);
    ASSERT_NE(primary_unit, nullptr);
    ASSERT_LE(make_entry(make_op::make_unit, nullptr, 0), 2);
    system_ = find_unit("SYSTEM");
    ASSERT_NE(system_, nullptr);
    ASSERT_NE(unit_image(system_), nullptr);
  }
  void TearDown() override { make_entry(make_op::finish, nullptr, 0); }
  uint32_t slot_entry(int n) { return unit_image(system_)->u32(sys::slot(static_cast<uint32_t>(n))); }
  uint32_t entry_flags(uint32_t e) { return unit_image(system_)->u32(e + idf::FLAGS); }

  fs::path dir_;
  unit_record* system_ = nullptr;
};

TEST_F(orvpc_rtl_slots, EveryCalledSlotIsBoundToARoutine) {
  for (const rtl_slots::slot& s : rtl_slots::routines) {
    uint32_t e = slot_entry(s.number);
    EXPECT_NE(e, 0u) << "slot #" << s.number << " (" << s.use << ") is not bound";
    if (e) {
      EXPECT_TRUE(entry_flags(e) & idf::F_ROUTINE) << "slot #" << s.number << " is not a routine";
    }
  }
}

TEST_F(orvpc_rtl_slots, VariableSlotsAreBound) {
  for (const rtl_slots::slot& s : rtl_slots::variables)
    EXPECT_NE(slot_entry(s.number), 0u) << "slot #" << s.number << " (" << s.use << ") is not bound";
}

TEST_F(orvpc_rtl_slots, EveryRoutineCalledByNameIsDeclared) {
  const Image& img = *unit_image(system_);
  for (const char* name : rtl_slots::by_name) {
    // the identifiers of SYSTEM, newest first
    uint32_t flags = 0;
    bool found = false;
    for (uint32_t e = img.u32(hdr::NEWEST_ID), steps = 0; e != 0 && !found && steps < 100000; ++steps) {
      if (img.in_range(e + idf::NAME, 1) && std::string(img.cstr(e + idf::NAME)) == name) {
        found = true;
        flags = img.u32(e + idf::FLAGS);
      }
      e = img.u32(e + idf::PREV);
    }
    EXPECT_TRUE(found) << name << " is missing from SYSTEM";
    EXPECT_TRUE(!found || (flags & idf::F_ROUTINE)) << name << " is not a routine";
  }
}

}  // namespace
}  // namespace orvpc
