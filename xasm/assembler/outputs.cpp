/*
 * Moves bytes between host files and the output image for the file opcodes. OutputOpcodeHook hands
 * the operands to ServeOutputOpcode, which turns them into quoted strings and variable values and
 * calls the function for that opcode. Includes return a length that is added to the record, while
 * EmitFileBytes writes at CurAddr without moving it. The block, HEX, TAP and create writers ask
 * OutputGateOpen before they touch a file, and the ones that save image bytes send them through a
 * BlockWriter. Failures are reported against the current source line.
 */
#include "outputs.h"

#include <cstring>
#include <string>

#include "archive.h"
#include "assemble_line.h"
#include "bytecode_ops.h"
#include "command_match.h"
#include "expressions.h"
#include "host/files.h"
#include "labels.h"
#include "line_reader.h"
#include "listing.h"
#include "output_image.h"
#include "trdos_image.h"

namespace vurn {

namespace {

// Shared by BlockWriter and the reading helpers. Reading a file through SkipBytes or EmitFileBytes
// while a writer still has unflushed bytes would overwrite them.
std::uint8_t g_transfer[kTransferBufferSize];
std::uint8_t g_member[kMemberBufferSize];

void OutputError(std::string_view message, std::string_view subject = {}) {
  std::string text(message);
  text += subject;
  AssemblyError(CurrentLineText.view(), text);
}

// Collects bytes in the transfer buffer and writes each full buffer; keeps the XOR of all bytes.
class BlockWriter {
 public:
  explicit BlockWriter(ByteFile& file) : file_(file) {}
  void Put(std::uint8_t b) {
    g_transfer[fill_++] = b;
    xor_ ^= b;
    // Flushing as soon as the buffer is full keeps fill_ a valid index for the next Put.
    if (fill_ == kTransferBufferSize) Flush();
  }
  void PutText(std::string_view text) {
    for (char c : text) Put(static_cast<std::uint8_t>(c));
  }
  void PutWord(std::uint32_t w) {
    Put(static_cast<std::uint8_t>(w & 0xFF));
    Put(static_cast<std::uint8_t>((w >> 8) & 0xFF));
  }
  void ResetXor() { xor_ = 0; }
  std::uint8_t Xor() const { return xor_; }
  // Writes what is buffered; false when any write failed.
  bool Flush() {
    // A failure is remembered in ok_ and never reset, so callers can go on putting bytes and check
    // once at the end.
    if (fill_ != 0 && !file_.Write(g_transfer, fill_)) ok_ = false;
    fill_ = 0;
    return ok_;
  }

