// Statements and routine bodies compiled from source text into a level-1
// procedure of a SYSTEM image, checked byte for byte and run on the
// Unicorn CPU emulator with globals at CpuLayout::globals.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "codegen/code_gen.h"
#include "codegen/tests/cpu_run.h"
#include "codegen/tests/unit_fixture.h"
#include "driver/switches.h"
#include "frontend/decl.h"
#include "frontend/expr_parse.h"
#include "frontend/statements.h"
#include "frontend/type_parser.h"
#include "statement_fixture.h"

namespace orvpc {
namespace {

using test::CpuLayout;

// Each test compiles a short source text into one routine, then compares its bytes in hex, runs it
// on an emulated CPU and reads the globals back, or looks for a diagnostic. compile() passes the
// text to compile_body, copies the bytes out of the shared code generator and patches the copy for
// fixed emulator addresses; the unpatched bytes are kept because the hex comparisons must not
// depend on those addresses. run() executes the patched copy with N preset, while call() executes
// it with a prepared stack. G() and H() read emulator memory, so they mean something only after
// one of these. Switches, runtime bindings and stub code must be set before the step that uses
// them.
struct Built {
  std::vector<uint8_t> raw;   // as generated
  std::vector<uint8_t> code;  // fixups resolved for CpuLayout
  std::vector<uint8_t> tags;  // fixup tags, oldest first
};

class orvpc_frontend_stmt : public test::RoutineFixture {
 protected:
  // The four globals sit at offsets 0, 4, 8 and 12 of the globals block. run(), G(), H() and
  // several tests use these offsets as plain numbers, so moving a variable here means changing
  // them too.
  void SetUp() override {
    RoutineFixture::SetUp();
    global("G", sys::LONGINT, 0);
    global("H", sys::LONGINT, 4);
    global("N", sys::LONGINT, 8);
    global("C", sys::BYTE, 12);
  }

  // Changes one bit of the scanner's switches and must be called before compile(), since the
  // setting decides which prologue and epilogue are generated. Tests that do not call it take the
  // setting the base fixture left.
  void optfrm(bool on) {
    if (on) scan().switches |= scan_sw::OPTF;
    else scan().switches &= ~scan_sw::OPTF;
  }

  using RoutineFixture::global;
  // Takes a built-in type by its sys constant and forwards to the base overload. Without the
  // using-declaration above, this function would hide the base version, because a name declared in
  // a derived class hides the same name in its base.
  uint32_t global(const char* name, uint32_t type, uint32_t offset) {
    return RoutineFixture::global(name, system_ref(type), offset);
  }

  // A procedure or function type; params are (type, mode) pairs named A, B, ...
  EntryRef proc_type(uint32_t attributes, const std::vector<std::pair<EntryRef, uint32_t>>& params,
                     EntryRef result = {}) {
    // Offset 0 stands for "no result", so leaving out the last argument builds a procedure; a
    // function gets the larger record, which has room for the result reference.
    bool function = result.offs != 0;
    uint32_t t = image_alloc_zeroed(function ? pt::FUNC_SIZE : pt::PROC_SIZE);
    Image& img = cimg();
    img.put_u8(t, function ? TYPE_FUNC : TYPE_PROC);
    img.put_u32(t + td::SIZE, 4);
    img.put_u32(t + pt::PARAM_COUNT, static_cast<uint32_t>(params.size()));
    img.put_u32(t + pt::ATTRIBUTES, attributes);
    if (function) store_ref(img, t + pt::RESULT, result);
    // Offset of the parameter record added last, 0 before the first. The first record is hung on
    // FIRST_PARAM and later ones on the NEXT of their predecessor, so the list keeps declaration
    // order. The last NEXT stays 0 because records are allocated zeroed, and that ends the list.
    uint32_t prev = 0;
    char name = 'A';
    for (const auto& [type, mode] : params) {
      uint32_t p = image_alloc_zeroed(20);
      img.put_u32(p + param::MODE, mode);
      store_ref(img, p + param::TYPE, type);
      img.put_u8(p + param::NAME, static_cast<uint8_t>(name++));
      if (prev) img.put_u32(prev + param::NEXT, p);
      else img.put_u32(t + pt::FIRST_PARAM, p);
      prev = p;
    }
    return EntryRef{t, unit_};
  }

  // Compiles `text` (declarations and a statement part) as the body of
  // routine P of the given type at level 1.
  Built compile(const std::string& text, EntryRef type = {}, uint32_t options = 0, EntryRef object = {},
                uint32_t member_flags = 0) {
    // On failure this is returned empty, and run() turns an empty routine into a test failure that
    // shows the messages instead of executing nothing.
    Built b;
    if (!compile_body(text, type, options, object, member_flags)) {
      aborted_ = true;
      return b;
    }
    CodeGen& g = code_generator();
    auto bytes = g.code.block();
    b.raw.assign(bytes.begin(), bytes.end());
    b.code = b.raw;
    // The walk starts at the newest fixup and follows next() until 0. Tags are therefore inserted
    // at the front of the vector, which turns them into oldest-first order.
    for (uint32_t f = g.code.fixup_head(); f != 0;) {
      fixup_ref r = g.code.fixup_at(f);
      // A fixup's offset points just past its 4-byte field, so the field begins 4 bytes earlier. A
      // call at the start of the code, E8 plus four bytes, has offset 5 and its field at 1.
      uint32_t at = r.offs() - 4;
      uint32_t field;
      std::memcpy(&field, &b.code[at], 4);
      // The generated field already holds an addend, such as 4 for H, so the base is added and not
      // stored over it. Tag 3 is a relative call: x86 counts from the end of the field, hence the
      // subtraction of code + offs(). Such calls all land on the same stub, whichever routine they
      // name. Fields with other tags stay as generated.
      if (r.tag() == 2 && r.seg_offset() == globals_block_) field += CpuLayout::globals;
      else if (r.tag() == 3) field += CpuLayout::stubs - (CpuLayout::code + r.offs());
      std::memcpy(&b.code[at], &field, 4);
      b.tags.insert(b.tags.begin(), r.tag());
      f = r.next();
    }
    return b;
  }

