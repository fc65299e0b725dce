// TR-DOS images: the empty image, adding, replacing and deleting files, long files, full
// catalogue and full disk, lookups, includes, damaged images and images made by scl2trd.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "command_match.h"
#include "core_fixture.h"
#include "outputs.h"
#include "trdos_image.h"

namespace {

using namespace vurn;
using vurn_test::ReadFile;
using vurn_test::TempPath;
using vurn_test::WriteFile;

// Holds the exit code last passed to FinishProgramHook; -1 means the hook was not called since the
// last reset.
int g_finished = -1;

// Byte offset of the system sector: the catalogue fills the eight sectors before it, 128 entries
// of 16 bytes, which is 2048.
constexpr std::uint32_t kSys = 8 * 256;

class vurn_trdos : public vurn_test::CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    DefineLabel("$VURN.SKIPCHECKERROR", 0, kKeySkipCheck, 1);
    g_finished = -1;
    // The hook records the code and returns, so a call that would end the program comes back to
    // the test and its result can be checked.
    FinishProgramHook = [](int code) { g_finished = code; };
    // Both overrides are globals; a value left by one test would otherwise end up in the catalogue
    // entry another test adds.
    TrdStartOverride = TrdLengthOverride = -1;
    FormatTrdImage("GAME.TRD");
    // a different byte at every address of the page: data can be traced back to its address
    for (std::uint32_t a = 0; a < 0x10000; ++a) EmitByte(a, Pattern(a));
    image_ = TempPath("disk.trd");
  }
  void TearDown() override {
    FinishProgramHook = nullptr;
    CoreTest::TearDown();
  }

  // Cut to a byte, this gives 0x80 at 0x8000 and 0x9F at 0x8100: each block of 256 addresses
  // starts 31 higher than the one before, so a sector copied from the wrong block shows up.
  static std::uint8_t Pattern(std::uint32_t a) { return static_cast<std::uint8_t>((a >> 8) * 31 + a); }
  static const std::uint8_t* Img() { return TrdImageData(); }
  static std::string Entry(std::uint32_t i) {
    return std::string(reinterpret_cast<const char*>(Img() + 16 * i), 16);
  }
  static std::uint32_t Sys(std::uint32_t off) { return Img()[kSys + off]; }
  static std::uint32_t FreeSectors() { return Sys(kTrdFreeSectors) | (Sys(kTrdFreeSectors + 1) << 8); }
  // Track and sector become one linear sector number with 16 sectors to a track, so the empty
  // disk's track 1, sector 0 is 16.
  static std::uint32_t FreePosition() { return Sys(kTrdFirstFreeTrack) * 16 + Sys(kTrdFirstFreeSector); }
  static std::string EntryBytes(const char* name9, int start, int length, int sectors, int sector, int track) {
    std::string e(name9, 9);
    // Start and length go in low byte first: 300 becomes 2C 01. The sector count, first sector and
    // track take one byte each.
    for (int v : {start & 0xFF, start >> 8, length & 0xFF, length >> 8, sectors, sector, track})
      e += static_cast<char>(v);
    return e;
  }
  // True when sectors first.. of the disk hold the image bytes from address on.
  static ::testing::AssertionResult SectorsHold(std::uint32_t first, std::uint32_t count, std::uint32_t address) {
    for (std::uint32_t i = 0; i < count * 256; ++i) {
      // The mask wraps at 64K as the saved data do: 256 sectors from 0x0100 end with the bytes at
      // 0x0000 to 0x00FF.
      std::uint8_t want = Pattern((address + i) & 0xFFFF);
      if (Img()[first * 256 + i] != want)
        return ::testing::AssertionFailure() << "sector " << first + i / 256 << " byte " << i % 256;
    }
    return ::testing::AssertionSuccess();
  }
  void SaveEmptyImage() { SaveTrdImage(image_); }
  std::string image_;
};

