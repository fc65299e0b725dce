/*
 * Tests how the scanner enters, leaves and returns to include files, how unit names map to records
 * and file extensions, and how built-in constants are bound to slots. A test writes its sources to
 * a directory of its own, calls start_unit to make one of them the current unit, and then draws
 * tokens with next_token. The front end keeps its state in globals, so the fixture resets them
 * before each test and clears them afterwards. Messages collect in a recording sink, and fatal
 * errors arrive as FrontendAbort.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "driver/file_table.h"
#include "driver/messages.h"
#include "driver/switches.h"
#include "ident.h"
#include "image.h"
#include "report.h"
#include "scanner.h"
#include "types.h"
#include "unit_file.h"
#include "units.h"

namespace fs = std::filesystem;

namespace orvpc {
namespace {

// A unit being compiled by hand: its source loaded, a current image with a
// header, the scanner on the source.
class UnitFixture : public ::testing::Test {
 protected:
  // The directory bears the test's name and is emptied first, in case an earlier run stopped
  // before TearDown. Target code 7 is the one whose unit files end in .FPW.
  void SetUp() override {
    dir_ = fs::path(TEST_BINARY_DIR) / "frontend-units" /
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    reset_switch_settings();
    target_code = 7;
    src_path = unit_path = dir_.string() + "/";
    install_frontend_hooks();
    set_report_sink(&sink_);
    scanner_reset_state();
    reset_source_contexts();
  }
  // The current image is a plain pointer to an image the table owns, so it is dropped before the
  // table is cleared. The sink is detached because it dies with the fixture.
  void TearDown() override {
    current_unit = nullptr;
    cur_image() = CurrentImage{};
    free_all_units();
    fil_tab_purge();
    image_table().clear();
    set_report_sink(nullptr);
    fs::remove_all(dir_);
  }
  // Binary mode keeps the text as given. A subdirectory in the name must already exist.
  void write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name, std::ios::binary) << text;
  }
  // The source must have been written before, since it is loaded here. A second call in the same
  // test switches to another unit with a fresh image.
  unit_record* start_unit(const std::string& name, bool system = false) {
    unit_record* u = get_unit(name);
    current_unit = u;
    EXPECT_GE(fil_tab_load(u->source), 2);
    auto img = std::make_shared<Image>();
    img->set_capacity(0x100000);
    // The table's shared pointer keeps the image alive after this function returns; cur_image only
    // borrows it.
    image_table().replace(u->handle, img);
    cur_image() = CurrentImage{};
    cur_image().img = img.get();
    cur_image().handle = u->handle;
    // The header takes the first bytes of the image, so it must be allocated before anything else,
    // the system block included.
    image_alloc_top(hdr::SIZE);
    if (system) install_system_block();
    scanner_set_buffer(u->source->buffer, u->source->buffer + u->source->size, u->source->coor_base);
    return u;
  }
  // The scanner gives identifiers in capitals: the source text x is compared as "X".
  std::string ident() const { return std::string(scan().ident, scan().ident_len); }

  fs::path dir_;
  RecordingSink sink_;
};

TEST_F(UnitFixture, orvpc_frontend_MarkAcrossIncludeEnd) {
  write("MAIN.PAS", "a {$I INC} . b");
  write("INC.PAS", "x");
  start_unit("MAIN");
  next_token();
  next_token();
  ASSERT_EQ(ident(), "X");
  ScannerMark m = scanner_save_state();
  EXPECT_EQ(next_token(), TK_DOT);  // the include file is left
  // INC has already been left, so the restore must enter it again, at the place just after x. The
  // dot and b then come a second time, as if nothing had been read ahead.
  scanner_restore_state(m);
  EXPECT_EQ(ident(), "X");
  EXPECT_EQ(current_unit->source->name.find("INC") != std::string::npos, true);
  EXPECT_EQ(next_token(), TK_DOT);
  EXPECT_EQ(next_token(), TK_IDENT);
  EXPECT_EQ(ident(), "B");
  EXPECT_EQ(next_token(), TK_EOF);
  EXPECT_EQ(source_context_depth(), 0u);
  EXPECT_TRUE(sink_.messages.empty());
}

// The reverse of the test above: the mark lies before the directive, so the restore must leave
// INC, and the directive is carried out anew on the next token.
TEST_F(UnitFixture, orvpc_frontend_MarkBeforeIncludeEntry) {
  write("MAIN.PAS", "a {$I INC} . b");
  write("INC.PAS", "x");
  start_unit("MAIN");
  next_token();
  ScannerMark m = scanner_save_state();
  next_token();
  ASSERT_EQ(ident(), "X");
  scanner_restore_state(m);
  EXPECT_EQ(ident(), "A");
  EXPECT_EQ(source_context_depth(), 0u);
  next_token();
  EXPECT_EQ(ident(), "X");
  EXPECT_EQ(next_token(), TK_DOT);
  EXPECT_EQ(next_token(), TK_IDENT);
  EXPECT_EQ(next_token(), TK_EOF);
}

TEST_F(UnitFixture, orvpc_frontend_MarkInIncludeReplacedByAnother) {
  write("MAIN.PAS", "{$I ONE}{$I TWO} z");
  write("ONE.PAS", "x");
  write("TWO.PAS", "y");
  start_unit("MAIN");
  next_token();
  ASSERT_EQ(ident(), "X");
  ScannerMark m = scanner_save_state();
  next_token();
  ASSERT_EQ(ident(), "Y");
  // ONE and TWO are both open at depth 1, so the depth alone can't tell that the file has to be
  // exchanged. Reading on then gives y and z, without a second x.
  scanner_restore_state(m);
  EXPECT_EQ(ident(), "X");
  std::string rest;
  while (next_token() != TK_EOF) rest += ident();
  EXPECT_EQ(rest, "YZ");
  EXPECT_EQ(source_context_depth(), 0u);
}

TEST_F(UnitFixture, orvpc_frontend_NestedIncludesAndRegistration) {
  write("MAIN.PAS", "a {$I ONE} d");
  write("ONE.PAS", "b {$I SUB/TWO.INC} c");
  fs::create_directories(dir_ / "SUB");
  write("SUB/TWO.INC", "x");
  start_unit("MAIN");
  std::string seen;
  while (next_token() != TK_EOF) seen += ident();
  EXPECT_EQ(seen, "ABXCD");
  EXPECT_EQ(current_unit->source->name.find("MAIN"), 0u);
  // two include records, newest first
  Image& img = cimg();
  // TWO.INC is entered while ONE.PAS is still being read, so its record is the newer one and heads
  // the chain.
  uint32_t r = img.u32(hdr::SOURCE_FILES);
  ASSERT_NE(r, 0u);
  EXPECT_EQ(img.u8(r + srcfile_rec::KIND), srcfile_rec::KIND_INCLUDE);
  EXPECT_NE(img.cstr(r + srcfile_rec::NAME).find("TWO.INC"), std::string::npos);
  uint32_t r2 = img.u32(r + srcfile_rec::NEXT);
  EXPECT_NE(img.cstr(r2 + srcfile_rec::NAME).find("ONE.PAS"), std::string::npos);
  EXPECT_EQ(current_unit->includes.size(), 2u);
}

TEST_F(UnitFixture, orvpc_frontend_SelfIncludeIsBounded) {
  write("MAIN.PAS", "a {$I MAIN}");
  start_unit("MAIN");
  // Each level yields an a and then opens MAIN again, so only the depth limit ends this loop.
  EXPECT_THROW(while (next_token() != TK_EOF) {}, FrontendAbort);
  ASSERT_FALSE(sink_.messages.empty());
  EXPECT_EQ(sink_.messages.back().text, "include files nested too deeply (32 levels)");
}

TEST_F(UnitFixture, orvpc_frontend_IncludeWithNul) {
  write("MAIN.PAS", "a {$I BAD}");
  // The length is passed explicitly because a C string would end at the zero byte. The second
  // token call throws instead of delivering the x in front of that byte.
  std::ofstream(dir_ / "BAD.PAS", std::ios::binary).write("x\0y", 3);
  start_unit("MAIN");
  next_token();
  EXPECT_THROW(next_token(), FrontendAbort);
  EXPECT_EQ(sink_.messages.back().text, "invalid char (EOS) in input file");
}

TEST_F(UnitFixture, orvpc_frontend_UnitNamesShareEightCharacters) {
  // Both names begin with LONGNAME, which is eight characters, so they give the same record; LONG
  // is shorter and gets its own.
  EXPECT_EQ(get_unit("LONGNAME1"), get_unit("LONGNAME2"));
  EXPECT_NE(get_unit("LONG"), get_unit("LONGNAME1"));
  EXPECT_STREQ(unit_file_extension(), ".FPW");
  target_code = 1;
  EXPECT_STREQ(unit_file_extension(), ".FPD");
  target_code = 3;
  EXPECT_STREQ(unit_file_extension(), ".FPO");
  target_code = 0;
  EXPECT_STREQ(unit_file_extension(), ".???");
  target_code = 7;
}

TEST_F(UnitFixture, orvpc_frontend_BuiltinOnlyInSystem) {
  write("SYSTEM.PAS", "x");
  write("A.PAS", "x");
  start_unit("SYSTEM", true);
  bind_builtin_slot(5, 1234);
  EXPECT_EQ(cimg().u32(sys::slot(5)), 1234u);
  // The slot already holds 1234, so this call only reports and the value stays. The next two fail
  // on the slot number itself.
  bind_builtin_slot(5, 99);
  bind_builtin_slot(0, 99);
  bind_builtin_slot(122, 99);
  ASSERT_EQ(sink_.messages.size(), 3u);
  EXPECT_EQ(sink_.messages[0].text, "built_in const #5 already defined");
  EXPECT_EQ(sink_.messages[1].text, "Illegal built-in const #0");
  EXPECT_EQ(sink_.messages[2].text, "Illegal built-in const #122");
  EXPECT_EQ(cimg().u32(sys::slot(5)), 1234u);
  sink_.messages.clear();
  start_unit("A");
  uint32_t top = cimg().top();
  bind_builtin_slot(121, 99);  // the slot offset lies past this image's top
  ASSERT_EQ(sink_.messages.size(), 1u);
  EXPECT_EQ(sink_.messages[0].text, "%BUILTIN is allowed only in unit SYSTEM");
  // A refused binding must not enlarge the image of an ordinary unit, which has a header but no
  // system block.
  EXPECT_EQ(cimg().top(), top);
}

}  // namespace
}  // namespace orvpc
