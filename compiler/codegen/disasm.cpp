/*
 * Decodes 32-bit x86 machine code into one text line per instruction and lists whole routines with
 * their fixups. disasm_one collects prefixes into a Line, then the opcode's table row selects a
 * form, and the form's case fetches the operand bytes in encoding order while it appends text. The
 * size, address and segment prefixes are pending flags that an operand clears when it uses them;
 * those left over are printed as words in front. Any fetch past the end or unknown form sets bad,
 * and the first byte is then printed as data. The range and block listers call disasm_one
 * repeatedly.
 */
#include "disasm.h"

#include <cstdarg>
#include <cstring>

#include "code_buffer.h"
#include "x86_tables.h"

namespace orvpc {

using namespace x86;

namespace {

// Lies outside the 0 to 5 index range of segment_names, so it must be tested before the table is
// indexed.
constexpr uint8_t seg_none = 255;
constexpr const char* segment_names[6] = {"ES", "CS", "SS", "DS", "FS", "GS"};

// Bounded text buffer of one line.
struct Text {
  // Has no initial contents; clear or a first put must write the terminator before the text is
  // read.
  char buf[160];
  size_t len = 0;
  void clear() { len = 0; buf[0] = 0; }
  // Text that does not fit is dropped silently; one byte stays reserved, so at most 159 characters
  // are kept and the terminator always fits.
  void put(const char* s) {
    while (*s && len + 1 < sizeof buf) buf[len++] = *s++;
    buf[len] = 0;
  }
  void putf(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(buf + len, sizeof buf - len, fmt, ap);
    va_end(ap);
    // vsnprintf returns the length it wanted to write, not what it stored, so len is clamped to
    // 159 to stay on the terminator after a truncation.
    if (n > 0) len = std::min(sizeof buf - 1, len + static_cast<size_t>(n));
  }
};

// Gives null for a size that has no keyword, including 0; rm_operand then marks the line
// undecodable if a keyword was asked for.
const char* size_keyword(unsigned size) {
  switch (size) {
    case 1: return "BYTE PTR ";
    case 2: return "WORD PTR ";
    case 4: return "DWORD PTR ";
    case 6: return "PWORD PTR ";
    case 8: return "QWORD PTR ";
    case 10: return "TBYTE PTR ";
    default: return nullptr;
  }
}

}  // namespace

// Decoder state of one instruction.
struct Disassembler::Line {
  // pos moves only through the fetches below, and the caller's cursor stays untouched until the
  // whole instruction has decoded.
  const uint8_t* start;
  const uint8_t* pos;
  const uint8_t* end;
  uint32_t offset;
  uint8_t seg = seg_none;
  bool opsize = false, addrsize = false, lock = false, repe = false, repne = false;
  bool bad = false;  // ran past the end or met an unprintable form
  uint8_t mod = 0, reg = 0, rm = 0;
  Text t;

  // Byte fetches; past the end they give 0 and mark the line undecodable.
  uint8_t u8() {
    // pos does not move past end, so length() stays within the input and later fetches in the same
    // case are harmless zeroes.
    if (pos >= end) {
      bad = true;
      return 0;
    }
    return *pos++;
  }
  uint16_t u16() {
    // The low byte is fetched in a statement of its own, because the operands of | have no fixed
    // evaluation order and both fetches move pos.
    uint16_t lo = u8();
    return static_cast<uint16_t>(lo | u8() << 8);
  }
  uint32_t u32() {
    uint32_t lo = u16();
    return lo | static_cast<uint32_t>(u16()) << 16;
  }
  int32_t s8() { return static_cast<int8_t>(u8()); }
  int32_t s16() { return static_cast<int16_t>(u16()); }
  int32_t s32() { return static_cast<int32_t>(u32()); }
  uint32_t length() const { return static_cast<uint32_t>(pos - start); }

  void modrm() {
    // The byte 44h, for example, gives mod 1, reg 0 and rm 4.
    uint8_t b = u8();
    mod = b >> 6;
    reg = (b >> 3) & 7;
    rm = b & 7;
  }
  // Operand size of the instruction; uses the operand-size flag.
  unsigned osize() {
    // Call this once per instruction and keep the result: the flag is cleared, so a second call
    // would answer 4 even after a 66h prefix. Not calling it leaves the flag to be printed as
    // SIZE.
    bool s16 = opsize;
    opsize = false;
    return s16 ? 2 : 4;
  }
  bool take_addrsize() {
    // Clearing the flag records that an address has used it, which keeps ADDRSIZ out of the
    // printed prefix words.
    bool a = addrsize;
    addrsize = false;
    return a;
  }