TEST_F(vurn_trdos, vurn_EmptyImage) {
  const std::uint8_t* img = Img();
  // In order: next free sector 0 on track 1, disk type 0x16, no files, 2544 free sectors low byte
  // first, and the identification byte 0x10. 2544 is 159 tracks of 16 sectors, track 0 being taken
  // by the catalogue.
  const std::uint8_t expected_sys[] = {0x00, 0x01, 0x16, 0x00, 0xF0, 0x09, 0x10};
  for (std::uint32_t i = 0; i < kTrdImageBytes; ++i) {
    // Unsigned, so it wraps for bytes before the system sector; the two branches that use it run
    // only when i is past kSys.
    std::uint32_t s = i - kSys;
    if (i >= kSys + kTrdFirstFreeSector && i <= kSys + kTrdIdByte) {
      ASSERT_EQ(img[i], expected_sys[s - kTrdFirstFreeSector]) << std::hex << i;
    } else if (i >= kSys + kTrdLabel && i < kSys + kTrdLabel + 8) {
      ASSERT_EQ(img[i], "GAME    "[s - kTrdLabel]) << i;
    } else {
      ASSERT_EQ(img[i], 0) << std::hex << i;
    }
  }
  // the label is the name as written up to its first '.', at most 8 characters
  FormatTrdImage("DIR\\LONGNAME1.X.TRD");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(img + kSys + kTrdLabel), 8), "DIR\\LONG");

  CreateOutputFile(image_, "", true);
  std::string file = ReadFile(image_);
  ASSERT_EQ(file.size(), kTrdImageBytes);
  EXPECT_EQ(file[kSys + kTrdDiskType], 0x16);
}

TEST_F(vurn_trdos, vurn_NameField) {
  EXPECT_EQ(TrdNameField("CODE.C").view(), "CODE    C");
  EXPECT_EQ(TrdNameField("LONGNAME12.B").view(), "LONGNAMEB");
  EXPECT_EQ(TrdNameField("boot.B").view(), "boot    B");
  EXPECT_EQ(TrdNameField("X").view(), "X       C");  // no type: code
}

TEST_F(vurn_trdos, vurn_AddingAFile) {
  ASSERT_TRUE(TrdAddFile("CODE    C", 0x8000, 300, -1, -1));
  EXPECT_EQ(Entry(0), EntryBytes("CODE    C", 0x8000, 300, 2, 0, 1));
  EXPECT_EQ(Sys(kTrdFileCount), 1u);
  EXPECT_EQ(FreeSectors(), 2542u);
  EXPECT_EQ(Sys(kTrdFirstFreeSector), 2u);
  EXPECT_EQ(Sys(kTrdFirstFreeTrack), 1u);
  // whole sectors: the bytes behind the file's end come from the image as they are
  EXPECT_TRUE(SectorsHold(16, 2, 0x8000));

  // a BASIC program's fields leave out the 4 bytes behind it
  ASSERT_TRUE(TrdAddFile("BOOT    B", 0x5D00, 1000, -1, -1));
  // 1000 less 4 is 996, and it stands in both the start and length fields; the sector count still
  // covers all 1000 bytes, which need four.
  EXPECT_EQ(Entry(1), EntryBytes("BOOT    B", 996, 996, 4, 2, 1));
  // an empty file still takes a sector
  ASSERT_TRUE(TrdAddFile("EMPTY   C", 0x1000, 0, -1, -1));
  EXPECT_EQ(Entry(2), EntryBytes("EMPTY   C", 0x1000, 0, 1, 6, 1));
  EXPECT_EQ(FreeSectors(), 2537u);
}

// Saving under an existing name deletes the old entry, moves later files down over the gap and
// adds the new data at the end, so A goes from first to last in the catalogue.
TEST_F(vurn_trdos, vurn_ReplacingAFileCompactsTheData) {
  SaveEmptyImage();
  TrdSaveFile(image_, "A.C", 0x8000, 300);  // 2 sectors
  TrdSaveFile(image_, "B.C", 0x9000, 600);  // 3 sectors
  TrdSaveFile(image_, "C.C", 0xA000, 10);   // 1 sector
  TrdSaveFile(image_, "A.C", 0xB000, 700);  // 3 sectors, replacing A
  ASSERT_TRUE(NoErrorPending()) << FirstError.message.view();
  ASSERT_TRUE(LoadTrdImage(image_));
  // B held sectors 18 to 20 before; with A's two gone it starts at 16, C follows at 19 and the new
  // A at 20.
  EXPECT_EQ(Entry(0), EntryBytes("B       C", 0x9000, 600, 3, 0, 1));
  EXPECT_EQ(Entry(1), EntryBytes("C       C", 0xA000, 10, 1, 3, 1));
  EXPECT_EQ(Entry(2), EntryBytes("A       C", 0xB000, 700, 3, 4, 1));
  EXPECT_EQ(Entry(3), std::string(16, '\0'));
  EXPECT_TRUE(SectorsHold(16, 3, 0x9000));
  EXPECT_TRUE(SectorsHold(19, 1, 0xA000));
  EXPECT_TRUE(SectorsHold(20, 3, 0xB000));
  EXPECT_EQ(Sys(kTrdFileCount), 3u);
  EXPECT_EQ(FreeSectors(), 2544u - 7);
  EXPECT_EQ(FreePosition(), 23u);
  EXPECT_EQ(Sys(kTrdDeletedCount), 0u);
}

