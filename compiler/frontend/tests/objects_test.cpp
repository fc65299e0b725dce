// Objects, VMTs and interfaces parsed from source text in a SYSTEM image
// (and in a unit that uses it), with the VMT blocks, dispatch routines and
// interface thunks read back from the image; one thunk runs on the CPU
// emulator.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "codegen/tests/cpu_run.h"
#include "codegen/tests/unit_fixture.h"
#include "frontend/ident.h"
#include "frontend/objects.h"
#include "frontend/type_parser.h"
#include "frontend/types.h"
#include "parse_fixture.h"

namespace orvpc {
namespace {

// In-memory copy of one fixup record of a block. The patched field is four bytes wide in these
// tests, so it starts at offs - 4. Tag 4 is seen on absolute addresses (VMT slots, MOV immediates)
// and tag 3 on the operands of relative jumps.
struct Fixup {
  uint8_t tag;
  uint32_t offs;  // end of the patched field
  EntryRef target;
};

class orvpc_frontend_objects : public test::UnitFixture {
 protected:
  // Every test starts in an empty SYSTEM image with two things the parser looks up there: builtin
  // routine 70, which ends a chain of dispatchers, and TGUID as an array of 16 bytes (index
  // 0..15), the type of an interface's GUID block.
  void SetUp() override {
    UnitFixture::SetUp();
    system_handle_ = start_image("SYSTEM");
    // The layout test flips the OA switch in the shared scanner state, so the old value is kept
    // here and put back in TearDown.
    saved_switches_ = scan().switches;
    type_parser_state() = TypeParserState{};
    pending_forward_interfaces() = 0;
    dyn_error_ = bind_builtin(70, "DYNERR");
    EntryRef index = new_subrange_type(0, 15, system_ref(sys::LONGINT));
    name_type("TGUID", new_array_type(index, system_ref(sys::BYTE)));
  }
  void TearDown() override {
    scan().switches = saved_switches_;
    type_parser_state() = TypeParserState{};
    UnitFixture::TearDown();
  }

  // The text is handed over together with a fixture member as its buffer, because the tests go on
  // calling parse_type and next_token after this function has returned.
  void source(const std::string& text) { test::scan_source(text_, text); }
  // Parses one type and checks that it used up the whole text, so the text must not end in a
  // semicolon. The check does not end the test: the type is returned even when tokens are left
  // over. Tests that expect more tokens call source and parse_type themselves.
  EntryRef type_of(const std::string& text) {
    source(text);
    EntryRef t = parse_type();
    EXPECT_EQ(scan().kind, TK_EOF) << text;
    return t;
  }
  // Declares `name` as a type identifier naming `t`.
  EntryRef name_type(const char* name, EntryRef t) {
    set_current_identifier(name);
    uint32_t e = insert_identifier();
    cimg().put_u32(e + idf::FLAGS, idf::F_TYPE);
    store_ref(cimg(), e + idf::TYPE, t);
    // The first name wins: a second name for the same type leaves NAME_ID alone. A type of another
    // unit is not touched, since t.offs would then point into a different image than cimg().
    if (t.unit == own() && !cimg().u32(t.offs + td::NAME_ID)) cimg().put_u32(t.offs + td::NAME_ID, e);
    return t;
  }
  // The type is parsed before its name is inserted, so the text cannot refer to the name being
  // declared.
  EntryRef decl(const char* name, const std::string& text) { return name_type(name, type_of(text)); }
  // The first message of a parse that is expected to stop.
  std::string failure_of(const std::string& text) {
    // The source is set up inside the lambda, so a message raised while reading the first token is
    // caught as well as one from the parser.
    return test::stop_message(
        sink_,
        [&] {
          source(text);
          parse_type();
        },
        true);
  }
  std::string messages() const { return test::plain_messages(sink_); }

  // A unit U that uses SYSTEM becomes the current image.
  void start_user_unit() {
    // After this call cimg() and own() mean U. References made earlier carry SYSTEM's own unit
    // value, so a test that needs a SYSTEM type in U must rebuild the reference with the unit
    // entry linked here.
    ImageFixture::start_image("U", 0x100000);
    set_current_identifier("SYSTEM");
    uint32_t u = insert_identifier();
    cimg().put_u32(u + idf::FLAGS, 0x81);
    // For a unit identifier the TYPE field holds the handle of the unit's image, not a type
    // reference; a later test resolves the same handle through image_table().
    cimg().put_u32(u + idf::TYPE, system_handle_);
    // The entry is linked behind U's own unit entry, which is also where tests read it back when
    // they build an EntryRef into SYSTEM.
    cimg().put_u32(own() + idf::NEXT_UNIT, u);
    bind_unit_entries();
    cur_image().system_entry = u;
  }

  // Reads through type_image(t) and not cimg(), because the descriptor may lie in SYSTEM while U
  // is the current image.
  uint32_t u32(EntryRef t, uint32_t off) { return type_image(t).u32(t.offs + off); }
  int32_t i32(EntryRef t, uint32_t off) { return type_image(t).i32(t.offs + off); }
  uint8_t flags(EntryRef t) { return type_image(t).u8(t.offs + objt::FLAGS); }
  // Member entry of `t` (or its ancestors) named `name`.
  uint32_t member(EntryRef t, const char* name) {
    set_current_identifier(name);
    // The search goes by the current identifier, so that is set first. It also leaves the image
    // and unit of the hit in last_member(), which callers need when the member was inherited from
    // another unit.
    uint32_t m = object_find_member(t);
    EXPECT_NE(m, 0u) << name;
    return m;
  }
  uint32_t slot(EntryRef t, const char* name) { return last_member_u32(t, name, mbr::SLOT); }
  uint32_t offset(EntryRef t, const char* name) { return last_member_u32(t, name, mbr::OFFSET); }
  uint32_t routine(EntryRef t, const char* name) { return last_member_u32(t, name, mbr::ROUTINE); }
  uint32_t last_member_u32(EntryRef t, const char* name, uint32_t field) {
    uint32_t m = member(t, name);
    // The member's offset counts within the image where it was found, hence last_member().img. A
    // missing member yields ~0u, which does not match any slot or offset expected here, so the
    // comparison that follows fails too.
    return m ? last_member().img->u32(m + field) : ~0u;
  }

