// Open arrays: SIZEOF (inline, or #100), assignments (#75 for the simple
// form, #101 and #102 with their two inline words otherwise), elements of
// the multi-dimensional form (#103 to #108) and its sub-arrays (#110,
// #111), as exact bytes and run on the emulator with stand-in run-time
// routines.
#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <string>

#include "expr_fixture.h"

namespace orvpc {
namespace {

using namespace test;
using Counts = std::vector<uint32_t>;

// Stand-in run-time routines. They pop their own arguments and keep EBX,
// ECX, EDX and EBP. A descriptor of n dimensions is [0] pointer,
// [4 + 4k] High of dimension k, [4 + 4n + 4k] stride of dimension k; the
// simple form is [0] pointer, [4] High. Out-of-range indexes and, for
// #102, shapes that differ end the run with INT 5.
struct Stub {
  int number;
  std::vector<uint8_t> code;
};
const Stub stubs[] = {
    // #75 (after PUSH ECX: [ESP+8] element size, +12 source pointer, +16
    // source High, +20 destination pointer, +24 destination High): copies
    // min(High) + 1 elements.
    // PUSH ECX; MOV ECX, [ESP+24]; CMP ECX, [ESP+16]; JBE L; MOV ECX, [ESP+16];
    // L: INC ECX; IMUL ECX, [ESP+8]; MOV ESI, [ESP+12]; MOV EDI, [ESP+20]; CLD;
    // REP MOVSB; POP ECX; RET 20
    {75, {0x51, 0x8B, 0x4C, 0x24, 0x18, 0x3B, 0x4C, 0x24, 0x10, 0x76, 0x04, 0x8B, 0x4C, 0x24, 0x10, 0x41, 0x0F, 0xAF,
          0x4C, 0x24, 0x08, 0x8B, 0x74, 0x24, 0x0C, 0x8B, 0x7C, 0x24, 0x14, 0xFC, 0xF3, 0xA4, 0x59, 0xC2, 0x14, 0x00}},
    // #100: element size times every (High + 1).
    // PUSH ECX; PUSH EDX; MOV ECX, [ESP+16] (n); MOV EAX, [ESP+12] (size);
    // L: MOV EDX, [ESI+ECX*4]; INC EDX; IMUL EAX, EDX; LOOP L; POP EDX; POP ECX; RET 8
    {100, {0x51, 0x52, 0x8B, 0x4C, 0x24, 0x10, 0x8B, 0x44, 0x24, 0x0C, 0x8B, 0x14, 0x8E, 0x42, 0x0F, 0xAF, 0xC2, 0xE2,
           0xF7, 0x5A, 0x59, 0xC2, 0x08, 0x00}},
    // #101: n and the element size from the two words after the call;
    // copies the destination's size; returns behind the words.
    // PUSH ECX; PUSH EDX; PUSH EBX; MOV EBX, [ESP+12]; MOV ECX, [EBX]; MOV EAX, [EBX+4];
    // L: MOV EDX, [EDI+ECX*4]; INC EDX; IMUL EAX, EDX; LOOP L; ADD dword [ESP+12], 8;
    // MOV ECX, EAX; MOV ESI, [ESI]; MOV EDI, [EDI]; CLD; REP MOVSB; POP EBX; POP EDX; POP ECX; RET
    {101, {0x51, 0x52, 0x53, 0x8B, 0x5C, 0x24, 0x0C, 0x8B, 0x0B, 0x8B, 0x43, 0x04, 0x8B, 0x14, 0x8F, 0x42, 0x0F, 0xAF,
           0xC2, 0xE2, 0xF7, 0x83, 0x44, 0x24, 0x0C, 0x08, 0x89, 0xC1, 0x8B, 0x36, 0x8B, 0x3F, 0xFC, 0xF3, 0xA4, 0x5B,
           0x5A, 0x59, 0xC3}},
    // #102: #101 with CMP EDX, [ESI+ECX*4]; JNE to INT 5 for every High.
    {102, {0x51, 0x52, 0x53, 0x8B, 0x5C, 0x24, 0x0C, 0x8B, 0x0B, 0x8B, 0x43, 0x04, 0x8B, 0x14, 0x8F, 0x3B, 0x14, 0x8E,
           0x75, 0x18, 0x42, 0x0F, 0xAF, 0xC2, 0xE2, 0xF2, 0x83, 0x44, 0x24, 0x0C, 0x08, 0x89, 0xC1, 0x8B, 0x36, 0x8B,
           0x3F, 0xFC, 0xF3, 0xA4, 0x5B, 0x5A, 0x59, 0xC3, 0xCD, 0x05}},
    // #103: MOV EAX, [ESP+4]; IMUL EAX, [ESI+8]; ADD EAX, [ESI]; RET 4
    {103, {0x8B, 0x44, 0x24, 0x04, 0x0F, 0xAF, 0x46, 0x08, 0x03, 0x06, 0xC2, 0x04, 0x00}},
    // #104: #103 with CMP EAX, [ESI+4]; JA to INT 5.
    {104, {0x8B, 0x44, 0x24, 0x04, 0x3B, 0x46, 0x04, 0x77, 0x09, 0x0F, 0xAF, 0x46, 0x08, 0x03, 0x06, 0xC2, 0x04, 0x00,
           0xCD, 0x05}},
    // #105: PUSH EDX; MOV EAX, [ESP+8]; IMUL EAX, [ESI+12]; MOV EDX, [ESP+12];
    // IMUL EDX, [ESI+16]; ADD EAX, EDX; ADD EAX, [ESI]; POP EDX; RET 8
    {105, {0x52, 0x8B, 0x44, 0x24, 0x08, 0x0F, 0xAF, 0x46, 0x0C, 0x8B, 0x54, 0x24, 0x0C, 0x0F, 0xAF, 0x56, 0x10, 0x01,
           0xD0, 0x03, 0x06, 0x5A, 0xC2, 0x08, 0x00}},
    // #106: #105 with each index checked against its High (JA to INT 5).
    {106, {0x52, 0x8B, 0x44, 0x24, 0x08, 0x3B, 0x46, 0x04, 0x77, 0x19, 0x0F, 0xAF, 0x46, 0x0C, 0x8B, 0x54, 0x24, 0x0C,
           0x3B, 0x56, 0x08, 0x77, 0x0C, 0x0F, 0xAF, 0x56, 0x10, 0x01, 0xD0, 0x03, 0x06, 0x5A, 0xC2, 0x08, 0x00, 0xCD,
           0x05}},
    // #107 ([ESP+16] count n, [ESP+20+4k] index k after three pushes):
    // PUSH ECX; PUSH EDX; PUSH EBX; MOV ECX, [ESP+16]; MOV EAX, [ESI]; XOR EBX, EBX;
    // L: MOV EDX, [ESP+20+EBX*4]; LEA EDI, [ECX+EBX]; IMUL EDX, [ESI+EDI*4+4]; ADD EAX, EDX;
    // INC EBX; CMP EBX, ECX; JB L; MOV ESI, ECX; POP EBX; POP EDX; POP ECX; POP EDI;
    // LEA ESP, [ESP+ESI*4+4]; JMP EDI
    {107, {0x51, 0x52, 0x53, 0x8B, 0x4C, 0x24, 0x10, 0x8B, 0x06, 0x31, 0xDB, 0x8B, 0x54, 0x9C, 0x14, 0x8D, 0x3C, 0x19,
           0x0F, 0xAF, 0x54, 0xBE, 0x04, 0x01, 0xD0, 0x43, 0x39, 0xCB, 0x72, 0xED, 0x89, 0xCE, 0x5B, 0x5A, 0x59, 0x5F,
           0x8D, 0x64, 0xB4, 0x04, 0xFF, 0xE7}},
    // #108: #107 with CMP EDX, [ESI+EBX*4+4]; JA to INT 5.
    {108, {0x51, 0x52, 0x53, 0x8B, 0x4C, 0x24, 0x10, 0x8B, 0x06, 0x31, 0xDB, 0x8B, 0x54, 0x9C, 0x14, 0x3B, 0x54, 0x9E,
           0x04, 0x77, 0x1B, 0x8D, 0x3C, 0x19, 0x0F, 0xAF, 0x54, 0xBE, 0x04, 0x01, 0xD0, 0x43, 0x39, 0xCB, 0x72, 0xE7,
           0x89, 0xCE, 0x5B, 0x5A, 0x59, 0x5F, 0x8D, 0x64, 0xB4, 0x04, 0xFF, 0xE7, 0xCD, 0x05}},
    // #110 ([ESP+16] n, [ESP+20] index after three pushes): [EDI] := the
    // pointer plus index * stride 0, then Highs and strides 1 .. n-1.
    // PUSH ECX; PUSH EDX; PUSH EBX; MOV ECX, [ESP+16]; MOV EAX, [ESP+20];
    // IMUL EAX, [ESI+ECX*4+4]; ADD EAX, [ESI]; MOV [EDI], EAX; MOV EBX, 1;
    // L: CMP EBX, ECX; JAE D; MOV EAX, [ESI+EBX*4+4]; MOV [EDI+EBX*4], EAX; LEA EDX, [ECX+EBX];
    // MOV EAX, [ESI+EDX*4+4]; MOV [EDI+EDX*4-4], EAX; INC EBX; JMP L; D: POP EBX; POP EDX; POP ECX; RET 8
    {110, {0x51, 0x52, 0x53, 0x8B, 0x4C, 0x24, 0x10, 0x8B, 0x44, 0x24, 0x14, 0x0F, 0xAF, 0x44, 0x8E, 0x04, 0x03, 0x06,
           0x89, 0x07, 0xBB, 0x01, 0x00, 0x00, 0x00, 0x39, 0xCB, 0x73, 0x15, 0x8B, 0x44, 0x9E, 0x04, 0x89, 0x04, 0x9F,
           0x8D, 0x14, 0x19, 0x8B, 0x44, 0x96, 0x04, 0x89, 0x44, 0x97, 0xFC, 0x43, 0xEB, 0xE7, 0x5B, 0x5A, 0x59, 0xC2,
           0x08, 0x00}},
    // #111: #110 with CMP EAX, [ESI+4]; JA to INT 5.
    {111, {0x51, 0x52, 0x53, 0x8B, 0x4C, 0x24, 0x10, 0x8B, 0x44, 0x24, 0x14, 0x3B, 0x46, 0x04, 0x77, 0x2D, 0x0F, 0xAF,
           0x44, 0x8E, 0x04, 0x03, 0x06, 0x89, 0x07, 0xBB, 0x01, 0x00, 0x00, 0x00, 0x39, 0xCB, 0x73, 0x15, 0x8B, 0x44,
           0x9E, 0x04, 0x89, 0x04, 0x9F, 0x8D, 0x14, 0x19, 0x8B, 0x44, 0x96, 0x04, 0x89, 0x44, 0x97, 0xFC, 0x43, 0xEB,
           0xE7, 0x5B, 0x5A, 0x59, 0xC2, 0x08, 0x00, 0xCD, 0x05}},
};

constexpr int32_t first_param = 8;    // descriptor of the first open-array parameter: [EBP+8]
constexpr int32_t second_param = 48;  // and of the second: [EBP+48]
constexpr uint32_t first_data = 0x1000;   // globals offset of the first array's elements
constexpr uint32_t second_data = 0x3000;  // and of the second's
constexpr uint32_t pattern_bytes = 0x4000;

uint32_t pattern_at(uint32_t address) { return address * 7 + 1; }

class orvpc_codegen_openarr : public ExprFixture {
 public:
  void SetUp() override {
    ExprFixture::SetUp();
    uint32_t offset = 0;
    for (const Stub& s : stubs) {
      stub_builtin(s.number, offset, s.code);
      stub_at[CpuLayout::stubs + offset] = s.number;
      offset += 0x80;
    }
  }

