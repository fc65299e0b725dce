/*
 * Finds the command record for a source line. FindCommand looks up the leading word and sets
 * CmdScanStart, from which MatchCommand searches, so it has to run first. Candidates uses a prefix
 * tree to offer, in table order, the records that can still fit. For each of them
 * TemplateMatchesFrom compares the text and captures operands into CommandVariables, then
 * RunMatchProgram tests and changes those variables. The first record to pass both steps wins.
 * MatchedRecord, LoadInfo and LastHobetaHeader carry further results to the callers.
 */
#include "command_match.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "archive.h"
#include "bytecode_ops.h"
#include "command_file.h"
#include "expressions.h"
#include "host/files.h"
#include "labels.h"
#include "line_reader.h"
#include "output_image.h"
#include "trdos_image.h"

namespace vurn {

namespace {

// Must equal the number of bytes CompileProgramLine writes for each operation.
constexpr std::size_t kOpSize = 5;

// Byte bases of the bit-addressable 8051 bytes: RAM 20h..2Fh and the SFRs at multiples of 8.
struct BitBaseTable {
  // The number of the byte's bit 0, or -1 if its bits have no address. Byte 0x21 gives 8, and byte
  // 0x90 gives 0x90.
  std::int16_t base[256];
  constexpr BitBaseTable() : base() {
    for (int i = 0; i < 256; ++i) base[i] = -1;
    for (int i = 0x20; i <= 0x2F; ++i) base[i] = static_cast<std::int16_t>((i - 0x20) * 8);
    for (int i = 0x80; i <= 0xF8; i += 8) base[i] = static_cast<std::int16_t>(i);
  }
};
constexpr BitBaseTable kBitBases;

bool IsWholeNumber(double v) { return std::floor(v) == v; }

// Value of a real as a whole number for the integer tests (integer part, saturated).
std::int64_t IntPart(Real v) { return TruncReal(v); }

// A file that cannot be opened is reported through MissingFile and counts as size 0.
std::uint32_t FileSizeOrEnd(std::string_view name) {
  ArchiveFile f;
  if (!ArchiveReset(f, name)) {
    MissingFile(name);
    return 0;
  }
  std::uint32_t size = ArchiveFileSize(f);
  f.Close();
  return size;
}

// The directory part of a name up to its last separator ("" = the current directory).
std::string_view DirectoryOf(std::string_view name) {
  std::size_t cut = name.find_last_of("\\/");
  return cut == std::string_view::npos ? std::string_view() : name.substr(0, cut + 1);
}

// The directory must be listable and hold at least one entry. The extension is the last four
// characters of the name, or a dot and ext_source; case does not matter.
bool OutputTargetAcceptable(std::string_view name, std::string_view ext_source, bool ext_from_name) {
  std::string_view dir = DirectoryOf(name);
  std::vector<DirectoryEntry> entries;
  if (!ListDirectory(dir.empty() ? std::string_view(".") : dir, entries) || entries.empty()) return false;
  Str255 ext;
  if (ext_from_name) {
    ext.assign(TakeRight(name, 4));
  } else {
    ext.assign(".");
    ext.append_cut(ext_source);
  }
  Str255 up = UpCaseStr(ext.view());
  return up.view() == ".TAP" || up.view() == ".TRD";
}

// Runs the match phase of a program: true when it reaches opcode 0.
bool RunMatchProgram(std::uint32_t record, const Str255& line) {
  const std::uint8_t* pool = CommandPoolData();
  std::uint32_t p = CommandAt(record).program;
  const std::uint8_t length_byte = CommandAt(record).length;
  // A record without a program has offset 0, where the pool holds a zero byte, so it is accepted
  // at once.
  while (p + kOpSize <= kCommandPoolSize) {
    const std::uint8_t* op = pool + p;
    if (op[0] == op::kEnd) return true;
    const std::uint8_t a = op[1], b = op[2], c = op[3], d = op[4];
    // A is a working copy, written back after the switch. A test that fails returns before that,
    // but changes made by earlier operations stay in the variables.
    Real A = CommandVariables[a].value;
    const Real B = CommandVariables[b].value;
    const Real C = CommandVariables[c].value;
    (void)d;
    switch (op[0]) {
      case op::kTestLess: if (!(A < B)) return false; break;
      case op::kTestGreater: if (!(A > B)) return false; break;
      case op::kTestEqual: if (!(A == B)) return false; break;
      case op::kTestNotEqual: if (!(A != B)) return false; break;
      case op::kTestNotNegative: if (!(A >= 0)) return false; break;
      case op::kRelative:
        // The distance counts from the end of the instruction: a two-byte jump to its own address
        // gives -2.
        A = static_cast<Real>(static_cast<double>(A) - static_cast<double>(CurAddr) - length_byte);
        break;
      case op::kConstant: {
        std::int32_t v = static_cast<std::int32_t>(b | (c << 8) | (d << 16));
        // Extends the sign of a 24-bit value: FE FF FF is read as 0xFFFFFE and becomes -2.
        if (v & 0x800000) v -= 0x1000000;
        A = static_cast<Real>(v);
        break;
      }
      case op::kTestSignedByte: if (!(A > -129 && A < 128)) return false; break;
      case op::kTestUnsignedByte: if (!(A >= 0 && A < 256)) return false; break;
      case op::kCopy: A = B; break;
      case op::kAdd: A = B + C; break;
      case op::kSubtract: A = B - C; break;
      case op::kMultiply: A = B * C; break;
      case op::kDivide:
        // Failing the match here lets the search go on with the next record.
        if (C == 0) return false;  // no value for a division by zero
        A = B / C;
        break;
      case op::kCurrentAddress: A = static_cast<Real>(CurAddr); break;
      case op::kTestBitNumber: if (!(A >= 0 && A < 8)) return false; break;
      case op::kCurrentPage: A = static_cast<Real>(CurPage); break;
      case op::kSplitByteBit: {
        // byte.bit: the bit digit is taken rounded, so that 2.6 stored as 2.5999999 gives 6
        std::int64_t whole = IntPart(A);
        double digit = std::round((static_cast<double>(A) - static_cast<double>(whole)) * 10.0);
        // These go straight to b and c while A stays unchanged. Neither may be the variable a,
        // since the write-back after the switch would overwrite the result.
        CommandVariables[b].value = static_cast<Real>(whole);
        CommandVariables[c].value = static_cast<Real>(digit);
        break;
      }
      case op::kBitAddress:
        A = IntelBitAddress(B);
        // Zero is the failure value of IntelBitAddress; real bit addresses start at 131072.
        if (A == 0) return false;
        break;
      case op::kTestSame2K:
        // Compares the 2048-byte blocks: 0x07FF and 0x0800 lie in different ones.
        if ((IntPart(A) >> 11) != (IntPart(B) >> 11)) return false;
        break;
      case op::kRoundUp: {
        std::int64_t vb = IntPart(B), vc = IntPart(C);
        if (vc == 0) return false;
        std::int64_t r = vb % vc;
        // Rounding 10 up to a multiple of 4 gives 10 - 2 + 4 = 12. For -10 the remainder is -2, so
        // subtracting it already gives -8 and nothing is added.
        A = static_cast<Real>(r == 0 ? vb : vb - r + (vb < 0 ? 0 : vc));
        break;
      }
      case op::kFileSize: A = static_cast<Real>(FileSizeOrEnd(QuotedString(line.view(), b))); break;
      // Operand b was compiled as a number and is the string index itself, while c holds a digit's
      // character code. In kIncludeTrd a is the digit and b the number.
      case op::kTrdLength: case op::kTrdStart:
        if (TrdFindFile(QuotedString(line.view(), b),
                        TrdNameField(QuotedString(line.view(), static_cast<unsigned>(c - '0') & 0xFF)).view()) == kTrdNotFound) {
          // A failed test leaves MatchedRecord at the record whose text fitted. A failed file
          // lookup clears it, so that the two cases can be told apart.
          MatchedRecord = kNoRecord;
          return false;
        }
        A = static_cast<Real>(op[0] == op::kTrdLength ? TrdFound.length : TrdFound.start);
        break;
      case op::kIncludeTrd:
        if (TrdFindFile(QuotedString(line.view(), static_cast<unsigned>(a - '0') & 0xFF),
                        TrdNameField(QuotedString(line.view(), b)).view()) == kTrdNotFound) {
          MatchedRecord = kNoRecord;
          return false;
        }
        break;
      case op::kHobetaLength: case op::kHobetaStart:
        if (!ReadHobetaHeader(QuotedString(line.view(), b))) {
          MatchedRecord = kNoRecord;
          return false;
        }
        A = static_cast<Real>(op[0] == op::kHobetaLength ? LastHobetaHeader.length : LastHobetaHeader.start);
        break;
      case op::kLoadLength: A = static_cast<Real>(LoadInfo.length); break;
      case op::kLoadStart: A = static_cast<Real>(LoadInfo.start); break;
      case op::kIncludeHobeta:
        if (!ReadHobetaHeader(QuotedString(line.view(), a - '0'))) {
          MatchedRecord = kNoRecord;
          return false;
        }
        break;
      case op::kIncludeBinary: {
        std::string_view name = QuotedString(line.view(), a - '0');
        // Names with this prefix are not looked up as files, and LoadInfo keeps its former values.
        if (name.substr(0, 6) != "VURN:\\") {
          std::uint32_t size = FileSizeOrEnd(name);
          LoadInfo.name.assign(name);
          // Start and length are kept to 16 bits; a larger address or size loses its upper part.
          LoadInfo.start = static_cast<std::uint16_t>(CurAddr & 0xFFFF);
          LoadInfo.length = static_cast<std::uint16_t>(size & 0xFFFF);
          LoadInfo.sectors = static_cast<std::uint8_t>(LoadInfo.length / 256 + 1);
          SetLoadVariables(LoadInfo.length, LoadInfo.start, LoadInfo.sectors);
        }
        break;
      }
      case op::kCreateOutput: {
        unsigned qa = static_cast<unsigned>(a - '0') & 0xFF;
        std::string_view name = QuotedString(line.view(), qa);
        // If both operands name the same string, the extension is taken from the file name itself.
        if (!OutputTargetAcceptable(name, QuotedString(line.view(), b), b == qa)) return false;
        break;
      }
      default: break;  // acting opcodes do nothing while matching
    }
    CommandVariables[a].value = A;
    p += kOpSize;
  }
  // Reached when the pool ends before an end operation; the record then does not match.
  return false;
}

}  // namespace

// The range is tested first because CommandAt wraps a large index round to a valid record.
bool RecordUsed(std::uint32_t index) { return index < kCommandCapacity && CommandAt(index).length != 0; }

namespace {

// Index of the command table: the template texts and, per leading word, the first record
// that begins with it. Rebuilt whenever the table may have changed.
struct CommandIndex {
  bool valid = false;
  Str255 file;
  // Together with the file name this shows whether the table has changed since the index was
  // built.
  std::uint32_t pool_used = 0;
  std::uint32_t count = 0;
  // These views, like the keys of first_by_word, point into the command pool and are valid only
  // until it is refilled.
  std::vector<std::string_view> templates;
  // Leading template bytes that only an equal line byte matches, or for a parenthesis code a
  // value token (no placeholder, list, quoted operand or possible number).
  std::vector<std::uint16_t> fixed;
  std::unordered_map<std::string_view, std::uint32_t> first_by_word;
  // A tree of the leading fixed texts: a line can only match the records whose fixed text it
  // begins with, and those are the records of the nodes on the line's path from the root.
  // A value token where a parenthesis code follows captures: then every record below that
  // code is a candidate.
  struct FixedNode {
    // Edges as pairs of a byte and a node number.
    std::vector<std::pair<char, std::uint32_t>> next;
    std::vector<std::uint32_t> records;        // in table order
    std::vector<std::uint32_t> below_parens;  // records under the codes 2 and 3, in table order
  };
  std::vector<FixedNode> fixed_tree;
};
CommandIndex g_index;

bool IsWordEnd(char c) { return c == '\0' || c == ' ' || c == '(' || c == kParenOpen; }

// Node 0 is the root and never a child, so 0 can mean that there is no such edge.
std::uint32_t FixedChild(const CommandIndex& x, std::uint32_t node, char c) {
  for (const auto& [ch, child] : x.fixed_tree[node].next)
    if (ch == c) return child;
  return 0;
}

void AddFixedText(CommandIndex& x, std::string_view fixed, std::uint32_t record) {
  std::uint32_t node = 0;
  for (char c : fixed) {
    std::uint32_t child = FixedChild(x, node, c);
    if (child == 0) {
      // Nodes are linked by number rather than by pointer, because adding a node can move the
      // whole vector.
      child = static_cast<std::uint32_t>(x.fixed_tree.size());
      x.fixed_tree[node].next.emplace_back(c, child);
      x.fixed_tree.emplace_back();
    }
    node = child;
  }
  // Index adds the records in ascending order, so each list is sorted. The binary search and the
  // merge in Candidates rely on that.
  x.fixed_tree[node].records.push_back(record);
}

// Gathers the records of a whole subtree, node by node and not in table order; the caller sorts
// them.
void CollectRecords(const CommandIndex& x, std::uint32_t node, std::vector<std::uint32_t>& out) {
  const CommandIndex::FixedNode& n = x.fixed_tree[node];
  out.insert(out.end(), n.records.begin(), n.records.end());
  for (const auto& edge : n.next) CollectRecords(x, edge.second, out);
}

void CollectBelowParens(CommandIndex& x) {
  for (CommandIndex::FixedNode& n : x.fixed_tree) {
    for (const auto& [c, child] : n.next)
      if (c == kParenOpen || c == kParenClose) CollectRecords(x, child, n.below_parens);
    std::sort(n.below_parens.begin(), n.below_parens.end());
  }
}

// Digits and $ are left out since they can begin a number, which may match a value token instead
// of equal bytes. Codes below 0x10 capture operands, apart from the parentheses, which also match
// themselves.
bool IsFixedByte(char c) {
  const auto b = static_cast<unsigned char>(c);
  return (b >= 0x10 || c == kParenOpen || c == kParenClose) && c != '"' && c != '\x7F' && c != '$' &&
         !(c >= '0' && c <= '9');
}

const CommandIndex& Index() {
  CommandIndex& x = g_index;
  // A change to the table that keeps both the file name and the pool fill is not noticed here; it
  // needs InvalidateCommandIndex.
  if (x.valid && x.pool_used == CommandPoolUsed() && x.file == LoadedCommandFile.view()) return x;
  x.valid = true;
  x.file = LoadedCommandFile;
  x.pool_used = CommandPoolUsed();
  x.count = CountCommandRecords();
  x.templates.clear();
  x.fixed.clear();
  x.first_by_word.clear();
  // The root exists even for an empty table, so a walk can begin without a test.
  x.fixed_tree.assign(1, {});
  for (std::uint32_t r = 0; r < x.count; ++r) {
    std::string_view t = CommandTemplateText(r);
    x.templates.push_back(t);
    std::size_t f = 0;
    while (f < t.size() && IsFixedByte(t[f])) ++f;
    x.fixed.push_back(static_cast<std::uint16_t>(f));
    AddFixedText(x, t.substr(0, f), r);
    std::size_t e = 0;
    while (e < t.size() && !IsWordEnd(t[e])) ++e;
    // An existing key is kept by emplace, so a word leads to its first record in table order.
    x.first_by_word.emplace(t.substr(0, e), r);
  }
  CollectBelowParens(x);
  return x;
}

}  // namespace

void InvalidateCommandIndex() { g_index.valid = false; }

// Returns the first record that begins with the word, or the record count if there is none. The
// result is also the point where the next MatchCommand starts.
std::uint32_t FindCommand(std::string_view word) {
  const CommandIndex& x = Index();
  std::uint32_t r = x.count;
  bool plain = true;
  for (char c : word) plain = plain && !IsWordEnd(c);
  // The keys end before the first terminator, so a word that contains one cannot be found in the
  // map.
  if (plain) {
    auto it = x.first_by_word.find(word);
    if (it != x.first_by_word.end()) r = it->second;
  } else {
    // A word with a terminator byte inside: compare the template texts themselves.
    for (r = 0; r < x.count; ++r) {
      std::string_view t = x.templates[r];
      if (t.size() >= word.size() && t.compare(0, word.size(), word) == 0 &&
          IsWordEnd(t.size() > word.size() ? t[word.size()] : '\0'))
        break;
    }
  }
  CmdScanStart = r;
  return r;
}

namespace {

// Compares from position start of both texts on (the bytes before it are equal).
bool TemplateMatchesFrom(std::string_view t, const Str255& line, std::size_t start) {
  const std::size_t L = line.size(), T = t.size();
  std::size_t i = start, j = start;
  // The positions move at different speeds: a token takes kTokenSize bytes of the line but one
  // code, or one written number, in the template.
  while (i < L && j < T) {
    const unsigned char tj = static_cast<unsigned char>(t[j]);
    const char li = line[i];
    if (li == kTokenMark && i + kTokenSize <= L) {
      // A number written in the template matches a token of the same value.
      std::size_t e = j;
      while (e < T && t[e] != ' ' && t[e] != ',') ++e;
      std::string_view word = t.substr(j, e - j);
      // The comparison with $ keeps placeholder codes and the quote mark out of the number test.
      if (!word.empty() && word[0] >= '$' && IsNumberLiteral2(word)) {
        ValueToken tok = LoadToken(line.data + i);
        if (static_cast<double>(tok.value) != static_cast<double>(EvalIntegerOperand(word))) return false;
        j += word.size();
        i += kTokenSize;
        continue;
      }
      if (tj < 0x10) {
        ValueToken tok = LoadToken(line.data + i);
        // The code is the number of the variable. A capture stays even if the template fails
        // further on, so the variables mean something only for the record that is finally
        // accepted.
        CommandVariables[tj] = CommandVariable{tok.flags, tok.value};
        i += kTokenSize;
        ++j;
        continue;
      }
    }
    if (tj == '"') {
      // rest-of-line list of values and strings separated by commas
      while (i < L) {
        if (line[i] == kTokenMark && i + kTokenSize <= L) {
          i += kTokenSize;
        } else if (line[i] == '"') {
          ++i;
          while (i < L && line[i] != '"') ++i;
          if (i < L) ++i;
        } else {
          break;
        }
        if (i < L) {
          if (line[i] != ',') break;
          ++i;
        }
      }
      // Leaves j at the quote mark. The final test then accepts it only as the last byte of the
      // template, with the line used up.
      break;
    }
    if (tj == 0x7F) {
      if (li != '"') return false;
      std::size_t k = i + 1;
      while (k < L && line[k] != '"') ++k;
      // The string must be closed. Its content is not compared; the operations fetch it later
      // through QuotedString.
      if (k >= L) return false;
      i = k + 1;
      ++j;
      continue;
    }
    if (static_cast<char>(tj) != li) return false;
    ++i;
    ++j;
  }
  // The line must be used up completely. A template that ends in a list also fits when the list is
  // empty.
  return i == L && (j == T || (j + 1 == T && t[j] == '"'));
}

}  // namespace

bool TemplateMatches(std::string_view t, const Str255& line) { return TemplateMatchesFrom(t, line, 0); }

namespace {

// Records from CmdScanStart on whose leading fixed text begins the line, in table order: the
// others fail at a fixed byte before they capture anything, so skipping them changes nothing.
class Candidates {
 public:
  Candidates(const CommandIndex& x, const Str255& line) : x_(x) {
    std::uint32_t node = 0;
    for (std::size_t i = 0;; ++i) {
      // Records whose fixed text ends at this node equal the line up to here; the rest of their
      // template is still to be compared.
      Add(x.fixed_tree[node].records, kOwnStart);
      if (i == line.size()) break;
      if (line[i] == kTokenMark) {
        // The token may be captured by a parenthesis code, so comparing starts at the token rather
        // than after the fixed text.
        Add(x.fixed_tree[node].below_parens, static_cast<std::uint32_t>(i));
        break;
      }
      if ((node = FixedChild(x, node, line[i])) == 0) break;
    }
  }
  // The next record and the line position up to which it equals the line, or false when none
  // is left.
  bool Next(std::uint32_t& r, std::size_t& start) {
    // Merges the sorted lists by taking the smallest record number each time. A record belongs to
    // one node only, so none comes up twice.
    std::size_t best = n_;
    for (std::size_t i = 0; i < n_; ++i)
      if (lists_[i].at != lists_[i].end && (best == n_ || *lists_[i].at < *lists_[best].at)) best = i;
    if (best == n_) return false;
    r = *lists_[best].at++;
    start = lists_[best].start == kOwnStart ? x_.fixed[r] : lists_[best].start;
    return true;
  }