  // Runs built code with G, H, N and C preset; false when it did not return.
  bool run(const Built& b, int32_t n = 0, uint32_t* eax = nullptr) {
    if (b.raw.empty()) {
      ADD_FAILURE() << "nothing compiled: " << messages();
      return false;
    }
    // G, H and C start with a filler pattern, so a routine that fails to store a result cannot
    // pass on a zero or on a value left by an earlier run. N at offset 8 is left out because the
    // next statement gives it the caller's value.
    for (uint32_t off : {0u, 4u, 12u}) cpu_.write32(CpuLayout::globals + off, 0xEEEEEEEE);
    cpu_.write32(CpuLayout::globals + 8, static_cast<uint32_t>(n));
    // the stand-in for called routines
    cpu_.write(CpuLayout::stubs, stub_.data(), stub_.size());
    test::CpuResult r = cpu_.run(b.code);
    if (eax) *eax = r.regs[0];
    EXPECT_TRUE(r.ok) << r.error << " int " << r.interrupt << "\n" << hex(b.raw);
    return r.ok;
  }
  int32_t G() { return static_cast<int32_t>(cpu_.read32(CpuLayout::globals)); }
  int32_t H() { return static_cast<int32_t>(cpu_.read32(CpuLayout::globals + 4)); }

  // A bare object type descriptor (no members, no VMT).
  EntryRef object_type() {
    uint32_t t = image_alloc_zeroed(80);
    cimg().put_u8(t, TYPE_OBJECT);
    return EntryRef{t, unit_};
  }
  // Runs built code as a callee with the given dwords on the stack (first at [ESP+4]).
  bool call(const Built& b, const std::vector<uint32_t>& args, uint32_t* eax = nullptr) {
    // The values are written from sp upward. They are seen at [ESP+4] on entry because the return
    // address goes below them, and at [EBP+8] once the routine has pushed EBP. Unlike run(), this
    // leaves the globals and the stub untouched.
    uint32_t sp = CpuLayout::frame - 0x400;
    for (size_t i = 0; i < args.size(); ++i) cpu_.write32(sp + 4 * static_cast<uint32_t>(i), args[i]);
    // Entry 4 of the register list is ESP; the destructor test uses entry 5 in the same way for
    // EBP.
    test::CpuResult r = cpu_.run(b.code, {0, 0, 0, 0, sp, 0, 0, 0});
    if (eax) *eax = r.regs[0];
    EXPECT_TRUE(r.ok) << r.error << "\n" << hex(b.raw);
    return r.ok;
  }

  // Joins the diagnostics, one to a line and marked E or W, to serve as explanation when an
  // expectation fails.
  std::string messages() const {
    std::string out;
    for (const auto& m : sink_.messages) out += (m.is_error ? "E: " : "W: ") + m.text + "\n";
    return out;
  }
  // Compares the whole text and the severity, so a warning with the right words does not satisfy a
  // test that expects an error.
  bool has_message(const std::string& text, bool is_error) const {
    for (const auto& m : sink_.messages)
      if (m.text == text && m.is_error == is_error) return true;
    return false;
  }

