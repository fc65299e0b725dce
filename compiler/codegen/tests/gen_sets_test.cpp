// Shifts, INC and DEC, real op-assign, sets through stand-in set
// routines, MEM and PORT, SEQ and VAL: exact bytes where the form is
// fixed, and runs under the CPU emulator checked against values computed
// here (sets against std::bitset).
#include <bitset>
#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "codegen/codegen_error.h"
#include "driver/messages.h"
#include "expr_fixture.h"
#include "tool_run.h"

namespace orvpc {
namespace {

using namespace test;
using Bytes = std::vector<uint8_t>;
using Set = std::bitset<256>;

// Stand-in set routines (#26 .. #38) and VAL routines (#39, #40), one per
// 256-byte slot from #26 on. They keep EBX, ECX and EDX and spoil EAX
// (beyond AL where that is the answer), ESI and EDI.
const char* const set_routines_source = R"(
BITS 32
%macro AT 1
  times (%1) - ($ - $$) db 0xCC
%endmacro

AT 0x000
r26:            ; #26 convert: skip b0 source bytes, clear b1, copy b2, clear b3
  push ecx
  push edx
  mov edx, [esp+12]
  movzx ecx, dl
  add esi, ecx
  movzx ecx, dh
  xor eax, eax
  rep stosb
  mov ecx, edx
  shr ecx, 16
  movsx ecx, cl
  test ecx, ecx
  jle .nocopy
  rep movsb
.nocopy:
  mov ecx, edx
  shr ecx, 24
  xor eax, eax
  rep stosb
  pop edx
  pop ecx
  mov eax, 0xDEADBEEF
  ret 4

AT 0x100
r27:            ; #27 constructor
  push ebx
  push ecx
  push edx
  push ebp
  mov ebp, esp
  mov esi, [ebp+20]
  mov ecx, 8
  push edi
  rep movsd
  pop edi
  mov ecx, [ebp+24]
  lea esi, [ebp+28]
.range:
  test ecx, ecx
  jz .ranges_done
  mov eax, [esi]
  mov edx, [esi+4]
.rbit:
  cmp eax, edx
  jg .rnext
  cmp eax, 255
  ja .rskip
  bts dword [edi], eax
.rskip:
  inc eax
  jmp .rbit
.rnext:
  add esi, 8
  dec ecx
  jmp .range
.ranges_done:
  mov ecx, [esi]
  add esi, 4
.single:
  test ecx, ecx
  jz .done
  mov eax, [esi]
  cmp eax, 255
  ja .sskip
  bts dword [edi], eax
.sskip:
  add esi, 4
  dec ecx
  jmp .single
.done:
  mov eax, [ebp+16]
  mov [esi-4], eax
  lea eax, [esi-4]
  mov [ebp+16], eax
  pop ebp
  pop edx
  pop ecx
  pop ebx
  mov esp, [esp]
  ret

AT 0x200
r28:            ; #28 in: EAX element, ESI bytes, b0 low, b1 low mod 8, b2 high - low
  push ecx
  push edx
  mov edx, [esp+12]
  movzx ecx, dl
  sub eax, ecx
  mov ecx, edx
  shr ecx, 16
  movzx ecx, cl
  cmp eax, ecx
  ja .out
  movzx ecx, dh
  add eax, ecx
  bt dword [esi], eax
  setc al
  jmp .done
.out:
  xor eax, eax
.done:
  or eax, 0xA5A5A500
  pop edx
  pop ecx
  ret 4

%macro INCL 1       ; EAX element, EDI set, b0 lowest byte, b1 end byte
  push ecx
  push edx
  mov edx, [esp+12]
  cmp eax, 255
  ja %%done
  mov ecx, eax
  shr ecx, 3
  cmp cl, dl
  jb %%done
  cmp cl, dh
  jae %%done
  movzx ecx, dl
  shl ecx, 3
  sub eax, ecx
  %1 dword [edi], eax
%%done:
  pop edx
  pop ecx
  mov eax, 0xDEADBEEF
  ret 4
%endmacro
AT 0x300
r29:            ; #29 include
  INCL bts
AT 0x400
r30:            ; #30 exclude
  INCL btr

; #31 .. #33: EDI[i] = ESI[i] op right[i + b2 - b1 - 1] for i < b1 (b3 right bytes)
%macro ARITH 2
  push ebx
  push ecx
  push edx
  push ebp
  mov edx, [esp+20]
  mov ebp, [esp+24]
  mov ecx, edx
  shr ecx, 16
  movzx ecx, cl
  movzx eax, dh
  sub ecx, eax
  dec ecx
  xor ebx, ebx
%%loop:
  cmp ebx, eax
  jae %%done
  push eax
  push edx
  lea eax, [ebx+ecx]
  shr edx, 24
  cmp eax, edx
  mov dl, 0
  jae %%nob
  mov dl, [ebp+eax]
%%nob:
  mov al, [esi+ebx]
  %1
  %2
  mov [edi+ebx], al
  pop edx
  pop eax
  inc ebx
  jmp %%loop
%%done:
  pop ebp
  pop edx
  pop ecx
  pop ebx
  mov eax, 0xDEADBEEF
  ret 8
%endmacro
AT 0x500
r31:
  ARITH {or al, dl}, nop
AT 0x600
r32:
  ARITH {not dl}, {and al, dl}
AT 0x700
r33:
  ARITH {and al, dl}, nop

%macro ZEROS 1      ; OR of ECX bytes at %1 into BL
%%l:
  jecxz %%e
  or bl, [%1]
  inc %1
  dec ecx
  jmp %%l
%%e:
%endmacro

; saves EBX, ECX, EDX; EDX = the size word; BL = OR of the b0 X bytes; ECX = b1
%macro EQUAL_ENTER 0
  push ebx
  push ecx
  push edx
  mov edx, [esp+16]
  xor ebx, ebx
  movzx ecx, dl
  ZEROS edi
  movzx ecx, dh
%endmacro
; EAX = 0xA5A5A500, AL set by %1 from BL; restores and returns
%macro EQUAL_LEAVE 1
  mov eax, 0xA5A5A500
  test bl, bl
  %1 al
  pop edx
  pop ecx
  pop ebx
  ret 4
%endmacro

; #34 / #36: EDI = X, ESI = Y; b0 X lead, b1 overlap, b2 X trail, b3 Y trail
%macro EQUAL 1
  EQUAL_ENTER
%%c:
  jecxz %%d
  mov al, [edi]
  xor al, [esi]
  or bl, al
  inc edi
  inc esi
  dec ecx
  jmp %%c
%%d:
  mov ecx, edx
  shr ecx, 16
  movzx ecx, cl
  ZEROS edi
  mov ecx, edx
  shr ecx, 24
  ZEROS esi
  EQUAL_LEAVE %1
%endmacro
; #35 / #37: both sets empty (b0 X bytes, b1 Y bytes)
%macro EQUAL_DISJOINT 1
  EQUAL_ENTER
  ZEROS esi
  EQUAL_LEAVE %1
%endmacro
AT 0x800
r34:
  EQUAL setz
AT 0x900
r35:
  EQUAL_DISJOINT setz
AT 0xA00
r36:
  EQUAL setnz
AT 0xB00
r37:
  EQUAL_DISJOINT setnz

AT 0xC00
r38:            ; #38 subset: EDI first, ESI second
  push ebx
  push ecx
  push edx
  mov edx, [esp+16]
  xor ebx, ebx
  mov ecx, edx
  shr ecx, 16
  movzx ecx, cl
  test ecx, ecx
  jnz .overlap
  movzx ecx, dl
  ZEROS edi
  jmp .result
.overlap:
  movzx ecx, dl
  add esi, ecx
  movzx ecx, dh
  ZEROS edi
  mov ecx, edx
  shr ecx, 16
  movzx ecx, cl
.ol:
  jecxz .trail
  mov al, [esi]
  not al
  and al, [edi]
  or bl, al
  inc esi
  inc edi
  dec ecx
  jmp .ol
.trail:
  mov ecx, edx
  shr ecx, 24
  ZEROS edi
.result:
  mov eax, 0xA5A5A500
  test bl, bl
  setz al
  pop edx
  pop ecx
  pop ebx
  ret 4

AT 0xD00
r39:            ; #39 VAL: EAX = first character * 1000 + length, ESI = length + 1
  mov edi, [esp+4]
  movzx esi, byte [edi]
  movzx eax, byte [edi+1]
  imul eax, eax, 1000
  add eax, esi
  inc esi
  ret 4

AT 0xE00
r40:            ; #40 VAL real: ST(0) = first character / 4, ESI = length + 2
  mov edi, [esp+4]
  movzx esi, byte [edi]
  movzx eax, byte [edi+1]
  push eax
  fild dword [esp]
  mov dword [esp], 4
  fidiv dword [esp]
  pop eax
  add esi, 2
  mov eax, 0xDEADBEEF
  ret 4
AT 0xF00
r41:
)";

// Fixture for code that works on sets in emulated memory. std::bitset<256> is the model, indexed
// by element value, while memory holds a set as bytes beginning at byte low / 8, so a set must be
// written and read back with the same bounds. A test that runs set code binds the routines first,
// builds, fills memory, runs, then compares. Offsets are relative to CpuLayout::globals, and tests
// space sets at least 0x40 apart because the largest takes 32 bytes.
class orvpc_codegen_sets : public ExprFixture {
 public:
  // Assembles the stand-ins with nasm and binds #26 .. #40 to them.
  void bind_set_routines() {
    TempDir dir;
    write_text(dir.file("r.asm"), set_routines_source);
    // A flat binary is enough because the routines jump only within their own slot, so each slot
    // can be bound separately.
    int rc = run_tool({"nasm", "-f", "bin", "-o", dir.file("r.bin"), dir.file("r.asm")}, dir.file("out"),
                      dir.file("err"));
    // A failing ASSERT leaves only this helper, not the test that called it. That is why callers
    // wrap the call in ASSERT_NO_FATAL_FAILURE: otherwise they would go on without bound routines.
    ASSERT_EQ(rc, 0) << "nasm failed: " << read_text(dir.file("err"));
    std::string bin = read_text(dir.file("r.bin"));
    // Fifteen routines of 0x100 bytes make 0xF00, and the closing AT 0xF00 pads the last slot to
    // that size. A routine that outgrows its slot gives AT a negative repeat count, which nasm
    // rejects, so slots cannot silently shift.
    ASSERT_EQ(bin.size(), 0xF00u);
    for (int n = 26; n <= 40; ++n) {
      // Routine number to file offset: #26 is at 0, #38 at 12 * 0x100 = 0xC00 and #40 at 0xE00.
      // The AT values in the source and this formula must change together.
      size_t at = static_cast<size_t>(n - 26) * 0x100;
      // The whole slot is handed over with its 0xCC padding, which is INT 3, so running off the
      // end of a routine stops at a breakpoint instead of entering the next one.
      stub_builtin(n, static_cast<uint32_t>(at), Bytes(bin.begin() + at, bin.begin() + at + 0x100));
    }
  }

