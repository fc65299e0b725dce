// Compiles small programs with the built orvpc and with Free Pascal, runs
// ours under Wine (one Wine launch for all of them) and Free Pascal's
// natively, and compares what they print. Programs that must be refused are
// checked for orvpc's message.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct program_case {
  const char* name;
  std::vector<const char*> sources;  // the program first, then its units
  const char* fpc_mode = "-Mtp";
  // When set, what the program must print instead of what Free Pascal's
  // build prints (the reason is given beside the case).
  const char* output = nullptr;
  // When set, the source Free Pascal compiles instead of the program (for
  // what its dialect writes differently).
  const char* reference = nullptr;
  const char* input = nullptr;  // standard input of both builds
  // orvpc's switches: without symbol information by default, so that the
  // declarations of implementation parts live in the scratch pool
  const char* switches = "'-$d-'";
};

struct refused_case {
  const char* name;
  std::vector<const char*> sources;  // the file compiled first, then the units it uses
  const char* message;               // a line orvpc must print
  std::vector<const char*> written = {};  // unit files the other units still get
};

void PrintTo(const program_case& c, std::ostream* os) { *os << c.name; }
void PrintTo(const refused_case& c, std::ostream* os) { *os << c.name; }

// clang-format off
const program_case programs[] = {
    {"with_field_argument", {"withfld.pas"}},
    {"record_between_var_parameters", {"varrec.pas"}},
    {"string_into_var_parameter", {"varstr.pas"}},
    {"divisions_inside_indexes", {"divindex.pas"}},
    {"divisions_and_shifts_of_calls", {"callops.pas"}},
    {"pchar_literals_and_open_string_size", {"pcharlit.pas"}},
    {"interface_calls", {"intfcall.pas"}, "-Mdelphi", nullptr, "intfcall_fpc.pas"},
    {"parameterless_function_values", {"fnvalue.pas"}},
    {"character_and_enumeration_subranges", {"subrange.pas"}},
    // larger programs
    {"small_language_interpreter", {"interp.pas"}},
    {"cross_referencer", {"xref.pas"}},
    {"integer_benchmark", {"bench.pas"}},
    {"adventure_driven_by_a_script", {"game.pas"}},
    {"sets_reals_and_string_routines", {"mix.pas"}},
    {"nested_frames_variant_records_record_results", {"deep.pas"}},
    {"typed_constants_jumps_and_small_integers", {"misc.pas"}},
    {"int64_cardinal_and_reals", {"wide.pas"}},
    {"reading_standard_input", {"readsum.pas"}, "-Mtp", nullptr, nullptr, "readsum.in"},
    {"compiler_interpreter_reading_its_program", {"pl0.pas"}, "-Mtp", nullptr, nullptr, "pl0.in"},
    {"procedural_values_and_parameters", {"procs.pas"}},
    {"text_and_typed_files", {"files.pas"}},
    {"large_sets_pointer_chains_and_many_arguments", {"sets2.pas"}},
    {"string_arrays_lengths_and_memory_routines", {"strs.pas"}},
    {"objects_and_string_results_with_symbol_information", {"stress.pas"}, "-Mtp", nullptr, nullptr, nullptr, ""},
    {"sorts_sieve_life_tree_and_jumps", {"sortlife.pas"}},
    {"int64_matrices_nested_frames_and_formats_with_symbol_information", {"numfmt.pas"}, "-Mtp", nullptr, nullptr,
     nullptr, ""},
    {"open_arrays_passed_along_with_symbol_information", {"openarr.pas"}, "-Mtp", nullptr, nullptr, nullptr, ""},
    {"bit_operations_and_constants_cast_to_small_types", {"casts.pas"}},
    {"units_start_in_the_order_they_are_named", {"initord.pas", "initx.pas", "inita.pas", "initb.pas", "initc.pas"}},
    {"object_methods_called_inside_with_on_a_pointer", {"matobj.pas"}},
    {"ten_units", {"tenunits.pas", "mathu.pas", "stru.pas", "listu.pas", "shapeu.pas", "squ.pas", "sortu.pas",
                   "randu.pas", "statu.pas", "logu.pas"}},
};

const std::vector<refused_case> refused = {
    {"forward_without_body", {"fwdmiss.pas"}, "(line 2, col 11): undefined forward declaration: Q"},
    {"interface_routine_without_body", {"fwdunit.pas"}, "(line 3, col 11): undefined forward declaration: P"},
    {"method_without_body", {"methmiss.pas"}, "(line 5, col 15): undefined method: T.M"},
    {"unit_method_without_body", {"methunit.pas"}, "(line 5, col 15): undefined method: T.M"},
    // one error, one report: the units compiled after a failed one, SYSTEM
    // included, compile cleanly and keep their unit files
    {"one_report_after_a_code_generation_error",
     {"deepuse.pas", "deepw.pas", "deepexpr.pas"},
     "DEEPEXPR.PAS (line 5, col 205): expression too complex: operand stack overflow",
     {"SYSTEM.FPW", "DEEPW.FPW"}},
    {"real_constant_too_small", {"realuflo.pas"}, "(line 2, col 14): Invalid floating constant"},
    {"character_literal_plus_integer", {"litplus.pas"}, "(line 2, col 17): type mismatch", {"SYSTEM.FPW"}},
};
// clang-format on

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string without_cr(std::string s) {
  std::string r;
  for (char c : s)
    if (c != '\r') r += c;
  return r;
}

