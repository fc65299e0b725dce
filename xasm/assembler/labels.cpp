/*
 * Keeps the labels in a dense table, with their names in a byte pool and a hash index to find
 * them. Names are first completed with the prefix of the open scope, then looked up or defined.
 * Values survive from one pass to the next, so DefineCompleted can tell that a label moved after
 * it was used, and PassNeedsRepeat turns that into a request for another pass. The equate
 * functions act on the label defined last and so must follow its definition.
 */
#include "labels.h"

#include <cstring>

#include "listing.h"

namespace vurn {

namespace {

LabelRecord g_labels[kLabelCapacity];
std::uint32_t g_used = 0;  // records in use: the table is filled densely from index 0
// Names lie end to end as a length byte and the characters. A record holds the offset plus one, so
// 0 can mean no name: after "AB" at offset 0 the next name starts at 3 and is stored as 4.
unsigned char g_name_pool[kNamePoolSize];
std::uint32_t g_pool_fill = 0;
Str255 g_scope_prefix[256];

// Open-addressing index over the names; gives the same record as a scan from index 0
// because every name is stored once.
constexpr std::uint32_t kIndexSize = 1u << 17;
std::int32_t g_index[kIndexSize];
// A zeroed index would point every slot at record 0, so it must be filled with -1 before the first
// lookup.
bool g_index_ready = false;

std::uint32_t HashName(std::string_view s) {
  std::uint32_t h = 2166136261u;
  for (unsigned char c : s) h = (h ^ c) * 16777619u;
  return h;
}

std::string_view StoredName(const LabelRecord& r) {
  if (r.name == 0) return {};
  const unsigned char* p = g_name_pool + (r.name - 1);
  return std::string_view(reinterpret_cast<const char*>(p + 1), p[0]);
}

void ResetIndex() {
  for (auto& e : g_index) e = -1;
  g_index_ready = true;
}

// Probes from the hashed slot to the first free one, and slot_out then tells DefineCompleted where
// to insert. This ends just while a slot is free, so kIndexSize must stay above kLabelCapacity.
// Single entries are not removed, as a gap would hide names behind it.
std::int32_t IndexLookup(std::string_view name, std::uint32_t* slot_out) {
  if (!g_index_ready) ResetIndex();
  std::uint32_t slot = HashName(name) & (kIndexSize - 1);
  while (g_index[slot] >= 0) {
    if (StoredName(g_labels[g_index[slot]]) == name) {
      if (slot_out) *slot_out = slot;
      return g_index[slot];
    }
    slot = (slot + 1) & (kIndexSize - 1);
  }
  if (slot_out) *slot_out = slot;
  return -1;
}

// Defines an already completed name.
bool DefineCompleted(const Str255& full, Real value, std::int32_t key, std::uint8_t flags) {
  if (full.empty()) return false;
  std::uint32_t slot = 0;
  std::int32_t found = IndexLookup(full.view(), &slot);
  LabelRecord* r;
  bool was_used = found >= 0;
  if (was_used) {
    r = &g_labels[found];
    // The key identifies the place of definition. The same key means the same definition met again
    // in a later pass; another key is a duplicate and is refused, and a negative key is never
    // redefined.
    if (r->key < 0 || r->key != key) return false;
  } else {
    if (g_used >= kLabelCapacity) {
      AssemblyError(CurrentLineText.view(), "Label Table Full");
      AssemblyStatus |= kStatusError;
      return false;
    }
    // Both limits are checked before anything is written, so a refused label leaves the table as
    // it was.
    if (g_pool_fill + 1 + full.size() > kNamePoolSize) {
      AssemblyError(CurrentLineText.view(), "Label Name Buffer Full");
      AssemblyStatus |= kStatusError;
      return false;
    }
    found = static_cast<std::int32_t>(g_used++);
    r = &g_labels[found];
    *r = LabelRecord{0.0f, 0, 0, g_pool_fill + 1};
    g_name_pool[g_pool_fill] = static_cast<unsigned char>(full.size());
    std::memcpy(g_name_pool + g_pool_fill + 1, full.data, full.size());
    g_pool_fill += 1 + static_cast<std::uint32_t>(full.size());
    g_index[slot] = found;
  }
  r->key = key;
  // An equated label holds a value set after its definition, so a difference from the value given
  // here proves nothing and is ignored.
  if (was_used && r->value != value && !(r->flags & kLabelEquate)) {
    r->flags |= kLabelChanged;
    if (r->flags & kLabelUsed) r->flags |= kLabelChangedAfterUse;
  }
  // A new label with an unresolved value needs another pass even if nobody has used it yet.
  if (!was_used && (flags & kLabelUnresolved)) r->flags |= kLabelChangedAfterUse;
  r->value = value;
  // The low three bits are taken anew from flags, while the upper five keep what earlier
  // definitions and uses recorded.
  r->flags = static_cast<std::uint8_t>((r->flags & 0xF8) | flags);
  if (!(full.uat(0) == 0xFE && Option(4) != '1')) LastDefinedLabel = static_cast<std::uint32_t>(found);
  return true;
}

// Null when no label has been defined since the last reset; the equate functions then do nothing.
LabelRecord* LastRecord() {
  if (LastDefinedLabel >= g_used) return nullptr;
  return &g_labels[LastDefinedLabel];
}

bool IsWhole(Real v) { return std::floor(v) == v; }

}  // namespace

void ClearLabelTable() {
  std::memset(g_labels, 0, sizeof g_labels);
  g_used = 0;
  g_pool_fill = 0;
  ResetIndex();
  for (auto& p : g_scope_prefix) p.clear();
  ScopeDepth = 0;
  LastDefinedLabel = 0xFFFF;
  GeneratedLabelKey = -256;
}

void ClearLabelPassFlags() {
  // Clears bits 3 to 5 and leaves values and keys for the next pass to compare with.
  for (std::uint32_t i = 0; i < g_used; ++i) g_labels[i].flags &= 0xC7;
}

void ResetLabelPassState() {
  ClearLabelPassFlags();
  LastDefinedLabel = 0xFFFF;
  GeneratedLabelKey = -256;
  // Deeper prefixes need no clearing, because LocalScope overwrites a level when it enters it.
  g_scope_prefix[0].clear();
  ScopeDepth = 0;
}

// With the prefix "PROC.", "LOOP" becomes "PROC.LOOP", ".LOOP" becomes "LOOP" and "$X" stays as it
// is.
Str255 CompleteLabelName(std::string_view name) {
  Str255 out;
  if (!name.empty() && name[0] == '.') {
    out.assign(name.substr(1));
  } else if (!name.empty() && name[0] == '$') {
    out.assign(name);
  } else {
    out.assign(g_scope_prefix[ScopeDepth].view());
    out.append_cut(name);
  }
  return out;
}

std::int32_t FindCompletedLabel(std::string_view completed) {
  if (completed.empty()) return -1;
  return IndexLookup(completed, nullptr);
}

std::int32_t FindLabel(std::string_view name) {
  if (name.empty()) return -1;
  Str255 full = CompleteLabelName(name);
  return FindCompletedLabel(full.view());
}

Real GetLabelValue(std::string_view name) {
  std::int32_t i = FindLabel(name);
  return i < 0 ? 0.0f : g_labels[i].value;
}

bool DefineLabel(std::string_view name, Real value, std::int32_t key, std::uint8_t flags) {
  return DefineCompleted(CompleteLabelName(name), value, key, flags);
}

std::string_view LabelName(std::uint32_t index) {
  if (index >= kLabelCapacity) return {};
  return StoredName(g_labels[index]);
}

bool PassNeedsRepeat() {
  std::uint8_t all = 0;
  for (std::uint32_t i = 0; i < g_used; ++i) all |= g_labels[i].flags;
  return (all & kLabelChangedAfterUse) || (AssemblyStatus & kStatusStop);
}

std::uint32_t CountLabels() { return g_used; }
std::uint32_t NamePoolUsed() { return g_pool_fill; }
// The mask wraps a bad index into the table instead of rejecting it, and works as a bound because
// the capacity must be a power of two.
const LabelRecord& LabelAt(std::uint32_t index) { return g_labels[index & (kLabelCapacity - 1)]; }

// Sets no change flag, so this does not ask for another pass.
void SetLabelValue(std::uint32_t index, Real value) {
  if (index < g_used) g_labels[index].value = value;
}

void MarkLabelUsed(std::uint32_t index) {
  if (index < g_used) g_labels[index].flags |= kLabelUsed;
}

// Counts down from -256. A negative key makes DefineCompleted refuse a second definition.
std::int32_t NextGeneratedKey() { return GeneratedLabelKey--; }

void SetLoadVariables(Real size, Real start, Real sectors) {
  std::int32_t i;
  if ((i = FindCompletedLabel("$VURN.LOAD.SIZE")) >= 0) g_labels[i].value = size;
  if ((i = FindCompletedLabel("$VURN.LOAD.START")) >= 0) g_labels[i].value = start;
  if ((i = FindCompletedLabel("$VURN.LOAD.SEC")) >= 0) g_labels[i].value = sectors;
}

std::string_view ScopePrefix(std::uint8_t depth) { return g_scope_prefix[depth].view(); }

void EquateLastLabel(Real a, std::uint8_t value_flags) {
  LabelRecord* r = LastRecord();
  if (!r) return;
  r->value = a;
  r->flags |= static_cast<std::uint8_t>(value_flags | kLabelEquate);
}

namespace {
void TakeBitFlags(LabelRecord* r, std::uint8_t value_flags) {
  // Drops bits 3 and 5 of the old flags and takes all but bit 4 of the new ones.
  r->flags = static_cast<std::uint8_t>((r->flags & 0xD7) | (value_flags & 0xEF));
}
}  // namespace

void BitEquateLastLabel(Real bit_address, std::uint8_t value_flags) {
  LabelRecord* r = LastRecord();
  if (!r) return;
  // Zero stands for no valid bit address; the label then keeps its value.
  if (bit_address != 0.0f) {
    r->value = bit_address;
    TakeBitFlags(r, value_flags);
  } else {
    AssemblyError(CurrentLineText.view(), "Incorrect Intel Bit Address");
    AssemblyStatus |= kStatusError;
  }
}

void ByteEquateWithBitNames(Real a, std::uint8_t value_flags, Real bit_address) {
  LabelRecord* r = LastRecord();
  if (!r) return;
  r->value = a;
  TakeBitFlags(r, value_flags);
  if (!(IsWhole(a) && bit_address != 0.0f && a < 256.0f)) return;
  // Defining the bit names moves LastDefinedLabel, so the byte's index is saved and put back. A
  // byte P1 with bit address 144 gets P1.0 = 144 up to P1.7 = 151.
  std::uint32_t byte_label = LastDefinedLabel;
  Str255 base(StoredName(*r));
  for (int k = 0; k < 8; ++k) {
    // The bit names sit beside the stored (already scoped) byte name.
    Str255 bit = base;
    bit.append_cut(".");
    bit.push_back(static_cast<char>('0' + k));
    DefineCompleted(bit, bit_address + static_cast<Real>(k), static_cast<std::int32_t>(TotalLines + 1),
                    static_cast<std::uint8_t>(AssemblyStatus | 1));
  }
  LastDefinedLabel = byte_label;
}

void BitLabelLast(Real a, std::uint8_t value_flags, Real bit_address) {
  LabelRecord* r = LastRecord();
  if (!r) return;
  // Values below 131072 are lifted by that amount: 100 becomes 131172. A fractional value with a
  // bit address is replaced below.
  r->value = a < 131072.0f ? a + 131072.0f : a;
  TakeBitFlags(r, value_flags);
  if (!IsWhole(a) && bit_address != 0.0f) r->value = bit_address;
}

void SetNamedLabel(std::string_view name, Real b, Real c) {
  std::int32_t key = RoundToI32(c);
  std::int32_t i = FindLabel(name);
  // Key 0 assigns unconditionally and creates the label if needed.
  if (key == 0) {
    if (i < 0) DefineLabel(name, b, NextGeneratedKey(), 1);
    else g_labels[i].value = b;
    return;
  }
  if (i < 0) {
    DefineLabel(name, b, key, 1);
  } else if (g_labels[i].key >= 0 && g_labels[i].key <= key) {
    // DefineCompleted accepts just an equal key, so the new one is stored first. A label from key
    // 10 can be set from 20, but not the other way round.
    g_labels[i].key = key;
    DefineLabel(name, b, key, 1);
  }
}

void LocalScope(std::string_view name_in, Real b) {
  Str255 name(name_in);
  std::uint32_t code = RoundToU32(b) & 0xFF;
  if (code != 0) name.push_back(static_cast<char>(code));
  // The name "..." closes a scope, and any other opens one. It is compared after the extra
  // character is added, so ".." with code 46 closes too.
  if (name.view() != "...") {
    // The prefix table ends at level 255.
    if (ScopeDepth == 255) {
      AssemblyError(CurrentLineText.view(), "Too Many Local Levels");
      AssemblyStatus |= kStatusError;
      return;
    }
    ++ScopeDepth;
    if (ScopeDepth > 1) {
      // An inner prefix contains the outer ones: "B." opened inside "A." gives "A.B.".
      Str255 full = g_scope_prefix[ScopeDepth - 1];
      full.append_cut(name.view());
      name = full;
    }
    g_scope_prefix[ScopeDepth] = name;
  } else {
    g_scope_prefix[ScopeDepth].clear();
    if (ScopeDepth > 0) --ScopeDepth;
    else AssemblyError(CurrentLineText.view(), "InLocal Not Opened ...");
  }
}

}  // namespace vurn
