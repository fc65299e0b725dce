/*
 * Exercises the front end's unit image from raw byte access up to finished unit files: allocation,
 * identifier entries and lookup, the SYSTEM block, type descriptors, references between units and
 * file validation. The tests share process-wide state: the current image, the scope, the last
 * lookup and the image table. Starting an image makes it current and leaves earlier ones in the
 * table, so used units are built first and the using unit last. The using unit then links an entry
 * for each unit it uses and binds the list before references or qualified names are followed.
 * Failures show up as exceptions plus messages recorded in the fixture's sink.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ident.h"
#include "image.h"
#include "report.h"
#include "scanner.h"
#include "types.h"
#include "unit_file.h"
#include "tests/image_fixture.h"

namespace orvpc {
namespace {

using test::ImageFixture;

// Values are stored low byte first at any offset, so 0x11223344 at offset 1 puts 0x44 at 1 and
// 0x11 at 4. An access must end within the image: four bytes at 12 end exactly at 16 and pass,
// while four at 13 would need a 17th byte.
TEST_F(ImageFixture, orvpc_frontend_TypedAccessorsLittleEndianUnaligned) {
  Image img(std::vector<uint8_t>(16, 0));
  img.put_u32(1, 0x11223344);
  img.put_u16(7, 0xBEEF);
  EXPECT_EQ(img.u8(1), 0x44);
  EXPECT_EQ(img.u8(4), 0x11);
  EXPECT_EQ(img.u32(1), 0x11223344u);
  EXPECT_EQ(img.u16(7), 0xBEEF);
  img.put_i32(12, -2);
  EXPECT_EQ(img.i32(12), -2);
  EXPECT_THROW(img.u32(13), ImageRangeError);
  EXPECT_THROW(img.put_u8(16, 1), ImageRangeError);
  // The end of this access, 0xFFFFFFFE + 4, wraps to 2 in 32-bit arithmetic. The range check has
  // to refuse it even though the wrapped sum looks small.
  EXPECT_THROW(img.u32(0xFFFFFFFE), ImageRangeError);
}

// The allocator keeps a reserve of 128 bytes and demands that more than that stays free. The limit
// in the message is the capacity less this reserve: 4096 - 128 = 3968.
TEST_F(ImageFixture, orvpc_frontend_AllocationLimitLeaves129Bytes) {
  start_image("A", 4096);
  uint32_t free_now = 4096 - cimg().top();
  // leaves exactly 129 bytes: accepted
  EXPECT_NO_THROW(image_alloc_top(free_now - 129));
  // one more byte would leave exactly 128: refused
  EXPECT_THROW(image_alloc_top(1), FrontendAbort);
  // The accepted allocation must not have reported anything, so the refusal is the first and only
  // message.
  ASSERT_EQ(sink_.messages.size(), 1u);
  EXPECT_EQ(sink_.messages[0].text, "Max. unit size exceeded (3968). Use OBJMAX option");
}

// With chunks on, small allocations share a chunk that has an 8-byte header: the link to the next
// chunk, then the capacity. A new chunk gets the requested size plus 256 spare bytes.
TEST_F(ImageFixture, orvpc_frontend_InterfaceChunks) {
  start_image("A");
  cur_image().chunks_on = true;
  uint32_t top0 = cimg().top();
  uint32_t a = image_alloc_zeroed(10);
  uint32_t b = image_alloc_zeroed(20);
  // first chunk: header at the old top, capacity 10 + 256
  EXPECT_EQ(cimg().u32(hdr::FIRST_CHUNK), top0);
  EXPECT_EQ(cimg().u32(top0 + 4), 266u);
  EXPECT_EQ(a, top0 + 8);
  EXPECT_EQ(b, a + 10);
  // The first chunk has used 10 + 20 of its 266 bytes, so 236 remain and 300 cannot fit. The
  // second chunk starts right behind the whole first one, unused tail included, with capacity 300
  // + 256 = 556.
  uint32_t c = image_alloc_zeroed(300);  // does not fit: new chunk linked
  uint32_t second = cimg().u32(top0);
  EXPECT_EQ(second, top0 + 8 + 266);
  EXPECT_EQ(c, second + 8);
  EXPECT_EQ(cimg().u32(second + 4), 556u);
  // With chunks off, allocation goes back to the image top, which already lies behind the second
  // chunk's full capacity. The spare bytes in that chunk stay unused.
  cur_image().chunks_on = false;
  uint32_t d = image_alloc_zeroed(4);
  EXPECT_EQ(d, second + 8 + 556);
}

// With the pool flag set, a new descriptor gets an offset at or above POOL_BASE and the image top
// does not move. The accessors still read it through that offset, but the file bytes end at the
// top, so nothing written to a file may depend on a pool entry.
TEST_F(ImageFixture, orvpc_frontend_PoolEntriesStayOutOfTheFile) {
  start_image("A");
  uint32_t top = cimg().top();
  cur_image().pool_flag = true;
  EntryRef p = new_pointer_type(EntryRef{});
  EXPECT_GE(p.offs, Image::POOL_BASE);
  EXPECT_EQ(cimg().top(), top);
  EXPECT_EQ(type_kind(p), TYPE_POINTER);
  EXPECT_EQ(unit_file_bytes(cimg()).size(), top);
}

// ---- identifiers ----

TEST_F(ImageFixture, orvpc_frontend_IdentifierEntryLayout) {
  // An entry is 41 fixed bytes plus the name with its terminating zero, rounded up to a multiple
  // of 4. ABCDE needs 6 and takes 8, ABCD needs 5 and also takes 8, ABC needs exactly 4.
  start_image("A");
  scope().source_file = 77;
  uint32_t prev = cimg().u32(hdr::NEWEST_ID);
  uint32_t e = declare("ABCDE", idf::F_VAR);
  EXPECT_EQ(cimg().top() - e, 41u + 8u);
  EXPECT_EQ(cimg().u32(e + idf::PREV), prev);
  EXPECT_EQ(cimg().u32(e + idf::SOURCE_FILE), 77u);
  EXPECT_EQ(cimg().cstr(e + idf::NAME), "ABCDE");
  // The hash bucket holds the offset of the newest entry for that hash, so a lookup meets later
  // declarations first.
  EXPECT_EQ(cimg().u32(hdr::BUCKETS + 4 * name_hash("ABCDE")), e);
  uint32_t e4 = declare("ABCD", idf::F_VAR);
  EXPECT_EQ(cimg().top() - e4, 41u + 8u);
  uint32_t e3 = declare("ABC", idf::F_VAR);
  EXPECT_EQ(cimg().top() - e3, 41u + 4u);
}

TEST_F(ImageFixture, orvpc_frontend_LookupsAndScopes) {
  start_image("A");
  // This X lies at the coming scope start, not above it, so redeclaring X inside the routine scope
  // is legal and merely hides it.
  uint32_t x1 = declare("X", idf::F_VAR);
  set_current_identifier("X");
  ASSERT_TRUE(lookup_identifier());
  EXPECT_EQ(last_lookup().offs, x1);
  // a routine scope: duplicates only inside it
  scope().scope_start = cimg().u32(hdr::NEWEST_ID);
  set_current_identifier("X");
  uint32_t x2 = declare_identifier();
  EXPECT_EQ(sink_.errors(), 0);
  set_current_identifier("X");
  // The duplicate is reported but still entered in the image. That is why the next lookup finds an
  // entry above x2, and why stepping on visits three entries named X, newest first, before it
  // fails.
  declare_identifier();
  ASSERT_EQ(sink_.errors(), 1);
  EXPECT_EQ(sink_.messages[0].text, "Duplicate identifier: X");
  set_current_identifier("X");
  // A full lookup is not limited by the scope start, which matters only for the duplicate check;
  // the outer x1 is still reached at the end of the chain.
  ASSERT_TRUE(lookup_identifier());
  EXPECT_GT(last_lookup().offs, x2);
  ASSERT_TRUE(lookup_identifier_next());
  EXPECT_EQ(last_lookup().offs, x2);
  ASSERT_TRUE(lookup_identifier_next());
  EXPECT_EQ(last_lookup().offs, x1);
  EXPECT_FALSE(lookup_identifier_next());
  // ABCD and ABCDE never match
  declare("ABCD", idf::F_VAR);
  // Both names occupy 8 padded bytes, so the entries have equal size. The comparison has to cover
  // the whole name and not stop at a common prefix.
  set_current_identifier("ABCDE");
  EXPECT_FALSE(lookup_identifier());
}

// WITH scopes: a member of the record is found before a global declared
// before the WITH statement, after a local declared behind its record.
bool g_member_f = true;
// Stands in for the search of a WITH record's members. It follows the hook's contract: on a hit,
// fill in the last lookup and return true; otherwise return false so the search goes on. The
// offset 4242 is arbitrary and belongs to no entry.
bool fake_member(uint32_t with_record) {
  std::string n = current_identifier();
  if (n != "G" && !(n == "F" && g_member_f)) return false;
  last_lookup().offs = 4242;
  last_lookup().img = cur_image().img;
  (void)with_record;
  return true;
}

// Lookup order follows image offsets: entries above the WITH record come first, then the record's
// members, then entries below it. The hook is a global that the fixture does not reset, so the
// test clears it at the end to keep it out of later tests.
TEST_F(ImageFixture, orvpc_frontend_WithScopesInterleave) {
  start_image("A");
  with_scope_find_member = fake_member;
  uint32_t global_f = declare("F", idf::F_VAR);
  uint32_t w = image_alloc_top(idf::size_for(0));  // the WITH scope record
  cimg().zero(w, idf::size_for(0));
  scope().with_scope = w;
  set_current_identifier("F");
  ASSERT_TRUE(lookup_identifier());
  // A member hit carries the offset of its WITH record in with_hit; an ordinary identifier leaves
  // it 0. Callers can tell the two apart by this field.
  EXPECT_EQ(last_lookup().with_hit, w);  // the member hides the global
  set_current_identifier("G");
  ASSERT_TRUE(lookup_identifier());
  EXPECT_EQ(last_lookup().with_hit, w);
  uint32_t local_f = declare("F", idf::F_VAR);
  set_current_identifier("F");
  ASSERT_TRUE(lookup_identifier());
  EXPECT_EQ(last_lookup().offs, local_f);
  EXPECT_EQ(last_lookup().with_hit, 0u);
  // a routine scope starting above the WITH record does not see the member
  scope().scope_start = w + 1;
  g_member_f = true;
  set_current_identifier("G");
  EXPECT_FALSE(lookup_in_current_scope());
  // A fresh scope has no WITH record, so stepping on from the local F leads straight to the global
  // one with no member between them.
  scope() = ScopeState{};
  set_current_identifier("F");
  ASSERT_TRUE(lookup_identifier());
  ASSERT_TRUE(lookup_identifier_next());
  EXPECT_EQ(last_lookup().offs, global_f);
  with_scope_find_member = nullptr;
}

// A qualified name searches only the named unit, and only entries below its first routine top;
// what lies above belongs to the implementation. The lookup result must name both the image that
// holds the entry and the using unit's entry for that image.
TEST_F(ImageFixture, orvpc_frontend_QualifiedLookupThroughUsedUnit) {
  // unit B with Y (visible) and Z above its visibility bound
  uint32_t hb = start_image("B");
  declare("Y", idf::F_VAR);
  uint32_t bound = cimg().top();
  image_alloc_top(4);  // the first routine's record lies at the bound
  declare("Z", idf::F_VAR);
  cimg().put_u32(hdr::FIRST_ROUTINE_TOP, bound);
  Image* b = cur_image().img;
  // unit A uses B
  start_image("A");
  set_current_identifier("B");
  uint32_t ub = insert_identifier();
  cimg().put_u32(ub + idf::FLAGS, 0x81);
  // A unit entry's TYPE field holds the handle of the image it stands for. This is what leads from
  // the name B to B's declarations.
  cimg().put_u32(ub + idf::TYPE, hb);
  uint32_t own = cimg().u32(hdr::FIRST_UNIT_ENTRY);
  cimg().put_u32(ub + idf::NEXT_UNIT, cimg().u32(own + idf::NEXT_UNIT));
  // The entry must be in the NEXT_UNIT list before binding, which walks that list. Binding then
  // overwrites B's REBASE_KEY, until now B's own entry, with A's entry for B.
  cimg().put_u32(own + idf::NEXT_UNIT, ub);
  bind_unit_entries();
  EXPECT_EQ(b->u32(hdr::REBASE_KEY), ub);

  std::string src = "B.Y B.Z B X";
  const auto* p = reinterpret_cast<const uint8_t*>(src.c_str());
  scanner_set_buffer(p, p + src.size(), 0);
  // The parser expects the first token to be loaded already. It leaves the last name as the
  // current token, so one more next_token moves from Y to the second B.
  next_token();
  parse_qualified_identifier();
  EXPECT_EQ(last_lookup().img, b);
  EXPECT_EQ(last_lookup().unit, ub);
  next_token();
  EXPECT_THROW(parse_qualified_identifier(), FrontendAbort);
  EXPECT_EQ(sink_.messages.back().text, "undefined identifier Z");
  // unqualified Z is still found (full search ignores the bound)
  set_current_identifier("Z");
  EXPECT_TRUE(lookup_identifier());
  // The refused parse left the scanner inside the text, so the buffer is set again at offset 8,
  // where "B X" begins. A unit name must be followed by a dot; the space and X are a syntax error.
  scanner_set_buffer(p + 8, p + src.size(), 8);
  next_token();
  EXPECT_THROW(parse_qualified_identifier(), FrontendAbort);
  EXPECT_EQ(sink_.messages.back().text, "Syntax error. Expected: '.'");
}

// ---- SYSTEM built-in block ----

struct SysType {
  // Offset of the descriptor in the SYSTEM image, counted from the image start and therefore
  // including the header.
  uint32_t offs;
  const char* name;  // nullptr: anonymous
  uint8_t kind;
  uint32_t size;
};

bool lookup_in_system_like(const char* name) {
  set_current_identifier(name);
  return lookup_identifier();
}

class SystemBlock : public ImageFixture, public ::testing::WithParamInterface<SysType> {};

// A named descriptor and its identifier must point at each other: NAME_ID leads to the entry, and
// the entry's TYPE leads back. TYPE is a pair of words, the descriptor offset followed by the unit
// entry that offset belongs to.
TEST_P(SystemBlock, DescriptorAtFixedOffset) {
  start_image("SYSTEM");
  const SysType& t = GetParam();
  Image& img = cimg();
  EXPECT_EQ(img.u8(t.offs + td::KIND), t.kind) << t.offs;
  EXPECT_EQ(img.u32(t.offs + td::SIZE), t.size) << t.offs;
  uint32_t id = img.u32(t.offs + td::NAME_ID);
  if (!t.name) {
    EXPECT_EQ(id, 0u) << t.offs;
    return;
  }
  ASSERT_NE(id, 0u) << t.offs;
  EXPECT_EQ(img.cstr(id + idf::NAME), t.name);
  EXPECT_EQ(img.u32(id + idf::TYPE), t.offs);
  EXPECT_EQ(img.u32(id + idf::TYPE + 4), sys::UNIT_ENTRY);
  // Names in lower case, such as "proc" or "set of void", label descriptors without being declared
  // identifiers, so the lookup part is skipped for them.
  bool visible = t.name[0] == '_' || (t.name[0] >= 'A' && t.name[0] <= 'Z' &&
                                      std::strcmp(t.name, "PROC") != 0);
  if (visible) {
    EXPECT_TRUE(lookup_in_system_like(t.name)) << t.name;
    EXPECT_EQ(last_lookup().offs, id);
    EXPECT_EQ(img.u32(id + idf::FLAGS), idf::F_TYPE);
  }
}

// Other code reaches these descriptors by constant offset, as system_ref(sys::LONGINT) does, so a
// moved descriptor breaks it even if the contents are right. String sizes include the length byte:
// the strings at 2090, 2103 and 2872 hold 7, 9 and 255 characters in 8, 10 and 256 bytes.
INSTANTIATE_TEST_SUITE_P(
    orvpc_frontend, SystemBlock,
    ::testing::Values(
        SysType{1215, nullptr, 15, 0}, SysType{1224, "_VOID", 3, 0},
        SysType{1382, "SHORTINT", 1, 1}, SysType{1497, "SMALLINT", 1, 2},
        SysType{1609, "LONGINT", 1, 4}, SysType{1720, "BYTE", 1, 1}, SysType{1831, "WORD", 1, 2},
        SysType{1942, nullptr, 1, 1}, SysType{1979, nullptr, 6, 1}, SysType{2004, "DWORD", 1, 4},
        SysType{2090, nullptr, 5, 8}, SysType{2103, nullptr, 5, 10}, SysType{2141, "CHAR", 1, 1},
        SysType{2252, "WCHAR", 1, 2}, SysType{2339, "LONGBOOL", 1, 4},
        SysType{2429, "WORDBOOL", 1, 2}, SysType{2544, "BYTEBOOL", 1, 1},
        SysType{2634, "REAL48", 4, 6}, SysType{2694, "SINGLE", 4, 4},
        SysType{2752, "DOUBLE", 4, 8}, SysType{2810, "EXTENDED", 4, 10},
        SysType{2872, nullptr, 5, 256}, SysType{2885, "OPEN_STRING", 13, 8},
        SysType{2947, "proc", 11, 8}, SysType{3017, "stdproc", 11, 8},
        SysType{3088, "TEXT", 8, 366}, SysType{3154, "set of void", 7, 32},
        SysType{3249, nullptr, 1, 1}, SysType{3286, "set 0..31", 7, 4},
        SysType{3357, "file", 8, 286}, SysType{3423, "PCHAR", 2, 4},
        SysType{3489, "PWCHAR", 2, 4}, SysType{3557, "POINTER", 2, 4},
        SysType{3623, "VARIANT", 17, 0}, SysType{3681, "INT64", 18, 8}));

// The built-in block follows the header directly: it starts at 1166 with the SYSTEM entry and its
// 6487 bytes end at 7653, the image top. Later offsets depend on this start, so a change in header
// size would shift them all.
TEST_F(ImageFixture, orvpc_frontend_SystemBlockFields) {
  start_image("SYSTEM");
  Image& img = cimg();
  EXPECT_EQ(system_block().size(), 6487u);
  EXPECT_EQ(img.top(), 7653u);
  EXPECT_EQ(img.u32(hdr::NEWEST_ID), 7118u);
  EXPECT_EQ(img.cstr(7118 + idf::NAME), "ASSERT");
  EXPECT_EQ(img.cstr(1166 + idf::NAME), "SYSTEM");
  EXPECT_EQ(img.u32(hdr::FIRST_UNIT_ENTRY), 1166u);
  // ordinal bounds and bases
  struct Ord {
    // Bounds are stored as signed 32-bit words. DWORD's upper bound 4294967295 therefore reads as
    // -1, and only the unsigned flag tells it from a real -1. A type that is its own base, such as
    // LONGINT at 1609, names its own offset.
    uint32_t offs;
    int32_t low, high;
    uint32_t base, uns;
  } ords[] = {{1382, -128, 127, 1609, 0},  {1497, -32768, 32767, 1609, 0},
              {1609, INT32_MIN, INT32_MAX, 1609, 0}, {1720, 0, 255, 1609, 1},
              {1831, 0, 65535, 1609, 1}, {1942, 0, 0, 1609, 1}, {2004, 0, -1, 1609, 1},
              {2141, 0, 255, 2252, 1}, {2252, 0, 65535, 2252, 1}, {2339, 0, 1, 2339, 1},
              {2429, 0, 1, 2339, 1}, {2544, 0, 1, 2339, 1}, {3249, 0, 31, 1609, 1}};
  for (auto& o : ords) {
    EXPECT_EQ(img.i32(o.offs + td::LOW), o.low) << o.offs;
    EXPECT_EQ(img.i32(o.offs + td::HIGH), o.high) << o.offs;
    EXPECT_EQ(img.u32(o.offs + td::BASE), o.base) << o.offs;
    EXPECT_EQ(img.u32(o.offs + td::UNSIGNED), o.uns) << o.offs;
  }
  // A zero here means no block with bounds to check against: any 32-bit pattern is a valid DWORD.
  EXPECT_EQ(img.u32(2004 + td::BOUNDS), 0u);
  // string maxima, array, pointer targets, set elements, file components
  EXPECT_EQ(img.u32(2090 + td::MAX_LEN), 7u);
  EXPECT_EQ(img.u32(2103 + td::MAX_LEN), 9u);
  EXPECT_EQ(img.u32(2872 + td::MAX_LEN), 255u);
  EXPECT_EQ(img.u32(1979 + td::ELEMENT), 2141u);
  EXPECT_EQ(img.u32(1979 + td::INDEX), 1942u);
  EXPECT_EQ(img.u32(3423 + td::TARGET), 2141u);
  EXPECT_EQ(img.u32(3489 + td::TARGET), 2252u);
  EXPECT_EQ(img.u32(3557 + td::TARGET), 1224u);
  EXPECT_EQ(img.u32(3154 + td::ELEMENT), 1224u);
  EXPECT_EQ(img.u32(3286 + td::ELEMENT), 3249u);
  EXPECT_EQ(img.u32(3088 + td::ELEMENT), 2141u);
  EXPECT_EQ(img.u32(3357 + td::ELEMENT), 1224u);
  // LONGBOOL enumeration names FALSE, TRUE; the constants
  uint32_t names = img.u32(2339 + td::ENUM_NAMES);
  ASSERT_NE(names, 0u);
  EXPECT_EQ(img.cstr(img.u32(names) + idf::NAME), "FALSE");
  EXPECT_EQ(img.cstr(img.u32(names + 4) + idf::NAME), "TRUE");
  EXPECT_EQ(img.u32(img.u32(names + 4) + idf::VALUE), 1u);
  set_current_identifier("_HOOK");
  ASSERT_TRUE(lookup_identifier());
  EXPECT_EQ(img.u32(last_lookup().offs + idf::FLAGS), idf::F_VAR);
  EXPECT_EQ(img.u32(last_lookup().offs + idf::TYPE), 3557u);
  // standard procedures 1..64 in the block
  for (uint32_t n = 1; n <= 64; ++n) {
    // Procedure numbers start at 1 while the table starts at 0. The entry stores the number, so
    // the table order and the block must agree.
    set_current_identifier(sys::STDPROC_NAMES[n - 1]);
    ASSERT_TRUE(lookup_identifier()) << n;
    uint32_t e = last_lookup().offs;
    // 7169 is where the slots begin; declarations must end before them.
    EXPECT_LT(e, 7169u);
    EXPECT_EQ(img.u32(e + idf::FLAGS), idf::F_STDPROC);
    EXPECT_EQ(img.u32(e + idf::STDPROC), n);
  }
  // 121 empty slots, the last ending at 7653
  EXPECT_EQ(sys::slot(1), 7169u);
  EXPECT_EQ(sys::slot(121) + 4, 7653u);
  // The slots are 4 bytes each: 7169 + 121 * 4 = 7653.
  for (uint32_t n = 1; n <= 121; ++n) EXPECT_EQ(img.u32(sys::slot(n)), 0u);
  // hidden names are never found
  for (const char* hidden : {"PROC", "FILE", "STDPROC"}) {
    set_current_identifier(hidden);
    EXPECT_FALSE(lookup_identifier()) << hidden;
  }
}

// SYSTEM's image stores these numbers with the names: the first 63 keep
// theirs, and ASSERT, whose entry has a fixed place, is the last.
TEST(orvpc_frontend_stdproc, NumbersStayFixed) {
  const std::string first =
      "SUCC PRED ABS ORD CHR LENGTH NEW LOC DISPOSE TRUNC ROUND SIZEOF TYPEOF CONCAT BREAK "
      "CONTINUE HALT FAIL RUNERROR EXIT SQR INC DEC INCLUDE EXCLUDE MEM MEMW MEMD MEML PORT "
      "PORTW PORTD PTR SEG OFS LOW HIGH ADDR READ READLN WRITE WRITELN VAL RESET APPEND "
      "REWRITE CLOSE FILEPOS FILESIZE SEEK BLOCKREAD BLOCKWRITE TRUNCATE ASSIGN EOF EOLN STR "
      "FILLCHAR SETTEXTBUF ASSIGNED RANDOM SEEKEOLN SEEKEOF";
  std::string names;
  // Joining the names with single spaces checks spelling and order in one comparison. A name
  // inserted or swapped among the first 63 shifts the numbers behind it and fails here.
  for (uint32_t n = 1; n <= 63; ++n) names += std::string(n > 1 ? " " : "") + sys::STDPROC_NAMES[n - 1];
  EXPECT_EQ(names, first);
  EXPECT_STREQ(sys::STDPROC_NAMES[sys::STDPROC_COUNT - 1], "ASSERT");
}

// ---- types ----

class TypeFixture : public ImageFixture {
 protected:
  // Prepares unit A using SYSTEM. The order matters: SYSTEM is built first for its handle, and
  // starting A then wipes the current image state, including system_entry. It must be set again,
  // now to A's own entry for SYSTEM, because references made in A name units by offsets in A.
  // Binding comes last, once the list is linked.
  void SetUp() override {
    ImageFixture::SetUp();
    sys_handle_ = start_image("SYSTEM");
    start_image("A");
    set_current_identifier("SYSTEM");
    uint32_t u = insert_identifier();
    cimg().put_u32(u + idf::FLAGS, 0x81);
    cimg().put_u32(u + idf::TYPE, sys_handle_);
    uint32_t own = cimg().u32(hdr::FIRST_UNIT_ENTRY);
    cimg().put_u32(own + idf::NEXT_UNIT, u);
    cur_image().system_entry = u;
    bind_unit_entries();
  }
  // Gives a reference to a SYSTEM descriptor as seen from unit A.
  EntryRef S(uint32_t offs) { return system_ref(offs); }
  uint32_t sys_handle_ = 0;
};

// A subrange takes the smallest size that holds both bounds, signed if the lower one is negative.
// So -1..200 needs 2 bytes because 200 exceeds 127, while 0..255 fits 1 unsigned byte. 0..0 gets
// no bounds block.
TEST_F(TypeFixture, orvpc_frontend_SubrangeSizesAndBounds) {
  struct Case {
    int32_t low, high;
    uint32_t size, uns;
    bool bounds;
  } cases[] = {{-1, 200, 2, 0, true},   {0, 255, 1, 1, true},   {0, 256, 2, 1, true},
               {0, 0, 1, 1, false},     {-128, 127, 1, 0, true}, {-129, 0, 2, 0, true},
               {0, 65536, 4, 1, true},  {-40000, 5, 4, 0, true}};
  for (auto& c : cases) {
    EntryRef t = new_subrange_type(c.low, c.high, S(sys::LONGINT));
    EXPECT_EQ(type_size(t), c.size) << c.low << ".." << c.high;
    EXPECT_EQ(cimg().u32(t.offs + td::UNSIGNED), c.uns) << c.low << ".." << c.high;
    uint32_t blk = cimg().u32(t.offs + td::BOUNDS);
    EXPECT_EQ(blk != 0, c.bounds) << c.low << ".." << c.high;
    if (blk) {
      // The block does not hold the bounds itself but the offset of its data: two signed words,
      // low then high, 8 bytes together.
      uint32_t data = cimg().u32(blk + cb::BYTES);
      EXPECT_EQ(cimg().u32(blk + cb::SIZE), 8u);
      EXPECT_EQ(cimg().i32(data), c.low);
      EXPECT_EQ(cimg().i32(data + 4), c.high);
    }
    EXPECT_TRUE(is_integer_type(t));
    // Whatever its storage size, a subrange of LONGINT keeps LONGINT as its base type.
    EXPECT_TRUE(refs_equal(base_type_of(t), S(sys::LONGINT)));
  }
}

TEST_F(TypeFixture, orvpc_frontend_SetAndArraySizes) {
  // A set covers whole bytes from low / 8 to high / 8. Thus 8..15 takes one byte, while 7..8 holds
  // just two values but straddles bytes 0 and 1 and takes two.
  auto set_of = [&](int lo, int hi) { return type_size(new_set_type(new_subrange_type(lo, hi, S(sys::LONGINT)))); };
  EXPECT_EQ(set_of(0, 7), 1u);
  EXPECT_EQ(set_of(8, 15), 1u);
  EXPECT_EQ(set_of(7, 8), 2u);
  EXPECT_EQ(type_size(new_set_type(S(sys::CHAR))), 32u);
  // A boolean index has two values, so the array holds two 4-byte elements.
  EXPECT_EQ(type_size(new_array_type(S(sys::BYTEBOOL), S(sys::LONGINT))), 8u);
  // 2^32 elements do not fit a 32-bit size
  EXPECT_THROW(new_array_type(S(sys::DWORD), S(sys::BYTE)), FrontendAbort);
  EXPECT_EQ(sink_.messages.back().text, "array type too large");
  // An empty range, high one below low, is accepted and gives size 0 instead of an error.
  EXPECT_EQ(type_size(new_array_type(new_subrange_type(1, 0, S(sys::LONGINT)), S(sys::BYTE))), 0u);
  EXPECT_THROW(new_array_type(S(sys::EXTENDED), S(sys::BYTE)), FrontendAbort);
  EXPECT_EQ(sink_.messages.back().text, "ordinal type required");
  EXPECT_EQ(type_size(new_open_array_type(S(sys::BYTE), 1, true)), 8u);
  EXPECT_EQ(type_size(new_open_array_type(S(sys::BYTE), 3, false)), 28u);
  // Size and sign together pick the type: 0..300 needs two unsigned bytes, -1..3 one signed byte.
  // Promotion below likewise keeps the sign, with BYTE going to DWORD and SHORTINT to LONGINT.
  EXPECT_EQ(integer_type_of_size(new_subrange_type(0, 300, S(sys::LONGINT))), sys::WORD);
  EXPECT_EQ(integer_type_of_size(new_subrange_type(-1, 3, S(sys::LONGINT))), sys::SHORTINT);
  EXPECT_TRUE(is_boolean_type(S(sys::BYTEBOOL)));
  EXPECT_TRUE(is_char_type(S(sys::CHAR)));
  EXPECT_FALSE(is_char_type(S(sys::BYTE)));
  EXPECT_TRUE(refs_equal(promoted_integer_type(S(sys::BYTE)), S(sys::DWORD)));
  EXPECT_TRUE(refs_equal(promoted_integer_type(S(sys::SHORTINT)), S(sys::LONGINT)));
}

// Most pairs here are built separately and differ in offset, so compatibility has to compare
// structure. Bounds must match exactly: arrays over 1..3 and 0..2 have the same length yet do not
// match, while 0..255 matches BYTE.
TEST_F(TypeFixture, orvpc_frontend_Compatibility) {
  EntryRef LI = S(sys::LONGINT);
  auto sub = [&](int lo, int hi) { return new_subrange_type(lo, hi, LI); };
  EXPECT_TRUE(types_compatible(new_array_type(sub(1, 3), S(sys::BYTE)), new_array_type(sub(1, 3), S(sys::BYTE))));
  EXPECT_FALSE(types_compatible(new_array_type(sub(1, 3), S(sys::BYTE)), new_array_type(sub(0, 2), S(sys::BYTE))));
  EXPECT_TRUE(types_compatible(sub(1, 10), sub(1, 10)));
  EXPECT_FALSE(types_compatible(sub(1, 10), sub(1, 11)));
  EXPECT_TRUE(types_compatible(sub(0, 255), S(sys::BYTE)));
  EXPECT_TRUE(types_compatible(new_pointer_type(LI), new_pointer_type(LI)));
  EXPECT_FALSE(types_compatible(new_pointer_type(LI), new_pointer_type(S(sys::BYTE))));
  EXPECT_TRUE(types_compatible(new_set_type(sub(0, 7)), new_set_type(sub(0, 7))));
  EXPECT_FALSE(types_compatible(S(sys::DOUBLE), S(sys::SINGLE)));
  EXPECT_TRUE(types_compatible(S(sys::DOUBLE), S(sys::DOUBLE)));
  // File types are not plain data, and an array inherits this from its element type, open arrays
  // included.
  EXPECT_TRUE(type_is_plain_data(LI));
  EXPECT_FALSE(type_is_plain_data(S(sys::TEXT)));
  EXPECT_FALSE(type_is_plain_data(new_open_array_type(S(sys::FILE), 1, true)));
  EXPECT_FALSE(type_is_plain_data(new_array_type(sub(1, 2), S(sys::TEXT))));
}

// These helpers run their own lookup in the middle of other work, so they must save and restore
// the current identifier and last lookup. A caller still holding results for MINE relies on that.
TEST_F(TypeFixture, orvpc_frontend_SystemLookups) {
  set_current_identifier("MINE");
  uint32_t mine = insert_identifier();
  EntryRef r;
  get_system_identifier_ref(&r, "TRUE");
  EXPECT_EQ(r.unit, cur_image().system_entry);
  // the caller's identifier and lookup result are untouched
  EXPECT_EQ(current_identifier(), "MINE");
  EXPECT_EQ(last_lookup().offs, mine);
  get_system_type_ref(&r, "LONGINT");
  EXPECT_TRUE(refs_equal(r, S(sys::LONGINT)));
  // FALSE exists in SYSTEM but is a constant, which gives a different message from a name that is
  // not there at all.
  EXPECT_THROW(get_system_type_ref(&r, "FALSE"), FrontendAbort);
  EXPECT_EQ(sink_.messages.back().text, "FALSE is not a type identifier");
  EXPECT_THROW(require_system_identifier("NOSUCH"), FrontendAbort);
  EXPECT_EQ(sink_.messages.back().text, "Identifier `NOSUCH' not found in unit SYSTEM");
}

// Descriptors of a damaged file may point at each other in a circle.
TEST_F(TypeFixture, orvpc_frontend_CircularDescriptorsEnd) {
  EntryRef idx = new_subrange_type(1, 2, S(sys::LONGINT));
  EntryRef a = new_array_type(idx, S(sys::BYTE));
  EntryRef b = new_array_type(idx, S(sys::BYTE));
  // Each array becomes its own element type. Comparing a with b then leads to comparing a with b
  // again, so the walk needs a limit of its own; it must end with "not compatible", and the plain
  // data check with true.
  store_ref(cimg(), a.offs + td::ELEMENT, a);
  store_ref(cimg(), b.offs + td::ELEMENT, b);
  EXPECT_FALSE(types_compatible(a, b));
  EXPECT_TRUE(type_is_plain_data(a));
}

// C's type reached from A through B: the rebased reference names C by A's
// hidden entry, and a visible and a hidden entry for one image compare equal.
TEST_F(ImageFixture, orvpc_frontend_RebaseThroughUsedInterface) {
  // Builds the units bottom up, since each needs the handle of the one it uses. Only the offset of
  // C's descriptor matters here; its contents are not read.
  uint32_t hc = start_image("C");
  uint32_t t = image_alloc_top(9);  // a descriptor of C
  uint32_t hb = start_image("B");
  set_current_identifier("C");
  uint32_t b_c = insert_identifier();
  cimg().put_u32(b_c + idf::FLAGS, 0x81);
  cimg().put_u32(b_c + idf::TYPE, hc);
  uint32_t b_own = cimg().u32(hdr::FIRST_UNIT_ENTRY);
  cimg().put_u32(b_own + idf::NEXT_UNIT, b_c);
  // a variable of B whose type is C's descriptor
  set_current_identifier("V");
  uint32_t v = insert_identifier();
  // The unit half of this reference is an offset in B, because B wrote it. Read as an offset in A
  // it would mean something else.
  store_ref(cimg(), v + idf::TYPE, EntryRef{t, b_c});
  start_image("A");
  Image& a = cimg();
  uint32_t a_own = a.u32(hdr::FIRST_UNIT_ENTRY);
  set_current_identifier("B");
  uint32_t a_b = insert_identifier();
  a.put_u32(a_b + idf::FLAGS, 0x81);
  a.put_u32(a_b + idf::TYPE, hb);
  // Allocated directly instead of through insert_identifier, so it enters no hash bucket and the
  // name C cannot be looked up in A. It only serves the NEXT_UNIT list, through which binding
  // finds it.
  uint32_t a_c = image_alloc_raw(idf::size_for(1));  // hidden entry for C
  a.zero(a_c, idf::size_for(1));
  a.put_u32(a_c + idf::FLAGS, 1);
  a.put_bytes(a_c + idf::NAME, "C", 1);
  a.put_u32(a_c + idf::TYPE, hc);
  a.put_u32(a_own + idf::NEXT_UNIT, a_b);
  a.put_u32(a_b + idf::NEXT_UNIT, a_c);
  bind_unit_entries();
  // Starts at V in B, named by A's entry for B. The stored pair is {t, b_c}; following it must
  // keep the offset and replace b_c with a_c, the entry A has for the same image.
  EntryRef r = follow_ref(EntryRef{v, a_b}, idf::TYPE);
  EXPECT_EQ(r.offs, t);
  EXPECT_EQ(r.unit, a_c);
  EXPECT_EQ(image_of_ref(r), image_table().get(hc));
  // a visible entry for C as well: both refs name the same entry
  set_current_identifier("C");
  uint32_t a_c2 = insert_identifier();
  a.put_u32(a_c2 + idf::FLAGS, 0x81);
  a.put_u32(a_c2 + idf::TYPE, hc);
  // Equality goes by the image an entry stands for, not by the entry's offset. Both entries carry
  // C's handle, whereas a_b carries B's, so the same offset t there is a different type.
  EXPECT_TRUE(refs_equal(EntryRef{t, a_c}, EntryRef{t, a_c2}));
  EXPECT_FALSE(refs_equal(EntryRef{t, a_c}, EntryRef{t, a_b}));
}

// ---- unit file ----

// A small finished image: uses list, source files, symbols, a chunk.
std::vector<uint8_t> sample_unit(ImageFixture& f) {
  (void)f;
  // Fills the current image, so the caller must have started one. The uses record, unit entry and
  // source file go into a chunk; chunks are then turned off so that V lands at the image top.
  Image& img = cimg();
  cur_image().chunks_on = true;
  add_uses_record(hdr::IFACE_USES, "SYSTEM\0\0");
  set_current_identifier("SYSTEM");
  uint32_t sys = insert_identifier();
  img.put_u32(sys + idf::FLAGS, 0x81);
  uint32_t own = img.u32(hdr::FIRST_UNIT_ENTRY);
  img.put_u32(own + idf::NEXT_UNIT, sys);
  register_source_file("A.PAS", 0x12345678, srcfile_rec::KIND_MAIN);
  img.put_u32(hdr::MAIN_SOURCE, img.u32(hdr::SOURCE_FILES));
  cur_image().chunks_on = false;
  set_current_identifier("V");
  uint32_t v = insert_identifier();
  img.put_u32(v + idf::FLAGS, idf::F_VAR);
  // Taken before the symbol dependency is added, so that record lies behind the interface and is
  // not counted in its size.
  img.put_u32(hdr::IFACE_SIZE, img.top() - hdr::SIZE);
  add_symbol_dependency("__WIN32__", 1);
  return unit_file_bytes(img);
}

// With no routine in the unit, the routine bound stays at 0xFFFFFFFF and hides no declaration from
// qualified lookup. The own entry's TYPE held a handle, which has no meaning outside this process,
// so it is written as 0. Without that, the second build, which has another handle, could not match
// byte for byte.
TEST_F(ImageFixture, orvpc_frontend_UnitFileRoundTrip) {
  start_image("A");
  std::vector<uint8_t> bytes = sample_unit(*this);
  UnitFileCheck c = validate_unit_file(bytes.data(), bytes.size());
  EXPECT_EQ(c.status, UnitFileStatus::ok) << c.reason;
  Image back(bytes);
  EXPECT_EQ(back.u32(hdr::FIRST_ROUTINE_TOP), 0xFFFFFFFFu);
  uint32_t own = back.u32(hdr::FIRST_UNIT_ENTRY);
  EXPECT_EQ(back.u32(own + idf::TYPE), 0u);  // image base cleared
  uint32_t sf = back.u32(hdr::SOURCE_FILES);
  EXPECT_EQ(back.u32(sf + srcfile_rec::STAMP), 0x12345678u);
  EXPECT_EQ(back.cstr(sf + srcfile_rec::NAME), "A.PAS");
  uint32_t sd = back.u32(hdr::SYMBOL_DEPS);
  EXPECT_EQ(back.cstr(sd + symdep_rec::NAME), "__WIN32__");
  // deterministic: a second build of the same content gives the same bytes
  start_image("A");
  EXPECT_EQ(sample_unit(*this), bytes);
}

struct Damage {
  const char* what;
  UnitFileStatus status;
  // Changes the bytes of a valid file in place; a lambda without captures converts to this pointer
  // type.
  void (*apply)(std::vector<uint8_t>&);
};

// Copies byte by byte because file fields need not be aligned. The caller must make sure that off
// + 4 does not pass the end of the vector.
void put32(std::vector<uint8_t>& b, size_t off, uint32_t v) { std::memcpy(&b[off], &v, 4); }
uint32_t get32(const std::vector<uint8_t>& b, size_t off) {
  uint32_t v;
  std::memcpy(&v, &b[off], 4);
  return v;
}

class DamagedUnitFiles : public ImageFixture, public ::testing::WithParamInterface<Damage> {};

// Each case starts from the sample that the round trip test shows to be accepted, so the rejection
// comes from the one change applied.
TEST_P(DamagedUnitFiles, RejectedWithReason) {
  start_image("A");
  std::vector<uint8_t> bytes = sample_unit(*this);
  GetParam().apply(bytes);
  UnitFileCheck c = validate_unit_file(bytes.data(), bytes.size());
  EXPECT_EQ(c.status, GetParam().status) << GetParam().what;
  EXPECT_FALSE(c.reason.empty());
}

// The numbers are raw file offsets: 20 heads the uses list, 24 holds the interface size, 40 the
// source files, 52 the symbol dependencies, 56 the newest declaration. The 256 buckets start at 60
// and end at 60 + 1024 = 1084, where the first unit entry is stored. If the header layout changes,
// these must change with it. Cycles matter as much as wild offsets, since each link in a loop is
// in range and a plain walk would not end.
INSTANTIATE_TEST_SUITE_P(
    orvpc_frontend, DamagedUnitFiles,
    ::testing::Values(
        Damage{"empty", UnitFileStatus::damaged, [](std::vector<uint8_t>& b) { b.clear(); }},
        Damage{"truncated header", UnitFileStatus::damaged, [](std::vector<uint8_t>& b) { b.resize(1000); }},
        Damage{"truncated entries", UnitFileStatus::damaged, [](std::vector<uint8_t>& b) { b.resize(b.size() - 20); }},
        Damage{"version", UnitFileStatus::wrong_version, [](std::vector<uint8_t>& b) { put32(b, 0, 800); }},
        Damage{"signature", UnitFileStatus::damaged, [](std::vector<uint8_t>& b) { b[4] = 'X'; }},
        Damage{"error flag", UnitFileStatus::damaged, [](std::vector<uint8_t>& b) { b[8] |= 0x20; }},
        Damage{"interface size", UnitFileStatus::damaged, [](std::vector<uint8_t>& b) { put32(b, 24, 0x7FFFFFF0); }},
        Damage{"uses link", UnitFileStatus::damaged, [](std::vector<uint8_t>& b) { put32(b, 20, 0xFFFFFFF0); }},
        Damage{"uses kind", UnitFileStatus::damaged, [](std::vector<uint8_t>& b) { b[get32(b, 20) + 8] = 3; }},
        Damage{"uses cycle", UnitFileStatus::damaged, [](std::vector<uint8_t>& b) { put32(b, get32(b, 20), get32(b, 20)); }},
        Damage{"source name unterminated", UnitFileStatus::damaged, [](std::vector<uint8_t>& b) { b[get32(b, 40) + 15] = 0x58; }},
        Damage{"main source", UnitFileStatus::damaged, [](std::vector<uint8_t>& b) { put32(b, 1162, 12); }},
        Damage{"declaration list", UnitFileStatus::damaged, [](std::vector<uint8_t>& b) { put32(b, 56, static_cast<uint32_t>(b.size()) - 2); }},
        Damage{"bucket cycle", UnitFileStatus::damaged, [](std::vector<uint8_t>& b) {
                 // As the newest declaration, v heads its bucket, so comparing heads finds it
                 // without hashing the name. Its link at v + 4 is then pointed at itself.
                 uint32_t v = get32(b, 56);
                 for (uint32_t i = 0; i < 256; ++i)
                   if (get32(b, 60 + 4 * i) == v) put32(b, v + 4, v);
               }},
        Damage{"name not terminated", UnitFileStatus::damaged, [](std::vector<uint8_t>& b) {
                 // The name starts at v + 41 and the file is cut at v + 45, so four letters run to
                 // the end with no zero. The interface size and symbol list are cleared because
                 // they would otherwise reach past the cut and could cause the rejection instead.
                 uint32_t v = get32(b, 56);
                 b.resize(v + 45);
                 for (size_t i = v + 41; i < b.size(); ++i) b[i] = 'A';
                 put32(b, 24, 0);
                 put32(b, 52, 0);
               }},
        Damage{"no unit entry", UnitFileStatus::damaged, [](std::vector<uint8_t>& b) { put32(b, 1084, 0); }},
        Damage{"unit list cycle", UnitFileStatus::damaged, [](std::vector<uint8_t>& b) {
                 // The link at u + 24 leads to the next unit entry; pointing it at u makes the
                 // list endless.
                 uint32_t u = get32(b, 1084);
                 b[u + 8] = 0x81;
                 put32(b, u + 24, u);
               }},
        Damage{"chunk capacity", UnitFileStatus::damaged, [](std::vector<uint8_t>& b) { put32(b, get32(b, 1092) + 4, 0x10000000); }},
        Damage{"symbol link", UnitFileStatus::damaged, [](std::vector<uint8_t>& b) { put32(b, get32(b, 52), 5); }},
        Damage{"resource link", UnitFileStatus::damaged, [](std::vector<uint8_t>& b) { put32(b, 44, static_cast<uint32_t>(b.size())); }}));

}  // namespace
}  // namespace orvpc
