/*
 * Checks how command-line switches change the driver's global settings. Most cases are rows of one
 * table: a row holds the arguments, the result expected from parse_switches and a predicate over
 * the globals afterwards. SwitchForms turns a row into an argument vector, stores it in kept_argc
 * and kept_argv, parses, and only then calls the predicate. The DriverState fixture resets the
 * globals around each test, so rows do not depend on one another. Two separate tests cover a
 * repeated parse and the numbering of targets.
 */
#include <string>
#include <vector>

#include "driver/driver.h"
#include "test_support.h"

namespace orvpc::test {
namespace {

// The predicate is a plain function pointer, so the lambdas in the table cannot capture anything;
// they read the driver's globals directly.
struct switch_case {
  const char* label;
  std::vector<const char*> args;
  int result;                // of parse_switches
  bool (*holds)();           // state after the parse
};

// GoogleTest finds this overload by argument-dependent lookup and prints the label of a failing
// row instead of its raw bytes.
void PrintTo(const switch_case& c, std::ostream* os) { *os << c.label; }

// With a mask of several bits, on needs all of them set and off needs all of them clear. If only
// some are set, both return false, so off is not the negation of on.
bool on(uint32_t bit) { return (effective_switches() & bit) == bit; }
bool off(uint32_t bit) { return (effective_switches() & bit) == 0; }
// Expected after a rejected argument: no switch forced either way, the object limit at its initial
// value and the target still 7.
bool defaults() {
  return compiler_switches.on_mask == 0 && compiler_switches.off_mask == 0 && obj_max == initial_obj_max &&
         target_code == 7;
}

// A result of 1 means that the arguments were accepted, 0 that one was rejected. Sizes take a k
// suffix for 1024: 64K gives 65536, while 5000000k is 5120000000, beyond the 32-bit maximum of
// 4294967295, and must leave the old value in place. Rows that give opposite switches in turn
// check that the later one wins. Labels become test names, so a new row needs a unique label made
// of letters, digits and underscores.
const switch_case switch_cases[] = {
    {"w_off_then_on", {"-$w-", "-$w+"}, 1, [] { return on(sw::W); }},
    {"w_on_then_off", {"-$w+", "-$w-"}, 1, [] { return off(sw::W) && !(compiler_switches.on_mask & sw::W); }},
    {"word_names_ignore_case", {"-$MW+", "-$XW+", "-$Q+", "-$R+"}, 1,
     [] { return on(sw::ERRMW | sw::XW | sw::Q | sw::R); }},
    {"t_then_tr", {"-$tr+"}, 1, [] { return compiler_switches.on_mask == sw::TR; }},
    {"t", {"-$t+"}, 1, [] { return compiler_switches.on_mask == sw::T; }},
    {"opt_clears_both", {"-$opt-"}, 1, [] { return off(sw::OPTFRM) && off(sw::OPTREG); }},
    {"optfrm_alone", {"-$optfrm-"}, 1, [] { return off(sw::OPTFRM) && on(sw::OPTREG); }},
    {"optreg_alone", {"-$optreg-"}, 1, [] { return on(sw::OPTFRM) && off(sw::OPTREG); }},
    {"a_oa_ac_cc", {"-$a-", "-$oa+", "-$ac+", "-$cc-"}, 1,
     [] { return off(sw::A) && on(sw::OA) && on(sw::AC) && off(sw::CC); }},
    {"bits_b_i_p_l_v_x", {"-$b+", "-$i-", "-$p-", "-$l-", "-$v-", "-$x-"}, 1,
     [] { return on(sw::B) && off(sw::I | sw::P | sw::L | sw::V | sw::X); }},
    {"d_map_logo_proc", {"-$d-", "-$map+", "-$logo-", "-$proc:based+", "-$tpo-"}, 1,
     [] { return off(sw::D) && on(sw::MAP) && off(sw::LOGO) && on(sw::PROC_BASED) && off(sw::TPO); }},
    {"amd_on_mmx_off", {"-$amd+", "-$mmx-"}, 1,
     [] { return (unit_start_switches() & (sw::AMD | sw::MMX)) == 0; }},
    {"mmx_on_keeps_amd", {"-$mmx+"}, 1, [] { return (unit_start_switches() & sw::AMD) != 0; }},
    {"amd_on_sets_mmx", {"-$amd+"}, 1, [] { return (unit_start_switches() & sw::MMX) != 0; }},
    {"word_with_other_rest", {"-$w"}, 0, defaults},
    {"word_with_two_signs", {"-$w++"}, 0, defaults},
    {"objmax_k", {"-OBJMAX:64K"}, 1, [] { return obj_max == 65536; }},
    {"objmax_minimum", {"-objmax:32k"}, 1, [] { return obj_max == 0x8000; }},
    {"objmax_below_minimum", {"-objmax:100"}, 0, defaults},
    {"objmax_empty", {"-objmax:"}, 0, defaults},
    {"objmax_trailing", {"-objmax:64KB"}, 0, defaults},
    {"stack_zero", {"-stack:0"}, 1, [] { return stack_size == 0; }},
    {"stack_plus_sign", {"-stack:+8k"}, 1, [] { return stack_size == 8192; }},
    {"stack_negative", {"-stack:-1"}, 0, [] { return stack_size == initial_stack_size; }},
    {"exemax_wraps", {"-exemax:5000000k"}, 0, [] { return exe_max == initial_exe_max; }},
    {"exemax_too_large", {"-exemax:4294967296"}, 0, [] { return exe_max == initial_exe_max; }},
    {"exemax_max", {"-exemax:4294967295"}, 1, [] { return exe_max == 0xFFFFFFFFu; }},
    {"resmax_minimum", {"-resmax:4k"}, 1, [] { return res_max == 4096; }},
    {"resmax_below", {"-resmax:4095"}, 0, [] { return res_max == initial_res_max; }},
    {"define_plain", {"-dFOO"}, 1, [] { return symbol_value("FOO") == 1; }},
    {"define_colon_lower", {"-D:foo"}, 1, [] { return symbol_value("FOO") == 1; }},
    {"define_underscore", {"-d_a1"}, 1, [] { return symbol_value("_A1") == 1; }},
    {"define_digit_first", {"-d1X"}, 0, [] { return global_symbols == nullptr; }},
    {"define_bad_char", {"-dA-B"}, 0, [] { return global_symbols == nullptr; }},
    {"define_empty", {"-d:"}, 0, [] { return global_symbols == nullptr; }},
    {"dlg_before_define", {"-dlg"}, 1, [] { return dialog_flag && global_symbols == nullptr; }},
    {"dump_before_define", {"-DUMP:ERR"}, 1, [] { return dump_flag && global_symbols == nullptr; }},
    {"flags", {"-c", "-S", "-o", "-noshort", "-cinf", "-ide-"}, 1,
     [] { return compile_only && listing_flag && size_info_flag && !ide_flag; }},
    {"flags_off_again", {"-cinf+", "-cinf-", "-ide-", "-ide+", "-b"}, 1,
     [] { return !size_info_flag && ide_flag && !make_flag; }},
    {"make_after_build", {"-b", "-M"}, 1, [] { return make_flag; }},
    {"cinf_whole_only", {"-cinfx"}, 0, [] { return !size_info_flag; }},
    {"enum_sizes", {"-$z2"}, 1, [] { return enum_min_size == 2; }},
    {"enum_minus", {"-$z-"}, 1, [] { return enum_min_size == 1; }},
    {"enum_plus", {"-$Z+"}, 1, [] { return enum_min_size == 4; }},
    {"assertions_off", {"-$c-"}, 1, [] { return !assert_eval; }},
    {"target_plain", {"-tWIN32"}, 1, [] { return target_code == 7; }},
    {"target_colon", {"-T:win32"}, 1, [] { return target_code == 7; }},
    {"target_dos", {"-tdos"}, 1, [] { return target_code == 1; }},
    {"target_os2_dll", {"-T:OS2:DLL"}, 1, [] { return target_code == 5; }},
    {"target_gui", {"-t:Win32:Gui"}, 1, [] { return target_code == 8; }},
    {"target_none", {"-t:none"}, 1, [] { return target_code == 0; }},
    {"target_unknown_goes_on", {"-T:XYZ", "-c"}, 1, [] { return target_code == 7 && compile_only; }},
    {"uses", {"-uses:Foo", "-USES:bar"}, 1,
     [] { return forced_uses == std::vector<std::string>{"Foo", "bar"}; }},
    {"paths", {"-src:a;b", "-UNIT:u", "-obj:o", "-out:out/"}, 1,
     [] { return src_path == "a;b" && unit_path == "u" && obj_path == "o" && out_path == "out/"; }},
    {"path_empty", {"-src:"}, 0, [] { return src_path == "SRC:\\;SYS:\\"; }},
    {"stub_all_three", {"-stub:my.exe"}, 1,
     [] { return dos_stub == "my.exe" && os2_stub == "my.exe" && w32_stub == "my.exe"; }},
    {"first_name_wins", {"a.pas", "b.pas"}, 1, [] { return primary_file_name == "a.pas"; }},
    {"unknown", {"-x"}, 0, defaults},
    {"dash_alone", {"-"}, 0, defaults},
    {"stops_at_invalid", {"-x", "-c"}, 0, [] { return !compile_only; }},
};

// DriverState already derives from ::testing::Test, so only the parameter interface is added here;
// TestWithParam would bring in a second Test base.
class SwitchForms : public DriverState, public ::testing::WithParamInterface<switch_case> {};

TEST_P(SwitchForms, ParseGivesState) {
  const switch_case& c = GetParam();
  // Entry 0 stands for the program name and is counted in kept_argc. The vector lives until the
  // end of the test, so kept_argv stays valid for the parse and for the predicate.
  std::vector<char*> argv{const_cast<char*>("orvpc")};
  for (const char* a : c.args) argv.push_back(const_cast<char*>(a));
  kept_argc = int(argv.size());
  kept_argv = argv.data();
  EXPECT_EQ(parse_switches(), c.result);
  EXPECT_TRUE(c.holds());
}

class orvpc_switches : public DriverState {};

// The generator returns the row's label, so a single form can be selected by name in a test
// filter.
INSTANTIATE_TEST_SUITE_P(orvpc_driver, SwitchForms, ::testing::ValuesIn(switch_cases),
                         [](const ::testing::TestParamInfo<switch_case>& i) { return std::string(i.param.label); });

// Parses twice without a reset in between. The second command line names no file, so a.pas would
// still be there if parse_switches did not clear the name itself.
TEST_F(orvpc_switches, ParseForgetsThePreviousPrimaryFile) {
  char* argv1[] = {const_cast<char*>("orvpc"), const_cast<char*>("a.pas")};
  kept_argc = 2;
  kept_argv = argv1;
  ASSERT_EQ(parse_switches(), 1);
  char* argv2[] = {const_cast<char*>("orvpc"), const_cast<char*>("-c")};
  // Only the vector is replaced; kept_argc stays 2 because both vectors have two entries.
  kept_argv = argv2;
  ASSERT_EQ(parse_switches(), 1);
  EXPECT_EQ(primary_file_name, "");
}

TEST_F(orvpc_switches, TargetNames) {
  const char* names[] = {"NONE", "DOS", "OS2", "OS2:FS", "OS2:PM", "OS2:DLL", "WIN32", "WIN32:CON", "WIN32:GUI", "WIN32:DLL"};
  // The position in the list is the expected target code, except that plain WIN32 at position 6
  // selects 7, the same code as WIN32:CON.
  for (uint32_t i = 0; i < 10; ++i) {
    ASSERT_EQ(set_target(names[i]), 1);
    EXPECT_EQ(target_code, i == 6 ? 7u : i);
  }
  // The loop ends with code 9, so 3 is set first to show that a rejected name leaves the current
  // target untouched.
  target_code = 3;
  EXPECT_EQ(set_target("WIN64"), 0);
  EXPECT_EQ(target_code, 3u);
  EXPECT_STREQ(target_name(3), "OS2:FS");
}

}  // namespace
}  // namespace orvpc::test
