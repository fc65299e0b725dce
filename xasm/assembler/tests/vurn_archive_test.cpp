/*
 * Checks the Huffman block decoder alone and then the archive reader on top of it, with the packer
 * supplying trees, codes and images. Decoder tests hand coded bytes straight to HuffmanDecode in
 * one shared buffer. Reader tests build an image, save it, call Scan on an Archive, open a member
 * with ArchiveReset and read with ArchiveBlockRead, which continues from the file's position.
 * Damage tests change bytes between building and saving: a broken directory must be refused by
 * Scan, while a broken block may only show when it is read.
 */
#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "archive.h"
#include "archive_fixture.h"
#include "packer.h"

namespace vurn {
namespace {

using testing::ArchiveFixture;
using testing::Bytes;
using testing::RandomBytes;

// Decoder input and output through one in-place buffer.
std::vector<uint8_t> DecodeCode(const std::vector<uint8_t>& code, uint32_t size, unsigned chunk,
                                bool& ok) {
  // The length counts the four bytes that hold the output size as well as the code. The decoder
  // writes its output from the start of the same buffer, over that input, so the buffer has room
  // for both plus four spare bytes.
  uint32_t length = static_cast<uint32_t>(code.size() + 4);
  std::vector<uint8_t> buffer(4 + size + length, 0);
  std::memcpy(buffer.data(), &size, 4);
  std::copy(code.begin(), code.end(), buffer.begin() + 4);
  ok = HuffmanDecode(length, buffer.data(), buffer.size(), chunk);
  buffer.resize(size);
  return buffer;
}

// Code bits of `symbol` in `tree`, root first.
std::vector<int> CodeOf(const pack::CodeTree& tree, int symbol) {
  std::vector<int> bits;
  // Nodes 0 to 255 are symbols and 256 to 510 are joins, with 510 the root. The walk goes from the
  // symbol up through its parents, so the bits come out last first and are reversed at the end; a
  // node without a parent gives an empty code.
  for (int node = symbol; node != 510;) {
    for (int parent = 256; parent <= 510; ++parent) {
      for (int k = 0; k < 2; ++k) {
        if (tree.child[k][parent - 256] == node) {
          bits.push_back(k);
          node = parent;
          goto found;
        }
      }
    }
    return {};
  found:;
  }
  std::reverse(bits.begin(), bits.end());
  return bits;
}

std::vector<uint8_t> Pack(const std::vector<std::vector<int>>& codes) {
  std::vector<uint8_t> out;
  int used = 0;
  for (const auto& code : codes) {
    for (int bit : code) {
      if (used % 8 == 0) {
        out.push_back(0);
      }
      // Bits fill each byte from the top: 1, 0, 1 gives 0xA0. Unused low bits of the last byte
      // stay 0.
      out.back() |= static_cast<uint8_t>(bit << (7 - used % 8));
      ++used;
    }
  }
  return out;
}

TEST(vurn_archive_decoder, RebuildAfterTheChunkSymbolIncludesItsCount) {
  // 127 x 'A' and one 'B' in the first tree, then 'C' coded with the tree
  // rebuilt from counts that already include the 128th symbol ('B').
  std::vector<uint32_t> counts(256, 1);
  pack::CodeTree first;
  pack::BuildTree(counts.data(), first);
  std::vector<std::vector<int>> codes(127, CodeOf(first, 'A'));
  codes.push_back(CodeOf(first, 'B'));
  counts['A'] += 127;
  counts['B'] += 1;
  pack::CodeTree rebuilt;
  pack::BuildTree(counts.data(), rebuilt);
  codes.push_back(CodeOf(rebuilt, 'C'));
  codes.push_back(CodeOf(rebuilt, 'B'));

  counts['B'] -= 1;  // the tree an off-by-one rebuild would use codes differently
  pack::CodeTree stale;
  pack::BuildTree(counts.data(), stale);
  // If both trees gave 'C' the same code, a decoder that rebuilt from the wrong counts could pass
  // unnoticed.
  ASSERT_NE(CodeOf(stale, 'C'), CodeOf(rebuilt, 'C'));

  bool ok = false;
  // 127 + 1 + 2 = 130 symbols, with the rebuild due after 128.
  std::vector<uint8_t> out = DecodeCode(Pack(codes), 130, 128, ok);
  ASSERT_TRUE(ok);
  std::vector<uint8_t> expected(127, 'A');
  expected.push_back('B');
  expected.push_back('C');
  expected.push_back('B');
  EXPECT_EQ(out, expected);
}

TEST(vurn_archive_decoder, InPlaceLayoutAroundTheInitialMove) {
  // Decoding fewer symbols than coded must give a prefix, whatever the
  // relation of U to N (no move, a move up, and the overlapping move down
  // when U is between N and N + 3).
  std::vector<uint8_t> data = RandomBytes(0x4000, 5);
  std::vector<uint8_t> code = pack::EncodeBlock(data.data(), data.size(), 128);
  const uint32_t n = static_cast<uint32_t>(code.size() + 4);
  ASSERT_LT(n, data.size());
  // 127, 128 and 129 stop just before, at and after the first tree rebuild.
  std::vector<uint32_t> sizes = {1, 127, 128, 129, 4000};
  for (uint32_t u = n - 6; u <= n + 6; ++u) {
    sizes.push_back(u);
  }
  sizes.push_back(static_cast<uint32_t>(data.size()));
  for (uint32_t u : sizes) {
    bool ok = false;
    std::vector<uint8_t> out = DecodeCode(code, u, 128, ok);
    ASSERT_TRUE(ok) << "U=" << u << " N=" << n;
    EXPECT_TRUE(std::equal(out.begin(), out.end(), data.begin())) << "U=" << u << " N=" << n;
  }
}

TEST(vurn_archive_decoder, CodeLongerThanOutputAndShortCode) {
  // Random bytes do not pack: the code is longer than the output.
  std::mt19937 gen(9);
  std::vector<uint8_t> data(300);
  for (uint8_t& b : data) {
    b = static_cast<uint8_t>(gen());
  }
  std::vector<uint8_t> code = pack::EncodeBlock(data.data(), data.size(), 128);
  ASSERT_GT(code.size() + 4, data.size());
  bool ok = false;
  EXPECT_EQ(DecodeCode(code, 300, 128, ok), data);
  EXPECT_TRUE(ok);
  // A code that ends early, and a buffer too small for the layout, fail.
  code.resize(code.size() / 2);
  DecodeCode(code, 300, 128, ok);
  EXPECT_FALSE(ok);
  std::vector<uint8_t> small(10, 0);
  uint32_t size = 300;
  std::memcpy(small.data(), &size, 4);
  // Ten bytes cannot hold 300 bytes of output, and in the next call a length of 3 is shorter than
  // the size field itself.
  EXPECT_FALSE(HuffmanDecode(6, small.data(), small.size(), 128));
  EXPECT_FALSE(HuffmanDecode(3, small.data(), small.size(), 128));
}

using vurn_archive_reader = ArchiveFixture;

TEST_F(vurn_archive_reader, MembersReadBackInAnyCase) {
  std::vector<uint8_t> rom = RandomBytes(16384, 1);
  std::vector<uint8_t> text = Bytes("line one\r\nline two");
  Archive archive;
  ASSERT_TRUE(archive.Scan(Save(Build({{"48.rom", rom}, {"fun.txt", text}, {"empty", {}}}))))
      << archive.Error();
  struct Case {
    const char* name;
    const std::vector<uint8_t>* data;
  } cases[] = {{"48.rom", &rom}, {"48.ROM", &rom}, {"FUN.TXT", &text}, {"Fun.Txt", &text}};
  for (const Case& c : cases) {
    std::vector<uint8_t> got;
    std::string error;
    ASSERT_TRUE(ReadMemberOrFile(c.name, got, error, archive)) << c.name << ": " << error;
    EXPECT_EQ(got, *c.data) << c.name;
  }
  // The whole name must match, not just its beginning.
  EXPECT_EQ(archive.FindMember("48.rom2"), -1);
  EXPECT_EQ(archive.FindMember("EMPTY"), 2);
  ArchiveFile empty;
  ASSERT_TRUE(ArchiveReset(empty, "empty", archive));
  EXPECT_EQ(ArchiveFileSize(empty), 0u);
  uint8_t byte = 0;
  EXPECT_EQ(ArchiveBlockRead(empty, &byte, 1), 0u);
}

TEST_F(vurn_archive_reader, ReadsStartInsideBlocksAndAtTheirEnds) {
  std::vector<uint8_t> big = RandomBytes(40000, 2);  // blocks of 16384, 16384, 7232
  std::vector<uint8_t> rom = RandomBytes(16384, 3);
  Archive archive;
  ASSERT_TRUE(archive.Scan(Save(Build({{"big.bin", big}, {"48.rom", rom}}))));
  struct Case {
    const char* member;
    uint32_t from;
    uint32_t count;
    uint32_t expected;
  } cases[] = {
      {"48.rom", 0, 16384, 16384},   {"48.rom", 16000, 16384, 384}, {"48.rom", 16383, 10, 1},
      {"48.rom", 16384, 10, 0},      {"big.bin", 16383, 2, 2},      {"big.bin", 16384, 16384, 16384},
      {"big.bin", 100, 39900, 39900}, {"big.bin", 39999, 5, 1},     {"big.bin", 32767, 7234, 7233},
  };
  // Expected counts are what is left of the member: 16384 - 16000 = 384. The read from 32767
  // starts on the last byte of the second block, crosses into the third and gets 40000 - 32767 =
  // 7233 of 7234.
  for (const Case& c : cases) {
    const std::vector<uint8_t>& data = std::string(c.member) == "48.rom" ? rom : big;
    ArchiveFile file;
    ASSERT_TRUE(ArchiveReset(file, c.member, archive));
    std::vector<uint8_t> skip(c.from);
    // Moves to the start offset by reading up to it, so the read under test begins wherever that
    // leaves the block state.
    ASSERT_EQ(ArchiveBlockRead(file, skip.data(), c.from), c.from);
    // One byte more than asked for, so got[n] exists even for a full read and shows whether the
    // guard value survived.
    std::vector<uint8_t> got(c.count + 1, 0xAA);
    uint32_t n = ArchiveBlockRead(file, got.data(), c.count);
    EXPECT_EQ(n, c.expected) << c.member << " from " << c.from;
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + n, data.begin() + c.from)) << c.from;
    EXPECT_EQ(got[n], 0xAA);  // nothing written past what was read
    EXPECT_EQ(file.Position(), c.from + n);
    EXPECT_FALSE(file.Failed());
  }
}