  EntryRef element_of_size(uint32_t size) {
    return size == 1 ? ty(sys::BYTE) : size == 2 ? ty(sys::SMALLINT) : size == 4 ? li() : record_type(size);
  }
  // dims 0: the simple form (ARRAY OF T); otherwise the multi-dimensional one.
  EntryRef open_type(EntryRef element, uint32_t dims) {
    return dims == 0 ? new_open_array_type(element, 1, true) : new_open_array_type(element, dims, false);
  }
  // array[i0][i1]..., each index one INDEX_OPNARR typed with one dimension less.
  expr index_chain(expr array, EntryRef element, uint32_t dims, const std::vector<expr>& indexes) {
    for (size_t k = 0; k < indexes.size(); ++k) {
      uint32_t left = dims - static_cast<uint32_t>(k) - 1;
      array = bin(expr_tag::INDEX_OPNARR, left == 0 ? element : open_type(element, left), array, indexes[k]);
    }
    return array;
  }
  // A fixed array type with the counts, outermost first (index types 0 .. count-1).
  EntryRef fixed_array(EntryRef element, const Counts& counts) {
    EntryRef t = element;
    for (size_t k = counts.size(); k-- > 0;)
      t = new_array_type(new_subrange_type(0, static_cast<int32_t>(counts[k]) - 1, li()), t);
    return t;
  }
  expr as_open(expr array, EntryRef open, const Counts& counts) {
    expr n = expr_new_node(expr_tag::ARR2OPN, 0, open, 0, 2 + static_cast<uint32_t>(counts.size()));
    expr_set_word(n, 1, array);
    expr_set_word(n, 2, static_cast<uint32_t>(counts.size()));
    for (size_t k = 0; k < counts.size(); ++k) expr_set_word(n, 3 + static_cast<uint32_t>(k), counts[k]);
    return n;
  }