  // Bytes and fixups (oldest first) of a block record of the current image.
  std::vector<uint8_t> block_bytes(uint32_t block) {
    const Image& img = cimg();
    std::vector<uint8_t> out(img.u32(block + cb::SIZE));
    // An empty block has no bytes to fetch, so BYTES is read only when SIZE is not zero.
    if (!out.empty()) img.get_bytes(img.u32(block + cb::BYTES), out.data(), static_cast<uint32_t>(out.size()));
    return out;
  }
  std::vector<Fixup> block_fixups(uint32_t block) {
    const Image& img = cimg();
    std::vector<Fixup> out;
    // The chain in the image starts with the newest fixup. Inserting at the front turns it round,
    // and tests that index the result rely on that: in a dispatcher, element 0 is the method
    // address and element 1 the jump.
    for (uint32_t f = img.u32(block + cb::FIXUPS); f; f = img.u32(f + fx::NEXT))
      out.insert(out.begin(), Fixup{img.u8(f), img.u32(f + fx::OFFS), load_ref(img, f + fx::SEG_OFFS)});
    return out;
  }
  uint32_t vmt_block(EntryRef object) { return u32(object, objt::VMT_BLOCK); }
  // Routine symbol -> its code block.
  uint32_t code_of(uint32_t routine_symbol) { return cimg().u32(routine_symbol + pd::BLOCK); }
  // The fixup whose field ends at `end`.
  Fixup fixup_at(const std::vector<Fixup>& list, uint32_t end) {
    for (const Fixup& f : list)
      if (f.offs == end) return f;
    // ADD_FAILURE marks the test as failed without leaving it; the caller goes on with an all-zero
    // Fixup.
    ADD_FAILURE() << "no fixup ending at " << end;
    return {};
  }
  static uint32_t le32(const std::vector<uint8_t>& b, uint32_t at) {
    uint32_t v = 0;
    // A read past the end gives 0 instead of touching memory outside the vector, so tests check
    // the block size separately where a 0 would look right.
    if (at + 4 <= b.size()) std::memcpy(&v, b.data() + at, 4);
    return v;
  }