TEST_F(vurn_trdos, vurn_DeletingTheOnlyAndTheLastEntry) {
  ASSERT_TRUE(TrdAddFile("ONE     C", 0x8000, 300, -1, -1));
  TrdDeleteFile("ONE     C");
  EXPECT_EQ(Entry(0), std::string(16, '\0'));
  EXPECT_EQ(Sys(kTrdFileCount), 0u);
  EXPECT_EQ(FreeSectors(), 2544u);
  EXPECT_EQ(FreePosition(), 16u);

  ASSERT_TRUE(TrdAddFile("ONE     C", 0x8000, 300, -1, -1));
  ASSERT_TRUE(TrdAddFile("TWO     C", 0x9000, 300, -1, -1));
  TrdDeleteFile("TWO     C");
  EXPECT_EQ(Entry(0), EntryBytes("ONE     C", 0x8000, 300, 2, 0, 1));
  EXPECT_EQ(Entry(1), std::string(16, '\0'));
  EXPECT_EQ(FreePosition(), 18u);
  // a name that is not there changes nothing
  TrdDeleteFile("NONE    C");
  EXPECT_EQ(Sys(kTrdFileCount), 1u);
}

// Deleting one file also clears out entries marked deleted earlier, so their sectors come back as
// well.
TEST_F(vurn_trdos, vurn_EntriesDeletedBeforeAreCompactedToo) {
  ASSERT_TRUE(TrdAddFile("ONE     C", 0x8000, 256, -1, -1));
  ASSERT_TRUE(TrdAddFile("TWO     C", 0x9000, 256, -1, -1));
  ASSERT_TRUE(TrdAddFile("THREE   C", 0xA000, 256, -1, -1));
  TrdImageData()[0] = 1;  // ONE deleted by the disk system, its data left in place
  TrdImageData()[kSys + kTrdDeletedCount] = 1;
  TrdDeleteFile("THREE   C");
  EXPECT_EQ(Sys(kTrdFileCount), 1u);
  EXPECT_EQ(Entry(0), EntryBytes("TWO     C", 0x9000, 256, 1, 0, 1));
  EXPECT_TRUE(SectorsHold(16, 1, 0x9000));
  EXPECT_EQ(Sys(kTrdDeletedCount), 0u);
  EXPECT_EQ(FreeSectors(), 2543u);
}

// The names SET START and SET SIZE, in any letter case, are not an image and a file but a request:
// the two numbers become the start and length of the next entry saved.
TEST_F(vurn_trdos, vurn_StartAndLengthOverrides) {
  SaveEmptyImage();
  TrdSaveFile("set start", "Set Size", 0x6000, 100);
  EXPECT_EQ(TrdStartOverride, 0x6000);
  TrdSaveFile(image_, "X.C", 0x8000, 300);
  TrdSaveFile(image_, "Y.C", 0x9000, 300);
  ASSERT_TRUE(LoadTrdImage(image_));
  // The override changes just the two fields. The sector count stays 2, from the real 300 bytes,
  // although 100 would need only one.
  EXPECT_EQ(Entry(0), EntryBytes("X       C", 0x6000, 100, 2, 0, 1));
  EXPECT_EQ(Entry(1), EntryBytes("Y       C", 0x9000, 300, 2, 2, 1));
  EXPECT_EQ(TrdStartOverride, -1);
  EXPECT_EQ(TrdLengthOverride, -1);
}

TEST_F(vurn_trdos, vurn_AppendingToTheLastEntryGrowsIt) {
  SaveEmptyImage();
  TrdAppendFile(image_, "X.C", 0x8000, 300);
  TrdAppendFile(image_, "X.C", 0x8200, 300);
  TrdAppendFile(image_, "Y.C", 0x9000, 10);
  ASSERT_TRUE(LoadTrdImage(image_));
  // The entry keeps the start and length of the first append; only the sector count grows, 2 + 2 =
  // 4.
  EXPECT_EQ(Entry(0), EntryBytes("X       C", 0x8000, 300, 4, 0, 1));
  EXPECT_EQ(Entry(1), EntryBytes("Y       C", 0x9000, 10, 1, 4, 1));
  EXPECT_TRUE(SectorsHold(16, 4, 0x8000));
  EXPECT_EQ(FreeSectors(), 2539u);
}