TEST_F(vurn_archive_reader, SequentialPiecesAcrossSeveralBlocks) {
  std::vector<uint8_t> data = RandomBytes(50000, 4);
  pack::Options options;
  options.block_size = 1000;
  options.chunk = 64;
  Archive archive;
  ASSERT_TRUE(archive.Scan(Save(Build({{"data", data}}, options))));
  // 50000 / 1000 = 50 blocks. Pieces of 777 bytes do not line up with them, so reads keep starting
  // at changing places in a block.
  ASSERT_EQ(archive.Members()[0].blocks.size(), 50u);
  ArchiveFile file;
  ASSERT_TRUE(ArchiveReset(file, "DATA", archive));
  std::vector<uint8_t> got;
  uint8_t piece[777];
  while (uint32_t n = ArchiveBlockRead(file, piece, sizeof piece)) {
    got.insert(got.end(), piece, piece + n);
  }
  EXPECT_EQ(got, data);
}

TEST_F(vurn_archive_reader, NonMembersArePlainFiles) {
  std::vector<uint8_t> plain = Bytes("plain file");
  Save(plain, "Plain.BIN");
  Archive archive;
  ASSERT_TRUE(archive.Scan(Save(Build({{"48.rom", RandomBytes(100, 1)}}))));
  // The second name uses a backslash and other letter case, and must still find Plain.BIN.
  for (const std::string& name : {root_ + "/Plain.BIN", root_ + "\\plain.bin"}) {
    ArchiveFile file;
    ASSERT_TRUE(ArchiveReset(file, name, archive)) << name;
    EXPECT_FALSE(file.IsMember());
    EXPECT_EQ(ArchiveFileSize(file), plain.size());
    std::vector<uint8_t> got(20);
    got.resize(ArchiveBlockRead(file, got.data(), 20));
    EXPECT_EQ(got, plain);
  }
  std::vector<uint8_t> got;
  std::string error;
  EXPECT_FALSE(ReadMemberOrFile(root_ + "/missing.bin", got, error, archive));
  EXPECT_EQ(error, "File Not Found: " + root_ + "/missing.bin");
}

