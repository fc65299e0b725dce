// Type descriptors: the common head, the simple kinds and their
// constructors, the ordinal checks, compatibility, and the built-in block
// of unit SYSTEM with the predefined types at fixed offsets.
#pragma once

#include <cstdint>
#include <vector>

#include "image.h"

namespace orvpc {

enum TypeKind : uint8_t {
  TYPE_ORDINAL_ANY = 0,
  TYPE_ORDINAL = 1,
  TYPE_POINTER = 2,
  TYPE_VOID = 3,
  TYPE_REAL = 4,
  TYPE_STRING = 5,
  TYPE_ARRAY = 6,
  TYPE_SET = 7,
  TYPE_FILE = 8,
  TYPE_RECORD = 9,
  TYPE_OBJECT = 10,
  TYPE_PROC = 11,
  TYPE_FUNC = 12,
  TYPE_OPEN_STRING = 13,
  TYPE_OPEN_ARRAY = 14,
  TYPE_TYPE_REF = 15,
  TYPE_INTERFACE = 16,
  TYPE_VARIANT = 17,
  TYPE_INT64 = 18,
};

namespace td {
constexpr uint32_t KIND = 0, SIZE = 1, NAME_ID = 5;
// kind 1
constexpr uint32_t BASE = 9, UNSIGNED = 17, LOW = 21, HIGH = 25, ENUM_NAMES = 29, BOUNDS = 33;
constexpr uint32_t ORDINAL_SIZE = 37;
// kind 2
constexpr uint32_t TARGET = 9, PENDING_POS = 17, POINTER_SIZE = 21;
// kinds 5, 6, 7, 8, 9, 14
constexpr uint32_t MAX_LEN = 9, STRING_SIZE = 13;
constexpr uint32_t ELEMENT = 9, INDEX = 17, ARRAY_SIZE = 25;
constexpr uint32_t SET_SIZE = 17, FILE_SIZE = 17;
constexpr uint32_t FIRST_FIELD = 9, RECORD_SIZE = 13;
constexpr uint32_t DIMENSIONS = 17, SIMPLE = 21, OPEN_ARRAY_SIZE = 25;
constexpr uint32_t HEAD_SIZE = 9;
}  // namespace td

// record_field
namespace rf {
constexpr uint32_t TYPE = 0, OFFSET = 8, NEXT = 12, NAME = 16;
}

// code_block record
namespace cb {
constexpr uint32_t BYTES = 0, FLAGS = 4, SIZE = 5, PLACEMENT = 9, FIXUPS = 13, ALIGN = 17,
                   REF = 18, RECORD_SIZE = 26;
}

// Fixed offsets of the built-in block in SYSTEM's image.
namespace sys {
constexpr uint32_t UNIT_ENTRY = 1166;
constexpr uint32_t TYPE_REF = 1215, VOID_ = 1224, SHORTINT = 1382, SMALLINT = 1497,
                   LONGINT = 1609, BYTE = 1720, WORD = 1831, SUB_0_0 = 1942, ARRAY_0_CHAR = 1979,
                   DWORD = 2004, QWORD_STR = 2090, TBYTE_STR = 2103, CHAR = 2141, WCHAR = 2252,
                   LONGBOOL = 2339, WORDBOOL = 2429, BYTEBOOL = 2544, REAL48 = 2634,
                   SINGLE = 2694, DOUBLE = 2752, EXTENDED = 2810, STRING = 2872,
                   OPEN_STRING = 2885, PROC = 2947, STD_PROC = 3017, TEXT = 3088,
                   SET_OF_VOID = 3154, SUB_0_31 = 3249, SET_0_31 = 3286, FILE = 3357,
                   PCHAR = 3423, PWCHAR = 3489, POINTER = 3557, VARIANT = 3623, INT64 = 3681;
constexpr uint32_t ASSERT_ID = 7118;
constexpr uint32_t SLOTS = 7169;
constexpr uint32_t SLOT_COUNT = 121;
constexpr uint32_t BLOCK_END = 7653;
constexpr uint32_t BLOCK_SIZE = BLOCK_END - hdr::SIZE;  // 6487
constexpr uint32_t slot(uint32_t n) { return SLOTS + 4 * (n - 1); }
// Standard procedures by number.
enum StdProc : uint32_t {
  STDPROC_NONE = 0,
#define STDPROC(name, handler) STDPROC_##name,
#include "stdprocs.inc"
  STDPROC_LIMIT
};
constexpr uint32_t STDPROC_COUNT = STDPROC_LIMIT - 1;
static_assert(STDPROC_ASSERT == STDPROC_COUNT, "ASSERT's entry has a fixed place: it stays last");
extern const char* const STDPROC_NAMES[STDPROC_COUNT];
}  // namespace sys

// The 6487 bytes copied behind the header when SYSTEM is compiled.
const std::vector<uint8_t>& system_block();
// Copies the block into the current image (which must hold only its
// header), links its visible names into the hash buckets, sets the
// declaration list head and the own unit entry. Returns the unit entry.
uint32_t install_system_block();

// Descriptor access through references.
uint8_t type_kind(EntryRef t);
uint32_t type_size(EntryRef t);
const Image& type_image(EntryRef t);

EntryRef system_ref(uint32_t offs);

EntryRef new_pointer_type(EntryRef target);
EntryRef new_subrange_type(int32_t low, int32_t high, EntryRef base);
EntryRef new_set_type(EntryRef element);
EntryRef new_array_type(EntryRef index, EntryRef element);
EntryRef new_open_array_type(EntryRef element, uint32_t dimensions, bool simple);
uint32_t integer_type_of_size(EntryRef t);
bool is_object_or_interface_type(EntryRef t);
void require_ordinal_type(EntryRef t, uint32_t pos);
void require_ordinal_type2(EntryRef t, uint32_t pos);
uint32_t require_ordinal_type3(EntryRef t);

uint32_t subrange_size(int32_t low, int32_t high, bool is_unsigned);

EntryRef base_type_of(EntryRef t);
EntryRef element_type_of(EntryRef t);
bool is_integer_type(EntryRef t);
bool is_boolean_type(EntryRef t);
bool is_char_type(EntryRef t);
EntryRef promoted_integer_type(EntryRef t);

bool types_compatible(EntryRef a, EntryRef b);
bool type_is_plain_data(EntryRef t);
// Headings of two procedure or function types alike: attributes (but for
// `ignore_mask`), result, parameter modes and types, names if asked.
bool proc_types_equal(bool compare_names, EntryRef a, EntryRef b, uint32_t ignore_mask);
// The argument itself is pushed, not its address: a value parameter of 1, 2
// or 4 bytes, a real or an Int64.
bool param_passed_by_value(EntryRef type, uint32_t mode);

}  // namespace orvpc