TEST_F(vurn_trdos, vurn_LongFilesAreSplitAt255Sectors) {
  // 200 sectors, then 100 more under the same name: 55 fill the entry, 45 go to a new one
  ASSERT_TRUE(TrdAddFile("BIG     C", 0x0000, 200 * 256, -1, -1));
  ASSERT_TRUE(TrdAddFile("BIG     C", 0x4000, 100 * 256, -1, -1));
  EXPECT_EQ(Entry(0), EntryBytes("BIG     C", 0x0000, 200 * 256, 255, 0, 1));
  // The new entry starts at 16 + 255 = 271, which is track 16, sector 15. Its start and length are
  // those of the whole second block, not of the 45 sectors.
  EXPECT_EQ(Entry(1), EntryBytes("BIG     C", 0x4000, 100 * 256, 45, 15, 16));
  EXPECT_TRUE(SectorsHold(16, 200, 0x0000));
  EXPECT_TRUE(SectorsHold(216, 100, 0x4000));
  EXPECT_EQ(FreeSectors(), 2544u - 300);
  EXPECT_EQ(FreePosition(), 316u);

  // a full last entry and a rest of 255 sectors or more: 255 + 1 sectors in two entries
  FormatTrdImage("GAME.TRD");
  ASSERT_TRUE(TrdAddFile("BIG     C", 0x0000, 0xFF00, -1, -1));
  ASSERT_TRUE(TrdAddFile("BIG     C", 0x1000, 0xFE80, -1, -1));
  EXPECT_EQ(Sys(kTrdFileCount), 3u);
  EXPECT_EQ(Entry(1), EntryBytes("BIG     C", 0x1000, 0xFE80, 255, 15, 16));
  EXPECT_EQ(Entry(2), EntryBytes("BIG     C", 0x1000, 0xFE80, 1, 14, 32));
  EXPECT_TRUE(SectorsHold(271, 256, 0x1000));

  // a new file of more than 255 sectors also takes two entries instead of a wrapped count
  FormatTrdImage("GAME.TRD");
  ASSERT_TRUE(TrdAddFile("HUGE    C", 0x0100, 0xFFFF, -1, -1));
  // 0xFFFF bytes need 256 sectors, which would be 0 in a byte; both entries carry the same start
  // and length.
  EXPECT_EQ(Entry(0), EntryBytes("HUGE    C", 0x0100, 0xFFFF, 255, 0, 1));
  EXPECT_EQ(Entry(1), EntryBytes("HUGE    C", 0x0100, 0xFFFF, 1, 15, 16));
  EXPECT_TRUE(SectorsHold(16, 256, 0x0100));
  EXPECT_EQ(FreeSectors(), 2544u - 256);
}

TEST_F(vurn_trdos, vurn_NamesBeginningWithAQuoteDoNotLoop) {
  // 255 sectors fill the entry, so the second add finds the same name with no room left and has to
  // open a new entry.
  ASSERT_TRUE(TrdAddFile("\"Q      C", 0x0000, 0xFF00, -1, -1));
  ASSERT_TRUE(TrdAddFile("\"Q      C", 0x0000, 0x200, -1, -1));
  EXPECT_EQ(Sys(kTrdFileCount), 2u);
  EXPECT_EQ(Entry(1), EntryBytes("\"Q      C", 0x0000, 0x200, 2, 15, 16));
}