TEST_F(vurn_archive_reader, ProgramWithoutArchive) {
  Archive archive;
  EXPECT_FALSE(archive.Scan(Save(std::vector<uint8_t>(100, 0x90))));
  EXPECT_FALSE(archive.Scan(Save(std::vector<uint8_t>(3, 0x90))));
  EXPECT_FALSE(archive.Scan(root_ + "/missing"));
  // Scan fails with an empty error when there is no archive at all; a text is kept for archives
  // that are present but damaged.
  EXPECT_EQ(archive.Error(), "");
  EXPECT_EQ(archive.FindMember("48.rom"), -1);
}

TEST_F(vurn_archive_reader, AcceptsTheLargestDirectory) {
  std::vector<pack::Member> members;
  for (int i = 0; i < 256; ++i) {
    members.push_back({"m" + std::to_string(i), Bytes(std::to_string(i))});
  }
  Archive archive;
  ASSERT_TRUE(archive.Scan(Save(Build(members)))) << archive.Error();
  std::vector<uint8_t> got;
  std::string error;
  ASSERT_TRUE(ReadMemberOrFile("M255", got, error, archive));
  EXPECT_EQ(got, Bytes("255"));
}

// Damage applied to a two-member archive whose layout is known.
struct Damage {
  const char* what;
  bool signature_kept;  // then the archive is rejected with a reason
  void (*apply)(std::vector<uint8_t>& image, size_t first_entry);
};

