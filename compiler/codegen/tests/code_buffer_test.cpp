// Packed fixup and line records of the code buffer.
#include <gtest/gtest.h>

#include "codegen/code_buffer.h"

namespace orvpc {
namespace {

// Each fixup takes the cursor at the moment of add_fixup as its offs, so the call must follow the
// bytes it covers: after one put32 it records 4, after two it records 8. The head is the newest
// record, and next leads to older ones until it reads 0.
TEST(orvpc_codegen_buffer, fixup_records_are_packed_newest_first) {
  CodeBuffer code(32);
  code.reserve(8);
  code.put32(0);
  code.add_fixup(2, {0x123456, 7});
  code.put32(0);
  code.add_fixup(8, {0x10, 1}, 3);
  uint32_t head = code.fixup_head();
  std::span<const uint8_t> raw = code.fixup_at(head).bytes;
  ASSERT_EQ(raw.size(), fixup_size);
  // tag, next, offs, seg offset, seg unit, slot: little-endian and unaligned.
  uint32_t older = code.fixup_at(head).next();
  // One tag byte, four 4-byte words and a 2-byte slot make 19 bytes. The two upper bytes of next
  // are written as 0, which holds while the older record lies below 65536.
  const std::vector<uint8_t> expected = {8,
                                         uint8_t(older), uint8_t(older >> 8), 0, 0,
                                         8, 0, 0, 0,
                                         0x10, 0, 0, 0,
                                         1, 0, 0, 0,
                                         3, 0};
  EXPECT_EQ(std::vector<uint8_t>(raw.begin(), raw.end()), expected);
  fixup_ref first = code.fixup_at(older);
  EXPECT_EQ(first.tag(), 2);
  EXPECT_EQ(first.offs(), 4u);
  EXPECT_EQ(first.seg_offset(), 0x123456u);
  EXPECT_EQ(first.seg_unit(), 7u);
  EXPECT_EQ(first.next(), 0u);
}

TEST(orvpc_codegen_buffer, line_records_merge_at_one_offset_and_keep_creation_order) {
  CodeBuffer code(32);
  code.add_line_record(0, 10, 100, 0x50, 1);
  code.reserve(3);
  code.put8(0x90);
  code.add_line_record(4, 11, 120, 0x60, 3);
  code.add_line_record(4, 12, 130, 0x70, 2);  // same offset: later position, smaller kind
  code.put16(0);
  code.add_line_record(0, 13, 140, 0x80, 3);
  // Four calls leave three records: the row at offset 1 keeps file, line, token, scope and kind 2
  // of the second call made there.
  EXPECT_EQ(code.line_record_count(), 3u);
  std::vector<uint8_t> table = code.line_table();
  ASSERT_EQ(table.size(), 4 + 3 * line_table_record_size);
  EXPECT_EQ(load_u32(table, 0), 3u);
  struct Expect {
    uint32_t file, line, token, code, scope;
    uint8_t kind;
  } rows[] = {{0, 10, 100, 0, 0x50, 1}, {4, 12, 130, 1, 0x70, 2}, {0, 13, 140, 3, 0x80, 3}};
  // Rows start behind the 4-byte count. The last one returns to file 0 after file 4, so a table
  // sorted by file would fail here.
  for (size_t i = 0; i < 3; ++i) {
    line_record_ref r{std::span<const uint8_t>(table).subspan(4 + i * line_table_record_size,
                                                               line_table_record_size)};
    EXPECT_EQ(r.file(), rows[i].file);
    EXPECT_EQ(r.line(), rows[i].line);
    EXPECT_EQ(r.token_offset(), rows[i].token);
    EXPECT_EQ(r.code_offset(), rows[i].code);
    EXPECT_EQ(r.scope(), rows[i].scope);
    EXPECT_EQ(r.kind(), rows[i].kind);
  }
}

}  // namespace
}  // namespace orvpc