int shell(const std::string& cmd) {
  int status = std::system(cmd.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

fs::path work_root() { return fs::path(TEST_BINARY_DIR) / "compiler/driver/programs"; }
std::string wine_env() {
  return "WINEPREFIX='" + (fs::path(TEST_BINARY_DIR) / "compiler/driver/wine-prefix").string() +
         "' WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=' ";
}

fs::path fresh_dir(const fs::path& d) {
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

void copy_sources(const std::vector<const char*>& sources, const fs::path& dir) {
  for (const char* s : sources) fs::copy_file(fs::path(PROGRAMS_DIR) / s, dir / s);
}

// Runs orvpc on the first source in dir; its messages go to orvpc.txt.
int run_orvpc(const fs::path& dir, const char* source, const char* switches = "'-$d-'") {
  return shell("cd '" + dir.string() + "' && timeout 60 '" + ORVPC_PROGRAM + "' " + switches + " -out:./ " +
               source + " > orvpc.txt 2>&1");
}

std::string stem_upper(const char* source) {
  std::string s = fs::path(source).stem().string();
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

struct outcome {
  std::string ours, theirs, log;
  bool compiled = false;
};

// Compiles every program with both compilers, then runs all of ours in one
// Wine launch.
class orvpc_programs : public ::testing::TestWithParam<program_case> {
 public:
  static std::map<std::string, outcome>& results() {
    static std::map<std::string, outcome> r;
    return r;
  }

 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(shell("command -v wine > /dev/null"), 0) << "wine is not installed";
    ASSERT_EQ(shell("command -v fpc > /dev/null"), 0) << "fpc is not installed";
    fs::path root = fresh_dir(work_root());
    std::ofstream bat(root / "run.bat", std::ios::binary);
    bat << "@echo off\r\n";
    for (const program_case& c : programs) {
      outcome& o = results()[c.name];
      fs::path ours = fresh_dir(root / c.name / "orvpc"), theirs = fresh_dir(root / c.name / "fpc");
      copy_sources(c.sources, ours);
      copy_sources(c.sources, theirs);
      if (c.reference) copy_sources({c.reference}, theirs);
      if (c.input) copy_sources({c.input}, ours), copy_sources({c.input}, theirs);
      const std::string redirect = c.input ? std::string(" < ") + c.input : std::string();
      o.compiled = run_orvpc(ours, c.sources.front(), c.switches) == 0;
      o.log = read_text(ours / "orvpc.txt");
      if (o.compiled)
        bat << "cd \"" << c.name << "\\orvpc\"\r\n"
            << stem_upper(c.sources.front()) << ".exe" << redirect << " > out.txt\r\ncd ..\\..\r\n";
      if (!c.output)
        shell("cd '" + theirs.string() + "' && fpc " + c.fpc_mode + " -v0 -oprog " +
              (c.reference ? c.reference : c.sources.front()) +
              " > fpc.txt 2>&1 && ./prog" + redirect + " > out.txt 2>&1");
    }
    bat.close();
    shell("cd '" + root.string() + "' && " + wine_env() + "timeout 60 wineboot -i > /dev/null 2>&1");
    shell("cd '" + root.string() + "' && " + wine_env() + "timeout 300 wine cmd /c run.bat > wine.txt 2>&1");
    for (const program_case& c : programs) {
      outcome& o = results()[c.name];
      o.ours = without_cr(read_text(root / c.name / "orvpc" / "out.txt"));
      o.theirs = c.output ? c.output : read_text(root / c.name / "fpc" / "out.txt");
    }
  }
};

TEST_P(orvpc_programs, PrintsWhatFreePascalsBuildPrints) {
  const program_case& c = GetParam();
  const outcome& o = results()[c.name];
  ASSERT_TRUE(o.compiled) << "orvpc failed:\n" << o.log;
  EXPECT_FALSE(o.theirs.empty()) << "no output from the reference build";
  EXPECT_EQ(o.ours, o.theirs);
}

INSTANTIATE_TEST_SUITE_P(Runs, orvpc_programs, ::testing::ValuesIn(programs),
                         [](const ::testing::TestParamInfo<program_case>& i) { return std::string(i.param.name); });

class orvpc_refused : public ::testing::TestWithParam<refused_case> {};

TEST_P(orvpc_refused, ReportsTheError) {
  const refused_case& c = GetParam();
  fs::path dir = fresh_dir(work_root().parent_path() / "refused" / c.name);
  copy_sources(c.sources, dir);
  int rc = run_orvpc(dir, c.sources.front());
  std::string log = read_text(dir / "orvpc.txt");
  EXPECT_EQ(rc, 1) << log;
  EXPECT_NE(log.find(c.message), std::string::npos) << log;
  EXPECT_EQ(log.find("Assertion"), std::string::npos) << log;
  EXPECT_EQ(log.find("Internal error"), std::string::npos) << log;
  for (const char* f : c.written) EXPECT_TRUE(fs::exists(dir / f)) << f << " not written:\n" << log;
}

INSTANTIATE_TEST_SUITE_P(Errors, orvpc_refused, ::testing::ValuesIn(refused),
                         [](const ::testing::TestParamInfo<refused_case>& i) { return std::string(i.param.name); });

}  // namespace