// GoogleTest finds this overload by the argument's namespace and prints the name of the damage
// instead of raw bytes.
void PrintTo(const Damage& damage, std::ostream* os) { *os << damage.what; }

class vurn_archive_damage : public ArchiveFixture, public ::testing::WithParamInterface<Damage> {};

TEST_P(vurn_archive_damage, IsTreatedAsNoArchive) {
  pack::Options options;
  // 1500 bytes in blocks of 512 give "one" three blocks, so its block table has a second offset to
  // damage.
  options.block_size = 512;
  options.script = {"P x"};
  std::vector<uint8_t> image =
      Build({{"one", RandomBytes(1500, 7)}, {"two", RandomBytes(10, 8)}}, options, 333);
  // The archive was built behind 333 bytes, which makes 333 the offset of the first entry.
  GetParam().apply(image, 333);
  Archive archive;
  EXPECT_FALSE(archive.Scan(Save(image)));
  EXPECT_EQ(archive.Error().empty(), !GetParam().signature_kept) << archive.Error();
  // A refused archive must be left empty, with no members or script from the part that was read
  // before the fault.
  EXPECT_TRUE(archive.Members().empty());
  EXPECT_TRUE(archive.Script().empty());
  EXPECT_EQ(archive.FindMember("one"), -1);
}