  static Counts strides(const Counts& counts, uint32_t element) {
    Counts s(counts.size());
    uint32_t stride = element;
    for (size_t k = counts.size(); k-- > 0;) {
      s[k] = stride;
      stride *= counts[k];
    }
    return s;
  }
  static uint32_t total_size(const Counts& counts, uint32_t element) {
    uint32_t n = element;
    for (uint32_t c : counts) n *= c;
    return n;
  }
  // The descriptor words of an array at `data` with these counts.
  static Counts descriptor(uint32_t data, const Counts& counts, uint32_t element, bool simple) {
    Counts words{data};
    for (uint32_t c : counts) words.push_back(c - 1);
    if (!simple)
      for (uint32_t s : strides(counts, element)) words.push_back(s);
    return words;
  }
  void write_words(uint32_t at, const Counts& words) {
    for (size_t i = 0; i < words.size(); ++i) cpu().write32(at + 4 * static_cast<uint32_t>(i), words[i]);
  }
  void write_descriptor(int32_t frame_offset, uint32_t data, const Counts& counts, uint32_t element,
                        bool simple = false) {
    write_words(CpuLayout::frame + static_cast<uint32_t>(frame_offset), descriptor(data, counts, element, simple));
  }
  void fill_pattern() {
    std::vector<uint32_t> words(pattern_bytes / 4);
    for (uint32_t i = 0; i < words.size(); ++i) words[i] = pattern_at(CpuLayout::globals + 4 * i);
    cpu().write(CpuLayout::globals, words.data(), pattern_bytes);
  }
  std::vector<uint8_t> read_bytes(uint32_t at, uint32_t n) {
    std::vector<uint8_t> bytes(n);
    cpu().read(at, bytes.data(), n);
    return bytes;
  }

  // Run-time routines that the code calls, in order.
  std::vector<int> called(const Built& b) {
    std::vector<int> out;
    for (size_t p = 0; p + 5 <= b.raw.size(); ++p) {
      uint32_t addend, field;
      std::memcpy(&addend, &b.raw[p + 1], 4);
      std::memcpy(&field, &b.code[p + 1], 4);
      if (b.raw[p] != 0xE8 || addend != 0 || field == 0) continue;
      auto it = stub_at.find(CpuLayout::code + static_cast<uint32_t>(p) + 5 + field);
      if (it != stub_at.end()) out.push_back(it->second);
    }
    return out;
  }

  // Generates e and pops it.
  Built expression_only(expr e) {
    return build([&](ExprGen& eg, CodeGen& g) {
      eg.gen_expr(e);
      g.anst.pop_values(1);
    });
  }
  // Leaves the address of the open-array value e in EAX.
  Built descriptor_address(expr e) {
    return build([&](ExprGen& eg, CodeGen& g) {
      eg.gen_address_to_register(e, mask_byte_registers);
      g.anst.materialize_address_top();
      g.anst.move_top_to_register(x86::EAX);
      g.anst.pop_values(1);
      g.anst.check_codegen_idle();
    });
  }
  expr assign_open(expr dst, expr src) {
    return expr_new_binary(expr_tag::ASSN_OPNARR, EXPR_NO_VALUE, ty(sys::VOID_), 0, dst, src);
  }