  // Set when compile_body gives up. It stays false when errors were reported but compilation went
  // on to the end, a difference the label tests rely on. compile() never clears it, so it also
  // covers earlier compilations in the same test.
  bool aborted_ = false;
  // Code placed where tag-3 calls are directed. A bare RET returns at once and leaves the
  // registers alone; a test can replace it before run() to make the called routine return a value.
  std::vector<uint8_t> stub_ = {0xC3};  // RET
};

// ---- prologue and epilogue bytes ---------------------------------------------------------

TEST_F(orvpc_frontend_stmt, EmptyProcedureWithFrameOptimisationIsRetOnly) {
  optfrm(true);
  Built b = compile("BEGIN END");
  // With no locals, parameters or calls, nothing needs a frame, so the whole prologue and epilogue
  // disappear and one RET remains.
  EXPECT_EQ(hex(b.raw), "C3") << messages();
}

TEST_F(orvpc_frontend_stmt, EmptyProcedureWithoutFrameOptimisationKeepsTheFrame) {
  optfrm(false);
  Built b = compile("BEGIN END");
  // ENTER 4,1; PUSH EBX; PUSH ECX; PUSH EDX; MOV [EBP-8],ESP; POP EDX; POP ECX; POP EBX; LEAVE; RET
  EXPECT_EQ(hex(b.raw), "C8 04 00 01 53 51 52 89 65 F8 5A 59 5B C9 C3") << messages();
  // ENTER 4,1 pushes one display entry at [EBP-4] and reserves 4 more bytes at [EBP-8], which
  // gives 8. The three register pushes come below that and are not counted.
  EXPECT_EQ(cimg().u32(proc_ + pd::FRAME), 8u);  // display and saved-ESP slot
  EXPECT_EQ(cimg().u32(proc_ + pd::LEVEL), 0u);
}

// The tail is the expected end of the routine in hex; the bytes before it are not compared.
struct ReturnCase {
  uint32_t attributes;
  const char* tail;
};
class orvpc_frontend_stmt_return : public orvpc_frontend_stmt,
                                   public ::testing::WithParamInterface<ReturnCase> {};

TEST_P(orvpc_frontend_stmt_return, CallingConventionSelectsTheReturn) {
  optfrm(true);
  EntryRef li = system_ref(sys::LONGINT);
  Built b = compile("BEGIN END", proc_type(GetParam().attributes, {{li, param::VALUE}, {li, param::VALUE}}));
  // The count covers both 4-byte parameters under either convention, even though a CDECL routine
  // does not remove them itself.
  EXPECT_EQ(last_routine_body().param_bytes, 8u);
  std::string code = hex(b.raw), tail = GetParam().tail;
  // Guards the subtraction in the next statement: with code shorter than the tail the unsigned
  // difference would wrap and substr would throw.
  ASSERT_GE(code.size(), tail.size()) << code;
  EXPECT_EQ(code.substr(code.size() - tail.size()), tail) << code;
}
// Both conventions restore ESI and EDI (5E 5F). STDCALL then drops its 8 parameter bytes with RET
// 8, encoded C2 08 00, while CDECL leaves them to the caller and ends in a plain C3.
INSTANTIATE_TEST_SUITE_P(Conventions, orvpc_frontend_stmt_return,
                         ::testing::Values(ReturnCase{attr::STDCALL, "5E 5F C2 08 00"}, ReturnCase{attr::CDECL, "5E 5F C3"}));

TEST_F(orvpc_frontend_stmt, PascalProcedureWithParametersEndsWithRetN) {
  optfrm(true);
  EntryRef li = system_ref(sys::LONGINT);
  Built b = compile("BEGIN END", proc_type(attr::PASCAL, {{li, param::VALUE}, {li, param::VALUE}}));
  // The same two parameters as in the STDCALL case, but PASCAL saves neither ESI nor EDI, so an
  // empty body is just RET 8.
  EXPECT_EQ(hex(b.raw), "C2 08 00") << messages();
}

TEST_F(orvpc_frontend_stmt, CleanupFieldLeavesTheRestOfTheParameters) {
  optfrm(true);
  EntryRef li = system_ref(sys::LONGINT);
  Built b = compile("BEGIN END", proc_type(0x10, {{li, param::VALUE}, {li, param::VALUE}}));
  EXPECT_EQ(hex(b.raw), "C2 04 00") << messages();  // 8 bytes less the 4 the caller keeps
}

TEST_F(orvpc_frontend_stmt, CleanupFieldBeyondTheParametersIsAnError) {
  // The single parameter supplies 4 bytes, fewer than this attribute value asks the caller to
  // keep, so no valid RET count exists and compilation stops.
  compile("BEGIN END", proc_type(0x20, {{system_ref(sys::LONGINT), param::VALUE}}));
  EXPECT_TRUE(aborted_);
  EXPECT_TRUE(has_message("not enough parameters for NO_DROP macro", true)) << messages();
}

TEST_F(orvpc_frontend_stmt, InlineItemsGiveTheirBytes) {
  optfrm(true);
  Built b = compile("BEGIN INLINE($90/$1234/<$1234/>$12) END");
  // The size of an item follows its value unless a prefix sets it. $90 fits a byte and gives 90;
  // $1234 needs a word and gives 34 12, low byte first; < keeps the low byte, 34; > forces a word,
  // so $12 becomes 12 00. The final C3 is the routine's own RET.
  EXPECT_EQ(hex(b.raw), "90 34 12 34 12 00 C3") << messages();
}

TEST_F(orvpc_frontend_stmt, ParametersGetSlotsFromEightUp) {
  optfrm(true);
  EntryRef li = system_ref(sys::LONGINT);
  // default order: the last parameter at the lowest offset
  Built b = compile("BEGIN G := A - B END", proc_type(attr::PASCAL, {{li, param::VALUE}, {li, param::VALUE}}));
  ASSERT_FALSE(b.raw.empty()) << messages();
  // A pushed first (at [EBP+12]), B last (at [EBP+8])
  ASSERT_TRUE(call(b, {3, 10}));
  // 3 lies at [EBP+8] and is B, 10 lies at [EBP+12] and is A, so the result is 10 - 3 = 7.
  EXPECT_EQ(G(), 7) << hex(b.raw);
}

TEST_F(orvpc_frontend_stmt, ArgumentsPushedLastToFirstAreReadTheOtherWay) {
  optfrm(true);
  EntryRef li = system_ref(sys::LONGINT);
  Built b = compile("BEGIN G := A - B END", proc_type(attr::STDCALL, {{li, param::VALUE}, {li, param::VALUE}}));
  ASSERT_TRUE(call(b, {3, 10}));
  // The stack is the same as in the PASCAL test, but here the first parameter has the lowest slot:
  // A is 3 and B is 10, giving -7.
  EXPECT_EQ(G(), -7) << hex(b.raw);
}

TEST_F(orvpc_frontend_stmt, ThreeByteRecordIsCopiedAtEntry) {
  optfrm(true);
  EntryRef r3 = type_of("RECORD x, y, z: BYTE END");
  Built b = compile("BEGIN A.x := 9; G := A.z + A.x END", proc_type(attr::PASCAL, {{r3, param::VALUE}}));
  ASSERT_FALSE(b.raw.empty()) << messages();
  EXPECT_EQ(last_routine_body().param_bytes, 4u);
  // The record lies at offset 16, behind the four globals, so the store to G cannot touch it. Low
  // byte first, the dword gives x = 1, y = 2, z = 3. The parameter slot holds the record's
  // address, and the routine sets x to 9 in its own copy: 3 + 9 = 12.
  cpu_.write32(CpuLayout::globals + 16, 0x00030201);
  ASSERT_TRUE(call(b, {CpuLayout::globals + 16}));
  EXPECT_EQ(G(), 12);
  EXPECT_EQ(cpu_.read32(CpuLayout::globals + 16), 0x00030201u) << "the caller's record changed";
}

TEST_F(orvpc_frontend_stmt, FourByteRecordIsPassedByValue) {
  optfrm(true);
  EntryRef r4 = type_of("RECORD w, x, y, z: BYTE END");
  Built b = compile("BEGIN G := A.z END", proc_type(attr::PASCAL, {{r4, param::VALUE}}));
  // A record of exactly four bytes fills the slot itself, so the argument is the contents and not
  // an address. Its highest byte is z, which is 4.
  ASSERT_TRUE(call(b, {0x04030201}));
  EXPECT_EQ(G(), 4);
}

TEST_F(orvpc_frontend_stmt, ShortStringValueParameterPushesItsLength) {
  optfrm(true);
  // Binds the runtime routine that the entry code will call; this has to happen before compile().
  bind_builtin(rtl::STRING_COPY, "STRCOPYN");
  EntryRef s10 = type_of("STRING[10]");
  Built b = compile("BEGIN END", proc_type(attr::PASCAL, {{s10, param::VALUE}}));
  // 6A 0A is PUSH 10, the declared maximum length, directly followed by the opcode of the CALL.
  // The bytes after E8 are a fixup field and are left out of the pattern.
  EXPECT_NE(hex(b.raw).find("6A 0A E8"), std::string::npos) << hex(b.raw) << messages();
}

TEST_F(orvpc_frontend_stmt, EmptyMethodShrinksToItsSelfEntry) {
  optfrm(true);
  Built b = compile("BEGIN END", {}, 0, object_type());
  // SELF arrives in EBP, which a frame would overwrite, so a method starts by copying it to EAX
  // (8B C5). That copy stays even when the frame is optimised away.
  EXPECT_EQ(hex(b.raw), "8B C5 C3") << messages();
}

TEST_F(orvpc_frontend_stmt, MethodFrameWithoutOptimisation) {
  optfrm(false);
  Built b = compile("BEGIN END", {}, 0, object_type());
  // MOV EAX,EBP; ENTER 4,2; PUSH EBX/ECX/EDX; MOV [EBP-4],EAX; MOV [EBP-12],ESP; POPs; LEAVE; RET
  EXPECT_EQ(hex(b.raw), "8B C5 C8 04 00 02 53 51 52 89 45 FC 89 65 F4 5A 59 5B C9 C3") << messages();
  // ENTER 4,2 pushes two display entries and reserves 4 bytes, which moves the saved ESP down to
  // [EBP-12]. SELF is stored over the first display entry at [EBP-4].
  EXPECT_EQ(cimg().u32(proc_ + pd::LEVEL), 1u);
}

TEST_F(orvpc_frontend_stmt, DestructorClearsTheVmtPointer) {
  optfrm(true);
  EntryRef obj = object_type();
  cimg().put_u8(obj.offs + objt::FLAGS, objt::HAS_VMT);  // has a VMT
  cimg().put_u32(obj.offs + objt::VMT_POINTER, 8);    // its pointer at +8
  Built b = compile("BEGIN END", {}, 0, obj, idf::F_DESTRUCTOR);
  // After the entry copy and PUSH EBP / MOV EBP,ESP, the 50 pushes SELF to [EBP-4]. It is loaded
  // again and C7 80 writes a zero dword at offset 8 of the object, the VMT offset set above. LEAVE
  // then brings back the EBP pushed at entry, which is SELF.
  EXPECT_EQ(hex(b.raw), "8B C5 55 8B EC 50 8B 45 FC C7 80 08 00 00 00 00 00 00 00 C9 C3") << messages();
  uint32_t self = CpuLayout::globals + 32;
  cpu_.write32(self + 8, 0x1234);
  // entered at its first byte with SELF in EBP
  test::CpuResult r = cpu_.run(b.code, {0, 0, 0, 0, 0, self, 0, 0});
  EXPECT_TRUE(r.ok) << hex(b.raw);
  EXPECT_EQ(cpu_.read32(self + 8), 0u);
  EXPECT_EQ(r.regs[5], self) << "EBP restored";
}

TEST_F(orvpc_frontend_stmt, NonLocalGotoRestoresTheOuterFrame) {
  optfrm(true);
  // q jumps out of its own frame into the body of P. For that P has to keep its ESP in a known
  // slot, even with frame optimisation on.
  Built b = compile("LABEL 1; PROCEDURE q; BEGIN GOTO 1 END; BEGIN G := 1; q; G := 2; 1: END");
  EXPECT_EQ(sink_.errors(), 0) << messages();
  // the outer routine keeps its saved-ESP store: it declares labels and a routine
  EXPECT_NE(hex(b.raw).find("89 65 F8"), std::string::npos) << hex(b.raw);
  // q's routine record is the newest of the unit
  uint32_t q_proc = cimg().u32(hdr::INIT_ROUTINE + pd::PREV);
  ASSERT_NE(q_proc, 0u);
  // q's bytes are read from the code block stored in the image, because the code generator holds
  // those of the outer routine by the time compile() returns.
  uint32_t block = cimg().u32(q_proc + pd::BLOCK);
  ASSERT_NE(block, 0u);
  std::vector<uint8_t> q(cimg().u32(block + cb::SIZE));
  cimg().get_bytes(cimg().u32(block + cb::BYTES), q.data(), static_cast<uint32_t>(q.size()));
  // MOV EBP,[EBP-4]; MOV ESP,[EBP-8]; JMP rel32 (tag-5 fixup)
  EXPECT_NE(hex(q).find("8B 6D FC 8B 65 F8 E9"), std::string::npos) << hex(q);
}

TEST_F(orvpc_frontend_stmt, ListingShowsTheRoutineAndItsFixups) {
  optfrm(true);
  // The flag is global, so it is put back after the compilation; otherwise later tests would print
  // listings as well.
  bool saved = listing_flag;
  listing_flag = true;
  ::testing::internal::CaptureStdout();
  compile("BEGIN G := 5 END");
  std::string out = ::testing::internal::GetCapturedStdout();
  listing_flag = saved;
  // rfind with start 0 can match only at the beginning, so this is a prefix test. The tag-2 fixup
  // looked for next belongs to the address of G.
  EXPECT_EQ(out.rfind("\nPROC:\n", 0), 0u) << out;
  EXPECT_NE(out.find("fix -> tag = 2"), std::string::npos) << out;
}

TEST_F(orvpc_frontend_stmt, VarOpenStringTakesEightBytesAndIsNotCopied) {
  optfrm(true);
  Built b = compile("BEGIN END", proc_type(attr::STDCALL, {{system_ref(sys::OPEN_STRING), param::VAR}}));
  EXPECT_EQ(last_routine_body().param_bytes, 8u);
  // PUSH EDI, PUSH ESI, their POPs and RET 8. No E8 appears, which shows that a VAR string is used
  // in place and no copy routine is called.
  EXPECT_EQ(hex(b.raw), "57 56 5E 5F C2 08 00") << messages();
}

TEST_F(orvpc_frontend_stmt, ValueOpenStringIsRejected) {
  compile("BEGIN END", proc_type(attr::STDCALL, {{system_ref(sys::OPEN_STRING), param::VALUE}}));
  EXPECT_TRUE(aborted_);
  EXPECT_TRUE(has_message("open string can not be value parameter", true)) << messages();
}

TEST_F(orvpc_frontend_stmt, ValueStringIsCopiedAtEntryThroughTheRuntime) {
  optfrm(true);
  bind_builtin(rtl::STRING_COPY_255, "STRCOPY");
  Built b = compile("BEGIN END", proc_type(attr::PASCAL, {{system_ref(sys::STRING), param::VALUE}}));
  ASSERT_FALSE(b.raw.empty()) << messages();
  // Exactly one fixup, and a relative call: the entry code calls the copy routine once and refers
  // to no global.
  EXPECT_EQ(b.tags, std::vector<uint8_t>{3}) << hex(b.raw);
  EXPECT_GE(frame_state().max_size, 0u);
}

TEST_F(orvpc_frontend_stmt, FunctionResultComesBackInEax) {
  optfrm(true);
  EntryRef f = proc_type(attr::PASCAL, {}, system_ref(sys::LONGINT));
  Built b = compile("BEGIN P := N * 3 END", f);
  uint32_t eax = 0;
  ASSERT_TRUE(run(b, 5, &eax)) << messages();
  EXPECT_EQ(eax, 15u);
  // the final store into the result [EBP-12] is dropped: the value is already in EAX
  EXPECT_EQ(hex(b.raw).find("45 F4"), std::string::npos) << hex(b.raw);
}

TEST_F(orvpc_frontend_stmt, ResultStoreBeforeALabelIsKept) {
  optfrm(true);
  EntryRef f = proc_type(attr::PASCAL, {}, system_ref(sys::LONGINT));
  // With N = 0 the IF jumps straight to the end, where the first value is found only in its frame
  // slot. The store of 1 must therefore survive, and the end loads the result with MOV
  // EAX,[EBP-12], the 8B 45 F4 checked below.
  Built b = compile("BEGIN P := 1; IF N > 0 THEN P := N END", f);
  uint32_t eax = 0;
  ASSERT_TRUE(run(b, 4, &eax)) << messages();
  EXPECT_EQ(eax, 4u);
  ASSERT_TRUE(run(b, 0, &eax));
  EXPECT_EQ(eax, 1u);
  EXPECT_NE(hex(b.raw).find("8B 45 F4"), std::string::npos) << hex(b.raw);
}

TEST_F(orvpc_frontend_stmt, RealResultStaysOnTheFpuStack) {
  optfrm(true);
  EntryRef f = proc_type(attr::PASCAL, {}, system_ref(sys::DOUBLE));
  Built b = compile("BEGIN P := N END", f);
  ASSERT_FALSE(b.raw.empty()) << messages();
  // DD 5D is FSTP and DD 45 is FLD of a double in the frame. Finding neither shows that the value
  // goes back in ST(0) without passing through memory.
  EXPECT_EQ(hex(b.raw).find("DD 5D"), std::string::npos) << hex(b.raw);
  EXPECT_EQ(hex(b.raw).find("DD 45"), std::string::npos) << hex(b.raw);
}

TEST_F(orvpc_frontend_stmt, FunctionMayDeclareALocalNamedResult) {
  EntryRef f = proc_type(attr::PASCAL, {}, system_ref(sys::LONGINT));
  // The declared variable is independent of the function value: result := 1 changes the local, P
  // := 2 sets what is returned, so EAX is 2.
  Built b = compile("VAR result: LONGINT; BEGIN result := 1; P := 2 END", f);
  EXPECT_EQ(sink_.errors(), 0) << messages();
  uint32_t eax = 0;
  ASSERT_TRUE(run(b, 0, &eax));
  EXPECT_EQ(eax, 2u);
}

// ---- FOR -----------------------------------------------------------------------------------

struct ForCase {
  const char* loop;  // FOR header up to DO
  int32_t n;         // value of N
  int32_t count;     // body runs
  int32_t last;      // control variable after the loop (checked when count > 0)
};
class orvpc_frontend_stmt_for : public orvpc_frontend_stmt, public ::testing::WithParamInterface<ForCase> {};

TEST_P(orvpc_frontend_stmt_for, RunsTheBodyAsOftenAsTheBoundsSay) {
  const ForCase& c = GetParam();
  // G counts the body runs. The final value of the control variable is copied to H or C only if
  // the body ran, since an empty loop gives it no value worth checking. C may also serve as the
  // loop's bound, and is overwritten only after the loop.
  std::string text = std::string("VAR i: LONGINT; b: BYTE; w: WORD; k: SHORTINT; BEGIN G := 0; ") + c.loop +
                     " DO G := G + 1; IF G > 0 THEN H := i; IF G > 0 THEN C := b END";
  optfrm(true);
  Built b = compile(text);
  ASSERT_TRUE(run(b, c.n)) << messages();
  EXPECT_EQ(G(), c.count) << c.loop << "\n" << hex(b.raw);
  if (c.count > 0 && std::strstr(c.loop, "FOR i")) {
    EXPECT_EQ(H(), c.last) << c.loop;
  }
  if (c.count > 0 && std::strstr(c.loop, "FOR b")) {
    // C is one byte, and the bytes beside it still hold the filler from run(), so they are masked
    // off.
    EXPECT_EQ(static_cast<int32_t>(cpu_.read32(CpuLayout::globals + 12) & 0xFF), c.last) << c.loop;
  }
}
// Several ranges end at the limit of the control variable's type. For b from 0 to 255 the loop
// must stop by comparing before it steps, as a byte would wrap from 255 to 0 and never exceed the
// bound; it runs 256 times and leaves 255. Other rows mix signs or take a bound from a variable:
// -3 TO N with N = 100 gives 100 + 3 + 1 = 104 runs, and C DOWNTO 0 from 200 gives 201.
INSTANTIATE_TEST_SUITE_P(
    Bounds, orvpc_frontend_stmt_for,
    ::testing::Values(ForCase{"FOR i := 5 TO 5", 0, 1, 5}, ForCase{"FOR i := 1 TO 10", 0, 10, 10},
                      ForCase{"FOR i := 10 DOWNTO 1", 0, 10, 1}, ForCase{"FOR i := 1 TO 0", 0, 0, 0},
                      ForCase{"FOR b := 0 TO 255", 0, 256, 255}, ForCase{"FOR b := 255 DOWNTO 0", 0, 256, 0},
                      ForCase{"FOR i := 1 TO N", 3, 3, 3}, ForCase{"FOR i := 1 TO N", 0, 0, 0},
                      ForCase{"FOR i := -2 TO N", 2, 5, 2}, ForCase{"FOR i := 2 TO N", -5, 0, 0},
                      ForCase{"FOR i := N TO 7", 5, 3, 7}, ForCase{"FOR i := N TO 7", 8, 0, 0},
                      ForCase{"FOR i := 3 DOWNTO N", 1, 3, 1}, ForCase{"FOR i := 3 DOWNTO N", 4, 0, 0},
                      ForCase{"FOR i := 0 TO N", -1, 0, 0}, ForCase{"C := N; FOR b := 1 TO C", 0, 0, 0},
                      ForCase{"C := N; FOR b := 1 TO C", 3, 3, 3},
                      ForCase{"C := N; FOR b := C DOWNTO 0", 200, 201, 0},
                      ForCase{"FOR w := 65534 TO 65535", 0, 2, 0}, ForCase{"FOR w := 65000 TO 65535", 0, 536, 0},
                      ForCase{"FOR k := -128 TO 127", 0, 256, 0}, ForCase{"FOR k := 127 DOWNTO -128", 0, 256, 0},
                      ForCase{"FOR k := -3 TO N", 100, 104, 0}));

TEST_F(orvpc_frontend_stmt, ForBoundFromACallKeepsTheStartValue) {
  optfrm(true);
  // MOV EAX,3 followed by RET. The call to f goes to this stub, so the 0 assigned in the source of
  // f has no effect.
  stub_ = {0xB8, 3, 0, 0, 0, 0xC3};  // the function returns 3
  Built b = compile(
      "VAR i: LONGINT; FUNCTION f: LONGINT; BEGIN f := 0 END; "
      "BEGIN G := 0; FOR i := N TO f DO G := G + 1 END");
  ASSERT_TRUE(run(b, -2)) << messages();
  // From -2 to 3 is six runs. The start value has to survive the call that computes the bound,
  // because that call returns its value in EAX.
  EXPECT_EQ(G(), 6) << hex(b.raw);
}

TEST_F(orvpc_frontend_stmt, ForWithEmptyConstantRangeWarns) {
  compile("VAR i: LONGINT; BEGIN FOR i := 1 TO 0 DO G := 1 END");
  // An empty constant range is a warning, so the routine still compiles without errors.
  EXPECT_TRUE(has_message("FOR body never executed", false)) << messages();
  EXPECT_EQ(sink_.errors(), 0) << messages();
}

TEST_F(orvpc_frontend_stmt, ForNeedsAVariable) {
  compile("BEGIN FOR 3 := 1 TO 2 DO END");
  EXPECT_TRUE(aborted_);
  EXPECT_TRUE(has_message("variable required", true)) << messages();
}

// ---- CASE, IF, WHILE, REPEAT -------------------------------------------------------------------

struct ValueCase {
  const char* text;
  int32_t n;
  int32_t g;
};
class orvpc_frontend_stmt_value : public orvpc_frontend_stmt, public ::testing::WithParamInterface<ValueCase> {};

TEST_P(orvpc_frontend_stmt_value, LeavesTheExpectedValue) {
  optfrm(true);
  Built b = compile(GetParam().text);
  ASSERT_TRUE(run(b, GetParam().n)) << messages();
  EXPECT_EQ(G(), GetParam().g) << GetParam().text << " N=" << GetParam().n << "\n" << hex(b.raw);
}

constexpr const char* case_arms = "BEGIN CASE N OF 1, 3..5: G := 1; 2: G := 2 ELSE G := 3 END END";
// Labels may overlap, and the arm written first wins: N = 2 matches both 1..3 and 2 and gives 1. N
// = 4 matches nothing, so without an ELSE G keeps its 0.
constexpr const char* case_overlap = "BEGIN G := 0; CASE N OF 1..3: G := 1; 2: G := 2; -7: G := 7 END END";
// The range lies above 127, so the byte selector must be compared as unsigned: 220 falls inside
// it, 251 just outside.
constexpr const char* case_byte = "BEGIN G := 0; C := N; CASE C OF 200..250: G := 1; 0: G := 2 END END";
constexpr const char* if_chain = "BEGIN IF N = 1 THEN G := 10 ELSE IF N = 2 THEN G := 20 ELSE G := 30 END";
// The ELSE belongs to the inner IF. N = 3 therefore gives 2, while N = 0 skips the whole inner
// statement and leaves 0.
constexpr const char* if_dangling = "BEGIN G := 0; IF N > 0 THEN IF N > 5 THEN G := 1 ELSE G := 2 END";
// The result packs G and H into one number. With N = 10, H sums 1 + 2 + 4 + 5 = 12, as CONTINUE
// skips 3, and BREAK stops at G = 6: 6 * 100 + 12 = 612. With N = 2 it is 2 * 100 + 3 = 203.
constexpr const char* while_jumps =
    "BEGIN G := 0; H := 0; WHILE G < N DO BEGIN G := G + 1; IF G = 3 THEN CONTINUE; "
    "IF G = 6 THEN BREAK; H := H + G END; G := G * 100 + H END";
// The test comes after the body, so N = 0 still gives one pass and G = 2; N = 7 is first reached
// at 8.
constexpr const char* repeat_loop = "BEGIN G := 0; REPEAT G := G + 2 UNTIL G >= N END";
// CONTINUE must go to the UNTIL test and not past it. N = 5 breaks at G = 5 with H = 3, counted at
// 1, 3 and 4, giving 503. With N = 0 there is no break: the loop ends at G = 11 with H = 10,
// giving 1110.
constexpr const char* repeat_jumps =
    "BEGIN G := 0; H := 0; REPEAT G := G + 1; IF G = 2 THEN CONTINUE; IF G = N THEN BREAK; "
    "H := H + 1 UNTIL G > 10; G := G * 100 + H END";
constexpr const char* case_char = "BEGIN CASE CHR(N) OF 'a'..'z': G := 1; 'A': G := 2 ELSE G := 3 END END";
// One initial value applies to both names of the list: 5 + 5 + 1 = 11.
constexpr const char* var_initial = "VAR a, b: LONGINT = 5; BEGIN G := a + b + N END";
// Mixes a numeric and a named label, a backward and a forward jump. The test follows the
// increment, so N = 0 gives 1, and G would be 99 if the jump to done were not taken.
constexpr const char* goto_loop =
    "LABEL 1, done; BEGIN G := 0; 1: G := G + 1; IF G < N THEN GOTO 1; GOTO done; G := 99; done: END";

INSTANTIATE_TEST_SUITE_P(
    Statements, orvpc_frontend_stmt_value,
    ::testing::Values(ValueCase{case_arms, 0, 3}, ValueCase{case_arms, 1, 1}, ValueCase{case_arms, 2, 2},
                      ValueCase{case_arms, 3, 1}, ValueCase{case_arms, 5, 1}, ValueCase{case_arms, 6, 3},
                      ValueCase{case_overlap, 2, 1}, ValueCase{case_overlap, -7, 7},
                      ValueCase{case_overlap, 4, 0}, ValueCase{case_byte, 220, 1}, ValueCase{case_byte, 0, 2},
                      ValueCase{case_byte, 251, 0}, ValueCase{if_chain, 1, 10}, ValueCase{if_chain, 2, 20},
                      ValueCase{if_chain, 3, 30}, ValueCase{if_dangling, 0, 0}, ValueCase{if_dangling, 3, 2},
                      ValueCase{if_dangling, 7, 1}, ValueCase{while_jumps, 10, 612},
                      ValueCase{while_jumps, 2, 203}, ValueCase{while_jumps, 0, 0},
                      ValueCase{repeat_loop, 7, 8}, ValueCase{repeat_loop, 0, 2},
                      ValueCase{repeat_jumps, 5, 503}, ValueCase{repeat_jumps, 0, 1110},
                      ValueCase{goto_loop, 5, 5}, ValueCase{goto_loop, 0, 1}, ValueCase{case_char, 'q', 1},
                      ValueCase{case_char, 'A', 2}, ValueCase{case_char, 'B', 3}, ValueCase{var_initial, 1, 11}));

TEST_F(orvpc_frontend_stmt, CaseTestsTheLastLabelFirst) {
  optfrm(true);
  Built b = compile(case_arms);
  std::string code = hex(b.raw);
  // 3D is CMP EAX with a 32-bit constant. The first pattern is the upper bound of 3..5, the second
  // the single label 1, which stands before that range in the source but must be compared after
  // it.
  size_t range = code.find("3D 05 00 00 00"), single = code.find("3D 01 00 00 00");
  ASSERT_NE(range, std::string::npos) << code;
  ASSERT_NE(single, std::string::npos) << code;
  EXPECT_LT(range, single) << code;
}

// ---- labels ---------------------------------------------------------------------------------------

struct LabelCase {
  const char* text;
  const char* message;
};
class orvpc_frontend_stmt_label : public orvpc_frontend_stmt, public ::testing::WithParamInterface<LabelCase> {};

TEST_P(orvpc_frontend_stmt_label, ReportsTheError) {
  compile(GetParam().text);
  EXPECT_TRUE(has_message(GetParam().message, true)) << messages();
  // Label errors are reported and compilation continues, unlike the errors elsewhere in these
  // tests that set aborted_.
  EXPECT_FALSE(aborted_) << messages();
}
INSTANTIATE_TEST_SUITE_P(Messages, orvpc_frontend_stmt_label,
                         ::testing::Values(LabelCase{"LABEL L; BEGIN L: ; L: END", "Duplicate label L definitnion"},
                                           LabelCase{"LABEL L; BEGIN END", "undefined label: L"},
                                           LabelCase{"BEGIN GOTO X END", "undefined label X"},
                                           LabelCase{"BEGIN X: G := 1 END", "label X not defined"}));

TEST_F(orvpc_frontend_stmt, LabelNumbersWithLeadingZerosAreTheSameLabel) {
  Built b = compile("LABEL 7; BEGIN G := 1; GOTO 0007; G := 2; 7: END");
  EXPECT_EQ(sink_.errors(), 0) << messages();
  ASSERT_TRUE(run(b));
  // The jump skips G := 2, which happens only if 0007 and 7 name the same label.
  EXPECT_EQ(G(), 1);
}

// ---- WITH ------------------------------------------------------------------------------------------

TEST_F(orvpc_frontend_stmt, WithOnARecordPointerAddressesTheFields) {
  optfrm(true);
  Built b = compile(
      "TYPE R = RECORD a, b: LONGINT END; VAR p: ^R; r: R; "
      "BEGIN p := @r; WITH p^ DO BEGIN a := N; b := a + 1 END; G := r.b; H := r.a END");
  ASSERT_TRUE(run(b, 41)) << messages();
  EXPECT_EQ(G(), 42);
  EXPECT_EQ(H(), 41);
}

TEST_F(orvpc_frontend_stmt, WithOnARecordVariableUsesItDirectly) {
  optfrm(true);
  // The fields differ in size, so a wrong offset for y or a store to x that is too wide would
  // disturb the sum 10 + 3.
  Built b = compile("VAR r: RECORD x: BYTE; y: LONGINT END; BEGIN WITH r DO BEGIN y := N; x := 3 END; G := r.y + r.x END");
  ASSERT_TRUE(run(b, 10)) << messages();
  EXPECT_EQ(G(), 13);
}

TEST_F(orvpc_frontend_stmt, WithNeedsARecord) {
  compile("BEGIN WITH N DO END");
  EXPECT_TRUE(aborted_);
  EXPECT_TRUE(has_message("record, interface or object type required", true)) << messages();
}

TEST_F(orvpc_frontend_stmt, WithListOpensNestedScopes) {
  optfrm(true);
  // The list works like one WITH inside another: x of r is still visible while s is open, so y
  // becomes 21 * 2 = 42.
  Built b = compile(
      "VAR r: RECORD x: LONGINT END; s: RECORD y: LONGINT END; "
      "BEGIN WITH r, s DO BEGIN x := N; y := x * 2 END; G := s.y; H := r.x END");
  ASSERT_TRUE(run(b, 21)) << messages();
  EXPECT_EQ(G(), 42);
  EXPECT_EQ(H(), 21);
}

TEST_F(orvpc_frontend_stmt, WithScopeEndsAfterItsStatement) {
  compile("VAR r: RECORD x: LONGINT END; BEGIN WITH r DO x := 1; x := 2 END");
  // After the WITH statement x is no longer a known name. Either outcome is accepted, an error
  // that stops the compilation or one that is only reported.
  EXPECT_TRUE(aborted_ || sink_.errors() > 0) << messages();
}

TEST_F(orvpc_frontend_stmt, DeclareAddsVariablesForOneStatement) {
  optfrm(true);
  // The statement after the declaration's block shows that parsing goes on normally once t has
  // gone out of use.
  Built b = compile("BEGIN DECLARE VAR t: LONGINT; BEGIN t := N; G := t + 1 END; H := 5 END");
  ASSERT_TRUE(run(b, 9)) << messages();
  EXPECT_EQ(G(), 10);
  EXPECT_EQ(H(), 5);
}

TEST_F(orvpc_frontend_stmt, CodeRoutineIsItsAssemblerBlockOnly) {
  Built b = compile("ASM NOP END", {}, routine_opt::CODE);
  // Neither a frame nor a RET is added, so the routine would run on past its end; the bytes are
  // compared and not executed.
  EXPECT_EQ(hex(b.raw), "90") << messages();
}

TEST_F(orvpc_frontend_stmt, AssemblerFunctionLeavesItsResultInEax) {
  optfrm(true);
  EntryRef f = proc_type(attr::PASCAL, {}, system_ref(sys::LONGINT));
  Built b = compile("ASM MOV EAX, 77 END", f, routine_opt::ASSEMBLER);
  uint32_t eax = 0;
  ASSERT_TRUE(run(b, 0, &eax)) << messages();
  EXPECT_EQ(eax, 77u);
  // RESULT is never addressed: its frame bytes go with the rest of the frame
  // (the assembler block counts as using EBX, ECX and EDX)
  EXPECT_EQ(hex(b.raw), "53 51 52 B8 4D 00 00 00 5A 59 5B C3");
}

TEST_F(orvpc_frontend_stmt, FunctionWhoseResultLivesOnlyInEaxHasNoFrameBytes) {
  optfrm(true);
  EntryRef f = proc_type(attr::PASCAL, {{system_ref(sys::LONGINT), param::VALUE}}, system_ref(sys::LONGINT));
  Built b = compile("BEGIN P := A * 2 END", f);
  // PUSH EBP; MOV EBP,ESP; MOV EAX,[EBP+8]; IMUL EAX,EAX,2; LEAVE; RET 4
  EXPECT_EQ(hex(b.raw), "55 8B EC 8B 45 08 6B C0 02 C9 C2 04 00") << messages();
  uint32_t eax = 0;
  ASSERT_TRUE(call(b, {21}, &eax));
  EXPECT_EQ(eax, 42u);
}

TEST_F(orvpc_frontend_stmt, InterruptRoutineEntersAndLeavesThroughTheRuntime) {
  optfrm(true);
  bind_builtin(113, "INTENTRY");
  bind_builtin(114, "INTEXIT");
  Built b = compile("BEGIN END", {}, routine_opt::INTERRUPT);
  ASSERT_GE(b.raw.size(), 10u) << messages();
  EXPECT_EQ(b.raw.front(), 0xE8) << hex(b.raw);
  // The last instruction is a 5-byte JMP rel32, so its opcode is the fifth byte from the end. The
  // routine leaves by jumping to the exit routine and has no return of its own. The entry CALL is
  // also 5 bytes, hence the minimum size of 10 above.
  EXPECT_EQ(b.raw[b.raw.size() - 5], 0xE9) << hex(b.raw);
  EXPECT_EQ(b.tags, (std::vector<uint8_t>{3, 3})) << hex(b.raw);
}

TEST_F(orvpc_frontend_stmt, NestedRoutineChecksTheStackWithRangeChecks) {
  scan().switches |= scan_sw::R;
  bind_builtin(25, "STACKCHECK");
  compile("PROCEDURE q; BEGIN END; BEGIN q END");
  EXPECT_EQ(sink_.errors(), 0) << messages();
  uint32_t q_proc = cimg().u32(hdr::INIT_ROUTINE + pd::PREV);
  ASSERT_NE(q_proc, 0u);
  uint32_t block = cimg().u32(q_proc + pd::BLOCK);
  std::vector<uint8_t> q(cimg().u32(block + cb::SIZE));
  cimg().get_bytes(cimg().u32(block + cb::BYTES), q.data(), static_cast<uint32_t>(q.size()));
  // CMP EBP, ESP; JA +5; CALL #25; then the frame of level 2
  EXPECT_EQ(hex(q).rfind("3B EC 77 05 E8", 0), 0u) << hex(q);
}

TEST_F(orvpc_frontend_stmt, StatementsGetLineRecordsUnderSwitchD) {
  optfrm(false);
  // The switch is set both in the compiler's current switches and in the scanner's copy, before
  // any text is read.
  compiler_switches.current |= sw::D;
  scan().switches |= scan_sw::D;
  compile("BEGIN\nG := 1;\nG := 2\nEND");
  const CodeBuffer& c = code_generator().code;
  std::map<uint32_t, uint8_t> by_line;  // line -> kind of its first record
  bool routine_record = false;
  // Walks the line records as a linked list: the dword 21 bytes into a record is the offset of the
  // next one, and 0 ends the list. If several records share a line, the one met later replaces the
  // entry in the map.
  for (uint32_t r = c.line_head(); r != 0; r = load_u32(c.records().at(r + 21, 4), 0)) {
    line_record_ref rec = c.line_record_at(r);
    if (rec.kind() == line_kind_routine) routine_record = true;
    else by_line[rec.line()] = rec.kind();
  }
  EXPECT_TRUE(routine_record);
  // the two assignments and the END have statement records of their own
  EXPECT_GE(by_line.size(), 3u);
}

TEST_F(orvpc_frontend_stmt, DeepNestingIsAnErrorNotACrash) {
  // The BEGINs and ENDs balance, so depth is the one thing wrong with this text. The parser must
  // stop by its own limit before its recursion uses up the stack.
  std::string text;
  for (int i = 0; i < 1100; ++i) text += "BEGIN ";
  for (int i = 0; i < 1100; ++i) text += "END ";
  compile(text);
  EXPECT_TRUE(aborted_);
  EXPECT_TRUE(has_message("statements nested too deeply", true)) << messages();
}

TEST_F(orvpc_frontend_stmt, MissingTokensAreSyntaxErrors) {
  compile("BEGIN WHILE N > 0 G := 1 END");
  EXPECT_TRUE(aborted_);
  ASSERT_FALSE(sink_.messages.empty());
  // DO is missing. The last message is the one that stopped the parse, and only its beginning is
  // compared, so the list of expected tokens may change.
  EXPECT_EQ(sink_.messages.back().text.rfind("Syntax error: expected", 0), 0u) << messages();
}

}  // namespace
}  // namespace orvpc
