/*
 * Checks how resource files named by `$R` travel from the directive into the `.rsrc` section of a
 * linked program. Most tests write small resource files to a directory of their own, link a HELLO
 * program against them, then read the executable back and compare its resource leaves, its raw
 * directory fields and the messages left on the unit. The others start earlier, at the scanner or
 * at a whole make, and walk the linked list of file records in the unit image. The compiler and
 * linker keep their settings in globals, so state is reset around each test and again between
 * links within one test.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "driver/file_table.h"
#include "driver/make_entry.h"
#include "driver/messages.h"
#include "driver/switches.h"
#include "image.h"
#include "pe_link.h"
#include "programs.h"
#include "res_import.h"
#include "resource_kit.h"
#include "scanner.h"
#include "unit_builder.h"
#include "units.h"

namespace orvpc {
namespace {

using test::res_id;
using test::res_item;

using test::run_command;

// Fixture that gives a test clean global link state and a directory of its own. `dir` is used as a
// plain prefix (`dir + name`), so it has to end in a separator.
class orvpc_link_resources : public ::testing::Test {
 protected:
  void SetUp() override {
    test::reset_link_state();
    // One directory per test: the tests may run in parallel processes.
    dir = test::test_dir(std::string("res-") +
                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    compiler_switches.off_mask = sw::D | sw::MAP;  // no symbol files here
  }
  // The switches and link state are process-wide; putting them back keeps one test's settings from
  // reaching the next in the same process.
  void TearDown() override {
    compiler_switches = switch_words{};
    test::reset_link_state();
  }
  // HELLO with the given resource files (named in this order by `$R`).
  std::vector<uint8_t> link_with(const std::vector<std::string>& files, unit_record** out = nullptr) {
    // The files are added to the unit in the order given, and the linker then reads that list from
    // the newest entry back. `out` is set before the link runs, so a caller can read the unit's
    // messages even when the returned image is empty.
    unit_record* p = test::build_hello();
    for (const std::string& f : files) test::add_resource_file(p, f);
    obj_path = dir;
    if (out) *out = p;
    return test::link_program(p, dir, "HELLO.exe");
  }
  // Writes into the test directory but returns the bare name, which is the form the unit records;
  // the link finds it through `obj_path`.
  std::string file(const std::string& name, const std::vector<uint8_t>& bytes) {
    test::write_bytes(dir + name, bytes);
    return name;
  }
  std::string dir;
};

TEST_F(orvpc_link_resources, TreeIsSortedDeduplicatedAndIndependentOfFileOrder) {
  // Languages are given in hex here but appear in decimal in the leaves: 0x409 is 1033 and 0x407
  // is 1031. The items are deliberately out of order so that the sorting is visible.
  const std::vector<res_item> a = {
      {{3}, {1}, 0x409, "icon-en"},
      {{3}, {"ICON"}, 0x409, "named-icon"},
      {{"MYTYPE"}, {5}, 0x409, "custom"},
      {{3}, {1}, 0x407, "icon-de"},
      {{16}, {1}, 0x409, "version"},
  };
  const std::vector<res_item> b = {
      {{3}, {1}, 0x409, "duplicate"},  // read after the one in a.res: left out
      {{"AB"}, {"ABC"}, 0, "x"},
      {{"AB"}, {"AB"}, 0, "yy"},
  };
  file("a.res", test::res_file(a));
  file("b.res", test::res_file(b));
  // Leaves read type/name/language=data. At each level names come before numbers and each group
  // ascends, so "AB" precedes "ABC", type 3 precedes type 16, and language 1031 precedes 1033.
  std::vector<std::string> expected = {
      "\"AB\"/\"AB\"/0=yy",     "\"AB\"/\"ABC\"/0=x",       "\"MYTYPE\"/5/1033=custom",
      "3/\"ICON\"/1033=named-icon", "3/1/1031=icon-de", "3/1/1033=icon-en",
      "16/1/1033=version"};
  // The list runs newest first: with b.res named first, a.res is read
  // first and its resource stays; the other way round b.res's does.
  for (const std::vector<std::string>& order :
       {std::vector<std::string>{"b.res", "a.res"}, std::vector<std::string>{"a.res", "b.res"}}) {
    // Index 5 is the leaf 3/1/1033, the one both files define. The change to `expected` lasts, so
    // the pass with b.res first has to run before this one.
    if (order[0] == "a.res") expected[5] = "3/1/1033=duplicate";
    test::reset_link_state();
    unit_record* p = nullptr;
    std::vector<uint8_t> bytes = link_with(order, &p);
    ASSERT_FALSE(bytes.empty()) << test::messages_of(p);
    EXPECT_EQ(test::messages_of(p), "");
    test::pe_view v = test::read_pe(bytes);
    const test::pe_section_view* s = v.find(".rsrc");
    ASSERT_NE(s, nullptr);
    // Initialised data (0x40), shared (0x10000000) and readable (0x40000000); the section is not
    // writable.
    EXPECT_EQ(s->characteristics, 0x50000040u);
    EXPECT_EQ(v.sections.back().name, ".rsrc");
    std::string problem;
    EXPECT_EQ(test::read_resource_tree(v, &problem), expected);
    EXPECT_EQ(problem, "");
    // Root: two named types, two numbered; the named types' names follow
    // the directories, two bytes of length, two per character and a zero.
    const uint32_t root = s->raw_pointer;
    // A directory header is 16 bytes, with the count of named entries at offset 12 and of numbered
    // ones at 14. Here AB and MYTYPE are named, 3 and 16 numbered.
    EXPECT_EQ(v.u16(root + 12), 2);
    EXPECT_EQ(v.u16(root + 14), 2);
    // .rsrc is not counted as initialised data.
    uint32_t init = 0;
    // Sizes are rounded up to the 512-byte file alignment before adding, so a section of 513 bytes
    // counts as 1024.
    for (const char* n : {"DATA", ".idata"}) init += (v.find(n)->virtual_size + 511) / 512 * 512;
    EXPECT_EQ(v.h32(32), init);

    // objdump serves as a second reader of the format, independent of the test kit's own parser.
    std::string dump = run_command("objdump -x " + dir + "HELLO.exe 2>&1");
    EXPECT_NE(dump.find("Resource Directory [.rsrc]"), std::string::npos) << dump;
    EXPECT_EQ(dump.find("Corrupt"), std::string::npos) << dump;
    EXPECT_NE(dump.find("len 6]: MYTYPE"), std::string::npos) << dump;
    EXPECT_NE(dump.find("Num Names: 2, IDs: 2"), std::string::npos) << dump;
  }
}

TEST_F(orvpc_link_resources, NamedBeforeNumberedWithinAType) {
  file("n.res", test::res_file({{{3}, {1}, 0, "one"}, {{3}, {"Z"}, 0, "zed"}}));
  std::vector<uint8_t> bytes = link_with({"n.res"});
  test::pe_view v = test::read_pe(bytes);
  std::string problem;
  EXPECT_EQ(test::read_resource_tree(v, &problem),
            (std::vector<std::string>{"3/\"Z\"/0=zed", "3/1/0=one"}));
  EXPECT_EQ(problem, "");
  // Layout: root (1 entry), type 3 (2 entries), two name directories with
  // one entry each, the string "Z" (6 bytes), pad, two data entries, data.
  const test::pe_section_view* s = v.find(".rsrc");
  const uint32_t r = s->raw_pointer;
  // The high bit marks an offset to a subdirectory rather than to a data entry. The root takes 16
  // + 8 = 24 bytes, so the directory of type 3 starts at 24.
  EXPECT_EQ(v.u32(r + 16 + 4), 0x80000000u + 24);
  EXPECT_EQ(v.u16(r + 24 + 12), 1);
  EXPECT_EQ(v.u16(r + 24 + 14), 1);
  // Root 24, type directory 16 + 2 * 8 = 32, and two name directories of 24 each put the strings
  // at 104.
  const uint32_t strings = 24 + 32 + 24 + 24;
  EXPECT_EQ(v.u32(r + 24 + 16), 0x80000000u + strings);
  EXPECT_EQ(v.u16(r + strings), 1);
  EXPECT_EQ(v.u16(r + strings + 2), 'Z');
  EXPECT_EQ(v.u16(r + strings + 4), 0);
  // The string ends at 104 + 6 = 110, which rounds up to 112 for the four-byte alignment of the
  // data entries.
  const uint32_t data_entries = (strings + 6 + 3) / 4 * 4;
  // This is the first name directory, at 56, which belongs to "Z". Its language entry has no high
  // bit because it leads to a data entry.
  EXPECT_EQ(v.u32(r + 24 + 32 + 16 + 4), data_entries);
  // Unlike the directory offsets, a data entry holds an address relative to the image, hence the
  // section's `rva`. Two entries of 16 bytes put the first data at 112 + 32 = 144.
  EXPECT_EQ(v.u32(r + data_entries), s->rva + data_entries + 32);
  EXPECT_EQ(v.u32(r + data_entries + 4), 3u);
  EXPECT_EQ(v.u32(r + data_entries + 8), 0u);
  // "zed" is padded to 4 bytes, but the last item, "one", is not: 144 + 4 + 3 = 151.
  EXPECT_EQ(s->virtual_size, data_entries + 32 + 4 + 3);
}

TEST_F(orvpc_link_resources, ProgramWithoutResourcesHasNoRsrc) {
  // A file with no resources in it must give the same result as no file at all.
  file("empty.res", test::res_file({}));
  for (const std::vector<std::string>& files :
       {std::vector<std::string>{}, std::vector<std::string>{"empty.res"}}) {
    test::reset_link_state();
    unit_record* p = nullptr;
    std::vector<uint8_t> bytes = link_with(files, &p);
    EXPECT_EQ(test::messages_of(p), "");
    test::pe_view v = test::read_pe(bytes);
    EXPECT_EQ(v.find(".rsrc"), nullptr);
    // Offsets count from the PE signature: 136 and 140 are the address and size of the resource
    // table in the data directories, both zero without a section.
    EXPECT_EQ(v.h32(136), 0u);
    EXPECT_EQ(v.h32(140), 0u);
  }
}

// Bad files are errors of the unit; the link goes on with the next file.
TEST_F(orvpc_link_resources, BadFilesAreReportedAndSkipped) {
  std::vector<uint8_t> good = test::res_file({{{3}, {1}, 0, "good"}});
  std::vector<uint8_t> cut = test::res_file({{{3}, {2}, 0, "0123456789"}});
  // Ten data bytes are padded to twelve, so dropping four leaves eight: the data itself is short
  // and the resource is lost.
  cut.resize(cut.size() - 4);
  std::vector<uint8_t> unpadded = test::res_file({{{3}, {3}, 0, "abc"}});
  // Only the padding byte after "abc" goes. The data is complete, so the resource is kept although
  // the file is still reported.
  unpadded.pop_back();
  std::vector<uint8_t> no_name = test::res_file({{{"ABCDEFGH"}, {4}, 0, "x"}});
  // A resource file opens with an empty 32-byte entry, so the first real header is at 32, with its
  // data size there and its header size at 36.
  no_name[32 + 4] = 10;  // header size ends inside the type name
  std::vector<uint8_t> zero_header = good;
  zero_header[32 + 4] = 0;
  std::vector<uint8_t> huge_header = good;
  // Offset 39 is the top byte of the little-endian header size, which makes the header reach far
  // past the end of the file.
  huge_header[32 + 7] = 0x7F;
  struct bad_case {
    std::string name;
    std::vector<uint8_t> bytes;
    std::string message;
    std::vector<std::string> leaves;  // besides good.res
  };
  const std::vector<bad_case> cases = {
      {"short.res", std::vector<uint8_t>(20, 0), "unexpected EOF in file short.res", {}},
      {"cut.res", cut, "unexpected EOF in file cut.res", {}},
      {"unpadded.res", unpadded, "unexpected EOF in file unpadded.res", {"3/3/0=abc"}},
      {"noname.res", no_name, "invalid resource header at offset 32 in file noname.res", {}},
      {"zero.res", zero_header, "invalid resource header at offset 32 in file zero.res", {}},
      {"huge.res", huge_header, "unexpected EOF in file huge.res", {}},
      {"missing.res", {}, "can't open resource file missing.res", {}},
  };
  file("good.res", good);
  for (const bad_case& c : cases) {
    test::reset_link_state();
    std::remove((dir + "missing.res").c_str());
    if (c.name != "missing.res") file(c.name, c.bytes);
    unit_record* p = nullptr;
    // The bad file is named last and therefore read first, so finding good.res in the tree shows
    // that reading went on after the error.
    std::vector<uint8_t> bytes = link_with({"good.res", c.name}, &p);
    EXPECT_EQ(test::messages_of(p), c.message + "\n") << c.name;
    ASSERT_FALSE(bytes.empty()) << c.name;
    std::vector<std::string> expected = c.leaves;
    expected.push_back("3/1/0=good");
    std::vector<std::string> leaves = test::read_resource_tree(test::read_pe(bytes), nullptr);
    std::sort(leaves.begin(), leaves.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(leaves, expected) << c.name;
  }
}

TEST_F(orvpc_link_resources, LimitsAreErrors) {
  std::vector<res_item> many;
  // Ids run from 1 to 1025, one more than the limit; removing the last leaves exactly 1024 for
  // max.res, the largest count that links.
  for (uint16_t i = 0; i < 1025; ++i) many.push_back({10, static_cast<uint16_t>(i + 1), 0, ""});
  file("many.res", test::res_file(many));
  many.pop_back();
  file("max.res", test::res_file(many));
  file("big.res", test::res_file({{{10}, {1}, 0, std::string(5000, 'b')}}));
  struct limit_case {
    std::string file;
    uint32_t res_max;
    std::string message;
  };
  for (const limit_case& c :
       {limit_case{"max.res", initial_res_max, ""},
        limit_case{"many.res", initial_res_max,
                   "too many resources (more than 1024 in one link) in file many.res\n"},
        limit_case{"big.res", 0x1000, "maximum size 4KB of .rsrc exceeded. Use EXEMAX option\n"}}) {
    test::reset_link_state();
    res_max = c.res_max;
    unit_record* p = nullptr;
    std::vector<uint8_t> bytes = link_with({c.file}, &p);
    EXPECT_EQ(test::messages_of(p), c.message) << c.file;
    // Exceeding a limit yields no executable, in contrast to an unreadable file, which leaves a
    // message but still links.
    EXPECT_EQ(bytes.empty(), !c.message.empty()) << c.file;
    if (c.message.empty()) {
      EXPECT_EQ(test::read_resource_tree(test::read_pe(bytes), nullptr).size(), 1024u);
    }
  }
}

// The directive records the names newest first, each with the position of
// its comment.
TEST_F(orvpc_link_resources, DirectiveRecordsResourceFilesInTheImage) {
  install_frontend_hooks();
  Image img;
  img.set_top(hdr::SIZE);
  img.set_capacity(1 << 20);
  CurrentImage saved = cur_image();
  // The directive writes to whichever image is current, so a local one is installed for the scan
  // and the saved one put back before `img` goes out of scope.
  cur_image() = CurrentImage{};
  cur_image().img = &img;
  const std::string text = "{$R first.res} x (*$R second*) y";
  const auto* t = reinterpret_cast<const uint8_t*>(text.c_str());
  scanner_set_buffer(t, t + text.size(), 1000);
  // The tokens are of no interest; scanning to the end makes the scanner meet both comments and
  // act on their directives.
  while (next_token() != TK_EOF) {
  }
  cur_image() = saved;
  std::vector<std::pair<std::string, uint32_t>> list;
  // Records are chained by offsets within the image, and offset 0 ends the chain.
  for (uint32_t e = img.u32(hdr::RESOURCE_FILES); e; e = img.u32(e + resfile_rec::NEXT))
    list.emplace_back(img.cstr(e + resfile_rec::NAME), img.u32(e + resfile_rec::POSITION));
  // A position is the buffer's base plus the offset of the comment's opening character plus one.
  // The second comment opens at offset 17, after the 14 characters of the first and " x ".
  EXPECT_EQ(list, (std::vector<std::pair<std::string, uint32_t>>{{"second", 1000 + 17 + 1},
                                                                  {"first.res", 1000 + 1}}));
}

// A unit read from its unit file carries positions of an earlier compile,
// which lie in no loaded source: the message comes without a position.
TEST_F(orvpc_link_resources, PositionOfAnEarlierCompileIsDropped) {
  unit_record* p = test::build_hello();
  test::add_resource_file(p, "gone.res", 0x12345678);
  obj_path = dir;
  EXPECT_FALSE(test::link_program(p, dir, "HELLO.exe").empty());
  EXPECT_EQ(test::messages_of(p), "can't open resource file gone.res\n");
  ASSERT_NE(p->messages.first, nullptr);
  // An offset of -1 stands for a message with no place in the source.
  EXPECT_EQ(p->messages.first->offset, -1);
}

// Through make: the unit image of a compiled program lists the files of its
// directives, newest first, each at the position of its comment.
TEST_F(orvpc_link_resources, CompiledProgramRecordsItsResourceFiles) {
  const std::string source = "program RESPROG;\n{$R one.res}\n(*$R two*)\nbegin\nend.\n";
  test::write_bytes(dir + "RESPROG.PAS", std::vector<uint8_t>(source.begin(), source.end()));
  src_path = dir + ";" + test::stub_dir();  // SYSTEM.PAS sits beside the stubs
  unit_path = dir;
  out_path = dir;
  // The steps go in this order: set up the primary unit, make it, read its image, then finish.
  make_entry(make_op::setup_primary, (dir + "RESPROG").c_str(), 0);
  ASSERT_NE(primary_unit, nullptr);
  ASSERT_LE(make_entry(make_op::make_unit, nullptr, 0), 2) << test::messages_of(primary_unit);
  const Image& img = *unit_image(primary_unit);
  std::vector<std::pair<std::string, int32_t>> list;
  for (uint32_t e = img.u32(hdr::RESOURCE_FILES); e; e = img.u32(e + resfile_rec::NEXT)) {
    fil_tab_entry* f = nullptr;
    int32_t offset = -1;
    // Recorded positions are turned back into offsets within the source file, which can be
    // compared with `source.find`: 17 for the first directive and 30 for the second.
    EXPECT_TRUE(position_to_file(primary_unit, img.u32(e + resfile_rec::POSITION), f, offset));
    list.emplace_back(img.cstr(e + resfile_rec::NAME), offset);
  }
  EXPECT_EQ(list, (std::vector<std::pair<std::string, int32_t>>{
                      {"two", static_cast<int32_t>(source.find("(*"))},
                      {"one.res", static_cast<int32_t>(source.find("{$R"))}}));
  make_entry(make_op::finish, nullptr, 0);
}

}  // namespace
}  // namespace orvpc