 private:
  ByteFile& file_;
  std::size_t fill_ = 0;
  std::uint8_t xor_ = 0;
  bool ok_ = true;
};

bool CreateOrReport(ByteFile& file, std::string_view name) {
  if (file.Create(name)) return true;
  OutputError("Can't Create File: ", name);
  return false;
}

// The flush has to come before the close, since the last partial buffer is still in memory.
void FinishWrite(BlockWriter& writer, ByteFile& file, std::string_view name) {
  if (!writer.Flush()) OutputError("File Write Error: ", name);
  file.Close();
}

// Opens a file to read; a missing one ends the program.
bool OpenOrEnd(ArchiveFile& file, std::string_view name) {
  if (ArchiveReset(file, name)) return true;
  MissingFile(name);
  return false;
}

// Reads and drops `count` bytes; false when the file ends first.
bool SkipBytes(ArchiveFile& file, std::uint32_t count) {
  while (count > 0) {
    std::uint32_t chunk = count < kTransferBufferSize ? count : kTransferBufferSize;
    if (ArchiveBlockRead(file, g_transfer, chunk) != chunk) return false;
    count -= chunk;
  }
  return true;
}

// Number of integers k with first <= k < end, or -1 when the span is too long to move.
std::int64_t SpanLength(std::int64_t first, std::int64_t end) {
  // An empty or reversed span gives 0, which callers treat as valid: they still create the file,
  // without data bytes. Only -1 makes them stop.
  if (end <= first) return 0;
  if (end - first > kMaxOutputSpan) {
    OutputError("Output Block Too Long");
    return -1;
  }
  return end - first;
}

char HexDigit(unsigned v) { return "0123456789ABCDEF"[v & 15]; }

void AppendHexByte(std::string& out, std::uint8_t b) {
  out += HexDigit(b >> 4);
  out += HexDigit(b);
}

}  // namespace

// Bytes read before a short or failed read have already been emitted and stay in the image.
bool EmitFileBytes(ArchiveFile& file, std::uint32_t skip, std::uint32_t count) {
  if (!SkipBytes(file, skip)) return false;
  std::uint32_t k = 0;
  while (k < count) {
    std::uint32_t want = count - k < kTransferBufferSize ? count - k : kTransferBufferSize;
    std::uint32_t got = ArchiveBlockRead(file, g_transfer, want);
    for (std::uint32_t i = 0; i < got; ++i) EmitByte(CurAddr + k + i, g_transfer[i]);
    k += got;
    if (got != want || file.Failed()) return false;
  }
  return true;
}

// A missing label counts as switched off.
bool SkipCheckErrorOn() {
  std::int32_t i = FindCompletedLabel("$VURN.SKIPCHECKERROR");
  return i >= 0 && RoundReal(LabelAt(static_cast<std::uint32_t>(i)).value) != 0;
}

bool OutputGateOpen() { return NoErrorPending() || SkipCheckErrorOn(); }

void LoadCharTableFile(std::string_view name, int qa) {
  // The reset comes before the checks, so an empty name or a bad index still restores the default
  // table.
  InitCharTable();
  if (name.empty() || qa < 0 || qa >= 10) return;
  ArchiveFile file;
  if (!OpenOrEnd(file, name)) return;
  std::uint32_t size = ArchiveFileSize(file);
  // A file shorter than 256 bytes replaces only the first entries; the rest keep their default
  // values.
  std::uint32_t n = size < 256 ? size : 256;
  std::uint8_t table[256];
  std::uint32_t got = ArchiveBlockRead(file, table, n);
  std::memcpy(CharTable, table, got);
  if (got != n || file.Failed()) OutputError("File Read Error: ", name);
  file.Close();
}

std::uint32_t IncludeHobeta(std::string_view name, std::uint32_t length) {
  ArchiveFile file;
  if (!OpenOrEnd(file, name)) return 0;
  // The 17 header bytes are skipped. A short file is reported, yet the full length is still
  // returned, so the record grows by what the header announced.
  if (!EmitFileBytes(file, kHobetaHeaderSize, length)) OutputError("Hobeta File Too Short: ", name);
  file.Close();
  return length;
}

std::uint32_t IncludeBinary(std::string_view name) {
  constexpr std::string_view kMemberPrefix = "VURN:\\";
  // An archive member is read whole into g_member before it is emitted, and this path leaves
  // LoadInfo and the load variables untouched. A member larger than the buffer is refused and adds
  // no length.
  if (name.substr(0, kMemberPrefix.size()) == kMemberPrefix) {
    std::string_view member = name.substr(kMemberPrefix.size());
    ArchiveFile file;
    if (FindArchiveMember(member) < 0 || !ArchiveReset(file, member)) {
      MissingFile(name);
      return 0;
    }
    std::uint32_t size = ArchiveFileSize(file);
    if (size > kMemberBufferSize) {
      OutputError("Archive Member Too Large: ", name);
      return 0;
    }
    std::uint32_t got = ArchiveBlockRead(file, g_member, size);
    if (got != size || file.Failed()) OutputError("File Read Error: ", name);
    for (std::uint32_t k = 0; k < got; ++k) EmitByte(CurAddr + k, g_member[k]);
    return got;
  }
  ArchiveFile file;
  if (!OpenOrEnd(file, name)) return 0;
  std::uint32_t size = ArchiveFileSize(file);
  LoadInfo.name.assign(name);
  LoadInfo.start = static_cast<std::uint16_t>(CurAddr & 0xFFFF);
  // Only the low 16 bits of the size are kept here, while the include below still emits the whole
  // file.
  LoadInfo.length = static_cast<std::uint16_t>(size & 0xFFFF);
  // one more than the whole 256-byte units, also for an exact multiple
  LoadInfo.sectors = static_cast<std::uint8_t>(LoadInfo.length / 256 + 1);
  SetLoadVariables(LoadInfo.length, LoadInfo.start, LoadInfo.sectors);
  if (!EmitFileBytes(file, 0, size)) OutputError("File Read Error: ", name);
  file.Close();
  return size;
}

// Start and end are rounded separately and the count is their difference. Bytes are read with the
// displacement applied, and addresses past 0xFFFF wrap to the start of the page.
void SaveImageBlock(std::string_view name, Real b, Real c) {
  if (!OutputGateOpen()) return;
  std::int64_t first = RoundReal(b);
  std::int64_t count = SpanLength(first, RoundReal(b + c));
  if (count < 0) return;
  ByteFile file;
  if (!CreateOrReport(file, name)) return;
  BlockWriter out(file);
  for (std::int64_t k = 0; k < count; ++k) out.Put(ReadImageByte(static_cast<std::uint32_t>(first + k)));
  FinishWrite(out, file, name);
}

void DumpImage(std::string_view image_name, std::string_view bitmap_name) {
  ByteFile file;
  if (CreateOrReport(file, image_name)) {
    if (!file.Write(ImageData(), kImageBytes)) OutputError("File Write Error: ", image_name);
    file.Close();
  }
  // The bitmap is attempted even when the image file could not be created or written.
  if (CreateOrReport(file, bitmap_name)) {
    if (!file.Write(ImageBitmap(), kBitmapBytes)) OutputError("File Write Error: ", bitmap_name);
    file.Close();
  }
}

// The checksum is the two's complement of the sum of the bytes before it. Bytes 3E 01 at 0x8000
// sum with 02 80 00 00 to 0xC1, which gives 3F and the record :028000003E013F. The count must fit
// in one byte.
std::string BuildHexRecord(const std::uint8_t* data, std::size_t count, std::uint32_t address) {
  std::uint8_t head[4] = {static_cast<std::uint8_t>(count), static_cast<std::uint8_t>((address >> 8) & 0xFF),
                          static_cast<std::uint8_t>(address & 0xFF), 0x00};
  std::string line = ":";
  unsigned sum = 0;
  for (std::uint8_t b : head) {
    AppendHexByte(line, b);
    sum += b;
  }
  for (std::size_t i = 0; i < count; ++i) {
    AppendHexByte(line, data[i]);
    sum += data[i];
  }
  AppendHexByte(line, static_cast<std::uint8_t>((0u - sum) & 0xFF));
  return line;
}

void SaveHexFile(std::string_view name, Real b, Real c, Real d) {
  if (!OutputGateOpen()) return;
  // The mask limits a record to 255 bytes, which fits its count field and the data array. A result
  // of 0 gives records of one byte, because the full test then holds after each byte.
  const std::size_t per_record = static_cast<std::size_t>(RoundReal(d) & 0xFF);
  std::int64_t first = RoundReal(b);
  // The last address is included, hence the + 1 to turn it into an end.
  std::int64_t count = SpanLength(first, RoundReal(b + c - 1.0f) + 1);
  if (count < 0) return;
  ByteFile file;
  if (!CreateOrReport(file, name)) return;
  BlockWriter out(file);
  std::uint8_t data[256];
  std::size_t fill = 0;
  std::uint32_t record_address = 0;
  // Does nothing on an empty buffer, so a run of unused bytes writes no empty records.
  auto flush_record = [&] {
    if (fill == 0) return;
    out.PutText(BuildHexRecord(data, fill, record_address));
    out.PutText("\r\n");
    fill = 0;
  };
  for (std::int64_t i = 0; i < count; ++i) {
    std::uint32_t k = static_cast<std::uint32_t>(first + i);
    // Addresses here are storage addresses: the displacement is not applied, unlike in
    // SaveImageBlock.
    ImageByte byte = ImageByteAndUsed(k);
    if (fill == 0) record_address = k;
    if (byte.used) data[fill++] = byte.value;
    // an unused byte ends the record, and so does a full one
    if (!byte.used || fill >= per_record) flush_record();
  }
  // Writes the record still open when the range ends on a used byte.
  flush_record();
  out.PutText(":00000001FF\r\n");
  FinishWrite(out, file, name);
}

// "disk.trd" taken from the name and a separate "trd" both give ".TRD", the form CreateOutputFile
// compares with.
Str255 OutputFileExtension(std::string_view name, std::string_view ext_string, bool ext_from_name) {
  Str255 ext;
  if (ext_from_name) {
    ext.assign(TakeRight(name, 4));
  } else {
    ext.assign(".");
    ext.append_cut(ext_string);
  }
  return UpCaseStr(ext.view());
}

void CreateOutputFile(std::string_view name, std::string_view ext_string, bool ext_from_name) {
  if (!OutputGateOpen()) return;
  Str255 ext = OutputFileExtension(name, ext_string, ext_from_name);
  ByteFile file;
  if (!CreateOrReport(file, name)) return;
  // Only this extension gets contents; with any other the file is closed with length 0.
  if (ext.view() == ".TRD") {
    FormatTrdImage(name);
    if (!file.Write(TrdImageData(), kTrdImageBytes)) OutputError("File Write Error: ", name);
  }
  file.Close();
}

Str255 TapeNameField(std::string_view name) { return TypedNameField(name, 10, 'B'); }

namespace {

struct TapeHeaderType {
  char letter;
  std::uint8_t type;
};
// D is left out because it stands for a block without a header, so callers must handle it before
// they take a null result as an error.
constexpr TapeHeaderType kTapeTypes[] = {{'P', 0}, {'N', 1}, {'C', 2}, {'B', 3}};

const TapeHeaderType* FindTapeType(char letter) {
  for (const TapeHeaderType& t : kTapeTypes)
    if (t.letter == letter) return &t;
  return nullptr;
}

char UpperLetter(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

//  header block: 13 00 | 00 type name[10] length p1 p2 | xor
void PutTapeHeader(BlockWriter& out, const Str255& field, const TapeHeaderType& type,
                   std::uint32_t start, std::uint32_t length) {
  // 19 counts the flag, the 17 header bytes and the checksum. The XOR is reset after this word
  // because the checksum covers the block's own bytes, not its length.
  out.PutWord(19);
  out.ResetXor();
  out.Put(std::uint8_t{0x00});
  out.Put(type.type);
  out.PutText(field.view().substr(0, 10));
  out.PutWord(length);
  bool program = type.type == 0;
  // A program has 0 as its first parameter and its full length as the second, so no part of the
  // block is marked as variables. The other types carry their start address first.
  out.PutWord(program ? 0 : start);
  out.PutWord(program ? length : 0x8000);
  out.Put(out.Xor());
}

}  // namespace

void SaveTapBlocks(std::string_view file_name, std::optional<std::string_view> name, Real b, Real c,
                   Real d) {
  if (!OutputGateOpen()) return;
  std::string generated;
  // The generated text must outlive the view in name, so it is declared outside this block. B =
  // 200 gives "200.D", which later becomes flag byte 0xC8.
  if (!name) {
    generated = std::to_string(RoundReal(b)) + ".D";
    name = generated;
  }
  Str255 field = TapeNameField(*name);
  // Index 10 follows the ten name characters and holds the type letter.
  const char letter = UpperLetter(field[10]);
  const TapeHeaderType* type = letter == 'D' ? nullptr : FindTapeType(letter);
  if (letter != 'D' && !type) {
    OutputError("Unknown Tape Block Type: ", std::string_view(&field[10], 1));
    return;
  }
  const std::int64_t length = RoundReal(d);
  // the block length word counts the flag and the checksum too
  if (length < 0 || length > 0xFFFF - 2) {
    OutputError("Tape Block Length Out Of Range");
    return;
  }
  // The header stores only the low 16 bits of the start, and the image reads below wrap in the
  // same way.
  const std::uint32_t start = static_cast<std::uint32_t>(RoundReal(c));
  std::uint8_t flag = 0xFF;
  if (!type) {
    // the name of a headerless block is its flag byte as a number
    std::string_view number = field.view().substr(0, 10);
    while (!number.empty() && number.back() == ' ') number.remove_suffix(1);
    flag = static_cast<std::uint8_t>(EvalIntegerOperand(number));
  }

  ByteFile file;
  // Appending keeps the blocks already in the file. The type and length checks stand before this
  // line, so a refused block leaves the file untouched.
  if (!file.OpenAppend(file_name)) {
    OutputError("Can't Create File: ", file_name);
    return;
  }
  BlockWriter out(file);
  if (type) PutTapeHeader(out, field, *type, start & 0xFFFF, static_cast<std::uint32_t>(length));
  out.PutWord(static_cast<std::uint32_t>(length + 2));
  // Starts a new checksum, dropping what the header block and the length word added.
  out.ResetXor();
  out.Put(flag);
  for (std::int64_t k = 0; k < length; ++k) out.Put(ReadImageByte(static_cast<std::uint32_t>(start + k)));
  out.Put(out.Xor());
  FinishWrite(out, file, file_name);
}

std::optional<std::string_view> QuotedStringIfAny(std::string_view line, unsigned k) {
  std::size_t quotes = 0;
  for (char ch : line) quotes += ch == '"';
  // String k needs its opening quote, which is quote number 2k + 1: for k = 1 at least three
  // quotes must be present.
  if (quotes < 2u * k + 1) return std::nullopt;
  return QuotedString(line, k);
}

// Operand a is a digit character and selects a quoted string. Operand b is used as a number, as a
// string index for some opcodes and as a variable index for others; the TAP opcode uses it as
// both. The include opcodes alone add to the record's length.
bool ServeOutputOpcode(const ActionOperands& o) {
  const std::string_view line = o.line->view();
  const unsigned qa = static_cast<unsigned>(o.a - '0') & 0xFF;
  const unsigned qb = o.b;
  const Real B = CommandVariables[o.b].value;
  const Real C = CommandVariables[o.c].value;
  const Real D = CommandVariables[o.d].value;
  auto quoted = [&](unsigned k) { return QuotedString(line, k); };
  switch (o.op) {
    case op::kCharTableFile: LoadCharTableFile(quoted(qa), static_cast<int>(qa)); break;
    case op::kIncludeHobeta: *o.length += IncludeHobeta(quoted(qa), LastHobetaHeader.length); break;
    case op::kIncludeTrd: *o.length += IncludeTrdFile(quoted(qa), quoted(qb)); break;
    case op::kIncludeBinary: *o.length += IncludeBinary(quoted(qa)); break;
    case op::kSaveBinary: SaveImageBlock(quoted(qa), B, C); break;
    case op::kDumpImage: DumpImage(quoted(qa), quoted(qb)); break;
    case op::kTrdSave: TrdSaveFile(quoted(qa), quoted(qb), C, D); break;
    case op::kTrdAppend: TrdAppendFile(quoted(qa), quoted(qb), C, D); break;
    case op::kSaveHex: SaveHexFile(quoted(qa), B, C, D); break;
    // Equal string indexes mean there is no separate extension string, so the extension comes from
    // the file name.
    case op::kCreateOutput: CreateOutputFile(quoted(qa), quoted(qb), qb == qa); break;
    case op::kSaveTap: SaveTapBlocks(quoted(qa), QuotedStringIfAny(line, qb), B, C, D); break;
    default: return false;
  }
  return true;
}

// Drops the result, so an opcode that is not served here passes without a message.
void OutputOpcodeHook(const ActionOperands& operands) { ServeOutputOpcode(operands); }

}  // namespace vurn
