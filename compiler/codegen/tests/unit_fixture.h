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

namespace orvpc::test {

class UnitFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    scanner_init();
    scanner_reset_state();
    old_sink_ = set_report_sink(&sink_);
    saved_switches_ = compiler_switches;
    image_table().clear();
    cur_image() = CurrentImage{};
    scope() = ScopeState{};
  }
  void TearDown() override {
    cur_image() = CurrentImage{};
    image_table().clear();
    set_report_sink(old_sink_);
    compiler_switches = saved_switches_;
    free_loose_messages();
  }

  uint32_t start_image(const char* name) {
    auto img = std::make_shared<Image>();
    img->set_capacity(0x100000);
    uint32_t h = image_table().add(img);
    CurrentImage& c = cur_image();
    c = CurrentImage{};
    c.img = img.get();
    c.handle = h;
    image_alloc_top(hdr::SIZE);
    img->put_u32(hdr::VERSION, hdr::VERSION_VALUE);
    img->put_bytes(hdr::SIGNATURE, hdr::SIGNATURE_TEXT, 4);
    img->put_u32(hdr::FIRST_ROUTINE_TOP, 0xFFFFFFFFu);
    if (std::strcmp(name, "SYSTEM") == 0) {
      c.system_entry = install_system_block();
    } else {
      set_current_identifier(name);
      uint32_t own = insert_identifier();
      img->put_u32(own + idf::FLAGS, 0x81);
      img->put_u32(own + idf::TYPE, h);
      img->put_u32(hdr::FIRST_UNIT_ENTRY, own);
      img->put_u32(hdr::REBASE_KEY, own);
      c.system_entry = own;  // run-time routines are looked up in this image
    }
    return h;
  }

  // A routine identifier with its routine symbol (flags as given).
  uint32_t declare_routine(const char* name, uint8_t flags, uint32_t* routine_symbol) {
    set_current_identifier(name);
    uint32_t id = insert_identifier();
    cimg().put_u32(id + idf::FLAGS, idf::F_ROUTINE);
    uint32_t proc = image_alloc_zeroed(33);
    cimg().put_u8(proc, flags);
    cimg().put_u32(proc + 29, id);
    cimg().put_u32(id + 29, proc);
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

  RecordingSink sink_;
  ReportSink* old_sink_ = nullptr;
  switch_words saved_switches_;
};

}  // namespace orvpc::test