  std::map<uint32_t, int> stub_at;  // stand-in address -> run-time routine number
};

// ---- exact bytes -----------------------------------------------------------------

struct Golden {
  const char* name;
  bool r_on;
  std::function<Built(orvpc_codegen_openarr&)> build;
  const char* code;  // the whole routine, RET included; fixup fields hold their addends
  std::vector<int> calls;
};

const Golden golden_cases[] = {
    // MOV EAX, [EBP+12] (High); INC EAX
    {"sizeof_bytes", false, [](orvpc_codegen_openarr& f) {
       return f.build_value(f.un(expr_tag::SIZEOF_OPNARR, f.ty(sys::DWORD), f.local(f.open_type(f.ty(sys::BYTE), 0), 8)));
     }, "8B 45 0C 40 C3 ", {}},
    // ... MOV EDX, 6; MUL EDX
    {"sizeof_records_of_6", false, [](orvpc_codegen_openarr& f) {
       return f.build_value(f.un(expr_tag::SIZEOF_OPNARR, f.ty(sys::DWORD), f.local(f.open_type(f.record_type(6), 0), 8)));
     }, "8B 45 0C 40 BA 06 00 00 00 F7 E2 C3 ", {}},
    // LEA ESI, [EBP+8]; PUSH 2; PUSH 6; CALL #100
    {"sizeof_two_dimensions", false, [](orvpc_codegen_openarr& f) {
       return f.build_value(f.un(expr_tag::SIZEOF_OPNARR, f.ty(sys::DWORD), f.local(f.open_type(f.record_type(6), 2), 8)));
     }, "8D 75 08 6A 02 6A 06 E8 00 00 00 00 C3 ", {100}},
    // PUSH [g4]; PUSH [g0]; LEA ESI, [EBP+8]; CALL #105; MOV EAX, [EAX]
    {"element_two_indexes", false, [](orvpc_codegen_openarr& f) {
       EntryRef li = f.li();
       return f.build_value(f.index_chain(f.local(f.open_type(li, 2), 8), li, 2, {f.global(li, 0), f.global(li, 4)}));
     }, "FF 35 04 00 00 00 FF 35 00 00 00 00 8D 75 08 E8 00 00 00 00 8B 00 C3 ", {105}},
    {"element_two_indexes_checked", true, [](orvpc_codegen_openarr& f) {
       EntryRef li = f.li();
       return f.build_value(f.index_chain(f.local(f.open_type(li, 2), 8), li, 2, {f.global(li, 0), f.global(li, 4)}));
     }, "FF 35 04 00 00 00 FF 35 00 00 00 00 8D 75 08 E8 00 00 00 00 8B 00 C3 ", {106}},
    // One dimension: PUSH 3; LEA ESI, [EBP+8]; CALL #103 (#104 under R)
    {"element_one_index", false, [](orvpc_codegen_openarr& f) {
       EntryRef li = f.li();
       return f.build_value(f.index_chain(f.local(f.open_type(li, 1), 8), li, 1, {f.k(3, li)}));
     }, "6A 03 8D 75 08 E8 00 00 00 00 8B 00 C3 ", {103}},
    {"element_one_index_checked", true, [](orvpc_codegen_openarr& f) {
       EntryRef li = f.li();
       return f.build_value(f.index_chain(f.local(f.open_type(li, 1), 8), li, 1, {f.k(3, li)}));
     }, "6A 03 8D 75 08 E8 00 00 00 00 8B 00 C3 ", {104}},
    // PUSH 2; PUSH 1; PUSH 0; LEA ESI, [EBP+8]; PUSH 3 (the count); CALL #107; MOVSX EAX, word [EAX]
    {"element_three_indexes", false, [](orvpc_codegen_openarr& f) {
       EntryRef li = f.li(), sm = f.ty(sys::SMALLINT);
       return f.build_value(f.index_chain(f.local(f.open_type(sm, 3), 8), sm, 3, {f.k(0, li), f.k(1, li), f.k(2, li)}));
     }, "6A 02 6A 01 6A 00 8D 75 08 6A 03 E8 00 00 00 00 0F BF 00 C3 ", {107}},
    {"element_three_indexes_checked", true, [](orvpc_codegen_openarr& f) {
       EntryRef li = f.li(), sm = f.ty(sys::SMALLINT);
       return f.build_value(f.index_chain(f.local(f.open_type(sm, 3), 8), sm, 3, {f.k(0, li), f.k(1, li), f.k(2, li)}));
     }, "6A 02 6A 01 6A 00 8D 75 08 6A 03 E8 00 00 00 00 0F BF 00 C3 ", {108}},
    // Sub-array into a 12-byte temporary at [EBP-16]: PUSH 1; LEA EDI, [EBP-16];
    // LEA ESI, [EBP+8]; PUSH 2; CALL #110
    {"sub_array", false, [](orvpc_codegen_openarr& f) {
       EntryRef li = f.li();
       return f.expression_only(f.index_chain(f.local(f.open_type(li, 2), 8), li, 2, {f.k(1, li)}));
     }, "6A 01 8D 7D F0 8D 75 08 6A 02 E8 00 00 00 00 C3 ", {110}},
    {"sub_array_checked", true, [](orvpc_codegen_openarr& f) {
       EntryRef li = f.li();
       return f.expression_only(f.index_chain(f.local(f.open_type(li, 2), 8), li, 2, {f.k(1, li)}));
     }, "6A 01 8D 7D F0 8D 75 08 6A 02 E8 00 00 00 00 C3 ", {111}},
    // Both descriptors, the destination's first: PUSH [EBP+12]; PUSH [EBP+8];
    // PUSH [EBP+52]; PUSH [EBP+48]; PUSH 4 (element size); CALL #75
    {"assign_simple", false, [](orvpc_codegen_openarr& f) {
       EntryRef open = f.open_type(f.li(), 0);
       return f.build_statement(f.assign_open(f.local(open, 8), f.local(open, 48)));
     }, "FF 75 0C FF 75 08 FF 75 34 FF 75 30 6A 04 E8 00 00 00 00 C3 ", {75}},
    // LEA EDI, [EBP+8]; LEA ESI, [EBP+48]; CALL #101; dd 2; dd 2
    {"assign_two_dimensions", false, [](orvpc_codegen_openarr& f) {
       EntryRef open = f.open_type(f.ty(sys::SMALLINT), 2);
       return f.build_statement(f.assign_open(f.local(open, 8), f.local(open, 48)));
     }, "8D 7D 08 8D 75 30 E8 00 00 00 00 02 00 00 00 02 00 00 00 C3 ", {101}},
    {"assign_two_dimensions_checked", true, [](orvpc_codegen_openarr& f) {
       EntryRef open = f.open_type(f.ty(sys::SMALLINT), 2);
       return f.build_statement(f.assign_open(f.local(open, 8), f.local(open, 48)));
     }, "8D 7D 08 8D 75 30 E8 00 00 00 00 02 00 00 00 02 00 00 00 C3 ", {102}},
};

TEST_F(orvpc_codegen_openarr, byte_sequences) {
  for (const Golden& c : golden_cases) {
    SCOPED_TRACE(c.name);
    set_switch(sw::R, c.r_on);
    Built b = c.build(*this);
    EXPECT_EQ(hex(b.raw), c.code);
    EXPECT_EQ(called(b), c.calls);
  }
}

// ---- SIZEOF ------------------------------------------------------------------------

// Element size times every count, for the simple form and 1 to 3
// dimensions, from the parameter's descriptor.
TEST_F(orvpc_codegen_openarr, sizeof_every_form) {
  struct Case {
    uint32_t dims;  // 0 simple
    Counts counts;
  };
  const Case cases[] = {{0, {1}}, {0, {10}}, {1, {7}}, {2, {3, 5}}, {2, {1, 1}}, {3, {2, 3, 4}}};
  for (const Case& c : cases)
    for (uint32_t element : {1u, 2u, 6u, 12u}) {
      Built b = build_value(un(expr_tag::SIZEOF_OPNARR, ty(sys::DWORD), local(open_type(element_of_size(element), c.dims), first_param)));
      write_descriptor(first_param, CpuLayout::globals + first_data, c.counts, element, c.dims == 0);
      CpuResult r = run(b);
      SCOPED_TRACE(testing::Message() << "dims " << c.dims << " element " << element << " code " << last_code);
      ASSERT_TRUE(r.ok) << r.error << " interrupt " << r.interrupt;
      EXPECT_EQ(r.regs[0], total_size(c.counts, element));
      EXPECT_EQ(r.regs[4], CpuLayout::frame - 0x400) << "stack balanced";
    }
}

// ---- elements ----------------------------------------------------------------------

// a[i0]..[in-1] of 1 to 4 dimensions (#103/#104, #105/#106, #107/#108)
// read, stored and taken the address of, with indexes in variables and
// constants; under R an index outside 0 .. High stops the run.
TEST_F(orvpc_codegen_openarr, elements_of_every_dimension_count) {
  struct Case {
    Counts counts;
    std::vector<Counts> indexes;
  };
  const Case cases[] = {
      {{5}, {{0}, {4}, {5}, {static_cast<uint32_t>(-1)}}},
      {{3, 4}, {{0, 0}, {2, 3}, {1, 2}, {3, 0}, {0, 4}}},
      {{2, 3, 4}, {{1, 2, 3}, {0, 1, 2}, {2, 0, 0}, {1, 3, 0}, {0, 0, 4}}},
      {{2, 2, 3, 2}, {{1, 1, 2, 1}, {0, 1, 0, 1}, {1, 0, 3, 0}}},
  };
  enum Mode { read, store, address };
  int runs = 0;
  for (bool r_on : {false, true}) {
    set_switch(sw::R, r_on);
    for (const Case& c : cases)
      for (const Counts& idx : c.indexes)
        for (bool constants : {false, true})
          for (Mode mode : {read, store, address}) {
            uint32_t dims = static_cast<uint32_t>(c.counts.size());
            uint32_t element = mode == address ? 6 : 4;
            EntryRef et = element_of_size(element);
            std::vector<expr> index_nodes;
            for (uint32_t d = 0; d < dims; ++d)
              index_nodes.push_back(constants ? k(static_cast<int32_t>(idx[d]), li()) : global(li(), 4 * d));
            expr e = index_chain(local(open_type(et, dims), first_param), et, dims, index_nodes);
            Built b = mode == read    ? build_value(e)
                      : mode == store ? build_statement(assign(e, global(li(), 0x80)))
                                      : build_value(un(expr_tag::REF, ty(sys::POINTER), e));
            fill_pattern();
            for (uint32_t d = 0; d < dims; ++d) cpu().write32(CpuLayout::globals + 4 * d, idx[d]);
            cpu().write32(CpuLayout::globals + 0x80, 0xC0DE1234);
            uint32_t data = CpuLayout::globals + first_data;
            write_descriptor(first_param, data, c.counts, element);
            CpuResult r = run(b);
            SCOPED_TRACE(testing::Message() << "R=" << r_on << " dims " << dims << " index " << idx[0] << ".."
                                            << " constants " << constants << " mode " << mode << " code " << last_code);
            bool outside = false;
            uint32_t at = data;
            Counts s = strides(c.counts, element);
            for (uint32_t d = 0; d < dims; ++d) {
              outside |= idx[d] >= c.counts[d];
              at += idx[d] * s[d];
            }
            if (r_on && outside) {
              EXPECT_EQ(r.interrupt, 5);
              continue;
            }
            ASSERT_TRUE(r.ok) << r.error << " interrupt " << r.interrupt;
            EXPECT_EQ(r.regs[4], CpuLayout::frame - 0x400) << "stack balanced";
            if (mode == read) EXPECT_EQ(r.regs[0], pattern_at(at));
            else if (mode == store) EXPECT_EQ(cpu().read32(at), 0xC0DE1234u);
            else EXPECT_EQ(r.regs[0], at);
            ++runs;
          }
  }
  EXPECT_GT(runs, 150);
}

// Values live across the calls: a product held in a register, a second
// element, an element used as the index of another, a row passed to an
// ARRAY OF LONGINT parameter, and a byte index.
TEST_F(orvpc_codegen_openarr, elements_with_live_values_and_nesting) {
  const Counts shape = {3, 4};
  EntryRef open = open_type(li(), 2);
  auto a = [&](expr i, expr j) { return index_chain(local(open, first_param), li(), 2, {i, j}); };
  auto b = [&](expr i, expr j) { return index_chain(local(open, second_param), li(), 2, {i, j}); };
  auto value_a = [&](uint32_t i, uint32_t j) { return pattern_at(CpuLayout::globals + first_data + 16 * i + 4 * j); };
  auto value_b = [&](uint32_t i, uint32_t j) { return pattern_at(CpuLayout::globals + second_data + 16 * i + 4 * j); };
  // PUSH ECX; PUSH EDX; MOV EDX, [ESP+12]; MOV ECX, [ESP+16]; XOR EAX, EAX;
  // L: ADD EAX, [EDX+ECX*4]; DEC ECX; JNS L; POP EDX; POP ECX; RET 8
  uint32_t sum = stub_routine("SUM", 0x800, {0x51, 0x52, 0x8B, 0x54, 0x24, 0x0C, 0x8B, 0x4C, 0x24, 0x10, 0x33, 0xC0,
                                             0x03, 0x04, 0x8A, 0x49, 0x79, 0xFA, 0x5A, 0x59, 0xC2, 0x08, 0x00});
  EntryRef sum_type = proc_type(attr::PASCAL, {{open_type(li(), 0), 1}}, li());
  for (bool r_on : {false, true}) {
    set_switch(sw::R, r_on);
    for (uint32_t i = 0; i < 3; ++i)
      for (uint32_t j = 0; j < 3; ++j) {
        expr gi = global(li(), 0), gj = global(li(), 4), g = global(li(), 8);
        expr product = bin(expr_tag::OP_MUL, li(), g, k(3, li()));
        uint32_t row_sum = 0;
        for (uint32_t x = 0; x < 4; ++x) row_sum += value_a(i, x);
        struct Form {
          Built built;
          uint32_t expect;
        };
        const Form forms[] = {
            {build_value(bin(expr_tag::OP_ADD, li(), product, a(gi, gj))), 33 + value_a(i, j)},
            {build_value(bin(expr_tag::OP_SUB, li(), a(gi, gj), b(gj, gi))), value_a(i, j) - value_b(j, i)},
            {build_value(a(bin(expr_tag::OP_AND, li(), a(k(0, li()), k(1, li())), k(1, li())), gj)),
             value_a(value_a(0, 1) & 1, j)},
            // the product in a register first, then the element, then their sum
            {build([&](ExprGen& eg, CodeGen& gen) {
               eg.gen_expr(product);
               gen.anst.load_top_into_register(mask_byte_registers, 0);
               eg.gen_expr(a(gi, gj));
               gen.anst.load_top_into_register(mask_byte_registers, 0);
               gen.anst.restore_spilled(gen.anst.top_handle() + 1);  // the product, spilled around the call
               gen.emit.emit_binary_op(x86::ADD, gen.anst.second(), gen.anst.top());
               gen.anst.pop_values(1);
               gen.anst.move_top_to_register(x86::EAX);
               gen.anst.pop_values(1);
               gen.anst.check_codegen_idle();
             }),
             33 + value_a(i, j)},
            {build_value(call(sum_type, sum, {index_chain(local(open, first_param), li(), 2, {gi})})), row_sum},
            // a byte index with other bytes beside it: widened before the push
            {build_value(a(global(ty(sys::BYTE), 12), gj)), value_a(i, j)},
        };
        for (const Form& f : forms) {
          fill_pattern();
          cpu().write32(CpuLayout::globals + 0, i);
          cpu().write32(CpuLayout::globals + 4, j);
          cpu().write32(CpuLayout::globals + 8, 11);
          cpu().write32(CpuLayout::globals + 12, 0xA5A5A500u | i);
          write_descriptor(first_param, CpuLayout::globals + first_data, shape, 4);
          write_descriptor(second_param, CpuLayout::globals + second_data, {4, 4}, 4);
          CpuResult r = run(f.built);
          SCOPED_TRACE(testing::Message() << "R=" << r_on << " i " << i << " j " << j << " code " << last_code);
          ASSERT_TRUE(r.ok) << r.error << " interrupt " << r.interrupt;
          EXPECT_EQ(r.regs[0], f.expect);
          EXPECT_EQ(r.regs[4], CpuLayout::frame - 0x400) << "stack balanced";
        }
      }
  }
}

// Parameters of the enclosing routine, reached through the display slot
// [EBP-4]: element, sub-array, SIZEOF and both assignment forms.
TEST_F(orvpc_codegen_openarr, parameters_of_an_outer_level) {
  constexpr uint32_t outer_frame = CpuLayout::frame + 0x200;
  nesting_level = 2;
  EntryRef open2 = open_type(li(), 2), open1 = open_type(li(), 0);
  auto outer = [&](EntryRef t, int32_t at) { return local(t, at, 1); };
  uint32_t a_data = CpuLayout::globals + first_data, b_data = CpuLayout::globals + second_data;
  enum Check { value, descriptor_words, copied };
  struct Case {
    const char* name;
    std::function<Built()> build;
    Check check;
    uint32_t expect;
  };
  const Case cases[] = {
      {"element", [&] { return build_value(index_chain(outer(open2, first_param), li(), 2, {k(2, li()), k(1, li())})); },
       value, pattern_at(a_data + 2 * 16 + 4)},
      {"sizeof", [&] { return build_value(un(expr_tag::SIZEOF_OPNARR, ty(sys::DWORD), outer(open2, first_param))); },
       value, 48},
      {"sub_array", [&] { return descriptor_address(index_chain(outer(open2, first_param), li(), 2, {k(1, li())})); },
       descriptor_words, a_data + 16},
      {"assign_multi", [&] { return build_statement(assign_open(outer(open2, first_param), outer(open2, second_param))); },
       copied, 48},
      {"assign_simple", [&] { return build_statement(assign_open(outer(open1, first_param), outer(open1, second_param))); },
       copied, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Built b = c.build();
    fill_pattern();
    std::vector<uint8_t> untouched(0x100, 0xEE);
    if (c.check == copied) cpu().write(a_data, untouched.data(), untouched.size());
    cpu().write32(CpuLayout::frame - 4, outer_frame);
    bool simple = std::string(c.name) == "assign_simple";
    write_words(outer_frame + first_param, descriptor(a_data, simple ? Counts{3} : Counts{3, 4}, 4, simple));
    write_words(outer_frame + second_param, descriptor(b_data, simple ? Counts{5} : Counts{3, 4}, 4, simple));
    CpuResult r = run(b);
    SCOPED_TRACE(last_code);
    ASSERT_TRUE(r.ok) << r.error << " interrupt " << r.interrupt;
    EXPECT_EQ(r.regs[4], CpuLayout::frame - 0x400) << "stack balanced";
    if (c.check == value) {
      EXPECT_EQ(r.regs[0], c.expect);
    } else if (c.check == descriptor_words) {
      Counts got(3);
      cpu().read(r.regs[0], got.data(), 12);
      EXPECT_EQ(got, descriptor(c.expect, {4}, 4, false));
    } else {
      std::vector<uint8_t> got = read_bytes(a_data, 0x100);
      EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + c.expect), read_bytes(b_data, c.expect));
      EXPECT_EQ(std::vector<uint8_t>(got.begin() + c.expect, got.end()), std::vector<uint8_t>(0x100 - c.expect, 0xEE));
    }
  }
}

// ---- sub-arrays ------------------------------------------------------------------

// a[i] of 2 and 3 dimensions and a[i][j] of 3: the temporary's descriptor
// (#110, #111 under R), its SIZEOF through #100, and the range stop.
TEST_F(orvpc_codegen_openarr, sub_array_descriptors) {
  struct Case {
    Counts counts;
    Counts indexes;  // one or two leading indexes
  };
  const Case cases[] = {{{3, 4}, {2}}, {{3, 4}, {3}}, {{2, 3, 4}, {1}}, {{2, 3, 4}, {1, 2}}, {{2, 3, 4}, {0, 3}}};
  for (bool r_on : {false, true}) {
    set_switch(sw::R, r_on);
    for (const Case& c : cases)
      for (uint32_t element : {2u, 12u})
        for (bool size_of : {false, true}) {
          uint32_t dims = static_cast<uint32_t>(c.counts.size());
          EntryRef et = element_of_size(element);
          std::vector<expr> index_nodes;
          for (size_t k = 0; k < c.indexes.size(); ++k) index_nodes.push_back(global(li(), 4 * static_cast<uint32_t>(k)));
          expr sub = index_chain(local(open_type(et, dims), first_param), et, dims, index_nodes);
          Built b = size_of ? build_value(un(expr_tag::SIZEOF_OPNARR, ty(sys::DWORD), sub)) : descriptor_address(sub);
          for (size_t k = 0; k < c.indexes.size(); ++k) cpu().write32(CpuLayout::globals + 4 * static_cast<uint32_t>(k), c.indexes[k]);
          uint32_t data = CpuLayout::globals + first_data;
          write_descriptor(first_param, data, c.counts, element);
          CpuResult r = run(b);
          SCOPED_TRACE(testing::Message() << "R=" << r_on << " dims " << dims << " first index " << c.indexes[0]
                                          << " element " << element << " sizeof " << size_of << " code " << last_code);
          Counts s = strides(c.counts, element);
          bool outside = false;
          uint32_t at = data;
          for (size_t k = 0; k < c.indexes.size(); ++k) {
            outside |= c.indexes[k] >= c.counts[k];
            at += c.indexes[k] * s[k];
          }
          if (r_on && outside) {
            EXPECT_EQ(r.interrupt, 5);
            continue;
          }
          ASSERT_TRUE(r.ok) << r.error << " interrupt " << r.interrupt;
          EXPECT_EQ(r.regs[4], CpuLayout::frame - 0x400) << "stack balanced";
          Counts rest(c.counts.begin() + static_cast<ptrdiff_t>(c.indexes.size()), c.counts.end());
          if (size_of) {
            EXPECT_EQ(r.regs[0], total_size(rest, element));
            continue;
          }
          Counts expect = descriptor(at, rest, element, false);
          Counts got(expect.size());
          cpu().read(r.regs[0], got.data(), 4 * got.size());
          EXPECT_EQ(got, expect);
          EXPECT_LT(r.regs[0], CpuLayout::frame) << "a frame temporary";
        }
  }
}

// ---- assignments -------------------------------------------------------------------

// The simple form through #75: parameter to parameter (the routine copies
// the shorter length), array to parameter and parameter to array.
TEST_F(orvpc_codegen_openarr, assign_simple_form) {
  enum Shape { param_param, array_to_param, param_to_array };
  struct Case {
    Shape shape;
    uint32_t dst_count, src_count;
  };
  const Case cases[] = {{param_param, 5, 5}, {param_param, 3, 6}, {param_param, 7, 2},
                        {array_to_param, 5, 4}, {array_to_param, 3, 8}, {param_to_array, 6, 6}, {param_to_array, 6, 3}};
  for (const Case& c : cases)
    for (uint32_t element : {2u, 4u}) {
      EntryRef et = element_of_size(element), open = open_type(et, 0);
      uint32_t dst_data = CpuLayout::globals + first_data, src_data = CpuLayout::globals + second_data;
      expr dst = local(open, first_param), src = local(open, second_param);
      if (c.shape == array_to_param) src = as_open(global(fixed_array(et, {c.src_count}), second_data), open, {c.src_count});
      if (c.shape == param_to_array) dst = as_open(global(fixed_array(et, {c.dst_count}), first_data), open, {c.dst_count});
      Built b = build_statement(assign_open(dst, src));
      fill_pattern();
      std::vector<uint8_t> untouched(0x100, 0xEE);
      cpu().write(dst_data, untouched.data(), untouched.size());
      write_descriptor(first_param, dst_data, {c.dst_count}, element, true);
      write_descriptor(second_param, src_data, {c.src_count}, element, true);
      CpuResult r = run(b);
      SCOPED_TRACE(testing::Message() << "shape " << c.shape << " counts " << c.dst_count << "/" << c.src_count
                                      << " element " << element << " code " << last_code);
      ASSERT_TRUE(r.ok) << r.error << " interrupt " << r.interrupt;
      EXPECT_EQ(r.regs[4], CpuLayout::frame - 0x400) << "stack balanced";
      uint32_t n = std::min(c.dst_count, c.src_count) * element;
      std::vector<uint8_t> got = read_bytes(dst_data, 0x100);
      EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + n), read_bytes(src_data, n));
      EXPECT_EQ(std::vector<uint8_t>(got.begin() + n, got.end()), std::vector<uint8_t>(0x100 - n, 0xEE));
    }
}