size_t TrailerAt(const std::vector<uint8_t>& image) { return image.size() - 28; }
uint32_t U32At(const std::vector<uint8_t>& image, size_t at) {
  uint32_t v = 0;
  std::memcpy(&v, image.data() + at, 4);
  return v;
}
void SetU32(std::vector<uint8_t>& image, size_t at, uint32_t v) { std::memcpy(image.data() + at, &v, 4); }

// The trailer is the last 28 bytes: first entry at 0, block size at 4, chunk at 8. An entry has
// the next entry at 0, data at 4, packed size at 8, unpacked size at 12, last block size at 16,
// block table at 20, name length at 24 and the name from 25. Cases marked false count as no
// archive, so they leave the error empty.
INSTANTIATE_TEST_SUITE_P(
    vurn_archive_damaged, vurn_archive_damage,
    ::testing::Values(
        Damage{"signature", false, [](auto& im, size_t) { im.back() ^= 1; }},
        Damage{"block_size_too_large", false,
               [](auto& im, size_t) { SetU32(im, TrailerAt(im) + 4, 0x20001); }},
        Damage{"block_size_zero", true, [](auto& im, size_t) { SetU32(im, TrailerAt(im) + 4, 0); }},
        Damage{"chunk_zero", true,
               [](auto& im, size_t) { im[TrailerAt(im) + 8] = im[TrailerAt(im) + 9] = 0; }},
        Damage{"first_entry_past_end", true,
               [](auto& im, size_t) { SetU32(im, TrailerAt(im), static_cast<uint32_t>(im.size())); }},
        Damage{"first_entry_in_trailer", true,
               [](auto& im, size_t) { SetU32(im, TrailerAt(im), static_cast<uint32_t>(im.size() - 26)); }},
        Damage{"chain_loops", true, [](auto& im, size_t e) { SetU32(im, e, static_cast<uint32_t>(e)); }},
        Damage{"next_entry_past_end", true, [](auto& im, size_t e) { SetU32(im, e, 0x7FFFFFF0); }},
        Damage{"data_offset_wrong", true,
               [](auto& im, size_t e) { SetU32(im, e + 4, U32At(im, e + 4) + 1); }},
        Damage{"packed_size_wrong", true,
               [](auto& im, size_t e) { SetU32(im, e + 8, U32At(im, e + 8) - 1); }},
        Damage{"unpacked_size_wrong", true,
               [](auto& im, size_t e) { SetU32(im, e + 12, U32At(im, e + 12) + 512); }},
        Damage{"last_block_size_zero", true, [](auto& im, size_t e) { SetU32(im, e + 16, 0); }},
        Damage{"block_table_offset_past_end", true,
               [](auto& im, size_t e) { SetU32(im, e + 20, 0xFFFFFF00u); }},
        Damage{"block_offset_wrong", true,
               [](auto& im, size_t e) {
                 size_t table = U32At(im, e + 20);
                 // Offset of the second block, four bytes into the table; one less no longer
                 // matches where that block begins.
                 SetU32(im, table + 4, U32At(im, table + 4) - 1);
               }},
        Damage{"block_length_truncated", true,
               [](auto& im, size_t e) {
                 size_t data = U32At(im, e + 4);
                 SetU32(im, data, 3);
               }},
        Damage{"block_length_too_long", true,
               [](auto& im, size_t e) {
                 size_t data = U32At(im, e + 4);
                 SetU32(im, data, U32At(im, data) + 1);
               }},
        Damage{"name_past_end", true, [](auto& im, size_t e) { im[U32At(im, e) + 24] = 255; }},
        Damage{"script_without_end", true,
               [](auto& im, size_t) { im[TrailerAt(im) - 1] = 200; }}),
    [](const ::testing::TestParamInfo<Damage>& info) { return std::string(info.param.what); });