  std::string text_;
  uint32_t system_handle_ = 0;
  uint32_t saved_switches_ = 0;
  uint32_t dyn_error_ = 0;
};

using Bytes = std::vector<uint8_t>;

// ---- layout -------------------------------------------------------------------

TEST_F(orvpc_frontend_objects, VmtPointerIsNotAlignedAndTheInstanceRoundsUnderOA) {
  // ~0u in vmt_pointer marks a type without a VMT, and only those rows have b_offset checked. With
  // a BYTE first the VMT pointer sits at 1 and ends at 5; OA rounds the size to 8 but does not
  // move the pointer, and PACKED keeps 5. Two BYTE fields stay at size 2 under OA, so the rounding
  // follows the widest field.
  struct {
    bool oa;
    const char* text;
    uint32_t size, vmt_pointer, b_offset;
  } cases[] = {
      {false, "OBJECT a: BYTE; PROCEDURE p; VIRTUAL; END", 5, 1, ~0u},
      {true, "OBJECT a: BYTE; PROCEDURE p; VIRTUAL; END", 8, 1, ~0u},
      {true, "PACKED OBJECT a: BYTE; PROCEDURE p; VIRTUAL; END", 5, 1, ~0u},
      {false, "OBJECT a: BYTE; b: LONGINT END", 5, ~0u, 1},
      {true, "OBJECT a: BYTE; b: LONGINT END", 8, ~0u, 4},
      {true, "OBJECT a: BYTE; b: WORD END", 4, ~0u, 2},
      {true, "OBJECT a, b: BYTE END", 2, ~0u, 1},
  };
  for (auto& c : cases) {
    // The switch is written both ways in each round, because the setting of the previous row is
    // still in the scanner.
    if (c.oa) scan().switches |= scan_sw::OA;
    else scan().switches &= ~scan_sw::OA;
    EntryRef t = type_of(c.text);
    EXPECT_EQ(type_kind(t), TYPE_OBJECT) << c.text;
    EXPECT_EQ(type_size(t), c.size) << c.text;
    EXPECT_EQ(u32(t, objt::VMT_POINTER), c.vmt_pointer) << c.text;
    if (c.vmt_pointer != ~0u) {
      // A VMT opens with 8 bytes, the instance size at 0 and the dispatcher's address at 4, so the
      // first virtual method gets slot 8 and one method makes 12 bytes.
      EXPECT_EQ(i32(t, objt::VMT_SIZE), 12) << c.text;
      EXPECT_EQ(slot(t, "P"), 8u) << c.text;
      EXPECT_EQ(flags(t), objt::HAS_VMT) << c.text;
    } else {
      // -1 stands for no VMT at all, which differs from a VMT with no slots: that one has size 8.
      EXPECT_EQ(i32(t, objt::VMT_SIZE), -1) << c.text;
      EXPECT_EQ(offset(t, "B"), c.b_offset) << c.text;
      EXPECT_EQ(u32(t, objt::VMT_BLOCK), 0u) << c.text;
    }
  }
  EXPECT_EQ(messages(), "");
}

TEST_F(orvpc_frontend_objects, ConstructorGivesAVmtAndMembersCarryTheirFlags) {
  EntryRef t = type_of(
      "OBJECT CONSTRUCTOR init(x: LONGINT); PRIVATE f: LONGINT; PUBLIC DESTRUCTOR done; "
      "FUNCTION g: LONGINT; ABSTRACT; END");
  EXPECT_EQ(flags(t), objt::HAS_VMT);
  // The constructor alone calls for a VMT, and none of the methods here takes a slot, so only the
  // 8 header bytes remain. As init comes before f, the VMT pointer lands at 0 and pushes f to 4.
  EXPECT_EQ(i32(t, objt::VMT_SIZE), 8);
  EXPECT_EQ(i32(t, objt::VMT_POINTER), 0);
  EXPECT_EQ(type_size(t), 8u);  // VMT pointer, then f
  EXPECT_EQ(offset(t, "F"), 4u);
  // The three methods share 0x200020; INIT adds 0x2000000 and DONE adds 0x4000000. F, the one
  // member declared under PRIVATE, carries 0x1000000, and DONE shows that PUBLIC switches this off
  // again.
  struct {
    const char* name;
    uint32_t flags;
  } cases[] = {{"INIT", 0x2200020}, {"F", 0x1000010}, {"DONE", 0x4200020}, {"G", 0x200020}};
  for (auto& c : cases) {
    uint32_t m = member(t, c.name);
    EXPECT_EQ(cimg().u32(m + mbr::FLAGS), c.flags) << c.name;
  }
  uint32_t init = member(t, "INIT");
  EXPECT_EQ(cimg().u8(init + mbr::LEVEL), 1);
  uint32_t r = cimg().u32(init + mbr::ROUTINE);
  // A method heading in an object promises a body that comes later, so its routine symbol starts
  // as pending. Methods of an interface have 0 here.
  EXPECT_EQ(cimg().u8(r + pd::FLAGS), pd::F_BODY_PENDING);
  // The links run both ways: the member entry leads to the routine symbol, and the symbol leads
  // back to the object type and the member entry.
  EXPECT_EQ(cimg().u32(r + pd::OBJECT_TYPE), t.offs);
  EXPECT_EQ(cimg().u32(r + pd::IDENT), init);
  EntryRef heading = load_ref(cimg(), init + mbr::TYPE);
  EXPECT_EQ(type_kind(heading), TYPE_FUNC);
  EXPECT_EQ(u32(heading, pt::ATTRIBUTES), attr::CONSTRUCTOR_FORM);
  // the VMT: instance size, no dispatcher, and the block names its object
  uint32_t block = vmt_block(t);
  EXPECT_EQ(block_bytes(block), (Bytes{8, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(block_fixups(block).empty());
  // The block kinds seen in these tests differ in this byte: 2 for a VMT, 1 for code and 0 for the
  // data of a GUID.
  EXPECT_EQ(cimg().u8(block + cb::FLAGS), 2);
  EXPECT_EQ(load_ref(cimg(), block + cb::REF), t);
  EXPECT_EQ(messages(), "");
}

// ---- slots and overrides ----------------------------------------------------------

TEST_F(orvpc_frontend_objects, OverridesReuseSlotsAndWinInTheVmt) {
  // A's p takes slot 8 and the static s takes none. B's p goes into slot 8 again while q gets 12,
  // and C's r follows at 16. C does not override p, so its VMT must hold B's version and not A's.
  EntryRef a = decl("A", "OBJECT PROCEDURE p; VIRTUAL; PROCEDURE s; END");
  EntryRef b = decl("B", "OBJECT (A) PROCEDURE p; VIRTUAL; PROCEDURE q; VIRTUAL; END");
  EntryRef c = decl("C", "OBJECT (B) x: BYTE; PROCEDURE r; VIRTUAL; END");
  EXPECT_EQ(messages(), "");
  EXPECT_EQ(slot(b, "P"), 8u);
  EXPECT_EQ(slot(b, "Q"), 12u);
  EXPECT_EQ(slot(c, "R"), 16u);
  EXPECT_EQ(flags(b), objt::HAS_VMT | objt::HAS_ANCESTOR);
  EXPECT_EQ(load_ref(cimg(), b.offs + objt::ANCESTOR), a);
  EXPECT_EQ(type_size(c), 5u);  // A's VMT pointer, then x
  struct {
    EntryRef object;
    std::vector<uint32_t> slot_routines;  // routine symbol in the slots from 8 on
  } cases[] = {
      {a, {routine(a, "P")}},
      {b, {routine(b, "P"), routine(b, "Q")}},
      {c, {routine(b, "P"), routine(b, "Q"), routine(c, "R")}},
  };
  for (auto& k : cases) {
    uint32_t block = vmt_block(k.object);
    Bytes bytes = block_bytes(block);
    std::vector<Fixup> fixups = block_fixups(block);
    // Both sizes are asserted, not just expected, since the loop below reads one field and one
    // fixup per slot.
    ASSERT_EQ(bytes.size(), 8 + 4 * k.slot_routines.size());
    EXPECT_EQ(le32(bytes, 0), type_size(k.object));
    EXPECT_EQ(le32(bytes, 4), 0u);
    ASSERT_EQ(fixups.size(), k.slot_routines.size());
    for (size_t i = 0; i < k.slot_routines.size(); ++i) {
      uint32_t at = 8 + 4 * static_cast<uint32_t>(i);
      // The stored 2 is added to the routine's address when the fixup is applied. A virtual call
      // already has the object in EAX, and the skipped two-byte MOV would overwrite it with EBP.
      EXPECT_EQ(le32(bytes, at), 2u);  // placeholder: the entry behind MOV EAX, EBP
      Fixup f = fixup_at(fixups, at + 4);
      EXPECT_EQ(f.tag, 4);
      EXPECT_EQ(f.target, (EntryRef{k.slot_routines[i], own()}));
    }
  }
}

TEST_F(orvpc_frontend_objects, InheritingWithoutNewVirtualsSharesTheAncestorsVmt) {
  EntryRef a = decl("A", "OBJECT PROCEDURE p; VIRTUAL; END");
  EntryRef b = decl("B", "OBJECT (A) y: LONGINT; END");
  // B adds no method, so it points at the very block A uses. Its VMT keeps 12 bytes (8 plus p's
  // slot), the pointer stays at 0 as inherited, and y at 4 makes the instance 8 bytes.
  EXPECT_EQ(u32(b, objt::VMT_BLOCK), u32(a, objt::VMT_BLOCK));
  EXPECT_EQ(i32(b, objt::VMT_SIZE), 12);
  EXPECT_EQ(i32(b, objt::VMT_POINTER), 0);
  EXPECT_EQ(type_size(b), 8u);
}

// ---- numbered methods -------------------------------------------------------------

TEST_F(orvpc_frontend_objects, DynamicMethodsChainTheirDispatchRoutines) {
  EntryRef a = decl("A", "OBJECT PROCEDURE p; VIRTUAL 5; END");
  EntryRef b = decl("B", "OBJECT (A) PROCEDURE q; VIRTUAL 7; END");
  EntryRef c = decl("C", "OBJECT (B) PROCEDURE r; VIRTUAL; END");
  EXPECT_EQ(messages(), "");
  // For a numbered method the SLOT field holds the number given after VIRTUAL, not an offset into
  // the VMT. F_NUMBERED tells the two meanings apart.
  EXPECT_EQ(slot(a, "P"), 5u);
  EXPECT_EQ(cimg().u32(member(a, "P") + mbr::FLAGS), 0x00E00020u);
  EXPECT_EQ(i32(b, objt::VMT_SIZE), 8);  // numbered methods take no slot
  // Each class with numbered methods has its own dispatcher, which passes unknown numbers on. B
  // tests for 7 and then jumps to A's, A tests for 5 and then jumps to DYNERR, where the chain
  // ends.
  struct {
    EntryRef object;
    uint32_t number, method;
    uint8_t jump_tag;
    EntryRef jump_target;
  } cases[] = {
      {a, 5, routine(a, "P"), 3, EntryRef{dyn_error_, own()}},
      {b, 7, routine(b, "Q"), 3, EntryRef{u32(a, objt::DISPATCH), own()}},
  };
  for (auto& k : cases) {
    EXPECT_TRUE(flags(k.object) & objt::HAS_DISPATCH);
    uint32_t dispatch = u32(k.object, objt::DISPATCH);
    // VMT +4 holds the dispatcher's start
    std::vector<Fixup> vf = block_fixups(vmt_block(k.object));
    // A fixup is found by the end of its field, so the dispatcher's address at VMT +4 is looked up
    // as 8. Its placeholder is 0 and not 2, because a dispatcher is entered at its first byte.
    Fixup f4 = fixup_at(vf, 8);
    EXPECT_EQ(f4.tag, 4);
    EXPECT_EQ(f4.target, (EntryRef{dispatch, own()}));
    EXPECT_EQ(le32(block_bytes(vmt_block(k.object)), 4), 0u);
    uint32_t code = code_of(dispatch);
    EXPECT_EQ(cimg().u8(code + cb::FLAGS), 1);
    // CMP EAX, number; JNE +6; MOV EAX, method + 2; RET; JMP next. The number arrives in EAX and
    // the method's entry goes back in EAX. The JNE ends at offset 7, so +6 lands on the JMP at 13.
    // The number is written as one byte here, which is enough for 5 and 7.
    Bytes expect = {0x3D, static_cast<uint8_t>(k.number), 0, 0, 0, 0x75, 0x06, 0xB8, 2, 0, 0, 0, 0xC3,
                    0xE9, 0, 0, 0, 0};
    EXPECT_EQ(block_bytes(code), expect);
    std::vector<Fixup> df = block_fixups(code);
    ASSERT_EQ(df.size(), 2u);
    EXPECT_EQ(df[0].tag, 4);
    // The MOV's immediate covers bytes 8 to 11 and the JMP's operand bytes 14 to 17, so the fixups
    // end at 12 and 18.
    EXPECT_EQ(df[0].offs, 12u);
    EXPECT_EQ(df[0].target, (EntryRef{k.method, own()}));
    EXPECT_EQ(df[1].tag, k.jump_tag);
    EXPECT_EQ(df[1].offs, 18u);
    EXPECT_EQ(df[1].target, k.jump_target);
  }
  // without numbered methods of its own C answers through B's dispatcher
  EXPECT_EQ(u32(c, objt::DISPATCH), u32(b, objt::DISPATCH));
  EXPECT_EQ(fixup_at(block_fixups(vmt_block(c)), 8).target, (EntryRef{u32(b, objt::DISPATCH), own()}));
}

TEST_F(orvpc_frontend_objects, PlainVirtualOverrideOfANumberedMethodKeepsItsNumber) {
  EntryRef a = decl("A", "OBJECT PROCEDURE p; VIRTUAL 5; END");
  EntryRef b = decl("B", "OBJECT (A) PROCEDURE p; VIRTUAL; END");
  EXPECT_EQ(messages(), "");
  // The ancestor decides how an override is reached: p stays number 5 even though VIRTUAL is
  // written without one, and the VMT gains no slot.
  EXPECT_EQ(slot(b, "P"), 5u);
  EXPECT_TRUE(cimg().u32(member(b, "P") + mbr::FLAGS) & mbr::F_NUMBERED);
  EXPECT_EQ(i32(b, objt::VMT_SIZE), 8);
  uint32_t code = code_of(u32(b, objt::DISPATCH));
  // B's dispatcher tests for 5 before it jumps to A's, which tests for the same number, so B's p
  // is found first for a B object.
  EXPECT_EQ(block_fixups(code)[1].target, (EntryRef{u32(a, objt::DISPATCH), own()}));
}

TEST_F(orvpc_frontend_objects, DispatchWithoutRuntimeRoutine70StopsTheCompile) {
  // Undoes the binding made in SetUp. A is missing here too, so the very first dispatcher already
  // needs routine 70 as the target of its last jump.
  cimg().put_u32(sys::slot(70), 0);
  EXPECT_EQ(failure_of("OBJECT PROCEDURE p; VIRTUAL 1; END"), "call to undefined builtin procedure #70");
}

// ---- messages ---------------------------------------------------------------------

TEST_F(orvpc_frontend_objects, MethodAndFieldMessages) {
  decl("A", "OBJECT PROCEDURE p; VIRTUAL; PROCEDURE s(x: BYTE); FUNCTION f: LONGINT; VIRTUAL; END");
  // Messages are joined with a bar in the order they were reported. The heading must match only
  // where the ancestor's method is virtual: s is static, so a new parameter list for it is
  // accepted. A constructor named p breaks two rules and gets both complaints.
  struct {
    const char* text;
    const char* messages;
  } cases[] = {
      {"OBJECT (A) PROCEDURE p; END", "VIRTUAL required"},
      {"OBJECT (A) PROCEDURE p(x: LONGINT); VIRTUAL; END", "methods headers must be identical|previous declaration"},
      {"OBJECT (A) FUNCTION p: LONGINT; VIRTUAL; END", "methods headers must be identical|previous declaration"},
      {"OBJECT (A) CONSTRUCTOR p; END", "methods headers must be identical|previous declaration|VIRTUAL required"},
      {"OBJECT (A) FUNCTION f: LONGINT; VIRTUAL; END", ""},
      {"OBJECT (A) PROCEDURE s(x, y: WORD); END", ""},
      {"OBJECT a: BYTE; a: WORD; END", "duplicate field A definition"},
      {"OBJECT a: BYTE; PROCEDURE a; END", "duplicate field A definition"},
      {"OBJECT PROCEDURE a; PROCEDURE a; END", "duplicate field A definition"},
      {"OBJECT (A) p: BYTE; END", "duplicate field P definition"},
  };
  for (auto& c : cases) {
    // These errors do not stop the parser, so messages pile up in the sink and must be cleared
    // before each row.
    sink_.messages.clear();
    type_of(c.text);
    EXPECT_EQ(messages(), c.messages) << c.text;
  }
  // "previous declaration" is reported where A's p was declared
  sink_.messages.clear();
  type_of("OBJECT (A) PROCEDURE p(x: LONGINT); VIRTUAL; END");
  ASSERT_EQ(sink_.messages.size(), 2u);
  // p is the 22nd character of this text and the 18th of A's. The second message therefore carries
  // a position from the source in which A was declared, not from the text being parsed.
  EXPECT_EQ(sink_.messages[0].pos, 22u);
  EXPECT_EQ(sink_.messages[1].pos, 18u);
}

TEST_F(orvpc_frontend_objects, MessagesThatStopTheCompile) {
  decl("A", "OBJECT END");
  decl("I", "INTERFACE END");
  // Only the first name in the parentheses may be an object. Whatever follows it must be an
  // interface, so both (I, A) and (A, A) are refused at the second name.
  struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"OBJECT CONSTRUCTOR init; VIRTUAL; END", "virtual constructors not allowed"},
      {"OBJECT (LONGINT) END", "interface or object type required"},
      {"OBJECT (I, A) END", "base type should be an interface"},
      {"OBJECT (A, A) END", "base type should be an interface"},
      {"OBJECT (A END", "Syntax error: expected ')'"},
      {"OBJECT PROCEDURE ; END", "Syntax error: expected method name required"},
      {"OBJECT a, : BYTE END", "Syntax error: expected identifier"},
      {"OBJECT a BYTE END", "Syntax error: expected ':' or ','"},
      {"OBJECT 5 END", "Syntax error: expected identifier or END"},
      {"OBJECT PROCEDURE p END", "Syntax error: expected ';'"},
  };
  for (auto& c : cases) EXPECT_EQ(failure_of(c.text), c.message) << c.text;
}

TEST_F(orvpc_frontend_objects, LocalObjectAndInterfaceTypesAreReported) {
  // Moving the scope start to the newest identifier makes the parser believe it is inside a local
  // scope. Both types are parsed to the end, so the two messages arrive in one run.
  scope().scope_start = cimg().u32(hdr::NEWEST_ID);
  type_of("OBJECT a: BYTE END");
  type_of("INTERFACE END");
  EXPECT_EQ(messages(), "local object types not implemented|local interface types not implemented");
}

// ---- lookups ------------------------------------------------------------------------

TEST_F(orvpc_frontend_objects, MemberLookupsWalkAncestorsAndWithScopes) {
  EntryRef a = decl("A", "OBJECT x: LONGINT; PRIVATE h: BYTE; END");
  EntryRef b = decl("B", "OBJECT (A) y: LONGINT; END");
  EntryRef other = decl("O", "OBJECT END");
  set_current_identifier("X");
  // The own-member search stops at B, while object_find_member goes on to A and returns A's entry
  // itself, not a copy in B.
  EXPECT_EQ(object_find_own_member(b), 0u);
  uint32_t x = object_find_member(b);
  EXPECT_EQ(x, member(a, "X"));
  set_current_identifier("H");
  EXPECT_NE(object_find_member(b), 0u);  // private members are visible in their own unit
  // The search includes the type it starts from and only climbs: B is its own ancestor, A does not
  // find its descendant B, and an unrelated type gives the empty reference.
  EXPECT_EQ(object_find_ancestor(b, a), a);
  EXPECT_EQ(object_find_ancestor(b, b), b);
  EXPECT_EQ(object_find_ancestor(a, b), EntryRef{});
  EXPECT_EQ(object_find_ancestor(b, other), EntryRef{});
  set_current_identifier("Z");
  // The "or error" form reports the current identifier and then throws, so its callers need not
  // check for a missing member.
  EXPECT_THROW(object_member_or_error(b), FrontendAbort);
  EXPECT_EQ(messages(), "field Z not found in object");
  // a WITH scope on B finds A's x before a global X declared earlier
  set_current_identifier("X");
  uint32_t global_x = insert_identifier();
  cimg().put_u32(global_x + idf::FLAGS, idf::F_VAR);
  set_current_identifier("%BASE");
  // A WITH scope is an identifier entry whose TYPE refers to the object. The lookup tries that
  // object's members first and reports the entry in with_hit, which tells a member from an
  // ordinary identifier.
  uint32_t w = insert_identifier();
  cimg().put_u32(w + idf::FLAGS, 0x20000000);
  store_ref(cimg(), w + idf::TYPE, b);
  scope().with_scope = w;
  set_current_identifier("X");
  ASSERT_TRUE(lookup_identifier());
  EXPECT_EQ(last_lookup().offs, x);
  EXPECT_EQ(last_lookup().with_hit, w);
  set_current_identifier("Y");
  ASSERT_TRUE(lookup_identifier());
  EXPECT_EQ(last_lookup().offs, member(b, "Y"));
  // TGUID is not a member of B or A, so the search falls through to the ordinary identifiers and
  // with_hit is 0.
  set_current_identifier("TGUID");
  ASSERT_TRUE(lookup_identifier());
  EXPECT_EQ(last_lookup().with_hit, 0u);
  scope().with_scope = 0;
}

TEST_F(orvpc_frontend_objects, PrivateMembersAreHiddenFromOtherUnits) {
  EntryRef a = decl("A", "OBJECT x: LONGINT; PRIVATE h: BYTE; END");
  start_user_unit();
  // The same descriptor seen from U: the offset is unchanged, but the unit part is now U's entry
  // for SYSTEM.
  EntryRef ra = EntryRef{a.offs, cimg().u32(own() + idf::NEXT_UNIT)};
  set_current_identifier("H");
  EXPECT_EQ(object_find_member(ra), 0u);
  set_current_identifier("X");
  EXPECT_NE(object_find_member(ra), 0u);
  EXPECT_EQ(last_member().unit, ra.unit);
  // a descendant in U inherits from A
  set_current_identifier("A");
  // A is declared again in U with a TYPE that points into SYSTEM, so that the object heading below
  // can name it.
  uint32_t id = insert_identifier();
  cimg().put_u32(id + idf::FLAGS, idf::F_TYPE);
  store_ref(cimg(), id + idf::TYPE, ra);
  EntryRef b = type_of("OBJECT (A) y: BYTE; END");
  EXPECT_EQ(messages(), "");
  // The hidden h still takes its byte: x fills 0 to 3, h is at 4, so y goes to 5 and the size is
  // 6.
  EXPECT_EQ(type_size(b), 6u);
  EXPECT_EQ(offset(b, "Y"), 5u);
}

// ---- interfaces ---------------------------------------------------------------------

TEST_F(orvpc_frontend_objects, InterfaceSlotsAcrossBases) {
  EntryRef empty = type_of("INTERFACE END");
  EXPECT_EQ(type_kind(empty), TYPE_INTERFACE);
  // A value of interface type is one pointer, whatever the number of methods. TABLE_SIZE counts
  // the method table instead, four bytes per method with no header, so slots start at 0.
  EXPECT_EQ(type_size(empty), 4u);
  EXPECT_EQ(type_image(empty).u8(empty.offs + ifct::FLAGS), 0);  // no base inside SYSTEM
  EXPECT_EQ(u32(empty, ifct::TABLE_SIZE), 0u);
  EntryRef i1 = decl("I1", "INTERFACE PROCEDURE p; END");
  EntryRef i2 = decl("I2", "INTERFACE (I1) PROCEDURE q; FUNCTION r(a: BYTE): LONGINT; END");
  EntryRef i3 = decl("I3", "INTERFACE (I2) PROCEDURE p; END");
  EXPECT_EQ(messages(), "");
  EXPECT_EQ(slot(i2, "P"), 0u);
  EXPECT_EQ(slot(i2, "Q"), 4u);
  EXPECT_EQ(slot(i2, "R"), 8u);
  EXPECT_EQ(u32(i1, ifct::TABLE_SIZE), 4u);
  EXPECT_EQ(u32(i2, ifct::TABLE_SIZE), 12u);
  // I3 redeclares p, which enters a member of its own but reuses slot 0. The table therefore stays
  // at the 12 bytes of p, q and r.
  EXPECT_EQ(u32(i3, ifct::TABLE_SIZE), 12u);
  set_current_identifier("P");
  EXPECT_NE(object_find_own_member(i3), 0u);
  EXPECT_EQ(slot(i3, "P"), 0u);  // redeclared with the same heading: same slot
  EXPECT_EQ(type_image(i2).u8(i2.offs + ifct::FLAGS), ifct::HAS_BASE);
  EXPECT_EQ(load_ref(cimg(), i2.offs + ifct::BASE), i1);
  uint32_t q = member(i2, "Q");
  EXPECT_EQ(cimg().u32(q + mbr::FLAGS), 0x600020u);
  uint32_t r = cimg().u32(q + mbr::ROUTINE);
  EXPECT_EQ(cimg().u8(r + pd::FLAGS), 0);
  EXPECT_EQ(cimg().u32(r + pd::OBJECT_TYPE), i2.offs);
  struct {
    const char* text;
    const char* messages;
  } cases[] = {
      {"INTERFACE (I1) PROCEDURE p(x: BYTE); END", "methods headers must be identical"},
      {"INTERFACE PROCEDURE a; FUNCTION a: BYTE; END", "duplicate field A definition"},
  };
  // Unlike an object, an interface with a changed heading reports the mismatch alone, without
  // "previous declaration".
  for (auto& c : cases) {
    sink_.messages.clear();
    type_of(c.text);
    EXPECT_EQ(messages(), c.messages) << c.text;
  }
}

TEST_F(orvpc_frontend_objects, InterfaceMessagesThatStop) {
  struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"INTERFACE (LONGINT) END", "base type should be an interface"},
      {"INTERFACE x: BYTE; END", "Syntax error: expected FUNCTION"},
      {"INTERFACE PROCEDURE ; END", "Syntax error: expected method name required"},
      {"INTERFACE PROCEDURE p END", "Syntax error: expected ';'"},
  };
  for (auto& c : cases) EXPECT_EQ(failure_of(c.text), c.message) << c.text;
}

TEST_F(orvpc_frontend_objects, ForwardInterfaceJoinsThePendingList) {
  // INTERFACE followed at once by a semicolon is a forward declaration. The parser leaves the
  // semicolon unread, so the test steps over it before the second one.
  source("INTERFACE; INTERFACE;");
  EntryRef first = parse_type();
  EXPECT_EQ(scan().kind, TK_SEMI);
  EXPECT_EQ(pending_forward_interfaces(), first.offs);
  next_token();
  EntryRef second = parse_type();
  // New entries go to the front: the list head is now the second interface, and its PENDING_NEXT
  // leads to the first.
  EXPECT_EQ(pending_forward_interfaces(), second.offs);
  EXPECT_EQ(u32(second, ifct::PENDING_NEXT), first.offs);
  // completing the first one fills the same descriptor
  source("INTERFACE PROCEDURE p; END");
  // Completion writes into the descriptor that was reserved earlier, so references taken while the
  // interface was only forward stay valid.
  EXPECT_EQ(parse_interface_type(first), first);
  EXPECT_EQ(u32(first, ifct::TABLE_SIZE), 4u);
}

TEST_F(orvpc_frontend_objects, InterfacesOutsideSystemDeriveFromIUnknown) {
  EntryRef iunknown = decl("IUNKNOWN", "INTERFACE PROCEDURE queryinterface; END");
  start_user_unit();
  EntryRef t = type_of("INTERFACE PROCEDURE p; END");
  EXPECT_EQ(messages(), "");
  EXPECT_EQ(type_image(t).u8(t.offs + ifct::FLAGS), ifct::HAS_BASE);
  EntryRef base = load_ref(cimg(), t.offs + ifct::BASE);
  // The base is reached through U's entry for SYSTEM, so its unit part differs from that in
  // iunknown. Offset and image are compared one by one for that reason.
  EXPECT_EQ(base.offs, iunknown.offs);
  EXPECT_EQ(image_of_ref(base), image_table().get(system_handle_));
  // The implied base brings its own slot: queryinterface is at 0, p follows at 4, and the table
  // has 8 bytes.
  EXPECT_EQ(u32(t, ifct::TABLE_SIZE), 8u);
  EXPECT_EQ(slot(t, "P"), 4u);
  EXPECT_EQ(slot(t, "QUERYINTERFACE"), 0u);
}

TEST_F(orvpc_frontend_objects, IUnknownMustBeAnInterface) {
  // The implied base is looked up by name and gets the same check as one written out, so an object
  // called IUNKNOWN stops even an empty interface.
  decl("IUNKNOWN", "OBJECT END");
  start_user_unit();
  EXPECT_EQ(failure_of("INTERFACE END"), "base type should be an interface");
}

// ---- interface tables -------------------------------------------------------------

TEST_F(orvpc_frontend_objects, ImplementedInterfaceGetsOneTableOfThunks) {
  decl("I1", "INTERFACE PROCEDURE p; END");
  decl("I2", "INTERFACE (I1) PROCEDURE q; END");
  EntryRef o = decl("O", "OBJECT (I2) a: LONGINT; PROCEDURE q; VIRTUAL; PROCEDURE p; VIRTUAL; END");
  EXPECT_EQ(messages(), "");
  // VMT pointer first (interfaces create it at once), a, then the interface field
  EXPECT_EQ(i32(o, objt::VMT_POINTER), 0);
  EXPECT_EQ(offset(o, "A"), 4u);
  EXPECT_EQ(type_size(o), 12u);
  // Naming I2 is enough to cover the inherited I1: there is one entry, and its table holds p as
  // well as q.
  EXPECT_EQ(u32(o, objt::IFACE_COUNT), 1u);
  EXPECT_EQ(u32(o, objt::IFACES + objt::IE_TABLE), 16u);  // after the slots of q and p
  EXPECT_EQ(u32(o, objt::IFACES + objt::IE_FIELD), 8u);
  // 8 header bytes, two slots up to 16, then two table entries up to 24. That gives four fixups,
  // one per slot and one per table entry.
  EXPECT_EQ(i32(o, objt::VMT_SIZE), 24);
  EXPECT_EQ(slot(o, "Q"), 8u);
  EXPECT_EQ(slot(o, "P"), 12u);
  uint32_t block = vmt_block(o);
  Bytes vmt = block_bytes(block);
  std::vector<Fixup> fixups = block_fixups(block);
  ASSERT_EQ(vmt.size(), 24u);
  EXPECT_EQ(fixups.size(), 4u);
  struct {
    uint32_t table_slot;  // I2's slot: p 0, q 4
    uint32_t vmt_slot;    // the object's slot of the method
  } cases[] = {{0, 12}, {4, 8}};
  // The table follows the interface's order (p, q) and the slots follow the object's (q at 8, p at
  // 12), so the thunk for table slot 0 has to jump through VMT slot 12.
  for (auto& c : cases) {
    uint32_t at = 16 + c.table_slot;
    EXPECT_EQ(le32(vmt, at), 2u);
    Fixup f = fixup_at(fixups, at + 4);
    EXPECT_EQ(f.tag, 4);
    uint32_t thunk = f.target.offs;
    // MOV EAX, EBP; SUB EAX, 8; MOV ESI, [EAX + 0]; JMP [ESI + slot]. The table entry skips the
    // MOV, so EAX comes in as the address of the interface field; taking off its offset 8 gives
    // the object. Jumping through the VMT means that a descendant's override is reached.
    Bytes expect = {0x8B, 0xC5, 0x83, 0xE8, 0x08, 0x8B, 0xB0, 0, 0, 0, 0, 0xFF, 0xA6,
                    static_cast<uint8_t>(c.vmt_slot), 0, 0, 0};
    EXPECT_EQ(block_bytes(code_of(thunk)), expect);
    EXPECT_TRUE(block_fixups(code_of(thunk)).empty());
  }
}

TEST_F(orvpc_frontend_objects, InheritedStaticMethodIsEnteredDirectly) {
  decl("I", "INTERFACE PROCEDURE p; END");
  EntryRef a = decl("A", "OBJECT x: ARRAY [0..199] OF BYTE; PROCEDURE p; END");
  EntryRef o = decl("O", "OBJECT (A, I) END");
  EXPECT_EQ(messages(), "");
  // A has 200 bytes of data and no VMT, so O adds the VMT pointer at 200 and the interface field
  // behind it at 204.
  EXPECT_EQ(i32(o, objt::VMT_POINTER), 200);
  EXPECT_EQ(u32(o, objt::IFACES + objt::IE_FIELD), 204u);
  // O has no virtual slots, so the table starts right after the header at 8 and its first entry
  // ends at 12.
  Fixup f = fixup_at(block_fixups(vmt_block(o)), 12);
  uint32_t code = code_of(f.target.offs);
  // SUB EAX, 204 takes the accumulator form with a 32-bit immediate
  EXPECT_EQ(block_bytes(code), (Bytes{0x8B, 0xC5, 0x2D, 204, 0, 0, 0, 0xE9, 2, 0, 0, 0}));
  std::vector<Fixup> tf = block_fixups(code);
  ASSERT_EQ(tf.size(), 1u);
  EXPECT_EQ(tf[0].tag, 3);
  EXPECT_EQ(tf[0].offs, 12u);
  EXPECT_EQ(tf[0].target, (EntryRef{routine(a, "P"), own()}));
}

// A numbered method has no VMT slot to jump through: its thunk enters it.
TEST_F(orvpc_frontend_objects, NumberedMethodInAnInterfaceTableIsEnteredDirectly) {
  decl("I", "INTERFACE PROCEDURE p; END");
  EntryRef o = decl("O", "OBJECT (I) PROCEDURE p; VIRTUAL 3; END");
  EXPECT_EQ(messages(), "");
  uint32_t table = u32(o, objt::IFACES + objt::IE_TABLE);
  // The numbered p takes no slot, so the table begins directly behind the header. The object is
  // only the VMT pointer and the interface field at 4, hence the SUB EAX, 4 below.
  EXPECT_EQ(table, 8u);
  uint32_t code = code_of(fixup_at(block_fixups(vmt_block(o)), table + 4).target.offs);
  EXPECT_EQ(block_bytes(code), (Bytes{0x8B, 0xC5, 0x83, 0xE8, 0x04, 0xE9, 2, 0, 0, 0}));
  std::vector<Fixup> tf = block_fixups(code);
  ASSERT_EQ(tf.size(), 1u);
  EXPECT_EQ(tf[0].tag, 3);
  EXPECT_EQ(tf[0].target, (EntryRef{routine(o, "P"), own()}));
}

TEST_F(orvpc_frontend_objects, SharedBaseGivesEachTableItsOwnThunks) {
  decl("I1", "INTERFACE PROCEDURE p; END");
  decl("J1", "INTERFACE (I1) PROCEDURE q; END");
  decl("J2", "INTERFACE (I1) PROCEDURE r; END");
  EntryRef o = decl("O", "OBJECT (J1, J2) PROCEDURE p; VIRTUAL; PROCEDURE q; VIRTUAL; PROCEDURE r; VIRTUAL; END");
  EXPECT_EQ(messages(), "");
  uint32_t t1 = u32(o, objt::IFACES + objt::IE_TABLE);
  uint32_t t2 = u32(o, objt::IFACES + objt::IFACE_ENTRY_SIZE + objt::IE_TABLE);
  // Slots for p, q and r fill 8 to 19, so J1's table is at 20 and J2's at 28. The fields follow
  // the VMT pointer at 4 and 8.
  EXPECT_EQ(t1, 20u);
  EXPECT_EQ(t2, 28u);
  EXPECT_EQ(u32(o, objt::IFACES + objt::IE_FIELD), 4u);
  EXPECT_EQ(u32(o, objt::IFACES + objt::IFACE_ENTRY_SIZE + objt::IE_FIELD), 8u);
  std::vector<Fixup> fixups = block_fixups(vmt_block(o));
  EXPECT_EQ(fixups.size(), 7u);  // three method slots, two tables of two
  uint32_t p1 = fixup_at(fixups, t1 + 4).target.offs, p2 = fixup_at(fixups, t2 + 4).target.offs;
  // Both thunks lead to the same p but start from different interface fields, and each has its own
  // offset to take off. One thunk shared by the two tables would pass a wrong object pointer for
  // one of them.
  EXPECT_NE(p1, p2);
  // Byte 4 is the SUB's one-byte immediate, after the two-byte MOV and the SUB's opcode bytes.
  EXPECT_EQ(block_bytes(code_of(p1))[4], 4);  // SUB EAX, 4
  EXPECT_EQ(block_bytes(code_of(p2))[4], 8);  // SUB EAX, 8
}

TEST_F(orvpc_frontend_objects, DescendantRebuildsItsAncestorsInterfaceTables) {
  decl("I", "INTERFACE PROCEDURE p; END");
  EntryRef a = decl("A", "OBJECT (I) PROCEDURE p; VIRTUAL; END");
  EntryRef b = decl("B", "OBJECT (A) PROCEDURE p; VIRTUAL; PROCEDURE z; VIRTUAL; END");
  EXPECT_EQ(messages(), "");
  EXPECT_EQ(u32(a, objt::IFACES + objt::IE_TABLE), 12u);
  // The table keeps the place it had in A, at 12, because thunks and slots inherited from A depend
  // on the layout. B's new slot therefore comes after it at 16 and not next to p at 8.
  EXPECT_EQ(slot(b, "Z"), 16u);
  std::vector<Fixup> fixups = block_fixups(vmt_block(b));
  EXPECT_EQ(fixups.size(), 3u);
  EXPECT_EQ(fixup_at(fixups, 12).target, (EntryRef{routine(b, "P"), own()}));
  uint32_t thunk = fixup_at(fixups, 16).target.offs;
  // The length tells the two forms apart: 17 bytes jump through the VMT, while a direct jump gives
  // 10 or 12.
  EXPECT_EQ(block_bytes(code_of(thunk)).size(), 17u);  // through the VMT slot
}

TEST_F(orvpc_frontend_objects, MissingInterfaceMethodsStopTheCompile) {
  decl("I1", "INTERFACE PROCEDURE p; END");
  decl("I2", "INTERFACE (I1) PROCEDURE q; END");
  // The message names the interface the object lists, I2, even where the missing method p was
  // declared in its base I1. A member of the right name that is a field gets a message of its own.
  struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"OBJECT (I2) PROCEDURE q; VIRTUAL; END", "method `P' from interface `I2' not implemented in object"},
      {"OBJECT (I2) PROCEDURE p; VIRTUAL; END", "method `Q' from interface `I2' not implemented in object"},
      {"OBJECT (I1) p: BYTE; END", "field `P' should be an a method (inherited from interface `I1')"},
  };
  for (auto& c : cases) EXPECT_EQ(failure_of(c.text), c.message) << c.text;
  // implementing an interface method in the object itself needs VIRTUAL
  sink_.messages.clear();
  // A static p inherited from an ancestor is accepted for an interface, but one declared in the
  // implementing object must be virtual.
  type_of("OBJECT (I1) PROCEDURE p; END");
  EXPECT_EQ(messages(), "VIRTUAL required");
}