// The 128 entries end right where the system sector begins; a 129th would be written over it.
TEST_F(vurn_trdos, vurn_FullCatalogueIsAnErrorAndLeavesTheFileAlone) {
  for (int i = 0; i < 128; ++i) {
    Str255 name = TrdNameField("F" + std::to_string(i) + ".C");
    ASSERT_TRUE(TrdAddFile(name.view(), 0x8000, 1, -1, -1)) << i;
  }
  EXPECT_EQ(Sys(kTrdFileCount), 128u);
  SaveTrdImage(image_);
  const std::string before = ReadFile(image_);

  TrdAppendFile(image_, "ONEMORE.C", 0x8000, 1);
  EXPECT_EQ(FirstError.message.view(), "TRD Catalogue Full: ONEMORE.C");
  EXPECT_EQ(ReadFile(image_), before);
  // the system sector is untouched
  EXPECT_EQ(Img()[kSys + kTrdDiskType], 0x16);

  // the last entry can still grow
  ClearFirstError();
  // F127 is the last entry, so its growth needs no new one. The error was cleared first because a
  // pending error would block the append.
  TrdAppendFile(image_, "F127.C", 0x8000, 1);
  EXPECT_TRUE(NoErrorPending()) << FirstError.message.view();
  ASSERT_TRUE(LoadTrdImage(image_));
  EXPECT_EQ(Img()[127 * 16 + 13], 2);
}

// Nine files of 255 sectors take 2295 and leave 249, so 250 sectors must be refused and 249 must
// just fit.
TEST_F(vurn_trdos, vurn_FullDiskIsAnErrorNotAWrappedFreeCount) {
  for (int i = 0; i < 9; ++i) {
    Str255 name = TrdNameField("F" + std::to_string(i) + ".C");
    ASSERT_TRUE(TrdAddFile(name.view(), 0x0000, 0xFF00, -1, -1));
  }
  EXPECT_EQ(FreeSectors(), 249u);
  SaveTrdImage(image_);
  const std::string before = ReadFile(image_);

  TrdAppendFile(image_, "LAST.C", 0x0000, 250 * 256);
  EXPECT_EQ(FirstError.message.view(), "TRD Disk Full: LAST.C");
  EXPECT_EQ(ReadFile(image_), before);

  ClearFirstError();
  TrdAppendFile(image_, "LAST.C", 0x0000, 249 * 256);
  ASSERT_TRUE(NoErrorPending()) << FirstError.message.view();
  ASSERT_TRUE(LoadTrdImage(image_));
  EXPECT_EQ(FreeSectors(), 0u);
  // A full disk has its free position one past the last sector: track 160, sector 0, 160 * 16 =
  // 2560. Loading must accept that value.
  EXPECT_EQ(FreePosition(), 2560u);
  EXPECT_EQ(Sys(kTrdFirstFreeTrack), 160u);

  TrdAppendFile(image_, "MORE.C", 0x0000, 1);
  EXPECT_EQ(FirstError.message.view(), "TRD Disk Full: MORE.C");
  ASSERT_TRUE(LoadTrdImage(image_));
  EXPECT_EQ(FreeSectors(), 0u);
}

TEST_F(vurn_trdos, vurn_LookupAndInclude) {
  SaveEmptyImage();
  TrdSaveFile(image_, "FIRST.C", 0x8000, 300);
  TrdSaveFile(image_, "DATA.B", 0x9000, 1000);
  EXPECT_EQ(TrdFindFile(image_, "DATA    B"), 1u);
  EXPECT_EQ(TrdFound.start, 996);
  EXPECT_EQ(TrdFound.length, 996);
  EXPECT_EQ(TrdFound.sectors, 4);
  EXPECT_EQ(TrdFound.first_sector, 18);
  EXPECT_EQ(GetLabelValue("$VURN.LOAD.START"), 996);
  EXPECT_EQ(GetLabelValue("$VURN.LOAD.SIZE"), 996);
  EXPECT_EQ(GetLabelValue("$VURN.LOAD.SEC"), 4);
  EXPECT_EQ(LoadInfo.name.view(), "DATA    B");

  EXPECT_EQ(TrdFindFile(image_, "NONE    C"), kTrdNotFound);
  EXPECT_EQ(LoadInfo.name.view(), "DATA    B");

  // Clears the pattern from the page; without this the unused check below would fail and old bytes
  // could pass for included ones.
  ResetOutputImage();
  CurAddr = 0x4000;
  EXPECT_EQ(IncludeTrdFile(image_, "FIRST.C"), 300u);
  for (std::uint32_t i = 0; i < 300; ++i) ASSERT_EQ(ReadImageByte(0x4000 + i), Pattern(0x8000 + i)) << i;
  // The include stops at the length of 300 bytes, not at the end of the second sector.
  EXPECT_FALSE(ImageByteAndUsed(0x4000 + 300).used);
  EXPECT_TRUE(NoErrorPending());
}