  // set of low..high over BYTE.
  EntryRef set_of(int32_t low, int32_t high) {
    // The element type is a BYTE subrange, so both bounds must lie in 0..255.
    return new_set_type(new_subrange_type(low, high, ty(sys::BYTE)));
  }
  static int32_t lo_byte(int32_t low) { return low / 8; }

  // Stores s in the layout of a set of low..high, starting with the byte that holds low. Only
  // whole bytes are selected: elements outside low..high that share an edge byte are written too,
  // so callers pass sets already limited to the range.
  void write_set(uint32_t offset, int32_t low, int32_t high, const Set& s) {
    // Both edge bytes count. For 100..201 the bytes are 12 to 25, so 14 bytes; for 3..20 they are
    // 0 to 2, so 3 bytes.
    Bytes b(static_cast<size_t>(high / 8 - low / 8 + 1));
    // Byte i holds the elements from (low / 8 + i) * 8 upward, lowest bit first. With low = 100,
    // element 100 is bit 4 of byte 0, not bit 0, because the map starts at element 96.
    for (size_t i = 0; i < b.size(); ++i)
      for (int bit = 0; bit < 8; ++bit)
        if (s[(low / 8 + i) * 8 + bit]) b[i] |= static_cast<uint8_t>(1u << bit);
    cpu().write(CpuLayout::globals + offset, b.data(), b.size());
  }
  // Inverse of write_set. It returns each bit of the bytes read, including those below low or
  // above high in the edge bytes, so a stray bit left there by generated code makes a comparison
  // fail rather than going unseen.
  Set read_set(uint32_t offset, int32_t low, int32_t high) {
    Bytes b(static_cast<size_t>(high / 8 - low / 8 + 1));
    cpu().read(CpuLayout::globals + offset, b.data(), b.size());
    Set s;
    // The element index stays below 256 as long as high is at most 255; beyond that bitset::set
    // would throw.
    for (size_t i = 0; i < b.size(); ++i)
      for (int bit = 0; bit < 8; ++bit)
        if (b[i] & (1u << bit)) s.set((low / 8 + i) * 8 + bit);
    return s;
  }
  // A set whose elements lie in low..high.
  Set random_set(int32_t low, int32_t high, std::mt19937& rng, int density) {
    // density is a percentage. One number is drawn per element whether or not it is taken, so the
    // sets depend only on the seed and the order of calls. Adding a call in the middle of a test
    // changes the sets drawn after it.
    Set s;
    for (int32_t e = low; e <= high; ++e)
      if (static_cast<int>(rng() % 100) < density) s.set(static_cast<size_t>(e));
    return s;
  }
  // Keeps only the elements in low..high; the bounds must be valid bitset indices.
  static Set clip(const Set& s, int32_t low, int32_t high) {
    Set r;
    for (int32_t e = low; e <= high; ++e) r[static_cast<size_t>(e)] = s[static_cast<size_t>(e)];
    return r;
  }
  // A set constant of the given type holding s (the full 32-byte map).
  expr set_const(EntryRef type, const Set& s) {
    // Unlike the variable layout of write_set, this map starts at element 0 whatever the lower
    // bound of the type is: element 100 is bit 4 of bits[12].
    uint8_t bits[32] = {};
    for (int e = 0; e < 256; ++e)
      if (s[static_cast<size_t>(e)]) bits[e / 8] |= static_cast<uint8_t>(1u << (e % 8));
    // Eight 32-bit words of payload hold the 32 bytes copied below.
    expr c = expr_new_node(expr_tag::CONST, 0, type, 0, 8);
    std::memcpy(expr_value_bytes_mut(c), bits, 32);
    return c;
  }
  // Builds a statement node: it has type VOID_ and is marked as leaving no value, so it goes to
  // build_statement, not build_value.
  expr statement(expr_tag t, expr a, expr b) { return expr_new_binary(t, EXPR_NO_VALUE, ty(sys::VOID_), 0, a, b); }