TEST_F(orvpc_frontend_objects, FieldMessageIsReportedAtTheFieldsDeclaration) {
  decl("I1", "INTERFACE PROCEDURE p; END");
  failure_of("OBJECT (I1) p: BYTE; END");
  ASSERT_EQ(sink_.messages.size(), 1u);
  // p is the 13th character, so the message points at the field itself although the clash is with
  // the interface.
  EXPECT_EQ(sink_.messages[0].pos, 13u);
}

// A call through the interface: MOV EAX, interface pointer; MOV ESI, [EAX];
// CALL [ESI + slot] reaches the object's method with the object in EAX.
TEST_F(orvpc_frontend_objects, ThunkDeliversTheObjectPointerToTheMethod) {
  decl("I", "INTERFACE PROCEDURE m; PROCEDURE p; END");
  decl("A", "OBJECT x, y: LONGINT; PROCEDURE p; END");
  EntryRef o = decl("O", "OBJECT (A, I) PROCEDURE m; VIRTUAL; END");
  ASSERT_EQ(messages(), "");
  constexpr uint32_t object = test::CpuLayout::globals;
  constexpr uint32_t vmt = test::CpuLayout::data;
  constexpr uint32_t thunk_at = test::CpuLayout::code + 0x100;
  constexpr uint32_t method_at = test::CpuLayout::stubs;
  constexpr uint32_t seen = test::CpuLayout::globals + 0x800;
  // x and y fill 0 to 7 and the VMT pointer is at 8, which puts the interface field at 12. The
  // thunk must take off exactly this amount.
  uint32_t field = u32(o, objt::IFACES + objt::IE_FIELD);
  uint32_t table = u32(o, objt::IFACES + objt::IE_TABLE);
  ASSERT_EQ(field, 12u);
  // the thunk of p (slot 4 of I): static, so a JMP with a tag-3 fixup
  Fixup slot_fixup = fixup_at(block_fixups(vmt_block(o)), table + 4 + 4);
  uint32_t code = code_of(slot_fixup.target.offs);
  Bytes thunk = block_bytes(code);
  for (const Fixup& f : block_fixups(code)) {
    ASSERT_EQ(f.tag, 3);
    ASSERT_EQ(f.target.offs, routine(o, "P"));
    // Does the linker's work for a relative jump: the stored 2, plus the target, minus the address
    // just behind the field. The jump then arrives at method_at + 2.
    uint32_t v = le32(thunk, f.offs - 4) + method_at - (thunk_at + f.offs);
    std::memcpy(thunk.data() + f.offs - 4, &v, 4);
  }
  test::Cpu cpu;
  ASSERT_TRUE(cpu.available());
  // the method: MOV EAX, EBP; MOV [seen], EAX; RET
  Bytes method = {0x8B, 0xC5, 0xA3, 0, 0, 0, 0, 0xC3};
  std::memcpy(method.data() + 3, &seen, 4);
  cpu.write(method_at, method.data(), method.size());
  // Only the memory the call path reads is set up: the interface field pointing at the table, and
  // the table's second entry. The object's VMT pointer stays unset because this thunk does not
  // load it.
  cpu.write32(object + field, vmt + table);
  cpu.write32(vmt + table + 4, thunk_at + 2);  // placeholder 2 plus the thunk's address
  cpu.write32(seen, 0);
  uint32_t iface = object + field;
  // The three call instructions described above the test, then RET. The 4 in the CALL is p's slot
  // in I, as m has slot 0.
  Bytes caller = {0xB8, 0, 0, 0, 0, 0x8B, 0x30, 0xFF, 0x56, 0x04, 0xC3};
  std::memcpy(caller.data() + 1, &iface, 4);
  // Padding to 0x100 puts the thunk at thunk_at, the address its jump was computed for. The filler
  // is INT3, so code that runs past the caller traps instead of sliding into the thunk.
  caller.resize(0x100, 0xCC);
  caller.insert(caller.end(), thunk.begin(), thunk.end());
  test::CpuResult r = cpu.run(caller);
  ASSERT_TRUE(r.ok) << r.error << " interrupt " << r.interrupt;
  EXPECT_EQ(cpu.read32(seen), object);
}