// The multi-dimensional form through #101 (#102 under R, which stops on
// different shapes): parameters of 2 and 3 dimensions, a fixed array as
// either side (its descriptor built in the frame), and a row of a
// two-dimensional parameter as the destination.
TEST_F(orvpc_codegen_openarr, assign_multi_dimensional_form) {
  enum Shape { param_param, array_to_param, param_to_array, array_to_row };
  struct Case {
    Shape shape;
    Counts dst, src;
  };
  const Case cases[] = {
      {param_param, {3, 4}, {3, 4}},        {param_param, {2, 3, 2}, {2, 3, 2}}, {param_param, {2, 4}, {3, 4}},
      {param_param, {3, 2}, {3, 3}},        {array_to_param, {3, 4}, {3, 4}},    {array_to_param, {2, 2, 3}, {2, 2, 3}},
      {param_to_array, {2, 5}, {2, 5}},     {param_to_array, {2, 5}, {2, 4}},    {array_to_row, {4}, {4}},
  };
  for (bool r_on : {false, true}) {
    set_switch(sw::R, r_on);
    for (const Case& c : cases)
      for (uint32_t element : {2u, 4u}) {
        EntryRef et = element_of_size(element);
        uint32_t dims = static_cast<uint32_t>(c.dst.size());
        EntryRef open = open_type(et, dims);
        uint32_t dst_data = CpuLayout::globals + first_data, src_data = CpuLayout::globals + second_data;
        uint32_t row = 1;  // array_to_row: m[1] of a parameter m of 3 rows
        expr dst = local(open, first_param), src = local(open, second_param);
        if (c.shape == array_to_param || c.shape == array_to_row)
          src = as_open(global(fixed_array(et, c.src), second_data), open, c.src);
        if (c.shape == param_to_array) dst = as_open(global(fixed_array(et, c.dst), first_data), open, c.dst);
        if (c.shape == array_to_row)
          dst = index_chain(local(open_type(et, 2), first_param), et, 2, {k(static_cast<int32_t>(row), li())});
        Built b = build_statement(assign_open(dst, src));
        fill_pattern();
        std::vector<uint8_t> untouched(0x100, 0xEE);
        cpu().write(dst_data, untouched.data(), untouched.size());
        if (c.shape == array_to_row) write_descriptor(first_param, dst_data, {3, c.dst[0]}, element);
        else write_descriptor(first_param, dst_data, c.dst, element);
        write_descriptor(second_param, src_data, c.src, element);
        CpuResult r = run(b);
        SCOPED_TRACE(testing::Message() << "R=" << r_on << " shape " << c.shape << " dims " << dims << " element "
                                        << element << " code " << last_code);
        if (r_on && c.dst != c.src) {
          EXPECT_EQ(r.interrupt, 5);
          continue;
        }
        ASSERT_TRUE(r.ok) << r.error << " interrupt " << r.interrupt;
        EXPECT_EQ(r.regs[4], CpuLayout::frame - 0x400) << "stack balanced";
        uint32_t n = total_size(c.dst, element);
        uint32_t skip = c.shape == array_to_row ? row * n : 0;
        std::vector<uint8_t> got = read_bytes(dst_data, 0x100);
        EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + skip), std::vector<uint8_t>(skip, 0xEE));
        EXPECT_EQ(std::vector<uint8_t>(got.begin() + skip, got.begin() + skip + n), read_bytes(src_data, n));
        EXPECT_EQ(std::vector<uint8_t>(got.begin() + skip + n, got.end()), std::vector<uint8_t>(0x100 - skip - n, 0xEE));
      }
  }
}

}  // namespace
}  // namespace orvpc