  // Mnemonic before operands: padded to six columns, at least one blank.
  void mnem(const char* name) {
    t.put(name);
    size_t n = std::strlen(name);
    for (size_t i = n; i < 6; ++i) t.put(" ");
    if (n >= 6) t.put(" ");
  }
  void comma() { t.put(", "); }
  void reg_name(unsigned size, unsigned r) { t.put(register_name(size, r)); }

  // 8-bit immediates are signed; 16-bit unsigned; 32-bit negative only down to -FFFFh.
  void imm8() {
    // The byte is sign-extended, so FFh prints as -1h and 7Fh as 7Fh.
    int32_t v = s8();
    if (v < 0) t.putf("-%Xh", static_cast<unsigned>(-v));
    else t.putf("%Xh", static_cast<unsigned>(v));
  }
  void imm32_value(int32_t v) {
    // FFFFFFFFh prints as -1h, but FFFF0000h is -10000h, just below the range, and prints unsigned
    // since it is more likely an address or mask.
    if (v >= -0xFFFF && v <= -1) t.putf("-%Xh", static_cast<unsigned>(-v));
    else t.putf("%Xh", static_cast<uint32_t>(v));
  }
  void imm_z(unsigned size) {
    if (size == 2) t.putf("%Xh", u16());
    else imm32_value(s32());
  }
  void signed_disp(int32_t v) {
    // Subtracting from an unsigned zero keeps the magnitude defined even for 80000000h, where
    // negating the signed value would overflow.
    if (v < 0) t.putf("-%Xh", 0u - static_cast<uint32_t>(v));
    else t.putf("+%Xh", static_cast<uint32_t>(v));
  }