// ---- GUIDs ----------------------------------------------------------------------------

TEST_F(orvpc_frontend_objects, InterfaceGuidBecomesADataBlock) {
  EntryRef t = type_of("INTERFACE ['{00112233-4455-6677-8899-AABBCCDDEEFF}'] PROCEDURE p; END");
  EXPECT_EQ(messages(), "");
  EntryRef block = load_ref(cimg(), t.offs + ifct::GUID);
  ASSERT_NE(block.offs, 0u);
  // The first three groups are numbers stored with the low byte first, so 00112233 becomes 33 22
  // 11 00. The last two groups are plain bytes kept in the order they are written.
  EXPECT_EQ(block_bytes(block.offs), (Bytes{0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66, 0x88, 0x99, 0xAA,
                                            0xBB, 0xCC, 0xDD, 0xEE, 0xFF}));
  EXPECT_EQ(cimg().u8(block.offs + cb::FLAGS), 0);
  EntryRef tguid;
  get_system_type_ref(&tguid, "TGUID");
  EXPECT_EQ(load_ref(cimg(), block.offs + cb::REF), tguid);
  // The GUID is kept outside the method table, so p alone makes up its 4 bytes.
  EXPECT_EQ(u32(t, ifct::TABLE_SIZE), 4u);
}

TEST_F(orvpc_frontend_objects, GuidSyntaxMessages) {
  struct {
    const char* text;
    const char* message;
    // A wrong character is reported at 100 plus its place counted from 1: the '+' after eight
    // digits is the 10th character, giving 110. A wrong length has no single culprit and is
    // reported at 100 itself.
    uint32_t pos;  // of the message, the text starting after position 100
  } cases[] = {
      {"{00112233-4455-6677-8899-AABBCCDDEEF}", "invalid GUID string syntax", 100},
      {"(00112233-4455-6677-8899-AABBCCDDEEFF}", "invalid GUID string syntax: '{' required", 101},
      {"{00112233+4455-6677-8899-AABBCCDDEEFF}", "invalid GUID string syntax: '-' required", 110},
      {"{00112233-4455-6677-8899+AABBCCDDEEFF}", "invalid GUID string syntax: '-' required", 125},
      {"{00112233-4455-6677-8899-AABBCCDDEEFF)", "invalid GUID string syntax: '}' required", 138},
      {"{00112233-4455-6677-8899-AABBCCDDEExF}", "invalid GUID string syntax: hex digit required: x", 136},
      {"{0011x233-4455-6677-8899-AABBCCDDEEFF}", "invalid GUID string syntax: hex digit required: x", 106},
  };
  for (auto& c : cases) {
    sink_.messages.clear();
    uint8_t out[16] = {};
    guid_parse_text(c.text, static_cast<uint32_t>(std::strlen(c.text)), out, 100);
    ASSERT_EQ(sink_.messages.size(), 1u) << c.text;
    EXPECT_TRUE(sink_.messages[0].is_error);
    EXPECT_EQ(sink_.messages[0].text, c.message) << c.text;
    EXPECT_EQ(sink_.messages[0].pos, c.pos) << c.text;
  }
  // a bad digit ends its field only: the other fields are still read
  sink_.messages.clear();
  uint8_t out[16] = {};
  // The bad digit is in the second group, so bytes 4 and 5 are left unchecked. The bytes tested
  // come from the first, third and last groups, on both sides of the error.
  const char* text = "{00112233-44g5-6677-8899-AABBCCDDEEFF}";
  guid_parse_text(text, 38, out, 0);
  EXPECT_EQ(messages(), "invalid GUID string syntax: hex digit required: g");
  EXPECT_EQ(out[0], 0x33);
  EXPECT_EQ(out[6], 0x77);
  EXPECT_EQ(out[15], 0xFF);
}

TEST_F(orvpc_frontend_objects, GuidErrorInSourceIsReportedAtItsCharacter) {
  type_of("INTERFACE ['{00112233-4455-6677-8899-AABBCCDDEExF}'] END");
  ASSERT_EQ(sink_.messages.size(), 1u);
  EXPECT_EQ(sink_.messages[0].text, "invalid GUID string syntax: hex digit required: x");
  // The opening brace is the 13th character of the source and the x the 36th of the GUID, so the
  // position is 12 + 36 = 48.
  EXPECT_EQ(sink_.messages[0].pos, 48u);
}

}  // namespace
}  // namespace orvpc