  // Code bytes (unresolved) contain the sequence.
  static bool contains(const Bytes& code, const Bytes& seq) {
    // The match may start at any byte, so this shows that the sequence occurs, not where or how
    // often. Tests use it when the surrounding loads are not fixed.
    return std::search(code.begin(), code.end(), seq.begin(), seq.end()) != code.end();
  }
  // The descriptor pushed as PUSH imm8 (when it fits) or PUSH imm32.
  static Bytes push_imm32(uint32_t v) {
    // The short form sign-extends its byte, so the test is on the signed value. A descriptor of 2
    // gives 6A 02, but 0x80 needs the long form, since 6A 80 would push 0xFFFFFF80.
    if (static_cast<int32_t>(v) >= -128 && static_cast<int32_t>(v) <= 127) return {0x6A, static_cast<uint8_t>(v)};
    return {0x68, static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
  }
};

// ---- shifts -------------------------------------------------------------------------------------

TEST_F(orvpc_codegen_sets, shift_forms) {
  // LONGINT is the signed and DWORD the unsigned case; the type decides whether SHR becomes SAR or
  // SHR.
  EntryRef li = ty(sys::LONGINT), dw = ty(sys::DWORD);
  struct Case {
    expr_tag tag;
    EntryRef type;
    int32_t count;  // -1: by the variable at globals+4
    Bytes code;     // after MOV EAX, [g0] (A1 00 00 00 00)
  };
  // Three encodings are covered: D1 for a count of 1, C1 with an immediate for other constants, D3
  // for a count in CL. The second byte picks the operation on EAX: E0 is SHL, E8 is SHR and F8 is
  // SAR. A count of 0 must emit no shift at all.
  const Case cases[] = {
      {expr_tag::OP_SHL, li, 0, {}},
      {expr_tag::OP_SHL, li, 1, {0xD1, 0xE0}},
      {expr_tag::OP_SHL, li, 3, {0xC1, 0xE0, 0x03}},
      {expr_tag::OP_SHR, dw, 1, {0xD1, 0xE8}},
      {expr_tag::OP_SHR, li, 1, {0xD1, 0xF8}},
      {expr_tag::OP_SHR, li, 5, {0xC1, 0xF8, 0x05}},
      {expr_tag::OP_SHR, dw, -1, {0xD3, 0xE8}},
      {expr_tag::OP_SHR, li, -1, {0xD3, 0xF8}},
  };
  for (const Case& c : cases) {
    // A negative count in the table selects a variable instead of a constant. It lives at offset
    // 4, clear of the operand at offset 0.
    expr count = c.count < 0 ? global(dw, 4) : k(c.count, li);
    Built b = build_value(bin(c.tag, c.type, global(c.type, 0), count));
    // Takes the bytes just before the final RET. For a variable count only this tail is compared,
    // so the way the operand and CL are loaded stays free.
    Bytes tail(b.raw.end() - 1 - static_cast<long>(c.code.size()), b.raw.end() - 1);
    SCOPED_TRACE(hex(b.raw));
    EXPECT_EQ(tail, c.code);
    // With a constant count nothing but the load, the shift and RET may appear, so the whole body
    // is compared. For a count of 0 that leaves A1 00 00 00 00 C3.
    if (c.count >= 0) {
      Bytes expect = {0xA1, 0, 0, 0, 0};
      expect.insert(expect.end(), c.code.begin(), c.code.end());
      expect.push_back(0xC3);
      EXPECT_EQ(b.raw, expect);
    }
  }
}

// SHR of signed values is arithmetic, of unsigned values logical; byte
// and word operands shift in their own size.
TEST_F(orvpc_codegen_sets, shift_values) {
  struct Case {
    uint32_t type;
    expr_tag tag;
    uint32_t x;
    int32_t count;  // negative: the same count from a variable
    uint32_t expect;
  };
  // The narrow cases show the operand size. BYTE 80h is 128, and 128 shr 3 is 10h; SHORTINT 80h is
  // -128 and gives -16, seen in EAX as FFFFFFF0h; WORD 8001h shl 1 loses its top bit and gives
  // 0002h.
  const Case cases[] = {
      {sys::LONGINT, expr_tag::OP_SHR, 0xFFFFFF00u, 4, 0xFFFFFFF0u},
      {sys::LONGINT, expr_tag::OP_SHR, 0xFFFFFF00u, -4, 0xFFFFFFF0u},
      {sys::LONGINT, expr_tag::OP_SHR, 0x40000000u, 1, 0x20000000u},
      {sys::DWORD, expr_tag::OP_SHR, 0xFFFFFF00u, 4, 0x0FFFFFF0u},
      {sys::DWORD, expr_tag::OP_SHR, 0xFFFFFF00u, -4, 0x0FFFFFF0u},
      {sys::LONGINT, expr_tag::OP_SHL, 0x12345678u, 0, 0x12345678u},
      {sys::LONGINT, expr_tag::OP_SHL, 0x12345678u, 1, 0x2468ACF0u},
      {sys::LONGINT, expr_tag::OP_SHL, 0x12345678u, 31, 0u},
      {sys::BYTE, expr_tag::OP_SHR, 0x80u, 3, 0x10u},
      {sys::SHORTINT, expr_tag::OP_SHR, 0x80u, 3, 0xFFFFFFF0u},
      {sys::WORD, expr_tag::OP_SHL, 0x8001u, 1, 0x0002u},
  };
  for (const Case& c : cases) {
    EntryRef t = ty(c.type);
    expr count = c.count < 0 ? global(ty(sys::LONGINT), 8) : k(c.count, ty(sys::LONGINT));
    Built b = build_value(bin(c.tag, t, global(t, 0), count));
    cpu().write32(CpuLayout::globals, c.x);
    // Negating turns the table's -4 into a count of 4. For constant counts the slot gets a
    // negative number that the built code does not use.
    cpu().write32(CpuLayout::globals + 8, static_cast<uint32_t>(-c.count));
    CpuResult r = run(b);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.regs[0], c.expect) << last_code;
  }
}

// ---- INC and DEC ------------------------------------------------------------------------------------

TEST_F(orvpc_codegen_sets, inc_dec_forms) {
  EntryRef li = ty(sys::LONGINT), dw = ty(sys::DWORD);
  struct Case {
    expr_tag tag;
    EntryRef type;
    int32_t amount;
    bool q;
    Bytes code;  // before RET
  };
  // Unsigned ADDAB by 1 must use ADD and not INC, because INC leaves the carry flag alone and the
  // check is JNC over INT 4 (73 02 CD 04). Signed ADDAB by 1 can use INC, which does set the
  // overflow flag INTO (CE) tests. INC and DEC get no check even under Q. 300 is 12Ch, too big for
  // a signed byte, so it takes the 81 form.
  const Case cases[] = {
      {expr_tag::INC, li, 1, true, {0xFF, 0x05, 0, 0, 0, 0}},
      {expr_tag::DEC, li, 1, true, {0xFF, 0x0D, 0, 0, 0, 0}},
      {expr_tag::ADDAB, dw, 1, true, {0x83, 0x05, 0, 0, 0, 0, 0x01, 0x73, 0x02, 0xCD, 0x04}},
      {expr_tag::ADDAB, dw, 1, false, {0x83, 0x05, 0, 0, 0, 0, 0x01}},
      {expr_tag::ADDAB, li, 1, true, {0xFF, 0x05, 0, 0, 0, 0, 0xCE}},
      {expr_tag::ADDAB, li, 5, false, {0x83, 0x05, 0, 0, 0, 0, 0x05}},
      {expr_tag::SUBAB, li, 300, true, {0x81, 0x2D, 0, 0, 0, 0, 0x2C, 0x01, 0, 0, 0xCE}},
      {expr_tag::INC, ty(sys::BYTE), 1, false, {0xFE, 0x05, 0, 0, 0, 0}},
      {expr_tag::DEC, ty(sys::WORD), 1, false, {0x66, 0xFF, 0x0D, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    // The switch affects code generation, so it is set before the build, and for each case so that
    // no setting carries over from the previous one.
    set_switch(sw::Q, c.q);
    Built b = build_statement(statement(c.tag, global(c.type, 0), k(c.amount, c.type)));
    Bytes expect = c.code;
    expect.push_back(0xC3);
    EXPECT_EQ(b.raw, expect) << hex(b.raw);
  }
}

// Every size and signedness, by 1 and by amounts from a variable or a
// constant, with and without Q: the stored value, and INT 4 / INTO
// exactly when an amount form overflows under Q.
TEST_F(orvpc_codegen_sets, inc_dec_values) {
  struct Type {
    uint32_t offs;
    uint32_t size;
    bool is_unsigned;
  };
  const Type types[] = {{sys::SHORTINT, 1, false}, {sys::BYTE, 1, true},     {sys::SMALLINT, 2, false},
                        {sys::WORD, 2, true},      {sys::LONGINT, 4, false}, {sys::DWORD, 4, true}};
  const expr_tag tags[] = {expr_tag::INC, expr_tag::DEC, expr_tag::ADDAB, expr_tag::SUBAB};
  for (const Type& t : types) {
    EntryRef type = ty(t.offs);
    // The bounds are computed in 64 bits, so that DWORD limits and sums just past them stay exact.
    int64_t bits = 8 * t.size;
    int64_t min = t.is_unsigned ? 0 : -(int64_t{1} << (bits - 1));
    int64_t max = t.is_unsigned ? (int64_t{1} << bits) - 1 : (int64_t{1} << (bits - 1)) - 1;
    // Values at and next to both limits make the amounts 1 and 3 cross a bound in either
    // direction; 0 and 5 cover the ordinary path and, for unsigned types, a borrow.
    const int64_t xs[] = {min, min + 1, 0, 5, max - 1, max};
    for (expr_tag tag : tags)
      for (bool q : {false, true})
        for (int form = 0; form < 3; ++form) {  // 0 by 1 (constant), 1 constant 3, 2 variable
          bool with_amount = tag == expr_tag::ADDAB || tag == expr_tag::SUBAB;
          // INC and DEC are exercised only with the constant 1; amounts of 3 and amounts from
          // variables belong to ADDAB and SUBAB.
          if (!with_amount && form != 0) continue;
          int64_t amount = form == 0 ? 1 : 3;
          set_switch(sw::Q, q);
          expr amount_node = form == 2 ? global(type, 8) : k(static_cast<int32_t>(amount), type);
          Built b = build_statement(statement(tag, global(type, 0), amount_node));
          bool up = tag == expr_tag::INC || tag == expr_tag::ADDAB;
          // One build serves each x. The statement overwrites its target, so both slots are
          // written again before each run.
          for (int64_t x : xs) {
            cpu().write32(CpuLayout::globals, static_cast<uint32_t>(x));
            cpu().write32(CpuLayout::globals + 8, static_cast<uint32_t>(amount));
            CpuResult r = run(b);
            int64_t exact = up ? x + amount : x - amount;
            // The exact result decides. BYTE 254 + 3 is 257, above 255, so it traps with Q on;
            // with Q off the same sum must store 257 mod 256 = 1. INC and DEC never expect a trap
            // here.
            bool trap = q && with_amount && (exact < min || exact > max);
            SCOPED_TRACE(testing::Message() << "size " << t.size << " unsigned " << t.is_unsigned << " tag "
                                            << int(tag) << " q " << q << " form " << form << " x " << x << " "
                                            << last_code);
            if (trap) {
              // INT 4 and INTO both arrive as interrupt 4, so one check covers the unsigned and
              // the signed form. Memory is not compared after a trap.
              EXPECT_EQ(r.interrupt, 4);
              continue;
            }
            ASSERT_TRUE(r.ok) << r.error;
            // Only the bytes of the operand count, since x was written as a full 32-bit word.
            uint64_t mask = t.size == 4 ? 0xFFFFFFFFull : (1ull << bits) - 1;
            uint32_t got = cpu().read32(CpuLayout::globals) & static_cast<uint32_t>(mask);
            // Converting a negative result to uint64_t wraps it, and the mask cuts it to size:
            // SHORTINT -128 - 1 = -129 becomes 7Fh, the value the wrapped subtraction stores.
            EXPECT_EQ(got, static_cast<uint32_t>(static_cast<uint64_t>(exact) & mask));
          }
        }
  }
}

// DEC(w, n) with a narrower amount converted through CAST_RANGE: the
// amount is loaded widened by its own signedness, then subtracted with
// the variable's size.
TEST_F(orvpc_codegen_sets, inc_dec_amount_through_cast_range) {
  for (bool src_unsigned : {false, true}) {
    EntryRef src_type = ty(src_unsigned ? sys::BYTE : sys::SHORTINT);
    EntryRef dst_type = ty(sys::SMALLINT);
    expr cast = expr_new_node(expr_tag::CAST_RANGE, 0, dst_type, 0, 8);
    // Word 1 is the operand, words 2 and 3 are the bounds -32768..32767, which span SMALLINT, and
    // word 5 tells whether the source is unsigned.
    expr_set_word(cast, 1, global(src_type, 8));
    expr_set_word(cast, 2, static_cast<uint32_t>(-32768));
    expr_set_word(cast, 3, 32767);
    expr_set_word(cast, 5, src_unsigned ? 1 : 0);
    expr_set_word(cast, 6, 2);
    Built b = build_statement(statement(expr_tag::SUBAB, global(dst_type, 0), cast));
    SCOPED_TRACE(hex(b.raw));
    // MOVSX / MOVZX EAX, byte [g8]; SUB [g0], AX
    Bytes load = {0x0F, static_cast<uint8_t>(src_unsigned ? 0xB6 : 0xBE), 0x05, 8, 0, 0, 0};
    // The 66h prefix makes this a 16-bit subtraction, so only AX is used although the load filled
    // EAX.
    Bytes sub = {0x66, 0x29, 0x05, 0, 0, 0, 0};
    EXPECT_TRUE(contains(b.raw, load));
    EXPECT_TRUE(contains(b.raw, sub));
    cpu().write32(CpuLayout::globals, 1000);
    // The same byte gives two answers: as SHORTINT, 1000 - (-16) = 1016; as BYTE, 1000 - 240 =
    // 760. Widening with the wrong signedness would therefore show.
    cpu().write32(CpuLayout::globals + 8, 0xF0);  // -16 or 240
    CpuResult r = run(b);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(cpu().read32(CpuLayout::globals) & 0xFFFF, src_unsigned ? 760u : 1016u);
  }
}

// Targets behind a VAR parameter (the address loaded into a register
// first): INC, ADDAB with a variable amount, real op-assign, INCLUDE.
TEST_F(orvpc_codegen_sets, targets_behind_reference_parameters) {
  ASSERT_NO_FATAL_FAILURE(bind_set_routines());
  EntryRef li = ty(sys::LONGINT), d = ty(sys::DOUBLE), st = set_of(0, 255);
  uint32_t by_ref = idf::F_VAR | idf::F_BY_ADDRESS;
  // The parameter slot at frame + 8 holds the address of the real target, globals + 40h. It is
  // written once and has to survive each run in the loop.
  cpu().write32(CpuLayout::frame + 8, CpuLayout::globals + 0x40);
  struct Case {
    expr statement;
    int kind;  // 0 longint, 1 double, 2 set
  };
  // The SUBAB case computes its amount by a multiplication, so the amount and the target address
  // both need a register at the same time.
  const Case cases[] = {
      {statement(expr_tag::INC, local(li, 8, 1, by_ref), k(1, li)), 0},
      {statement(expr_tag::ADDAB, local(li, 8, 1, by_ref), global(li, 0)), 0},
      {statement(expr_tag::SUBAB, local(li, 8, 1, by_ref), bin(expr_tag::OP_MUL, li, global(li, 0), k(3, li))), 0},
      {statement(expr_tag::FMULAB, local(d, 8, 1, by_ref), global(d, 0x10)), 1},
      {statement(expr_tag::INCLUDE, local(st, 8, 1, by_ref), global(li, 0)), 2},
  };
  // Starting from 100 with 7 at offset 0: 100 + 1, 100 + 7 and 100 - 7 * 3. The index advances
  // only on integer cases, so these values must follow the order of the kind 0 rows in the table.
  const int32_t expect_int[] = {101, 107, 79};
  int int_case = 0;
  for (const Case& c : cases) {
    Built b = build_statement(c.statement);
    // Inputs are restored for each case because the cases share one target at 40h. The later
    // writes for kinds 1 and 2 replace the 100 with 10.0 or an empty set, giving 10 * 2.5 = 25 and
    // the set {7}.
    cpu().write32(CpuLayout::globals, 7);
    cpu().write32(CpuLayout::globals + 0x40, 100);
    double two = 2.5, x = 10;
    cpu().write(CpuLayout::globals + 0x10, &two, 8);
    if (c.kind == 1) cpu().write(CpuLayout::globals + 0x40, &x, 8);
    if (c.kind == 2) write_set(0x40, 0, 255, Set{});
    CpuResult r = run(b);
    ASSERT_TRUE(r.ok) << r.error;
    if (c.kind == 0) {
      EXPECT_EQ(static_cast<int32_t>(cpu().read32(CpuLayout::globals + 0x40)), expect_int[int_case++]) << last_code;
    } else if (c.kind == 1) {
      double got;
      cpu().read(CpuLayout::globals + 0x40, &got, 8);
      EXPECT_EQ(got, 25.0) << last_code;
    } else {
      Set expect;
      expect.set(7);
      EXPECT_EQ(read_set(0x40, 0, 255), expect) << last_code;
    }
  }
}

// ---- real op-assign -----------------------------------------------------------------------------------

TEST_F(orvpc_codegen_sets, real_op_assign_single_minus_bytes) {
  // The source is loaded first and the target second, so the target is in ST(0). FSUBRP then forms
  // ST(0) - ST(1), target minus source, and pops; plain FSUBP would have the sign reversed.
  EntryRef s = ty(sys::SINGLE);
  Built b = build_statement(statement(expr_tag::FSUBAB, global(s, 0), global(s, 16)));
  // FLD dword [g16]; FLD dword [g0]; FSUBRP; FSTP dword [g0]
  Bytes expect = {0xD9, 0x05, 16, 0, 0, 0, 0xD9, 0x05, 0, 0, 0, 0, 0xDE, 0xE1, 0xD9, 0x1D, 0, 0, 0, 0, 0xC3};
  EXPECT_EQ(b.raw, expect) << hex(b.raw);
}

TEST_F(orvpc_codegen_sets, real_op_assign_values) {
  struct Real {
    uint32_t offs, size;
  };
  const Real reals[] = {{sys::SINGLE, 4}, {sys::DOUBLE, 8}, {sys::EXTENDED, 10}};
  const expr_tag tags[] = {expr_tag::FADDAB, expr_tag::FSUBAB, expr_tag::FMULAB, expr_tag::FDIVAB};
  // Each of the three real target types is combined with four source types and four operators. The
  // index src selects from reals for 0 to 2 and means LONGINT for 3.
  for (const Real& var : reals)
    for (int src = 0; src < 4; ++src)  // SINGLE, DOUBLE, EXTENDED, LONGINT
      for (expr_tag tag : tags) {
        EntryRef src_type = src < 3 ? ty(reals[src].offs) : ty(sys::LONGINT);
        // The source sits 16 bytes after the target, which leaves room for a 10-byte EXTENDED
        // target.
        Built b = build_statement(statement(tag, global(ty(var.offs), 0), global(src_type, 16)));
        // 0.1 has no exact binary form, so each real source size holds a different value and a
        // load with the wrong size shows up in the result.
        long double x = 7.25L, y = src < 3 ? 0.1L : -3;
        store_real(cpu(), CpuLayout::globals, var.size, x);
        if (src < 3) store_real(cpu(), CpuLayout::globals + 16, reals[src].size, y);
        else cpu().write32(CpuLayout::globals + 16, static_cast<uint32_t>(-3));
        // Both operands are read back so that the expected value starts from what memory really
        // holds. A SINGLE 0.1 is not 0.1L, and computing with the literal would give a different
        // last digit.
        y = src < 3 ? load_real(cpu(), CpuLayout::globals + 16, reals[src].size) : -3;
        x = load_real(cpu(), CpuLayout::globals, var.size);
        CpuResult r = run(b);
        ASSERT_TRUE(r.ok) << r.error;
        long double exact = tag == expr_tag::FADDAB   ? x + y
                            : tag == expr_tag::FSUBAB ? x - y
                            : tag == expr_tag::FMULAB ? x * y
                                                      : x / y;
        // The operation is done in long double and rounded once, to the target's size, as a store
        // from the floating-point stack does. The comparison below is exact, so host long double
        // must carry the full precision of EXTENDED.
        long double expect = var.size == 4   ? static_cast<float>(exact)
                             : var.size == 8 ? static_cast<double>(exact)
                                             : exact;
        EXPECT_EQ(load_real(cpu(), CpuLayout::globals, var.size), expect)
            << "size " << var.size << " src " << src << " tag " << int(tag) << " " << last_code;
      }
}

TEST_F(orvpc_codegen_sets, real_op_assign_on_integer_is_type_mismatch) {
  // The status is set to a different value first, so a 3 afterwards must come from this build. The
  // built code is not looked at.
  compile_status = 1;
  EntryRef li = ty(sys::LONGINT);
  build_statement(statement(expr_tag::FADDAB, global(li, 0), global(ty(sys::DOUBLE), 8)));
  EXPECT_EQ(compile_status == 3, true);
}

// ---- sets ---------------------------------------------------------------------------------------------

struct Range {
  // Both bounds are inclusive. The ranges listed below mix byte-aligned bounds with bounds inside
  // a byte, and pairs that overlap with pairs that do not, such as 0..31 and 96..127.
  int32_t low, high;
};
// Element ranges of the set types the tables combine.
const Range set_ranges[] = {{0, 255}, {0, 31}, {8, 63}, {3, 20}, {96, 127}, {100, 201}, {200, 255}};

TEST_F(orvpc_codegen_sets, membership_in_variable_sets) {
  ASSERT_NO_FATAL_FAILURE(bind_set_routines());
  std::mt19937 rng(11);
  EntryRef li = ty(sys::LONGINT);
  for (const Range& rg : set_ranges) {
    EntryRef st = set_of(rg.low, rg.high);
    // The code is built once per set type and run for each probe, so the element and the set must
    // both be read from memory at run time.
    Built b = build_value(bin(expr_tag::OP_IN, ty(sys::BYTEBOOL), global(li, 0), global(st, 0x40)));
    Set s = random_set(rg.low, rg.high, rng, 50);
    write_set(0x40, rg.low, rg.high, s);
    // The probes lie on and beside both bounds, plus -1, 256 and 1000, which no set can contain. A
    // neighbour such as 99 for 100..201 falls in an allocated byte and still has to answer false.
    const int32_t probes[] = {-1, 0, rg.low, rg.low + 1, (rg.low + rg.high) / 2, rg.high - 1, rg.high, rg.high + 1,
                              255, 256, 1000};
    for (int32_t e : probes) {
      cpu().write32(CpuLayout::globals, static_cast<uint32_t>(e));
      CpuResult r = run(b);
      ASSERT_TRUE(r.ok) << r.error;
      // The range tests come first so that s is not indexed with -1 or 1000.
      bool expect = e >= rg.low && e <= rg.high && s[static_cast<size_t>(e)];
      // EAX is compared in full. Routine #28 leaves A5A5A5h above AL, so this passes only if the
      // answer was widened from AL alone.
      EXPECT_EQ(r.regs[0], expect ? 1u : 0u) << rg.low << ".." << rg.high << " e " << e << " " << last_code;
    }
  }
}

// A byte element (zero-extended) and a shortint element (sign-extended).
TEST_F(orvpc_codegen_sets, membership_widens_by_the_element_type) {
  ASSERT_NO_FATAL_FAILURE(bind_set_routines());
  EntryRef st = set_of(0, 255);
  Set s;
  s.set(200);
  for (bool is_unsigned : {true, false}) {
    EntryRef et = ty(is_unsigned ? sys::BYTE : sys::SHORTINT);
    Built b = build_value(bin(expr_tag::OP_IN, ty(sys::BYTEBOOL), global(et, 0), global(st, 0x40)));
    write_set(0x40, 0, 255, s);
    // The byte C8h is 200 when zero-extended, which is in the set, and -56 when sign-extended,
    // which is not.
    cpu().write32(CpuLayout::globals, 200);
    CpuResult r = run(b);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.regs[0], is_unsigned ? 1u : 0u) << last_code;
  }
}

// c in ['a'..'z'] over a character set: only the bytes 12 to 15 are placed
// and the descriptor carries 96, 0 and 31.
TEST_F(orvpc_codegen_sets, membership_in_a_constant_set_trims_empty_bytes) {
  ASSERT_NO_FATAL_FAILURE(bind_set_routines());
  EntryRef char_set = new_set_type(ty(sys::CHAR));
  Set letters;
  for (int c = 'a'; c <= 'z'; ++c) letters.set(static_cast<size_t>(c));
  Built b = build_value(bin(expr_tag::OP_IN, ty(sys::BYTEBOOL), global(ty(sys::CHAR), 0), set_const(char_set, letters)));
  // The first byte covers 96..103 and lacks only 96, hence FEh. The last covers 120..127 and holds
  // 'x', 'y' and 'z', hence 07h.
  EXPECT_EQ(b.data, (Bytes{0xFE, 0xFF, 0xFF, 0x07}));
  // 96 is the element of bit 0 in the first placed byte, 0 the bit offset within it, and 31 the
  // distance to the last element kept, 127. The pushed dword is 001F0060h.
  EXPECT_TRUE(contains(b.raw, push_imm32(96 | 0 << 8 | 31 << 16))) << hex(b.raw);
  // The characters next to 'a' and 'z' lie inside the placed bytes with a clear bit, while 0 and
  // 255 lie outside them and must be refused by the range check.
  for (int c : {int{'a'} - 1, int{'a'}, int{'m'}, int{'z'}, int{'z'} + 1, 0, 255}) {
    cpu().write32(CpuLayout::globals, static_cast<uint32_t>(c));
    CpuResult r = run(b);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.regs[0], letters[static_cast<size_t>(c)] ? 1u : 0u) << c;
  }
}

// Trimming keeps whole bytes: element types whose bounds are not at byte
// edges, and empty constants, still answer right.
TEST_F(orvpc_codegen_sets, membership_in_constant_sets_of_odd_ranges) {
  ASSERT_NO_FATAL_FAILURE(bind_set_routines());
  struct Case {
    Range type;
    std::vector<int> elements;
  };
  // The rows aim at trimming. In 5..11 the constant leaves byte 0 empty though the type starts
  // there; 95 is the last bit of byte 11 and 64 the first of byte 8; 17..17 has a single element;
  // and two rows have no byte with a bit set.
  const Case cases[] = {
      {{5, 11}, {8, 9, 10, 11}}, {{0, 100}, {95}}, {{0, 100}, {}},       {{100, 255}, {}},
      {{3, 200}, {3, 200}},      {{3, 200}, {64}}, {{0, 255}, {0, 255}}, {{17, 17}, {17}},
  };
  for (const Case& c : cases) {
    Set s;
    for (int e : c.elements) s.set(static_cast<size_t>(e));
    EntryRef st = set_of(c.type.low, c.type.high);
    Built b = build_value(bin(expr_tag::OP_IN, ty(sys::BYTEBOOL), global(ty(sys::LONGINT), 0), set_const(st, s)));
    for (int e = -2; e <= 257; ++e) {
      // Saves runs far from anything interesting. Values near 0 and 255, values inside the type
      // and up to two beyond its bounds are all tried; elsewhere only multiples of 16. For 5..11
      // that means up to 13, then 16, 32 and so on.
      if (e > 2 && e < 250 && (e < c.type.low - 2 || e > c.type.high + 2) && e % 16 != 0) continue;
      cpu().write32(CpuLayout::globals, static_cast<uint32_t>(e));
      CpuResult r = run(b);
      ASSERT_TRUE(r.ok) << r.error;
      bool expect = e >= 0 && e < 256 && e >= c.type.low && e <= c.type.high && s[static_cast<size_t>(e)];
      // ASSERT stops at the first wrong element, so one bad constant does not print hundreds of
      // failures.
      ASSERT_EQ(r.regs[0], expect ? 1u : 0u) << c.type.low << ".." << c.type.high << " e " << e << " " << last_code;
    }
  }
}

TEST_F(orvpc_codegen_sets, include_and_exclude) {
  ASSERT_NO_FATAL_FAILURE(bind_set_routines());
  std::mt19937 rng(5);
  EntryRef li = ty(sys::LONGINT);
  const Range ranges[] = {{0, 255}, {0, 31}, {8, 63}, {3, 20}, {100, 201}};
  for (const Range& rg : ranges)
    for (bool include : {true, false}) {
      EntryRef st = set_of(rg.low, rg.high);
      expr s = statement(include ? expr_tag::INCLUDE : expr_tag::EXCLUDE, global(st, 0x40), global(li, 0));
      Built b = build_statement(s);
      // Byte 0 of the descriptor is the first byte of the set and byte 1 the one past its last.
      // For 100..201 these are 12 and 208 / 8 = 26, so routines #29 and #30 accept elements whose
      // byte number is 12 to 25.
      EXPECT_TRUE(contains(b.raw, push_imm32(static_cast<uint32_t>(rg.low / 8 | (rg.high + 7) / 8 << 8))))
          << hex(b.raw);
      for (int32_t e : {rg.low, rg.high, (rg.low + rg.high) / 2, rg.low + 1}) {
        // A new random set for each element makes the target bit sometimes set already and
        // sometimes clear, so including a present element and excluding an absent one occur too.
        Set before = random_set(rg.low, rg.high, rng, 50);
        write_set(0x40, rg.low, rg.high, before);
        cpu().write32(CpuLayout::globals, static_cast<uint32_t>(e));
        CpuResult r = run(b);
        ASSERT_TRUE(r.ok) << r.error;
        Set expect = before;
        // The expected set differs from the old one in this bit at most, and the whole set is
        // compared, so a changed neighbour is caught as well.
        expect[static_cast<size_t>(e)] = include;
        EXPECT_EQ(read_set(0x40, rg.low, rg.high), expect) << rg.low << ".." << rg.high << " e " << e;
      }
    }
}

// Union, difference and intersection of two variables of one type, of a
// variable and a constant, and nested, assigned to a variable.
TEST_F(orvpc_codegen_sets, union_difference_intersection) {
  ASSERT_NO_FATAL_FAILURE(bind_set_routines());
  std::mt19937 rng(7);
  const expr_tag tags[] = {expr_tag::SET_ADD, expr_tag::SET_SUB, expr_tag::SET_MUL};
  // The model of the three operators; a tag other than SET_ADD and SET_SUB counts as intersection.
  auto apply = [](expr_tag t, const Set& a, const Set& b) {
    return t == expr_tag::SET_ADD ? (a | b) : t == expr_tag::SET_SUB ? (a & ~b) : (a & b);
  };
  for (const Range& rg : set_ranges)
    for (int ti = 0; ti < 3; ++ti)
      for (int shape = 0; shape < 3; ++shape) {
        expr_tag tag = tags[ti];
        EntryRef st = set_of(rg.low, rg.high);
        // All three sets are drawn for each shape, used or not, so the random sequence does not
        // depend on the shape.
        Set a = random_set(rg.low, rg.high, rng, 50), b = random_set(rg.low, rg.high, rng, 50),
            c = random_set(rg.low, rg.high, rng, 50);
        expr e;
        Set expect;
        if (shape == 0) {
          e = bin(tag, st, global(st, 0x40), global(st, 0x80));
          expect = apply(tag, a, b);
        } else if (shape == 1) {
          e = bin(tag, st, global(st, 0x40), set_const(st, c));
          expect = apply(tag, a, c);
        } else {
          // (a op b) op' (c op a)
          expr_tag other = tags[(ti + 1) % 3];
          // The outer operator is the next one in the table, wrapping from SET_MUL to SET_ADD.
          // Neither operand is a plain variable, so two intermediate sets must exist at once, and
          // a appears in both, so the first operation must not alter it.
          e = bin(other, st, bin(tag, st, global(st, 0x40), global(st, 0x80)),
                  bin(tag, st, global(st, 0xC0), global(st, 0x40)));
          expect = apply(other, apply(tag, a, b), apply(tag, c, a));
        }
        // The target at 100h is separate from the sources, which lie 40h apart.
        Built built = build_statement(assign(global(st, 0x100), e));
        write_set(0x40, rg.low, rg.high, a);
        write_set(0x80, rg.low, rg.high, b);
        write_set(0xC0, rg.low, rg.high, c);
        CpuResult r = run(built);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(read_set(0x100, rg.low, rg.high), expect)
            << rg.low << ".." << rg.high << " tag " << int(tag) << " shape " << shape << " " << last_code;
      }
}

// Equality, inequality and inclusion between every pair of set types,
// with values equal on the common range, different inside it, and with
// elements outside the other type's range.
TEST_F(orvpc_codegen_sets, comparisons_across_set_types) {
  ASSERT_NO_FATAL_FAILURE(bind_set_routines());
  std::mt19937 rng(3);
  const expr_tag tags[] = {expr_tag::SET_EQ, expr_tag::SET_NE, expr_tag::SET_LE, expr_tag::SET_GE};
  for (const Range& ra : set_ranges)
    for (const Range& rb : set_ranges)
      for (expr_tag tag : tags) {
        EntryRef ta = set_of(ra.low, ra.high), tb = set_of(rb.low, rb.high);
        Built built = build_value(bin(tag, ty(sys::BYTEBOOL), global(ta, 0x40), global(tb, 0x80)));
        // The common range is empty when lo > hi, as for 0..31 and 96..127, where lo is 96 and hi
        // is 31. Variants 1 and 2 then fall through to independent random sets.
        int32_t lo = std::max(ra.low, rb.low), hi = std::min(ra.high, rb.high);
        for (int variant = 0; variant < 5; ++variant) {
          Set a, b;
          if (variant == 0) {  // both empty
          } else if (variant == 1 && lo <= hi) {  // equal, inside the common range
            a = random_set(lo, hi, rng, 40);
            b = a;
          } else if (variant == 2 && lo <= hi) {  // a subset of b
            // a is thinned out of b first and b then gets extra elements from its own range, so a
            // stays a subset while b may reach outside a's type.
            b = random_set(lo, hi, rng, 60);
            a = b & random_set(lo, hi, rng, 50);
            b |= random_set(rb.low, rb.high, rng, 10);
          } else {
            // Variant 3 uses a density of 3 percent for sparse, often empty sets; the dense sets
            // of variant 4 are hardly ever equal or included.
            a = random_set(ra.low, ra.high, rng, variant == 3 ? 3 : 50);
            b = random_set(rb.low, rb.high, rng, variant == 3 ? 3 : 50);
          }
          a = clip(a, ra.low, ra.high);
          b = clip(b, rb.low, rb.high);
          write_set(0x40, ra.low, ra.high, a);
          write_set(0x80, rb.low, rb.high, b);
          CpuResult r = run(built);
          ASSERT_TRUE(r.ok) << r.error;
          // The sets are compared as subsets of 0..255, so an element that one type cannot hold
          // counts as absent from it. SET_GE is SET_LE with the operands exchanged.
          bool expect = tag == expr_tag::SET_EQ   ? a == b
                        : tag == expr_tag::SET_NE ? a != b
                        : tag == expr_tag::SET_LE ? (a & ~b).none()
                                                  : (b & ~a).none();
          EXPECT_EQ(r.regs[0], expect ? 1u : 0u) << ra.low << ".." << ra.high << " vs " << rb.low << ".."
                                                 << rb.high << " tag " << int(tag) << " variant " << variant
                                                 << " " << last_code;
        }
      }
}

// Descriptor packing of the comparisons for one overlapping and one
// disjoint pair.
TEST_F(orvpc_codegen_sets, comparison_descriptors) {
  ASSERT_NO_FATAL_FAILURE(bind_set_routines());
  struct Case {
    expr_tag tag;
    Range a, b;
    uint32_t descriptor;
    uint8_t routine;  // slot of the called stand-in
  };
  // For SET_EQ and SET_NE, X is the operand that starts lower, whichever side it was on. Bytes
  // 1..7 and 4..15 give 3 before the overlap, 4 in it (4..7), 0 left of X and 8 left of Y (8..15).
  // Disjoint operands give just their lengths, 2 and 4. For inclusion without overlap, byte 0 is
  // the length of the first set, all of which must be empty.
  const Case cases[] = {
      // X = 8..63 (bytes 1..7), Y = 32..127 (bytes 4..15): 3, 4, 0, 8
      {expr_tag::SET_EQ, {32, 127}, {8, 63}, 3 | 4 << 8 | 0 << 16 | 8u << 24, 34},
      {expr_tag::SET_NE, {0, 15}, {96, 127}, 2 | 4 << 8, 37},
      {expr_tag::SET_EQ, {0, 15}, {96, 127}, 2 | 4 << 8, 35},
      // first 8..63 (1..7) in second 32..127 (4..15): 0, 3, 4, 0
      {expr_tag::SET_LE, {8, 63}, {32, 127}, 0 | 3 << 8 | 4 << 16, 38},
      // first 32..127 in second 8..63: 3, 0, 4, 8
      {expr_tag::SET_GE, {8, 63}, {32, 127}, 3 | 0 << 8 | 4 << 16 | 8u << 24, 38},
      {expr_tag::SET_LE, {0, 15}, {96, 127}, 2, 38},
  };
  for (const Case& c : cases) {
    EntryRef ta = set_of(c.a.low, c.a.high), tb = set_of(c.b.low, c.b.high);
    Built b = build_value(bin(c.tag, ty(sys::BYTEBOOL), global(ta, 0x40), global(tb, 0x80)));
    // The loads of the two addresses are left free; only the pushed descriptor is fixed. The value
    // 2 takes the short push, the others the long one.
    EXPECT_TRUE(contains(b.raw, push_imm32(c.descriptor))) << hex(b.raw);
  }
}

// Conversions between overlapping set types: the destination holds the
// common elements, nothing else.
TEST_F(orvpc_codegen_sets, conversion_between_set_types) {
  ASSERT_NO_FATAL_FAILURE(bind_set_routines());
  std::mt19937 rng(9);
  for (const Range& from : set_ranges)
    for (const Range& to : set_ranges) {
      // Pairs that share no byte are left out. The test is by bytes and not by elements: 100..201
      // and 200..255 meet in byte 25 and are run.
      if (from.high / 8 < to.low / 8 || to.high / 8 < from.low / 8) continue;
      EntryRef tf = set_of(from.low, from.high), tt = set_of(to.low, to.high);
      expr conv = expr_new_node(expr_tag::CAST_SET, 0, tt, 0, 3);
      expr_set_word(conv, 1, global(tf, 0x40));
      Built b = build_statement(assign(global(tt, 0x100), conv));
      Set s = random_set(from.low, from.high, rng, 50);
      write_set(0x40, from.low, from.high, s);
      // Filling the target with EEh first makes each byte the conversion fails to write visible;
      // 32 bytes cover the largest target.
      Bytes junk(32, 0xEE);
      cpu().write(CpuLayout::globals + 0x100, junk.data(), junk.size());
      CpuResult r = run(b);
      ASSERT_TRUE(r.ok) << r.error;
      // The bytes of the destination outside the source's bytes are cleared.
      Set expect;
      // The expectation works on whole bytes, as the conversion does. From 200..255 to 100..201,
      // byte 25 is copied entire, so source elements 202..207 are expected in the result although
      // they lie above 201.
      for (int e = (to.low / 8) * 8; e < (to.high / 8 + 1) * 8; ++e)
        expect[static_cast<size_t>(e)] = e / 8 >= from.low / 8 && e / 8 <= from.high / 8 && s[static_cast<size_t>(e)];
      // Reads up to the byte edges, so the bits around the bounds are part of the comparison.
      Set got = read_set(0x100, (to.low / 8) * 8, (to.high / 8) * 8 + 7);
      EXPECT_EQ(got, expect) << from.low << ".." << from.high << " to " << to.low << ".." << to.high << " "
                             << last_code;
    }
}

// [c, lo..hi, 3, x] with constant and variable parts.
TEST_F(orvpc_codegen_sets, constructor_with_variable_parts) {
  ASSERT_NO_FATAL_FAILURE(bind_set_routines());
  EntryRef li = ty(sys::LONGINT), by = ty(sys::BYTE);
  for (const Range& type : {Range{0, 255}, Range{96, 127}})
    for (int variant = 0; variant < 3; ++variant) {
      EntryRef st = set_of(type.low, type.high);
      Set constant;
      // The constant part has low + 3, which the first variable range also covers when present,
      // and the highest element, which no variable part sets.
      constant.set(static_cast<size_t>(type.low + 3));
      constant.set(static_cast<size_t>(type.high));
      // Variant 0 has only single elements, variant 2 only ranges, and variant 1 both, so each
      // count is also tried as zero.
      uint32_t ranges = variant == 0 ? 0 : 2, singles = variant == 2 ? 0 : 2;
      // Ten fixed words are followed by two per range and one per single: variant 1 needs 10 + 4 +
      // 2 = 16. The count must match the words filled below.
      expr cons = expr_new_node(expr_tag::SET_CONS, 0, st, 0, 10 + 2 * ranges + singles);
      uint8_t bits[32] = {};
      for (int e = 0; e < 256; ++e)
        if (constant[static_cast<size_t>(e)]) bits[e / 8] |= static_cast<uint8_t>(1u << (e % 8));
      // Words 1 to 8 are the constant map, which starts at element 0 for both types, four bytes to
      // a word.
      for (uint32_t w = 0; w < 8; ++w) {
        uint32_t v;
        std::memcpy(&v, bits + 4 * w, 4);
        expr_set_word(cons, w + 1, v);
      }
      expr_set_word(cons, 9, ranges);
      expr_set_word(cons, 10, singles);
      // The pairs come first, low before high, and the singles after them; routine #27 walks its
      // arguments in the same order.
      uint32_t w = 11;
      if (ranges) {
        expr_set_word(cons, w++, global(li, 0));                     // low 1
        expr_set_word(cons, w++, bin(expr_tag::OP_ADD, li, global(li, 0), k(5, li)));  // high 1
        // The second range has BYTE bounds in adjacent bytes, so each must be widened without
        // picking up its neighbour.
        expr_set_word(cons, w++, global(by, 8));                     // low 2
        expr_set_word(cons, w++, global(by, 9));                     // high 2
      }
      if (singles) {
        expr_set_word(cons, w++, global(by, 12));
        // A constant among the variable parts has to be passed to the routine like the others.
        expr_set_word(cons, w++, k(type.low + 20, li));
      }
      Built b = build_statement(assign(global(st, 0x100), cons));
      // For 96..127 this gives the ranges 97..102 and 106..108 and the singles 126 and 116; each
      // stays inside the type.
      int32_t x = type.low + 1, lo2 = type.low + 10, hi2 = type.low + 12, single = type.high - 1;
      cpu().write32(CpuLayout::globals, static_cast<uint32_t>(x));
      // One word fills the two byte variables at 8 and 9: for 106 and 108 it is 6C6Ah.
      cpu().write32(CpuLayout::globals + 8, static_cast<uint32_t>(lo2 | hi2 << 8));
      cpu().write32(CpuLayout::globals + 12, static_cast<uint32_t>(single));
      CpuResult r = run(b);
      ASSERT_TRUE(r.ok) << r.error;
      Set expect = constant;
      if (ranges) {
        for (int e = x; e <= x + 5; ++e) expect.set(static_cast<size_t>(e));
        for (int e = lo2; e <= hi2; ++e) expect.set(static_cast<size_t>(e));
      }
      if (singles) {
        expect.set(static_cast<size_t>(single));
        expect.set(static_cast<size_t>(type.low + 20));
      }
      EXPECT_EQ(read_set(0x100, type.low, type.high), expect) << type.low << " variant " << variant << " "
                                                               << last_code;
    }
}

// A boolean in AL stays live while a second set comparison calls its
// routine: (a = b) = (c <= d).
TEST_F(orvpc_codegen_sets, set_routines_keep_live_values_in_eax) {
  ASSERT_NO_FATAL_FAILURE(bind_set_routines());
  EntryRef st = set_of(0, 255);
  for (int variant = 0; variant < 4; ++variant) {
    // The bits of variant choose the two answers independently, so all four combinations run.
    bool first = variant & 1, second = variant & 2;
    expr eq = bin(expr_tag::SET_EQ, ty(sys::BYTEBOOL), global(st, 0x40), global(st, 0x80));
    expr le = bin(expr_tag::SET_LE, ty(sys::BYTEBOOL), global(st, 0xC0), global(st, 0x100));
    // The outer comparison needs both booleans. The set routines overwrite EAX with A5A5A5xxh, so
    // the first answer is lost unless it is moved or saved before the second call.
    Built b = build_value(cmp(JR_E, eq, le));
    Set a, bb, c, d;
    a.set(3);
    // a is never empty, so an empty bb makes the equality false; in the same way an empty d makes
    // the inclusion false, since c holds 9.
    bb = first ? a : Set{};
    c.set(9);
    d = second ? c : Set{};
    write_set(0x40, 0, 255, a);
    write_set(0x80, 0, 255, bb);
    write_set(0xC0, 0, 255, c);
    write_set(0x100, 0, 255, d);
    CpuResult r = run(b);
    ASSERT_TRUE(r.ok) << r.error;
    // Equal answers give 1, so variants 0 (both false) and 3 (both true) expect 1 and the other
    // two expect 0.
    EXPECT_EQ(r.regs[0], first == second ? 1u : 0u) << "variant " << variant << " " << last_code;
  }
}

// ---- MEM, PORT -------------------------------------------------------------------------------------------

TEST_F(orvpc_codegen_sets, mem_arrays_read_and_write) {
  EntryRef dw = ty(sys::DWORD);
  struct Case {
    expr_tag tag;
    uint32_t size;
  };
  const Case cases[] = {{expr_tag::MEM, 1}, {expr_tag::MEMW, 2}, {expr_tag::MEMD, 4}, {expr_tag::MEML, 4}};
  const uint32_t types[] = {sys::BYTE, sys::WORD, sys::LONGINT, sys::LONGINT};
  for (size_t i = 0; i < 4; ++i) {
    const Case& c = cases[i];
    EntryRef t = ty(types[i]);
    // The address is the second operand; the first stays 0. The node is an lvalue, so the same
    // helper serves as source and as target.
    auto mem = [&](expr address) { return expr_new_binary(c.tag, EXPR_LVALUE, t, 0, 0, address); };
    // MEM[g0] := MEM[g4 + 2] + 1
    expr src = bin(expr_tag::OP_ADD, t, mem(bin(expr_tag::OP_ADD, dw, global(dw, 4), k(2, dw))), k(1, t));
    Built b = build_statement(assign(mem(global(dw, 0)), src));
    // The two pointers are data in memory, so the generated code has to load each address before
    // it can use it.
    cpu().write32(CpuLayout::globals + 0, CpuLayout::globals + 0x40);
    cpu().write32(CpuLayout::globals + 4, CpuLayout::globals + 0x80);
    cpu().write32(CpuLayout::globals + 0x40, 0xAAAAAAAA);
    cpu().write32(CpuLayout::globals + 0x80, 0x12345678);
    cpu().write32(CpuLayout::globals + 0x84, 0x9ABCDEF0);
    CpuResult r = run(b);
    ASSERT_TRUE(r.ok) << r.error;
    // The bytes from 80h on are 78 56 34 12 F0 DE BC 9A, and those from 82h read as DEF01234h. A
    // byte access therefore stores 35h and a word access 1235h.
    uint32_t value = 0xDEF01234u + 1;  // the bytes at +0x82
    // The 4-byte case is separate because shifting a 32-bit value by 32 is undefined.
    uint32_t mask = c.size == 4 ? 0xFFFFFFFFu : (1u << (8 * c.size)) - 1;
    // The AAh bytes above the operand must survive, which shows that the store has the width of
    // the element: AAAAAA35h for MEM and AAAA1235h for MEMW.
    EXPECT_EQ(cpu().read32(CpuLayout::globals + 0x40), (0xAAAAAAAAu & ~mask) | (value & mask)) << last_code;
  }
  // A constant address is loaded into a register and used as [register].
  Built b = build_value(expr_new_binary(expr_tag::MEMD, EXPR_LVALUE, ty(sys::LONGINT), 0, 0,
                                        k(static_cast<int32_t>(CpuLayout::globals + 0x20), dw)));
  cpu().write32(CpuLayout::globals + 0x20, 4711);
  CpuResult r = run(b);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.regs[0], 4711u);
  EXPECT_TRUE(contains(b.raw, {0x8B, 0x00})) << hex(b.raw);  // MOV EAX, [EAX]
}