// A missing image file ends the program with code 1. The hook returns here, so the lookup must
// also give kTrdNotFound and the append must not create the file.
TEST_F(vurn_trdos, vurn_MissingImageEndsTheProgram) {
  vurn_test::ConsoleCapture console;
  const std::string missing = TempPath("none.trd");
  EXPECT_EQ(TrdFindFile(missing, "X       C"), kTrdNotFound);
  EXPECT_EQ(g_finished, 1);
  EXPECT_EQ(FirstError.message.view(), "File Not Found: " + missing);
  g_finished = -1;
  ClearFirstError();
  TrdAppendFile(missing, "X.C", 0, 1);
  EXPECT_EQ(g_finished, 1);
  EXPECT_FALSE(FileExists(missing));
}

TEST_F(vurn_trdos, vurn_AppendWhileGatedDoesNotReadTheImage) {
  // in a pass that will be repeated the image has not been created yet
  const std::string missing = TempPath("later.trd");
  // With an error pending the append returns before it opens the file; otherwise the missing image
  // would have set g_finished to 1.
  AssemblyError("X", "Some Error");
  TrdAppendFile(missing, "A.C", 0x8000, 10);
  EXPECT_EQ(g_finished, -1);
  EXPECT_FALSE(FileExists(missing));
}

TEST_F(vurn_trdos, vurn_GateKeepsTheImageWhileAnErrorIsPending) {
  SaveEmptyImage();
  const std::string before = ReadFile(image_);
  AssemblyError("X", "Some Error");
  TrdSaveFile(image_, "A.C", 0x8000, 10);
  TrdAppendFile(image_, "A.C", 0x8000, 10);
  TrdSaveFile("SET START", "SET SIZE", 1, 2);
  EXPECT_EQ(ReadFile(image_), before);
  EXPECT_EQ(TrdStartOverride, -1);
}

struct DamageCase {
  const char* what;
  std::size_t keep;  // bytes of the image file kept
  // Position of the one byte to replace; 0 means the bytes are left alone, so byte 0 cannot be a
  // target.
  std::uint32_t offset;
  std::uint8_t value;
};

TEST_F(vurn_trdos, vurn_DamagedImagesAreReportedNotRead) {
  ASSERT_TRUE(TrdAddFile("ONE     C", 0x8000, 300, -1, -1));
  ASSERT_TRUE(TrdAddFile("TWO     C", 0x9000, 300, -1, -1));
  std::string good(reinterpret_cast<const char*>(Img()), kTrdImageBytes);
  // In an entry, byte 14 is the sector and byte 15 the track. Setting TWO's sector to 0 puts it at
  // 16, where ONE lies, and a track of 0 puts ONE among the system sectors.
  const DamageCase cases[] = {
      {"shorter than the system sector", 2000, 0, 0},
      {"data cut off", 17 * 256 + 10, 0, 0},
      {"too many entries", kTrdImageBytes, kSys + kTrdFileCount, 200},
      {"free area beyond the disk", kTrdImageBytes, kSys + kTrdFirstFreeTrack, 200},
      {"entry beyond the disk", kTrdImageBytes, 16 + 15, 170},
      {"entries out of order", kTrdImageBytes, 16 + 14, 0},
      {"data in the system track", kTrdImageBytes, 15, 0},
      {"free area in the system track", kTrdImageBytes, kSys + kTrdFirstFreeTrack, 0},
      {"no identification byte", kTrdImageBytes, kSys + kTrdIdByte, 0},
  };
  const std::string path = TempPath("damaged.trd");
  for (const DamageCase& c : cases) {
    ClearFirstError();
    std::string bad = good.substr(0, c.keep);
    if (c.offset) bad[c.offset] = static_cast<char>(c.value);
    WriteFile(path, bad);
    EXPECT_FALSE(LoadTrdImage(path)) << c.what;
    EXPECT_EQ(FirstError.message.view(), "Damaged TRD Image: " + path) << c.what;
    TrdAppendFile(path, "NEW.C", 0x8000, 10);
    EXPECT_EQ(ReadFile(path), bad) << c.what;
  }

  // a short image that holds all its files is read; it is written back at full size
  ClearFirstError();
  // Twenty sectors are the system track plus both files of two sectors, the shortest cut that
  // loses no file sector.
  WriteFile(path, good.substr(0, 20 * 256));
  TrdAppendFile(path, "NEW.C", 0x8000, 10);
  EXPECT_TRUE(NoErrorPending()) << FirstError.message.view();
  EXPECT_EQ(ReadFile(path).size(), kTrdImageBytes);

  // an include whose data lie beyond the end of the file
  WriteFile(path, good.substr(0, 17 * 256 + 10));
  CurAddr = 0x2000;
  // The full length comes back even though the data end early; the error is what tells the caller.
  EXPECT_EQ(IncludeTrdFile(path, "ONE.C"), 300u);
  EXPECT_EQ(FirstError.message.view(), "Damaged TRD Image: " + path);
  ResetOutputImage();
  WriteFile(path, good.substr(0, 100));  // no catalogue to speak of
  ClearFirstError();
  EXPECT_EQ(TrdFindFile(path, "ONE     C"), 0u);
  WriteFile(path, good.substr(0, 10));
  EXPECT_EQ(TrdFindFile(path, "ONE     C"), kTrdNotFound);
}