 private:
  static constexpr std::uint32_t kOwnStart = 0xFFFFFFFFu;
  struct Range {
    const std::uint32_t* at;
    const std::uint32_t* end;
    std::uint32_t start;
  };
  void Add(const std::vector<std::uint32_t>& v, std::uint32_t start) {
    // Skips the records before CmdScanStart. A list with nothing left is not stored.
    const std::uint32_t* from = std::lower_bound(v.data(), v.data() + v.size(), CmdScanStart);
    if (from != v.data() + v.size()) lists_[n_++] = {from, v.data() + v.size(), start};
  }
  const CommandIndex& x_;
  // One list for each line position from 0 to the full length is enough: a token adds a second
  // list at its position, but it ends the walk before the last one.
  Range lists_[Str255::kMax + 1];
  std::size_t n_ = 0;
};

}  // namespace

std::uint32_t MatchCommand(const Str255& line) {
  MatchedRecord = kNoRecord;
  const CommandIndex& x = Index();
  Candidates candidates(x, line);
  std::uint32_t r;
  std::size_t start;
  while (candidates.Next(r, start)) {
    if (!TemplateMatchesFrom(x.templates[r], line, start)) continue;
    // Set before the program runs, because the program may clear it again.
    MatchedRecord = r;
    if (RunMatchProgram(r, line)) return r;
  }
  // A result equal to or above the record count means that no record matched.
  return std::max(CmdScanStart, x.count);
}

// Strings count from 0: in a line with "a","b", k = 1 gives b. A last string without a closing
// quote runs to the end of the line. A missing string gives the same empty view as "". The result
// points into the line and must not outlive it.
std::string_view QuotedString(std::string_view line, unsigned k) {
  std::size_t pos = 0;
  for (unsigned n = 0;; ++n) {
    std::size_t open = line.find('"', pos);
    if (open == std::string_view::npos) return {};
    std::size_t close = line.find('"', open + 1);
    if (n == k) {
      return close == std::string_view::npos ? line.substr(open + 1) : line.substr(open + 1, close - open - 1);
    }
    if (close == std::string_view::npos) return {};
    pos = close + 1;
  }
}

// Turns byte.bit into 131072 plus the bit number: 33.5 is bit 5 of byte 0x21, so it gives 131072 +
// 8 + 5 = 131085. Values already in that range pass unchanged, so converting twice does no harm.
// Anything else gives 0.
Real IntelBitAddress(Real x) {
  if (x >= 131072.0f && x <= 131327.0f) return x;
  std::int64_t byte = TruncReal(x);
  std::int64_t bit = RoundReal((static_cast<double>(x) - static_cast<double>(byte)) * 10.0);
  Real t = x * 10.0f;
  // Refuses a second decimal place and bit digits 8 and 9. It must come before the table access,
  // as it also keeps the byte within 0 to 255.
  if (!IsWholeNumber(t) || x > 255.0f || byte < 0 || bit < 0 || bit >= 8) return 0;
  std::int16_t base = kBitBases.base[byte];
  if (base < 0) return 0;
  return static_cast<Real>(131072 + base + bit);
}

// Checks the header before storing anything, so after a failure LastHobetaHeader and LoadInfo
// still describe the previous file. Only a file that cannot be opened is reported; a short or
// damaged header just gives false.
bool ReadHobetaHeader(std::string_view file_name) {
  ArchiveFile f;
  if (!ArchiveReset(f, file_name)) {
    MissingFile(file_name);
    return false;
  }
  std::uint8_t h[16] = {};
  std::uint32_t got = ArchiveBlockRead(f, h, sizeof h);
  f.Close();
  if (got < sizeof h) return false;
  unsigned sum = 0;
  // Adding the positions contributes 0 + 1 + ... + 14 = 105, so a header of zero bytes does not
  // pass.
  for (unsigned k = 0; k <= 14; ++k) sum += h[k] + k;
  if ((sum & 0xFF) != h[15]) return false;
  LastHobetaHeader.name.assign(std::string_view(reinterpret_cast<const char*>(h), 9));
  // Start and length are stored with the low byte first.
  LastHobetaHeader.start = static_cast<std::uint16_t>(h[9] | (h[10] << 8));
  LastHobetaHeader.length = static_cast<std::uint16_t>(h[11] | (h[12] << 8));
  LastHobetaHeader.sectors = h[14];
  // Copied so that kLoadLength and kLoadStart give this file's values afterwards.
  LoadInfo.name = LastHobetaHeader.name;
  LoadInfo.start = LastHobetaHeader.start;
  LoadInfo.length = LastHobetaHeader.length;
  LoadInfo.sectors = LastHobetaHeader.sectors;
  SetLoadVariables(LoadInfo.length, LoadInfo.start, LoadInfo.sectors);
  return true;
}

}  // namespace vurn
