/*
 * Tests the archive tools at three levels. Tree and block tests call the packer's functions
 * directly and feed the code to the program's own decoder, so both sides must rebuild their trees
 * in step. Archive tests follow the stored offsets through a built archive and check the limits.
 * Program tests run the built packer as a child process, read its result back through Archive, and
 * inspect the generated ROM images in the build directory.
 */
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive.h"
#include "host/files.h"
#include "host/process.h"
#include "packer.h"

namespace fs = std::filesystem;

namespace vurn {
namespace {

// memcpy allows any alignment and reads in the host's byte order, which matches the archive on a
// little-endian machine.
uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
  uint32_t v = 0;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

// Steps through the phrase by 7, with one extra step every 13 bytes, so the data has text-like
// frequencies and is the same on every run. The -1 leaves out the terminating zero.
std::vector<uint8_t> TextBytes(size_t n) {
  static const char kWords[] = "LD A,(HL) ; INC HL ; DJNZ LOOP ; RET NZ ; PUSH BC ; CALL 0x1234 ; ";
  std::vector<uint8_t> out(n);
  for (size_t i = 0; i < n; ++i) {
    out[i] = static_cast<uint8_t>(kWords[(i * 7 + i / 13) % (sizeof kWords - 1)]);
  }
  return out;
}

std::vector<uint8_t> RandomBytes(size_t n, unsigned seed) {
  // A fixed seed makes a failure repeatable.
  std::mt19937 gen(seed);
  std::vector<uint8_t> out(n);
  for (uint8_t& b : out) {
    b = static_cast<uint8_t>(gen());
  }
  return out;
}

// Decodes a block's code with the program's decoder.
std::vector<uint8_t> Decode(const std::vector<uint8_t>& code, uint32_t size, unsigned chunk,
                            bool* ok = nullptr) {
  // The decoder gets the block as it would lie in memory: the decoded size in the first 4 bytes,
  // then the code. The length counts those 4 bytes too, and the buffer has room for both input and
  // output.
  uint32_t length = static_cast<uint32_t>(code.size() + 4);
  std::vector<uint8_t> buffer(4 + size + length, 0);
  std::memcpy(buffer.data(), &size, 4);
  std::copy(code.begin(), code.end(), buffer.begin() + 4);
  bool decoded = HuffmanDecode(length, buffer.data(), buffer.size(), chunk);
  if (ok != nullptr) {
    *ok = decoded;
  }
  // The output replaces the input from the start of the buffer. A failed decode returns nothing,
  // so it cannot equal a non-empty block.
  buffer.resize(decoded ? size : 0);
  return buffer;
}

TEST(vurn_tools_tree, EveryNodeIsUsedOnceAndEqualCountsGiveEightBitCodes) {
  std::vector<uint32_t> counts(256, 1);
  for (int variant = 0; variant < 3; ++variant) {
    // Variant 0 has equal counts, variant 1 a strongly skewed pair, and variant 2 overwrites the
    // whole array with mixed values from 1 to 11.
    if (variant == 1) {
      counts[65] = 500;
      counts[0] = 3;
    } else if (variant == 2) {
      for (int i = 0; i < 256; ++i) {
        counts[i] = static_cast<uint32_t>(1 + (i * 37) % 11);
      }
    }
    pack::CodeTree tree;
    pack::BuildTree(counts.data(), tree);
    std::vector<int> seen(511, 0);
    for (int k = 0; k < 2; ++k) {
      for (uint16_t c : tree.child[k]) {
        // 255 internal nodes have 510 child slots, just enough for nodes 0 to 509 once each. The
        // root, 510, must not be a child; the check also guards the index below.
        ASSERT_LT(c, 510);
        ++seen[c];
      }
    }
    for (int n = 0; n < 510; ++n) {
      EXPECT_EQ(seen[n], 1) << "node " << n << " variant " << variant;
    }
  }
  // 256 equal counts: every code is 8 bits, so 128 symbols take 128 bytes.
  EXPECT_EQ(pack::EncodeBlock(TextBytes(128).data(), 128, 128).size(), 128u);
}

struct RoundTrip {
  const char* name;
  std::vector<uint8_t> data;
  unsigned chunk;
};

// GoogleTest finds this by argument type and prints the name in place of the block's bytes.
void PrintTo(const RoundTrip& block, std::ostream* os) { *os << block.name; }

class vurn_tools_roundtrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(vurn_tools_roundtrip, DecoderRestoresTheBlock) {
  const RoundTrip& c = GetParam();
  std::vector<uint8_t> code = pack::EncodeBlock(c.data.data(), c.data.size(), c.chunk);
  bool ok = false;
  EXPECT_EQ(Decode(code, static_cast<uint32_t>(c.data.size()), c.chunk, &ok), c.data);
  EXPECT_TRUE(ok);
}

// Sizes 127, 128 and 129 lie on both sides of the first rebuild at 128. chunk_1 rebuilds after
// every symbol, while chunk_max never reaches its 65535 within 3000 bytes. The last argument turns
// each name into the test's suffix.
INSTANTIATE_TEST_SUITE_P(
    vurn_tools_blocks, vurn_tools_roundtrip,
    ::testing::Values(RoundTrip{"one_byte", {0x42}, 128},
                      RoundTrip{"before_rebuild", TextBytes(127), 128},
                      RoundTrip{"at_rebuild", TextBytes(128), 128},
                      RoundTrip{"after_rebuild", TextBytes(129), 128},
                      RoundTrip{"text_block", TextBytes(0x4000), 128},
                      RoundTrip{"random_block", RandomBytes(0x4000, 1), 128},
                      RoundTrip{"zero_block", std::vector<uint8_t>(0x4000, 0), 128},
                      RoundTrip{"largest_block", TextBytes(0x20000), 128},
                      RoundTrip{"chunk_1", TextBytes(3000), 1},
                      RoundTrip{"chunk_7", RandomBytes(3000, 2), 7},
                      RoundTrip{"chunk_max", TextBytes(3000), 65535}),
    [](const ::testing::TestParamInfo<RoundTrip>& info) { return std::string(info.param.name); });

TEST(vurn_tools_archive, LayoutOfEntriesScriptAndTrailer) {
  std::vector<pack::Member> members = {{"48.rom", TextBytes(40000)}, {"fun.txt", TextBytes(10)}};
  pack::Options options;
  options.script = {"P out", "C fun.txt x.txt"};
  // The 1000 filler bytes equal the base offset passed below, so file offsets can be used directly
  // as indexes into out.
  std::vector<uint8_t> out(1000, 0xEE);  // the program in front of the archive
  std::string error;
  ASSERT_TRUE(pack::BuildArchive(1000, members, options, out, error)) << error;

  size_t end = out.size();
  EXPECT_EQ(std::memcmp(out.data() + end - 16, "Vemko Packer 2.2", 16), 0);
  EXPECT_EQ(U32(out, end - 28), 1000u);    // first entry
  EXPECT_EQ(U32(out, end - 24), 0x4000u);  // block size
  EXPECT_EQ(out[end - 20] | out[end - 19] << 8, 128);
  EXPECT_EQ(out[end - 18] | out[end - 17] << 8, 0);

  size_t entry = 1000;
  EXPECT_EQ(U32(out, entry + 12), 40000u);
  // Two full blocks of 16384 leave 7232 bytes for the third.
  EXPECT_EQ(U32(out, entry + 16), 40000u - 2 * 0x4000u);
  EXPECT_EQ(out[entry + 24], 6);
  EXPECT_EQ(std::string(out.begin() + entry + 25, out.begin() + entry + 31), "48.rom");
  uint32_t data = U32(out, entry + 4);
  uint32_t table = U32(out, entry + 20);
  // 24 fixed bytes, one length byte and the 6 letters of "48.rom" make 31.
  EXPECT_EQ(data, entry + 31);
  EXPECT_EQ(data + U32(out, entry + 8), table);
  EXPECT_EQ(U32(out, table), 0u);
  EXPECT_EQ(U32(out, table + 4), U32(out, data));  // second block after the first
  // Three blocks need three 4-byte table values, hence 12.
  EXPECT_EQ(U32(out, entry), table + 12);          // next entry follows the table

  size_t second = U32(out, entry);
  size_t end_entry = U32(out, second);
  EXPECT_EQ(U32(out, end_entry), 0u);
  std::string script(out.begin() + end_entry + 4, out.end() - 28);
  // The literal is split after \x0F because the C that follows is a hex digit and would join the
  // escape. 5 and 15 are the command lengths, and the final zero ends the script.
  EXPECT_EQ(script, std::string("\x05P out\x0F" "C fun.txt x.txt") + '\0');
}

TEST(vurn_tools_archive, RejectsWhatTheFormatCannotHold) {
  struct Case {
    const char* what;
    std::vector<pack::Member> members;
    pack::Options options;
  };
  pack::Options zero_block;
  zero_block.block_size = 0;
  pack::Options big_block;
  big_block.block_size = 0x20001;
  pack::Options zero_chunk;
  zero_chunk.chunk = 0;
  pack::Options long_command;
  long_command.script = {std::string(256, 'C')};
  // The size cases sit just past their limits: 257 members, 256-character names and commands, and
  // a block of 0x20001. Each case breaks a single rule, so another check cannot hide a missing
  // one.
  std::vector<pack::Member> many(257, pack::Member{"m", {1}});
  Case cases[] = {
      {"257 members", many, {}},
      {"long name", {{std::string(256, 'n'), {1}}}, {}},
      {"empty name", {{"", {1}}}, {}},
      {"block size 0", {}, zero_block},
      {"block size above 0x20000", {}, big_block},
      {"chunk 0", {}, zero_chunk},
      {"long command", {}, long_command},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> out;
    std::string error;
    EXPECT_FALSE(pack::BuildArchive(0, c.members, c.options, out, error)) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
  }
}

class vurn_tools_programs : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vurn_tools_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override { fs::remove_all(root_); }
  std::string root_;
  // TEST_BINARY_DIR is a build-time macro, so the tools must be built before these tests run.
  std::string tools_ = std::string(TEST_BINARY_DIR) + "/xasm/tools/";
};

TEST_F(vurn_tools_programs, PackerWritesAnArchiveTheReaderAccepts) {
  std::vector<uint8_t> a = RandomBytes(5000, 3);
  std::vector<uint8_t> b = TextBytes(70000);
  ASSERT_TRUE(WriteWholeFile(root_ + "/One.bin", a.data(), a.size()));
  ASSERT_TRUE(WriteWholeFile(root_ + "/two.txt", b.data(), b.size()));
  std::string archive = root_ + "/archive.bin";
  // With blocks of 4096, the 5000 bytes take 2 blocks and the 70000 bytes take 18, so both members
  // cross block boundaries.
  ASSERT_EQ(RunProgram({tools_ + "vurn_pack", "--block-size", "0x1000", "--chunk", "64", "--output",
                        archive, root_ + "/One.bin", root_ + "/two.txt"}),
            0);
  Archive reader;
  ASSERT_TRUE(reader.Scan(archive)) << reader.Error();
  EXPECT_EQ(reader.Trailer().block_size, 0x1000u);
  EXPECT_EQ(reader.Trailer().chunk_length, 64);
  std::vector<uint8_t> got;
  std::string error;
  // Asks in a different case from the stored names to check that lookup ignores it.
  ASSERT_TRUE(ReadMemberOrFile("one.BIN", got, error, reader)) << error;
  EXPECT_EQ(got, a);
  ASSERT_TRUE(ReadMemberOrFile("TWO.txt", got, error, reader)) << error;
  EXPECT_EQ(got, b);

  // Status 1 means that the tool ran and refused; a tool that could not be started would give -1.
  // The three calls have a missing member, a chunk one above 0xFFFF, and no target.
  EXPECT_EQ(RunProgram({tools_ + "vurn_pack", "--output", archive, root_ + "/missing"}), 1);
  EXPECT_EQ(RunProgram({tools_ + "vurn_pack", "--chunk", "0x10000", "--output", archive}), 1);
  EXPECT_EQ(RunProgram({tools_ + "vurn_pack", root_ + "/One.bin"}), 1);
}

TEST(vurn_tools_roms, StandInRomsHaveHandlerAndSignature) {
  struct Case {
    const char* file;
    const char* signature;
  } cases[] = {{"48.rom", "VURN STAND-IN 48 ROM"},
               {"128.rom", "VURN STAND-IN 128 ROM"},
               {"trA.rom", "VURN STAND-IN TR-DOS ROM"}};
  for (const Case& c : cases) {
    std::vector<uint8_t> rom;
    ASSERT_TRUE(ReadWholeFile(std::string(TEST_BINARY_DIR) + "/xasm/archive/" + c.file, rom)) << c.file;
    ASSERT_EQ(rom.size(), 16384u) << c.file;
    // A Z80 starts at address 0 after reset, and mode 1 interrupts call 0x38, so these places must
    // hold valid code.
    EXPECT_EQ(rom[0], 0xF3) << c.file;     // DI
    EXPECT_EQ(rom[0x38], 0xFB) << c.file;  // EI
    EXPECT_EQ(rom[0x39], 0xC9) << c.file;  // RET
    EXPECT_EQ(std::string(rom.begin() + 0x100, rom.begin() + 0x100 + std::strlen(c.signature)),
              c.signature);
    // The last address has no listed byte and keeps the generator's fill value.
    EXPECT_EQ(rom[0x3FFF], 0xFF) << c.file;
  }
}

}  // namespace
}  // namespace vurn