TEST_F(orvpc_codegen_sets, port_forms) {
  EntryRef w = ty(sys::WORD), by = ty(sys::BYTE), li = ty(sys::LONGINT);
  auto port = [&](expr_tag t, EntryRef type, expr number) { return expr_new_unary(t, EXPR_LVALUE, type, 0, number); };
  struct Case {
    Built built;
    Bytes code;  // before RET
  };
  // Each case is built when it is added, and the bytes are compared together at the end. No case
  // is run.
  std::vector<Case> cases;
  auto read = [&](expr_tag t, EntryRef type, expr number, Bytes code) {
    // Generates the port read alone and drops its value from the generator's stack, so the
    // expected bytes can end with the IN instruction.
    cases.push_back({build([&](ExprGen& eg, CodeGen& g) {
                       eg.gen_expr(port(t, type, number));
                       g.anst.pop_values(1);
                     }),
                     code});
  };
  // A constant port number up to FFh fits the immediate forms E4 and E5; 3C8h does not and goes
  // through DX. The 66h prefix marks the 16-bit transfer, and a byte transfer has its own opcode.
  read(expr_tag::PORT, by, k(0x60, w), {0xE4, 0x60});
  read(expr_tag::PORTW, w, k(0x60, w), {0x66, 0xE5, 0x60});
  read(expr_tag::PORTD, li, k(0xFF, w), {0xE5, 0xFF});
  // MOV DX, [g0]; IN AL, DX
  read(expr_tag::PORT, by, global(w, 0), {0x66, 0x8B, 0x15, 0, 0, 0, 0, 0xEC});
  // MOV EDX, 3C8h; IN AX, DX
  read(expr_tag::PORTW, w, k(0x3C8, w), {0xBA, 0xC8, 0x03, 0, 0, 0x66, 0xED});
  // The value has to end up in AL, AX or EAX, and a port number that is not an immediate in DX. In
  // the last case the number is loaded before the value.
  auto write = [&](expr_tag t, EntryRef type, expr number, expr value, Bytes code) {
    cases.push_back({build_statement(statement(expr_tag::ASSN_PORT, port(t, type, number), value)), code});
  };
  // MOV EAX, 5; OUT 60h, AL
  write(expr_tag::PORT, by, k(0x60, w), k(5, by), {0xB8, 0x05, 0, 0, 0, 0xE6, 0x60});
  // MOV EAX, [g4]; OUT 20h, EAX
  write(expr_tag::PORTD, li, k(0x20, w), global(li, 4), {0xA1, 4, 0, 0, 0, 0xE7, 0x20});
  // PortW[$3C8] := v: MOV EDX, 3C8h; MOV AX, [g8]; OUT DX, AX
  write(expr_tag::PORTW, w, k(0x3C8, w), global(w, 8), {0xBA, 0xC8, 0x03, 0, 0, 0x66, 0xA1, 8, 0, 0, 0, 0x66, 0xEF});
  for (const Case& c : cases) {
    Bytes expect = c.code;
    expect.push_back(0xC3);
    EXPECT_EQ(c.built.raw, expect) << hex(c.built.raw);
  }
}