  void segment_prefix_text() {
    if (seg != seg_none) {
      t.putf("%s:", segment_names[seg]);
      // The prefix is now part of the operand, so it must not be printed again as a SEG_ word.
      seg = seg_none;
    }
  }
  // 32-bit addressing (ModRM mod/rm, SIB scale/index/base):
  //   mod 0 rm 5          [disp32]
  //   rm 4                SIB: base (mod 0 base 5: disp32), then +index*scale unless index 4
  //   mod 1 / mod 2       then a signed disp8 / disp32
  // 16-bit addressing (address-size flag): BX+SI .. BX by rm, mod 0 rm 6 [disp16],
  //   mod 1 / mod 2 a disp8 / disp16 (-1023 to 0 printed negative).
  void address32() {
    if (rm == 4) {
      // The SIB byte comes before any displacement and so is fetched first. In 8B 44 24 08 the
      // ModRM byte 44h has rm 4, SIB 24h has base 4 and index 4 (none), and mod 1 adds the byte
      // 08h, giving [ESP+8h].
      uint8_t sib = u8();
      uint8_t base = sib & 7, index = (sib >> 3) & 7, scale = sib >> 6;
      // This displacement replaces the base register. With mod 0 nothing further is read at the
      // end of the method, so it is fetched only once.
      if (base == 5 && mod == 0) imm32_value(s32());
      else t.put(register_names[names_r32 + base]);
      if (index != 4) {
        t.put("+");
        t.put(register_names[names_r32 + index]);
        if (scale) t.putf("*%d", 1 << scale);
      }
    } else if (mod == 0 && rm == 5) {
      t.putf("%Xh", u32());
    } else {
      t.put(register_names[names_r32 + rm]);
    }
    if (mod == 1) signed_disp(s8());
    else if (mod == 2) signed_disp(s32());
  }
  void address16() {
    if (mod == 0 && rm == 6) t.putf("%Xh", u16());
    else t.put(register_names[names_addr16 + rm]);
    if (mod == 0) return;
    int32_t d = mod == 1 ? s8() : s16();
    // A zero displacement also takes this branch and prints as -0h. Values below -1023 are masked
    // to 16 bits instead, so -1024 prints as +FC00h.
    if (d >= -1023 && d <= 0) t.putf("-%Xh", static_cast<unsigned>(-d));
    else t.putf("+%Xh", static_cast<unsigned>(d) & 0xFFFF);
  }
  // Register or memory operand of the decoded ModRM; keyword: print the size keyword.
  void rm_operand(unsigned size, bool keyword) {
    // A register operand uses neither the segment nor the address-size flag, so such prefixes stay
    // pending and appear as words before the instruction.
    if (mod == 3) {
      reg_name(size, rm);
      return;
    }
    segment_prefix_text();
    if (keyword) {
      const char* k = size_keyword(size);
      if (!k) {
        bad = true;
        return;
      }
      t.put(k);
    }
    t.put("[");
    // This may fetch SIB and displacement bytes, so modrm() must have run before and immediates
    // may be fetched only afterwards.
    if (take_addrsize()) address16();
    else address32();
    t.put("]");
  }
  void memory_only(unsigned size, bool keyword) {
    if (mod == 3) bad = true;
    else rm_operand(size, keyword);
  }
  // The displacement counts from the end of the instruction, so it must already be fetched when
  // length() is taken. EB 05 at offset 10h gives 10h + 2 + 5 = 000017. Backward jumps rely on
  // unsigned wraparound.
  void relative_target(int32_t disp) { t.putf("%06X", offset + length() + static_cast<uint32_t>(disp)); }
  void short_jump(const char* name) {
    // Fetched before the target is computed, so that length() includes the displacement byte.
    int32_t d = s8();
    t.putf("%-5s ", name);
    relative_target(d);
  }
};

namespace {

using Line = Disassembler::Line;

// One-byte map operand forms.
void decode_alu_like(Line& l, const OpcodeRow& row, Form form) {
  // Where both operands share the operand size it is taken once into s, since osize() clears its
  // flag. The text order of the operands may differ from the byte order: reg is already known from
  // modrm() when the memory bytes are fetched.
  switch (form) {
    case Form::Eb_Gb: l.modrm(); l.mnem(row.name); l.rm_operand(1, false); l.comma(); l.reg_name(1, l.reg); break;
    case Form::Gb_Eb: l.modrm(); l.mnem(row.name); l.reg_name(1, l.reg); l.comma(); l.rm_operand(1, false); break;
    case Form::Ev_Gv: {
      unsigned s = l.osize();
      l.modrm(); l.mnem(row.name); l.rm_operand(s, false); l.comma(); l.reg_name(s, l.reg);
      break;
    }
    case Form::Gv_Ev: {
      unsigned s = l.osize();
      l.modrm(); l.mnem(row.name); l.reg_name(s, l.reg); l.comma(); l.rm_operand(s, false);
      break;
    }
    case Form::AL_Ib: l.mnem(row.name); l.t.put("AL, "); l.imm8(); break;
    case Form::eAX_Iz: {
      unsigned s = l.osize();
      l.mnem(row.name); l.reg_name(s, EAX); l.comma(); l.imm_z(s);
      break;
    }
    default: l.bad = true;
  }
}

void decode_group(Line& l, Form form) {
  // The reg field selects the instruction within the group, so the byte is read here for every
  // form and callers must not read it themselves.
  l.modrm();
  switch (form) {
    case Form::grp1_Eb_Ib: l.mnem(alu_names[l.reg]); l.rm_operand(1, true); l.comma(); l.imm8(); return;
    case Form::grp1_Ev_Iz: case Form::grp1_Ev_Ib: {
      unsigned s = l.osize();
      l.mnem(alu_names[l.reg]); l.rm_operand(s, true); l.comma();
      // The Ib form keeps a word or doubleword operand but takes a sign-extended byte: 83 C0 FF
      // prints ADD with EAX and -1h.
      if (form == Form::grp1_Ev_Ib) l.imm8(); else l.imm_z(s);
      return;
    }
    case Form::grp2_Eb_Ib: case Form::grp2_Ev_Ib: case Form::grp2_Eb_1:
    case Form::grp2_Ev_1: case Form::grp2_Eb_CL: case Form::grp2_Ev_CL: {
      const char* name = shift_names[l.reg];
      // An empty table entry leaves the switch and reaches the bad mark at the end of the
      // function.
      if (!name) break;
      bool byte = form == Form::grp2_Eb_Ib || form == Form::grp2_Eb_1 || form == Form::grp2_Eb_CL;
      unsigned s = byte ? 1 : l.osize();
      l.mnem(name); l.rm_operand(s, true); l.comma();
      if (form == Form::grp2_Eb_Ib || form == Form::grp2_Ev_Ib) l.imm8();
      else if (form == Form::grp2_Eb_1 || form == Form::grp2_Ev_1) l.t.put("1");
      else l.t.put("CL");
      return;
    }
    case Form::grp1a:
      if (l.reg != 0) break;
      l.mnem("POP"); l.rm_operand(l.osize(), true);
      return;
    case Form::grp11_Eb_Ib:
      if (l.reg != 0) break;
      l.mnem("MOV"); l.rm_operand(1, true); l.comma(); l.imm8();
      return;
    case Form::grp11_Ev_Iz: {
      if (l.reg != 0) break;
      unsigned s = l.osize();
      l.mnem("MOV"); l.rm_operand(s, true); l.comma(); l.imm_z(s);
      return;
    }
    case Form::grp3_Eb: case Form::grp3_Ev: {
      const char* name = group3_names[l.reg];
      if (!name) break;
      unsigned s = form == Form::grp3_Eb ? 1 : l.osize();
      l.mnem(name); l.rm_operand(s, true);
      // Only reg 0 carries an immediate in this group; reading one for the others would swallow
      // bytes of the next instruction.
      if (l.reg == 0) {
        l.comma();
        if (s == 1) l.imm8(); else l.imm_z(s);
      }
      return;
    }
    case Form::grp4: {
      const char* name = group4_names[l.reg];
      if (!name) break;
      l.mnem(name); l.rm_operand(1, true);
      return;
    }
    case Form::grp5: {
      const char* name = group5_names[l.reg];
      if (!name) break;
      // The far forms take a 6-byte pointer from memory, so a register operand is refused. They do
      // not call osize(), and a 66h prefix therefore shows as SIZE.
      bool far = l.reg == 3 || l.reg == 5;
      if (far && l.mod == 3) break;
      unsigned s = far ? 6 : l.osize();
      l.mnem(name); l.rm_operand(s, true);
      return;
    }
    default: break;
  }
  l.bad = true;
}

void decode_fpu(Line& l, uint8_t op) {
  unsigned e = op - 0xD8;
  // Peeked before modrm() consumes it, because some register forms are identified by the whole
  // byte and not just by its reg field. At the end of input the 0 is unused: modrm() sets bad and
  // leaves mod at 0.
  uint8_t b = l.pos < l.end ? *l.pos : 0;
  l.modrm();
  if (l.mod != 3) {
    const FpuMemRow& row = fpu_memory_rows[e][l.reg];
    if (!row.name) {
      l.bad = true;
      return;
    }
    l.mnem(row.name);
    // A row size of 0 means that the operand is printed without a size keyword.
    l.rm_operand(row.size, row.size != 0);
    return;
  }
  const char* sti = register_names[names_st + l.rm];
  switch (e) {
    case 0: l.mnem(fpu_d8_register_rows[l.reg].name); l.t.putf("ST, %s", sti); return;
    case 1:
      // mod is 3 here, so b is at least C0h and the index runs from 0 to 63.
      if (const char* name = fpu_d9_register_names[b - 0xC0]) l.t.put(name);
      else l.bad = true;
      return;
    case 3:
      if (b == fpu_fixed_opcode("FNINIT").second) l.t.put("FINIT"); else l.bad = true;
      return;
    case 4: {
      const FpuRegRow& row = fpu_dc_register_rows[l.reg];
      l.mnem(row.name);
      if (row.st_first) l.t.putf("ST, %s", sti); else l.t.putf("%s, ST", sti);
      return;
    }
    case 5:
      if (l.reg == fpu_register_opcode("FFREE").digit) l.t.putf("FFREE  ST (%d)", l.rm); else l.bad = true;
      return;
    case 6:
      // This one fixed encoding is tested before the table, which is indexed by the reg field
      // alone and would ignore rm.
      if (b == fpu_fixed_opcode("FCOMPP").second) {
        l.t.put("FCOMPP ");
        return;
      }
      if (const char* name = fpu_de_register_rows[l.reg].name) {
        l.mnem(name);
        l.t.putf("%s, ST", sti);
      } else {
        l.bad = true;
      }
      return;
    case 7:
      if (b == fpu_fixed_opcode("FNSTSW AX").second) l.t.put("FSTSWAX"); else l.bad = true;
      return;
    default: l.bad = true;
  }
}

void decode_two_byte(Line& l) {
  uint8_t op = l.u8();
  // A missing second byte reads as 0 and would otherwise be looked up as a real opcode.
  if (l.bad) return;
  const OpcodeRow& row = two_byte_map[op];
  switch (row.form) {
    case Form::none: l.t.put(row.name); return;
    case Form::Eb_Gb: case Form::Ev_Gv: case Form::Gv_Ev: decode_alu_like(l, row, row.form); return;
    case Form::Gv_Mp: decode_alu_like(l, row, Form::Gv_Ev); return;
    case Form::grp6: case Form::grp7: {
      l.modrm();
      const char* name = (row.form == Form::grp6 ? group6_names : group7_names)[l.reg];
      if (!name) break;
      // r/m16; the register forms of the descriptor-table group members are other instructions.
      bool register_allowed = row.form == Form::grp6 || l.reg == 4 || l.reg == 6;
      if (l.mod == 3 && !register_allowed) break;
      l.mnem(name);
      l.rm_operand(2, true);
      return;
    }
    case Form::prefetch:
      l.modrm();
      l.mnem(prefetch_names[l.reg == 0 ? 0 : 1]);
      l.memory_only(0, false);
      return;
    case Form::amd3dnow: {
      l.modrm();
      Text operands;
      l.reg_name(8, l.reg);
      l.comma();
      l.rm_operand(8, false);
      // The byte that names the operation follows the operands, so these are decoded first, set
      // aside, and appended again once the mnemonic is known.
      operands = l.t;
      uint8_t suffix = l.u8();
      const char* name = nullptr;
      for (const Amd3dnowRow& r : amd3dnow_rows)
        if (r.suffix == suffix) name = r.name;
      if (!name) break;
      l.t.clear();
      l.mnem(name);
      l.t.put(operands.buf);
      return;
    }
    case Form::mmx_Pq_Qq: case Form::movq_Pq_Qq:
      l.modrm(); l.mnem(row.name); l.reg_name(8, l.reg); l.comma(); l.rm_operand(8, false);
      return;
    case Form::movq_Qq_Pq:
      l.modrm(); l.mnem(row.name); l.rm_operand(8, false); l.comma(); l.reg_name(8, l.reg);
      return;
    case Form::movd_Pq_Ed:
      l.modrm(); l.mnem(row.name); l.reg_name(8, l.reg); l.comma(); l.rm_operand(4, false);
      return;
    case Form::movd_Ed_Pq:
      l.modrm(); l.mnem(row.name); l.rm_operand(4, false); l.comma(); l.reg_name(8, l.reg);
      return;
    case Form::mmx_shift: {
      l.modrm();
      const char* base = l.reg == 2 ? "PSRL" : l.reg == 4 ? "PSRA" : l.reg == 6 ? "PSLL" : nullptr;
      // Only the register form exists, and opcode 73h (quadwords) has no arithmetic right shift.
      if (!base || l.mod != 3 || (op == 0x73 && l.reg == 4)) break;
      // The count is printed as an unsigned decimal, unlike the signed hexadecimal of imm8().
      unsigned count = l.u8();
      l.t.putf("%s%s %s, %u", base, row.name, register_name(8, l.rm), count);
      return;
    }
    case Form::Jz: {
      unsigned s = l.osize();
      // The operand size sets the width of the displacement. 0F 84 00 01 00 00 at offset 0 is six
      // bytes long, so its target is 6 + 100h = 000106.
      int32_t d = s == 2 ? l.s16() : l.s32();
      l.t.putf("J%-4s ", condition_suffixes[op & 15]);
      l.relative_target(d);
      return;
    }
    case Form::Eb_set: {
      char name[8];
      std::snprintf(name, sizeof name, "SET%s", condition_suffixes[op & 15]);
      l.modrm();
      l.mnem(name);
      l.rm_operand(1, true);
      return;
    }
    case Form::Ev_Gv_Ib: case Form::Ev_Gv_CL: {
      unsigned s = l.osize();
      l.modrm(); l.mnem(row.name); l.rm_operand(s, false); l.comma(); l.reg_name(s, l.reg); l.comma();
      if (row.form == Form::Ev_Gv_Ib) l.imm8(); else l.t.put("CL");
      return;
    }
    case Form::Gv_Eb: case Form::Gv_Ew: {
      unsigned s = l.osize();
      l.modrm(); l.mnem(row.name); l.reg_name(s, l.reg); l.comma();
      // The source is narrower than the destination register, so a memory operand needs its
      // keyword to show the width.
      l.rm_operand(row.form == Form::Gv_Eb ? 1 : 2, true);
      return;
    }
    case Form::grp8: {
      l.modrm();
      const char* name = group8_names[l.reg];
      if (!name) break;
      unsigned s = l.osize();
      l.mnem(name); l.rm_operand(s, true); l.comma(); l.imm8();
      return;
    }
    case Form::bswap: l.mnem(row.name); l.reg_name(l.osize(), op & 7); return;
    default: break;
  }
  l.bad = true;
}

void decode_one_byte(Line& l, uint8_t op) {
  const OpcodeRow& row = one_byte_map[op];
  switch (row.form) {
    case Form::none: case Form::int3:
      // osize() runs only when the row has a 16-bit name; otherwise the flag stays set and a 66h
      // prefix is printed as SIZE.
      l.t.put(row.name16 && l.osize() == 2 ? row.name16 : row.name);
      return;
    case Form::Eb_Gb: case Form::Ev_Gv: case Form::Gb_Eb: case Form::Gv_Ev:
    case Form::AL_Ib: case Form::eAX_Iz:
      decode_alu_like(l, row, row.form);
      return;
    case Form::escape: decode_two_byte(l); return;
    case Form::fpu: decode_fpu(l, op); return;
    case Form::Ew_Gw: l.modrm(); l.mnem(row.name); l.rm_operand(2, false); l.comma(); l.reg_name(2, l.reg); return;
    case Form::Zv: l.mnem(row.name); l.reg_name(l.osize(), op & 7); return;
    case Form::Iz: { unsigned s = l.osize(); l.mnem(row.name); l.imm_z(s); return; }
    case Form::Ib: l.mnem(row.name); l.imm8(); return;
    case Form::Gv_Ev_Iz: case Form::Gv_Ev_Ib: {
      unsigned s = l.osize();
      l.modrm(); l.mnem(row.name); l.reg_name(s, l.reg); l.comma(); l.rm_operand(s, false); l.comma();
      if (row.form == Form::Gv_Ev_Ib) l.imm8(); else l.imm_z(s);
      return;
    }
    case Form::Jb:
      // A row named just J stands for the conditional jumps, whose condition is in the low four
      // opcode bits; other rows carry a full name.
      if (row.name[0] == 'J' && row.name[1] == 0) {
        char name[8];
        std::snprintf(name, sizeof name, "J%s", condition_suffixes[op & 15]);
        l.short_jump(name);
      } else {
        l.short_jump(row.name);
      }
      return;
    // The address-size prefix selects the counter register here and so changes the mnemonic, not
    // an operand.
    case Form::jcxz: l.short_jump(l.take_addrsize() ? row.name16 : row.name); return;
    case Form::Jz: {
      unsigned s = l.osize();
      int32_t d = s == 2 ? l.s16() : l.s32();
      l.mnem(row.name);
      // The target is again relative to the end of the instruction: E8 FB FF FF FF at offset 10h
      // gives 10h + 5 - 5 = 10h.
      l.t.putf("%Xh", l.offset + l.length() + static_cast<uint32_t>(d));
      return;
    }
    case Form::Ew_Sw: l.modrm(); l.mnem("MOV"); l.rm_operand(2, false); l.comma(); l.t.put(register_names[names_sreg + l.reg]); return;
    case Form::Sw_Ew: l.modrm(); l.mnem("MOV"); l.t.put(register_names[names_sreg + l.reg]); l.comma(); l.rm_operand(2, false); return;
    case Form::xchg_Zv: {
      unsigned s = l.osize();
      l.mnem("XCHG"); l.reg_name(s, EAX); l.comma(); l.reg_name(s, op & 7);
      return;
    }
    case Form::AL_Ob: case Form::eAX_Ov: case Form::Ob_AL: case Form::Ov_eAX: {
      unsigned s = (row.form == Form::AL_Ob || row.form == Form::Ob_AL) ? 1 : l.osize();
      bool load = row.form == Form::AL_Ob || row.form == Form::eAX_Ov;
      l.mnem("MOV");
      if (load) { l.reg_name(s, EAX); l.comma(); }
      l.segment_prefix_text();
      // These forms have no ModRM byte; a bare address follows the opcode, and its width depends
      // on the address size and not on the operand size.
      if (l.take_addrsize()) l.t.putf("[%Xh]", l.u16());
      else l.t.putf("[%Xh]", l.u32());
      if (!load) { l.comma(); l.reg_name(s, EAX); }
      return;
    }
    case Form::Zb_Ib: l.mnem("MOV"); l.reg_name(1, op & 7); l.comma(); l.imm8(); return;
    case Form::Zv_Iv: { unsigned s = l.osize(); l.mnem("MOV"); l.reg_name(s, op & 7); l.comma(); l.imm_z(s); return; }
    case Form::Iw: l.mnem(row.name); l.t.putf("%d", l.u16()); return;
    // Separate statements fix the fetch order, which function arguments would leave open.
    case Form::enter: { unsigned a = l.u16(); unsigned b = l.u8(); l.t.putf("ENTER %u, %u", a, b); return; }
    case Form::int_Ib: l.t.putf("INT   %02Xh", l.u8()); return;
    case Form::aam_aad:
      // The base byte is always consumed, but only the standard base has a mnemonic; any other
      // value makes the line undecodable.
      if (l.u8() != aam_aad_base) l.bad = true;
      else l.t.put(row.name);
      return;
    case Form::in_AL_Ib: l.t.put("IN    AL, "); l.imm8(); return;
    case Form::in_eAX_Ib: l.t.put(l.osize() == 2 ? "IN    AX, " : "IN    EAX, "); l.imm8(); return;
    case Form::out_Ib_AL: l.mnem("OUT"); l.imm8(); l.t.put(", AL"); return;
    case Form::out_Ib_eAX: { unsigned s = l.osize(); l.mnem("OUT"); l.imm8(); l.t.put(s == 2 ? ", AX" : ", EAX"); return; }
    case Form::grp1_Eb_Ib: case Form::grp1_Ev_Iz: case Form::grp1_Ev_Ib: case Form::grp1a:
    case Form::grp2_Eb_Ib: case Form::grp2_Ev_Ib: case Form::grp2_Eb_1: case Form::grp2_Ev_1:
    case Form::grp2_Eb_CL: case Form::grp2_Ev_CL: case Form::grp11_Eb_Ib: case Form::grp11_Ev_Iz:
    case Form::grp3_Eb: case Form::grp3_Ev: case Form::grp4: case Form::grp5:
      decode_group(l, row.form);
      return;
    default: l.bad = true;
  }
}

}  // namespace

// Prefixes (each sets its state, the size flags toggle):
//   26 2E 36 3E 64 65   segment ES CS SS DS FS GS     66  operand size    67  address size
//   F0 LOCK    F2 REPNE    F3 REPE
// Flags that no operand used are printed as prefix words before the text.
std::string_view Disassembler::disasm_one(const uint8_t*& cursor, const uint8_t* end, uint32_t offset) {
  Line l;
  l.start = l.pos = cursor;
  l.end = end;
  l.offset = offset;
  l.t.clear();
  // Runs until a byte is no prefix. The last segment prefix wins, and two 66h or two 67h bytes
  // cancel each other.
  for (;;) {
    uint8_t op = l.u8();
    // The input ended before an opcode was found.
    if (l.bad) break;
    if (int s = segment_of_prefix(op); s >= 0) {
      l.seg = static_cast<uint8_t>(s);
      continue;
    }
    switch (op) {
      case prefix_operand_size: l.opsize = !l.opsize; continue;
      case prefix_address_size: l.addrsize = !l.addrsize; continue;
      case prefix_lock: l.lock = true; continue;
      case prefix_repne: l.repne = true; continue;
      case prefix_rep: l.repe = true; continue;
      default: break;
    }
    decode_one_byte(l, op);
    break;
  }
  // Only one byte is consumed on failure, so decoding resumes at the next byte and the prefixes
  // are read again. A lone E8h at the end prints as 0E8h after DB. With no input left the result
  // is empty and the cursor stays put.
  if (l.bad || cursor >= end) {
    if (cursor >= end) {
      text_[0] = 0;
      return {text_, 0};
    }
    std::snprintf(text_, sizeof text_, "DB    0%Xh", *cursor);
    ++cursor;
    return text_;
  }
  // Built only now, since decoding the operands decides which flags are still pending.
  Text full;
  if (l.lock) full.put("LOCK ");
  if (l.repe) full.put("REPE ");
  if (l.repne) full.put("REPNE ");
  if (l.opsize) full.put("SIZE ");
  if (l.addrsize) full.put("ADDRSIZ ");
  if (l.seg != seg_none) full.putf("SEG_%s ", segment_names[l.seg]);
  full.put(l.t.buf);
  std::memcpy(text_, full.buf, full.len + 1);
  cursor = l.pos;
  // The view points into text_, which the next call overwrites, so callers must copy the text if
  // they keep it.
  return {text_, full.len};
}

void disasm_range(std::string& out, const uint8_t* start, const uint8_t* end) {
  Disassembler d;
  const uint8_t* p = start;
  char field[16];
  // disasm_one advances p by at least one byte whenever p is below end, so the loop terminates.
  while (p < end) {
    const uint8_t* insn = p;
    // Offsets count from start, so printed jump targets are relative to the range too.
    uint32_t offset = static_cast<uint32_t>(insn - start);
    std::string_view text = d.disasm_one(p, end, offset);
    std::snprintf(field, sizeof field, "%3X) ", offset);
    out += field;
    size_t n = static_cast<size_t>(p - insn);
    for (size_t i = 0; i < n; ++i) {
      std::snprintf(field, sizeof field, "%02X ", insn[i]);
      out += field;
    }
    // Each unused byte cell gets three dots, the width of a printed byte, so the text lines up for
    // instructions of up to ten bytes.
    for (size_t i = n; i < 10; ++i) out += "...";
    out += ' ';
    out += text;
    out += '\n';
  }
}

void disasm_range_to_file(std::FILE* out, const uint8_t* start, const uint8_t* end) {
  std::string text;
  disasm_range(text, start, end);
  std::fwrite(text.data(), 1, text.size(), out);
}

void list_routine(std::string& out, std::span<const uint8_t> code, std::span<const uint8_t> records,
                  uint32_t first_fixup) {
  out += "\nPROC:\n";
  disasm_range(out, code.data(), code.data() + code.size());
  // A damaged list (offset outside the records, or a cycle) ends the fixup lines.
  size_t limit = records.size() / fixup_size;
  char line[128];
  for (uint32_t off = first_fixup; off != 0 && limit-- > 0;) {
    // The first test keeps the subtraction from wrapping around, and the second ensures that a
    // whole record can be read.
    if (off > records.size() || records.size() - off < fixup_size) break;
    fixup_ref f{records.subspan(off, fixup_size)};
    std::snprintf(line, sizeof line, "  fix -> offs = %x,   fix -> seg = <%x:%x>,   fix -> tag = %d\n",
                  f.offs(), f.seg_unit(), f.seg_offset(), f.tag());
    out += line;
    off = f.next();
  }
}

// Returns false without touching out when the block record or its code bytes lie outside the
// image.
bool list_code_block(std::string& out, std::span<const uint8_t> image, uint32_t block_offset) {
  if (block_offset > image.size() || image.size() - block_offset < cb::RECORD_SIZE) return false;
  std::span<const uint8_t> block = image.subspan(block_offset, cb::RECORD_SIZE);
  uint32_t bytes = load_u32(block, cb::BYTES), size = load_u32(block, cb::SIZE), fixups = load_u32(block, cb::FIXUPS);
  if (bytes > image.size() || image.size() - bytes < size) return false;
  // Fixup offsets count from the start of the image, so the whole image is passed as the record
  // area.
  list_routine(out, image.subspan(bytes, size), image, fixups);
  return true;
}

}  // namespace orvpc
