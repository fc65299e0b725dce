// A current unit image with its header and own unit entry, as a compile
// starts one; tests of the front end and of the code generator build on it.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "frontend/ident.h"
#include "frontend/image.h"
#include "frontend/report.h"
#include "frontend/scanner.h"
#include "frontend/types.h"

namespace orvpc::test {

class ImageFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    scanner_init();
    scanner_reset_state();
    old_sink_ = set_report_sink(&sink_);
    image_table().clear();
    cur_image() = CurrentImage{};
    scope() = ScopeState{};
  }
  void TearDown() override {
    cur_image() = CurrentImage{};
    image_table().clear();
    set_report_sink(old_sink_);
  }

  // Starts an image of the given capacity with header and own entry `name`
  // (SYSTEM gets its built-in block instead).
  uint32_t start_image(const char* name, uint32_t capacity = 0x10000) {
    auto img = std::make_shared<Image>();
    img->set_capacity(capacity);
    uint32_t h = image_table().add(img);
    CurrentImage& c = cur_image();
    c = CurrentImage{};
    c.img = img.get();
    c.handle = h;
    image_start_header();
    if (std::strcmp(name, "SYSTEM") == 0) {
      c.system_entry = install_system_block();
    } else {
      set_current_identifier(name);
      uint32_t own = insert_identifier();
      img->put_u32(own + idf::FLAGS, 0x81);
      img->put_u32(own + idf::TYPE, h);
      img->put_u32(hdr::FIRST_UNIT_ENTRY, own);
      img->put_u32(hdr::REBASE_KEY, own);
    }
    return h;
  }

  uint32_t declare(const char* name, uint32_t flags) {
    set_current_identifier(name);
    uint32_t e = insert_identifier();
    cimg().put_u32(e + idf::FLAGS, flags);
    return e;
  }

  RecordingSink sink_;
  ReportSink* old_sink_ = nullptr;
};

}  // namespace orvpc::test