// An SCL archive of the given files (name9, start, data), turned into an image by scl2trd.
struct SclFile {
  std::string name9;
  std::uint16_t start;
  std::string data;
};

// Builds the archive in four parts: signature and file count, a 14-byte entry per file, the data
// padded to whole sectors, and a checksum. Entries hold no disk position, so scl2trd has to assign
// it.
std::string MakeScl(const std::vector<SclFile>& files) {
  std::string scl = "SINCLAIR";
  scl += static_cast<char>(files.size());
  std::string body;
  for (const SclFile& f : files) {
    std::size_t sectors = (f.data.size() + 255) / 256;
    scl += f.name9;
    for (int v : {f.start & 0xFF, f.start >> 8, static_cast<int>(f.data.size() & 0xFF),
                  static_cast<int>(f.data.size() >> 8), static_cast<int>(sectors)})
      scl += static_cast<char>(v);
    std::string padded = f.data;
    padded.resize(sectors * 256, '\0');
    body += padded;
  }
  scl += body;
  std::uint32_t sum = 0;
  // The sum is taken over everything before it; the cast stops bytes from 0x80 up being added as
  // negative numbers where char is signed.
  for (char c : scl) sum += static_cast<unsigned char>(c);
  for (int i = 0; i < 4; ++i) scl += static_cast<char>((sum >> (8 * i)) & 0xFF);
  return scl;
}

TEST_F(vurn_trdos, vurn_ImagesMadeByScl2trdAreRead) {
  std::string first, second;
  for (int i = 0; i < 700; ++i) first += static_cast<char>(i * 5 + 1);
  for (int i = 0; i < 40; ++i) second += static_cast<char>(0xF0 - i);
  const std::string scl = TempPath("files.scl"), trd = TempPath("files.trd");
  WriteFile(scl, MakeScl({{"PROGRAM C", 0x6000, first}, {"TAIL    C", 0xC000, second}}));
  std::remove(trd.c_str());
  // Needs scl2trd on the search path; a nonzero status stops the test.
  ASSERT_EQ(std::system(("scl2trd '" + scl + "' '" + trd + "'").c_str()), 0) << "scl2trd";

  EXPECT_EQ(TrdFindFile(trd, "TAIL    C"), 1u);
  EXPECT_EQ(TrdFound.start, 0xC000);
  EXPECT_EQ(TrdFound.length, 40);
  EXPECT_EQ(GetLabelValue("$VURN.LOAD.SEC"), 1);

  ResetOutputImage();
  CurAddr = 0x6000;
  EXPECT_EQ(IncludeTrdFile(trd, "PROGRAM.C"), 700u);
  CurAddr = 0x7000;
  EXPECT_EQ(IncludeTrdFile(trd, "TAIL.C"), 40u);
  for (int i = 0; i < 700; ++i) ASSERT_EQ(ReadImageByte(0x6000 + i), static_cast<std::uint8_t>(first[i]));
  for (int i = 0; i < 40; ++i) ASSERT_EQ(ReadImageByte(0x7000 + i), static_cast<std::uint8_t>(second[i]));
  EXPECT_TRUE(NoErrorPending()) << FirstError.message.view();

  // and files can be added to it
  TrdAppendFile(trd, "MORE.C", 0x6000, 10);
  ASSERT_TRUE(NoErrorPending()) << FirstError.message.view();
  EXPECT_EQ(TrdFindFile(trd, "MORE    C"), 2u);
  // System track, three sectors for PROGRAM and one for TAIL give 20.
  EXPECT_EQ(TrdFound.first_sector, 16 + 3 + 1);
}

}  // namespace