TEST_F(vurn_archive_reader, MoreThan256MembersIsAnError) {
  // 257 entries chained: the packer refuses them, so chain two archives' worth by hand.
  std::vector<pack::Member> members;
  for (int i = 0; i < 256; ++i) {
    members.push_back({"m" + std::to_string(i), {}});
  }
  std::vector<uint8_t> image = Build(members, {}, 100);
  // Turn the end entry into one more member entry that ends in a new end entry.
  size_t end_entry = 100;
  for (int i = 0; i < 256; ++i) {
    // Following the next link 256 times leads from the first member to the end entry.
    end_entry = GetU32(image, end_entry);
  }
  std::vector<uint8_t> extra(30, 0);
  // An entry with a one-character name is 24 fixed bytes, a length byte and the character, 26 in
  // all. It has no data, so next entry, data and block table all point just behind it, where the
  // end entry moves when the 26 bytes are inserted.
  PutU32(extra, 0, static_cast<uint32_t>(end_entry + 26));
  PutU32(extra, 4, static_cast<uint32_t>(end_entry + 26));
  PutU32(extra, 20, static_cast<uint32_t>(end_entry + 26));
  extra[24] = 1;
  extra[25] = 'x';
  // Earlier offsets stay valid because nothing below the insertion point moves; the link of the
  // 256th member now reaches the extra entry instead of the end.
  image.insert(image.begin() + static_cast<long>(end_entry), extra.begin(), extra.begin() + 26);
  Archive archive;
  EXPECT_FALSE(archive.Scan(Save(image)));
  EXPECT_EQ(archive.Error(), "more than 256 members");
}

TEST_F(vurn_archive_reader, DamagedCodeIsReportedOnRead) {
  // A block that claims more output than its code holds: the sizes stay
  // consistent, so the directory is accepted and the read reports the damage.
  pack::Options options;
  options.block_size = 2000;
  std::vector<uint8_t> image = Build({{"m", RandomBytes(1000, 11)}}, options, 50);
  // Unpacked size and last block size are raised together, and 1500 still fits one block of 2000,
  // so the directory agrees with itself.
  SetU32(image, 50 + 12, 1500);
  SetU32(image, 50 + 16, 1500);
  Archive archive;
  ASSERT_TRUE(archive.Scan(Save(image))) << archive.Error();
  ArchiveFile file;
  ASSERT_TRUE(ArchiveReset(file, "m", archive));
  std::vector<uint8_t> got(1500);
  EXPECT_EQ(ArchiveBlockRead(file, got.data(), 1500), 0u);
  EXPECT_TRUE(file.Failed());
  EXPECT_EQ(file.Error(), "damaged block in member m");
  std::string error;
  EXPECT_FALSE(ReadMemberOrFile("M", got, error, archive));
  EXPECT_EQ(error, "damaged block in member m");
}

TEST_F(vurn_archive_reader, EveryFlippedByteIsHandled) {
  pack::Options options;
  options.block_size = 200;
  options.chunk = 16;
  options.script = {"P d"};
  std::vector<uint8_t> image =
      Build({{"a", RandomBytes(250, 21)}, {"b", RandomBytes(30, 22)}}, options, 8);
  std::vector<uint8_t> buffer(1000);
  for (size_t i = 0; i < image.size(); ++i) {
    for (uint8_t mask : {0x01, 0x80, 0xFF}) {
      std::vector<uint8_t> damaged = image;
      damaged[i] ^= mask;
      Archive archive;
      std::string path = Save(damaged);
      // Refusing the file is a valid outcome; the checks below apply to images that still scan.
      if (!archive.Scan(path)) {
        continue;
      }
      for (const ArchiveEntry& entry : archive.Members()) {
        ArchiveFile file;
        ASSERT_TRUE(ArchiveReset(file, entry.name, archive));
        uint32_t n = ArchiveBlockRead(file, buffer.data(), static_cast<uint32_t>(buffer.size()));
        EXPECT_LE(n, entry.unpacked_size);
        // Content is not compared, as a changed code bit can decode to other bytes of the right
        // count. What must hold is a full read or a reported failure.
        EXPECT_TRUE(n == entry.unpacked_size || file.Failed()) << "byte " << i;
      }
    }
  }
}

}  // namespace
}  // namespace vurn
