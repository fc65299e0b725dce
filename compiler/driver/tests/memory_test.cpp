/*
 * Checks the driver's memory layers directly: the counted heap, the chunked pool, the byte-wise
 * work stack and a few string helpers. The pool and the work stack need their init call before use
 * and their release call at the end of each test. Running out of heap ends the process, while a
 * work stack overflow depends on the global compiling_flag: an exception during a compile, an exit
 * otherwise. The exits are tested in a child process, so the test program itself carries on.
 */
#include <cstring>

#include "driver/memory.h"
#include "test_support.h"

namespace orvpc::test {
namespace {

class orvpc_memory : public DriverState {};

TEST_F(orvpc_memory, HeapCountsBlocksAndKeepsSizes) {
  EXPECT_EQ(xmalloc(0), nullptr);
  mem_free(nullptr);
  const heap_counters before = heap_usage();
  void* p = xmalloc(100);
  EXPECT_EQ(heap_block_size(p), 100u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
  std::memset(p, 0xAB, 100);
  p = xrealloc(p, 300);
  // Byte 99 is the last one of the old block, so it shows that growing kept the contents.
  EXPECT_EQ(static_cast<unsigned char*>(p)[99], 0xAB);
  // The counter follows the requested sizes: the old 100 bytes are taken off when the 300 are
  // added.
  EXPECT_EQ(heap_usage().bytes, before.bytes + 300);
  // Resizing to 0 frees the block, so p must not be used after this.
  EXPECT_EQ(xrealloc(p, 0), nullptr);
  EXPECT_EQ(heap_usage().blocks, before.blocks);
  size_t got = 0;
  void* q = xmalloc_upto(5000, got);
  EXPECT_EQ(got, 5000u);
  mem_free(q);
}

TEST_F(orvpc_memory, HugeRequestIsTheFatalStop) {
  EXPECT_EXIT(xmalloc(size_t(1) << 50), ::testing::ExitedWithCode(255),
              "not enough memory for compilation");
}

TEST_F(orvpc_memory, PoolChunksGrowAndAreReusedAfterRelease) {
  alloc_pool pool;
  pool_init(pool);
  EXPECT_EQ(pool.first->capacity, pool_first_chunk);
  unsigned char* a = static_cast<unsigned char*>(pool_alloc(pool, 32));
  EXPECT_EQ(a, pool.first->bytes() + pool_first_chunk - 32);  // from the top down
  // A plain copy of the pool serves as a mark: it saves the position, while the chunks stay linked
  // from the first one.
  const alloc_pool mark = pool;
  pool_alloc(pool, 6000);  // larger than the free space: a chunk of 6000 + 4096
  ASSERT_NE(pool.first->next, nullptr);
  pool_chunk* added = pool.first->next;
  EXPECT_EQ(added->capacity, 6000u + pool_first_chunk);
  pool = mark;  // release
  EXPECT_EQ(pool.current, pool.first);
  // Filling the first chunk moves on to the added chunk, not a new one.
  pool_alloc(pool, pool_first_chunk - 32);
  // 32 + 4064 bytes fill the first chunk of 4096 exactly, so 16 more must come from the added
  // chunk, at offset 10096 - 16 = 10080.
  void* again = pool_alloc(pool, 16);
  EXPECT_EQ(pool.current, added);
  EXPECT_EQ(again, added->bytes() + added->capacity - 16);
  EXPECT_EQ(added->next, nullptr);
  pool_free_all(pool);
  EXPECT_EQ(pool.first, nullptr);
}

TEST_F(orvpc_memory, PoolBlocksAreAligned) {
  alloc_pool pool;
  pool_init(pool);
  // Odd sizes would leave the next block misaligned if the pool did not round.
  for (size_t n : {1, 3, 17, 40}) EXPECT_EQ(reinterpret_cast<uintptr_t>(pool_alloc(pool, n)) % pool_alignment, 0u);
  pool_free_all(pool);
}

TEST_F(orvpc_memory, WorkStackPushPopAndMark) {
  stack_init();
  const size_t mark = work_stack_mark();
  ws_push_u32(0x11223344);
  ws_push_u8(7);
  // Entries are packed without padding: 4 + 1 bytes.
  EXPECT_EQ(work_stack_depth(), 5u);
  EXPECT_EQ(ws_pop_u8(), 7);
  EXPECT_EQ(ws_peek_u32(), 0x11223344u);
  ws_push_u32(1);
  // Drops both remaining values at once, 8 bytes, without popping them.
  work_stack_release(mark);
  EXPECT_EQ(work_stack_depth(), 0u);
  stack_done();
}

TEST_F(orvpc_memory, WorkStackOverflowIsACompileError) {
  stack_init();
  for (size_t i = 0; i < work_stack_size / 4; ++i) ws_push_u32(uint32_t(i));
  compiling_flag = true;
  EXPECT_THROW(ws_push_u8(1), compile_abort);
  compiling_flag = false;
  EXPECT_EQ(compile_status, 3);
  // The refused push leaves the depth as it was.
  EXPECT_EQ(work_stack_depth(), work_stack_size);
  stack_done();
}

TEST_F(orvpc_memory, WorkStackOverflowOutsideACompileIsFatal) {
  stack_init();
  for (size_t i = 0; i < work_stack_size; ++i) ws_push_u8(0);
  EXPECT_EXIT(ws_push_u32(1), ::testing::ExitedWithCode(255), "work stack overflow");
  stack_done();
}

TEST_F(orvpc_memory, WorkStackUnderflowIsAnAssertion) {
  stack_init();
  // The empty pattern matches whatever is printed, so just the exit code is tested.
  EXPECT_EXIT(ws_pop_u32(), ::testing::ExitedWithCode(255), "");
  stack_done();
}

TEST_F(orvpc_memory, StringHelpers) {
  char blanks[] = " \t  ";
  // With nothing but blanks the trim has to stop at the start of the buffer.
  str_trim_right(blanks);
  EXPECT_STREQ(blanks, "");
  char text[] = "abc \t\r\n";
  str_trim_right(text);
  EXPECT_STREQ(text, "abc");
  char* d = mem_dup_n("xyz", 2);
  EXPECT_STREQ(d, "xy");
  mem_free(d);
  EXPECT_EQ(str_dup(nullptr), nullptr);
  EXPECT_STREQ(format_static("%d-%s", 5, "a"), "5-a");
  const std::string long_text(3000, 'x');
  // The text is cut to leave room for the closing NUL.
  EXPECT_EQ(std::strlen(format_static("%s", long_text.c_str())), format_static_size - 1);
  EXPECT_TRUE(equals_ignore_case("Win32:Con", "WIN32:CON"));
  EXPECT_FALSE(starts_with_ignore_case("-s", "-src:"));
}

}  // namespace
}  // namespace orvpc::test