// ---- SEQ, VAL ----------------------------------------------------------------------------------------------

TEST_F(orvpc_codegen_sets, seq_generates_both_and_keeps_the_second) {
  EntryRef li = ty(sys::LONGINT);
  // INC dword [globals+0x40]; MOV EAX, 7; RET
  uint32_t counter = CpuLayout::globals + 0x40;
  // The routine adds one to a counter at an absolute address, written here low byte first, and
  // returns 7. The counter makes a call visible whose result is thrown away.
  uint32_t f = stub_routine("F", 0, {0xFF, 0x05, static_cast<uint8_t>(counter), static_cast<uint8_t>(counter >> 8),
                                     static_cast<uint8_t>(counter >> 16), static_cast<uint8_t>(counter >> 24), 0xB8,
                                     7, 0, 0, 0, 0xC3});
  EntryRef ft = proc_type(0, {}, li);
  expr seq = bin(expr_tag::SEQ, li, expr_new_call(expr_new_proc_value(ft, ref(f), 0)),
                 bin(expr_tag::OP_ADD, li, global(li, 0), k(1, li)));
  Built b = build_value(seq);
  cpu().write32(CpuLayout::globals, 41);
  cpu().write32(counter, 0);
  CpuResult r = run(b);
  ASSERT_TRUE(r.ok) << r.error;
  // The result is 41 + 1 and not the 7 returned by F, and a counter of 1 shows that F was called
  // exactly once.
  EXPECT_EQ(r.regs[0], 42u);
  EXPECT_EQ(cpu().read32(counter), 1u);
}

