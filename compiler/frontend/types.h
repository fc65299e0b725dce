// Type descriptors: the common head, the simple kinds and their
// constructors, the ordinal checks, compatibility, and the built-in block
// of unit SYSTEM with the predefined types at fixed offsets. Also the one
// definition of every other unit-image record layout that the parsers, the
// code generator and the linkers share.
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
constexpr uint8_t TYPE_LAST_KIND = TYPE_INT64;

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

// Value record of a constant identifier: its node head (type, position,
// tag with the word count in the high half) and the value words.
namespace cval {
constexpr uint32_t TYPE = 0, POSITION = 8, TAG_WORDS = 12, VALUE = 16;
constexpr uint32_t WORDS_SHIFT = 16;
}  // namespace cval

// code_block record
namespace cb {
constexpr uint32_t BYTES = 0, FLAGS = 4, SIZE = 5, PLACEMENT = 9, FIXUPS = 13, ALIGN = 17,
                   REF = 18, RECORD_SIZE = 26;
constexpr uint8_t F_CODE = 0x01, F_VMT = 0x02;
}

// Procedure type (kind 11) and function type (kind 12) descriptors.
namespace pt {
constexpr uint32_t PARAM_COUNT = 9, FIRST_PARAM = 13, ATTRIBUTES = 17, RESULT = 21;
constexpr uint32_t PROC_SIZE = 21, FUNC_SIZE = 29;
}  // namespace pt
// param_entry: one parameter of a procedure or function type.
namespace param {
constexpr uint32_t NEXT = 0, MODE = 4, TYPE = 8, NAME = 16;
constexpr uint32_t VALUE = 0x01, VAR = 0x02, CONST = 0x04, PROCEDURAL = 0x08, FUNCTIONAL = 0x10,
                   TYPED = 0x20;
}  // namespace param
// Bits of a procedure type's attribute word.
namespace attr {
constexpr uint32_t LAST_FIRST = 0x1, CONSTRUCTOR_FORM = 0x2, SIXTEEN_BIT = 0x4, CLOBBERS_ABCD = 0x8,
                   CLEANUP = 0xF0, CALLER_CLEANS = 0x70, IO_CHECK = 0x100, SAVE_EDI = 0x200, SAVE_ESI = 0x400,
                   METHOD_POINTER = 0x1000, PUSH_SELF = 0x2000, GIVEN_BY_CONV = 0x80000000;
constexpr uint32_t STDCALL = 0x2609, CDECL = 0x2679, PASCAL = 0;
}  // namespace attr

// Object type descriptor (kind 10): 58 bytes plus 16 per interface.
namespace objt {
constexpr uint32_t FIRST_MEMBER = 9, FLAGS = 13, ANCESTOR = 14, GUID = 22, DISPATCH = 30,
                   VMT_POINTER = 38, VMT_SIZE = 42, VMT_BLOCK = 46, IFACE_COUNT = 54,
                   IFACES = 58, IFACE_ENTRY_SIZE = 16;
// interface entry: the interface type, its table's VMT offset, its pointer field's offset
constexpr uint32_t IE_TYPE = 0, IE_TABLE = 8, IE_FIELD = 12;
constexpr uint8_t HAS_VMT = 0x01, HAS_ANCESTOR = 0x02, HAS_DISPATCH = 0x08;
constexpr uint32_t size_for(uint32_t interfaces) { return IFACES + IFACE_ENTRY_SIZE * interfaces; }
}  // namespace objt

// Interface type descriptor (kind 16, 34 bytes).
namespace ifct {
constexpr uint32_t FIRST_MEMBER = 9, FLAGS = 13, BASE = 14, PENDING_NEXT = 18, GUID = 22,
                   TABLE_SIZE = 30, SIZE = 34;
constexpr uint8_t HAS_BASE = 0x02;
}  // namespace ifct

// Member entry of an object or interface (shaped like an ID_DEF).
namespace mbr {
constexpr uint32_t NEXT = 0, FLAGS = 8, SOURCE_FILE = 12, POS = 16, TYPE = 20, LEVEL = 28,
                   OFFSET = 29, ROUTINE = 29, SLOT = 37, NAME = 41;
constexpr uint32_t F_FIELD = idf::F_VAR, F_ROUTINE = idf::F_ROUTINE, F_METHOD = 0x200000, F_VIRTUAL = 0x400000,
                   F_NUMBERED = 0x800000, F_PRIVATE = 0x1000000, F_CONSTRUCTOR = idf::F_CONSTRUCTOR,
                   F_DESTRUCTOR = idf::F_DESTRUCTOR;
constexpr uint32_t SORT_MASK = F_ROUTINE | F_CONSTRUCTOR | F_DESTRUCTOR;
constexpr uint32_t size_for(uint32_t name_len) { return NAME + 4 * (name_len / 4 + 1); }
}  // namespace mbr

// proc_def: 33 bytes.
namespace pd {
constexpr uint32_t FLAGS = 0, FRAME = 1, ENTRY = 5, LEVEL = 9, DLL_NAME = 13, BLOCK = 17,
                   LINES = 21, PREV = 25, IDENT = 29, SIZE = 33;
// A method's record keeps its object type at the DLL-name word.
constexpr uint32_t OBJECT_TYPE = DLL_NAME;
// Imports by ordinal keep the ordinal, imports by name the name at BLOCK.
constexpr uint32_t ORDINAL = BLOCK, IMPORT_NAME = BLOCK;
constexpr uint8_t F_BODY_PENDING = 0x01, F_BY_ORDINAL = 0x02, F_BY_NAME = 0x04,
                  F_16BIT = 0x10, F_INTERRUPT = 0x20;
constexpr uint8_t F_IMPORT = F_BY_ORDINAL | F_BY_NAME;
}  // namespace pd

// export_entry: 24 bytes by ordinal, 21 + name length by name.
namespace ex {
constexpr uint32_t NEXT = 0, POSITION = 4, KIND = 8, ROUTINE = 12, VALUE = 20;
constexpr uint32_t KIND_NAME = 0, KIND_ORDINAL = 1;
constexpr uint32_t ORDINAL_SIZE = 24;
constexpr uint32_t name_size(uint32_t len) { return 21 + len; }
}  // namespace ex

// fixup: 19 bytes, packed.
namespace fx {
constexpr uint32_t TAG = 0, NEXT = 1, OFFS = 5, SEG_OFFS = 9, SEG_UNIT = 13, SLOT = 17, SIZE = 19;
}

// Routine line table: u32 count, then 21-byte records.
namespace ln {
constexpr uint32_t FILE = 0, LINE = 4, TOKEN = 8, CODE = 12, SCOPE = 16, KIND = 20, SIZE = 21;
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
