// A current unit image (header and own unit entry) and, when asked, a
// SYSTEM image whose run-time routine slots are bound, as a compile sets
// them up; the code generator works on top of it.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "codegen/code_gen.h"
#include "driver/messages.h"
#include "driver/switches.h"
#include "frontend/ident.h"
#include "frontend/image.h"
#include "frontend/report.h"
#include "frontend/scanner.h"
#include "frontend/types.h"
#include "frontend/tests/image_fixture.h"

namespace orvpc::test {

class UnitFixture : public ImageFixture {
 protected:
  void SetUp() override {
    ImageFixture::SetUp();
    saved_switches_ = compiler_switches;
  }
  void TearDown() override {
    ImageFixture::TearDown();
    compiler_switches = saved_switches_;
    free_loose_messages();
  }

  // A unit image; outside SYSTEM its own entry stands in for SYSTEM, where
  // run-time routines are looked up.
  uint32_t start_image(const char* name) {
    uint32_t h = ImageFixture::start_image(name, 0x100000);
    if (std::strcmp(name, "SYSTEM") != 0) cur_image().system_entry = cimg().u32(hdr::FIRST_UNIT_ENTRY);
    return h;
  }

  // A routine identifier with its routine symbol (flags as given).
  uint32_t declare_routine(const char* name, uint8_t flags, uint32_t* routine_symbol) {
    set_current_identifier(name);
    uint32_t id = insert_identifier();
    cimg().put_u32(id + idf::FLAGS, idf::F_ROUTINE);
    uint32_t proc = image_alloc_zeroed(pd::SIZE);
    cimg().put_u8(proc, flags);
    cimg().put_u32(proc + pd::IDENT, id);
    cimg().put_u32(id + idf::ROUTINE, proc);
    if (routine_symbol) *routine_symbol = proc;
    return id;
  }

  // Binds run-time routine n to a new routine (the current image is SYSTEM).
  uint32_t bind_builtin(int n, const char* name) {
    uint32_t proc = 0;
    uint32_t id = declare_routine(name, 0, &proc);
    cimg().put_u32(sys::slot(n), id);
    return proc;
  }

  uint32_t own() const { return cimg().u32(hdr::FIRST_UNIT_ENTRY); }

  switch_words saved_switches_;
};

}  // namespace orvpc::test