TEST_F(orvpc_codegen_sets, val_integer_and_real) {
  ASSERT_NO_FATAL_FAILURE(bind_set_routines());
  EntryRef str = ty(sys::STRING), li = ty(sys::LONGINT);
  // The literal is split because a hex escape takes in each following hex digit, and A, 1 and 2
  // are all hex digits. The first byte is the length of the string.
  const char text[] = "\x03" "A12";
  for (uint32_t code_type : {sys::LONGINT, sys::SMALLINT, sys::BYTE}) {
    EntryRef ct = ty(code_type);
    // i := VAL(s, code)
    expr val = bin(expr_tag::VAL_INT, li, global(str, 0x100), global(ct, 8));
    Built b = build_statement(assign(global(li, 0), val));
    cpu().write(CpuLayout::globals + 0x100, text, 4);
    // All ones make the width of the store visible: a code variable of 1 or 2 bytes must leave the
    // bytes above it at FFh.
    cpu().write32(CpuLayout::globals + 8, 0xFFFFFFFF);
    CpuResult r = run(b);
    ASSERT_TRUE(r.ok) << r.error;
    // Routine #39 returns 65 * 1000 + 3 = 65003 for this string, which shows that it was given the
    // address of the length byte.
    EXPECT_EQ(cpu().read32(CpuLayout::globals), 'A' * 1000u + 3) << last_code;
    uint32_t size = type_size(ct);
    uint32_t mask = size == 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1;
    // The code is the length plus 1, so 4: a BYTE variable leaves FFFFFF04h, a SMALLINT FFFF0004h
    // and a LONGINT 00000004h.
    EXPECT_EQ(cpu().read32(CpuLayout::globals + 8), (0xFFFFFFFFu & ~mask) | 4u) << last_code;
  }
  EntryRef d = ty(sys::DOUBLE);
  // The result comes back in ST(0) as EXTENDED and is narrowed by the assignment to DOUBLE; the
  // code still comes from ESI.
  expr val = bin(expr_tag::VAL_REAL, ty(sys::EXTENDED), global(str, 0x100), global(li, 8));
  Built b = build_statement(assign(global(d, 0), val));
  cpu().write(CpuLayout::globals + 0x100, text, 4);
  CpuResult r = run(b);
  ASSERT_TRUE(r.ok) << r.error;
  double got;
  uint8_t buf[8];
  cpu().read(CpuLayout::globals, buf, 8);
  std::memcpy(&got, buf, 8);
  // 65 / 4 = 16.25 is exact in binary, so no tolerance is needed.
  EXPECT_EQ(got, 'A' / 4.0);
  // Routine #40 returns the length plus 2 where #39 adds 1, so a 5 also shows that the real
  // routine was the one called.
  EXPECT_EQ(cpu().read32(CpuLayout::globals + 8), 5u);
}

}  // namespace
}  // namespace orvpc
