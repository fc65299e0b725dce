// Make as a user meets it: the built orvpc on a program of units in a
// diamond (P uses A and B, both use C in their interfaces, C uses D in its
// implementation, with an include file, an object file and a tested
// symbol), changed one way after the other. Each row checks the exact set
// of units compiled (the dialog mode's progress lines), that the program
// links, and what it prints under Wine; all programs of a run go to Wine in
// one batch at the end.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_text(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

// A shell command line in dir; returns its exit code, output in `out`.
int run_in(const fs::path& dir, const std::string& command, std::string& out) {
  fs::path file = dir / "command-output.txt";
  std::string cmd = "cd '" + dir.string() + "' && " + command + " > '" + file.string() + "' 2>&1";
  int status = std::system(cmd.c_str());
  out = read_text(file);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string orvpc() { return std::string("'") + ORVPC_PROGRAM + "'"; }

// Unit names of the "interface of unit X ...: started" progress lines.
std::set<std::string> compiled_units(const std::string& dialog_output) {
  std::set<std::string> units;
  std::istringstream in(dialog_output);
  const std::string head = "interface of unit ";
  for (std::string line; std::getline(in, line);)
    if (line.rfind(head, 0) == 0 && line.find(": started") != std::string::npos)
      units.insert(line.substr(head.size(), line.find(' ', head.size()) - head.size()));
  return units;
}

std::string joined(const std::set<std::string>& s) {
  std::string r;
  for (const std::string& x : s) r += (r.empty() ? "" : " ") + x;
  return r;
}

const char* const d_source =
    "unit D; interface function DVal: longint;\n"
    "implementation function DVal: longint; begin DVal := 4 end; end.\n";
const char* const c_source =
    "unit C;\n"
    "interface\n"
    "function CVal: longint;\n"
    "implementation\n"
    "uses D;\n"
    "{$I CINC}\n"
    "{$IFDEF FAST} const CX = 1000; {$ELSE} const CX = 0; {$ENDIF}\n"
    "function CVal: longint; var v: longint; begin v := DVal; CVal := v * 100 + CINC + CX end;\n"
    "end.\n";
const char* const b_source =
    "unit B;\n"
    "interface\n"
    "uses C;\n"
    "function BVal: longint;\n"
    "implementation\n"
    "{$L BOBJ.OBJ}\n"
    "function BExt: longint; external;\n"
    "function BVal: longint; var v, w: longint; begin v := CVal; w := BExt; BVal := v + w end;\n"
    "end.\n";
const char* const a_source =
    "unit A; interface uses C; function AVal: longint;\n"
    "implementation function AVal: longint; begin AVal := CVal + 1 end; end.\n";
// Eight characters: the longest program name.
const char* const p_source = "program DIAMONDP; uses A, B; begin WriteLn(AVal, ' ', BVal) end.\n";

std::string bext_asm(int value) {
  return "segment _TEXT public use32 class=CODE align=4\nglobal BEXT\nBEXT:\n  mov eax, " +
         std::to_string(value) + "\n  ret\n";
}

// Where the files live and the switches that say so.
struct layout {
  const char* name;
  const char* src;    // sources, below the case directory
  const char* units;  // unit files are written here
  const char* work;   // orvpc runs here
  const char* paths;  // path switches
};

const layout layouts[] = {
    {"default_paths", ".", ".", ".", ""},
    // no separator after the output directory: it exists, so it is one
    {"separate_dirs", "src", "units", "work", "'-SRC:../src/;SYS:\\' '-UNIT:../units/;SYS:\\' -OUT:../units"},
};

enum class change {
  none,
  d_implementation,
  c_interface_comment,
  c_interface_declaration,
  c_include,
  b_object,
  a_unit_file_deleted,
  b_unit_file_damaged,
  c_interface_uses,
};

struct row {
  const char* name;
  change what;
  const char* switches;  // extra switches of this run
  bool build_all;
  std::set<std::string> compiled;
  const char* output;
};

const std::set<std::string> all_units = {"A", "B", "C", "D", "DIAMONDP", "SYSTEM"};

// In order: each row starts from the files the rows above left.
const row rows[] = {
    {"first_build", change::none, "", false, all_units, "404 423\r\n"},
    {"nothing", change::none, "", false, {}, "404 423\r\n"},
    {"implementation_of_D", change::d_implementation, "", false, {"D"}, "504 523\r\n"},
    {"comment_in_C_interface", change::c_interface_comment, "", false, {"C"}, "504 523\r\n"},
    {"declaration_in_C_interface", change::c_interface_declaration, "", false, {"A", "B", "C"},
     "504 523\r\n"},
    {"include_file_of_C", change::c_include, "", false, {"C"}, "508 527\r\n"},
    {"object_file_of_B", change::b_object, "", false, {"B"}, "508 537\r\n"},
    {"symbol_C_tests", change::none, "-dFAST", false, {"C"}, "1508 1537\r\n"},
    {"symbol_no_unit_tests", change::none, "-dFAST -dOTHER", false, {}, "1508 1537\r\n"},
    // without its old image A gets a new unit stamp, so P follows
    {"unit_file_deleted", change::a_unit_file_deleted, "-dFAST", false, {"A", "DIAMONDP"},
     "1508 1537\r\n"},
    {"unit_file_damaged", change::b_unit_file_damaged, "-dFAST", false, {"B", "DIAMONDP"},
     "1508 1537\r\n"},
    // A and B name one more unit through C; their own bytes stay the same
    {"uses_in_C_interface", change::c_interface_uses, "-dFAST", false, {"A", "B", "C"},
     "1508 1537\r\n"},
    {"build_all", change::none, "-dFAST", true, all_units, "1508 1537\r\n"},
};

class orvpc_make_matrix : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(std::system("command -v wine > /dev/null"), 0) << "wine is not installed";
    ASSERT_EQ(std::system("command -v nasm > /dev/null"), 0) << "nasm is not installed";
  }

  fs::path case_dir(const std::string& name) {
    fs::path d = fs::path(TEST_BINARY_DIR) / "compiler/frontend/make-matrix" / name;
    fs::remove_all(d);
    fs::create_directories(d);
    return d;
  }

  // Every source of the diamond, aged so that later edits are newer.
  void write_sources(const fs::path& src) {
    fs::create_directories(src);
    write_text(src / "D.PAS", d_source);
    write_text(src / "C.PAS", c_source);
    write_text(src / "CINC.PAS", "const CINC = 3;\n");
    write_text(src / "B.PAS", b_source);
    write_text(src / "A.PAS", a_source);
    write_text(src / "DIAMONDP.PAS", p_source);
    assemble(src, 20);
    for (const auto& e : fs::directory_iterator(src))
      fs::last_write_time(e.path(), fs::file_time_type::clock::now() - std::chrono::hours(1));
  }

  void assemble(const fs::path& src, int value) {
    write_text(src / "bobj.asm", bext_asm(value));
    std::string out;
    ASSERT_EQ(run_in(src, "nasm -f obj -o BOBJ.OBJ bobj.asm", out), 0) << out;
  }

  static void replace(const fs::path& file, const std::string& from, const std::string& to) {
    std::string text = read_text(file);
    size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << file << ": " << from;
    text.replace(at, from.size(), to);
    write_text(file, text);
  }

  // One link of the unit file's chain of unit entries points past its end.
  static void damage(const fs::path& unit_file) {
    std::string bytes = read_text(unit_file);
    ASSERT_GE(bytes.size(), 1166u);
    uint32_t beyond = static_cast<uint32_t>(bytes.size()) + 100;
    for (int i = 0; i < 4; ++i) bytes[1084 + i] = static_cast<char>(beyond >> (8 * i));
    write_text(unit_file, bytes);
  }

  // Runs every program in one Wine session and compares what each printed.
  static void run_under_wine(const fs::path& dir, const std::vector<std::pair<std::string, std::string>>& runs) {
    std::string batch;
    for (const auto& [exe, expected] : runs) batch += exe + " > " + exe + ".txt\r\n";
    write_text(dir / "all.bat", batch);
    std::string prefix = std::string(TEST_BINARY_DIR) + "/compiler/frontend/wine-prefix";
    std::string env = "WINEPREFIX='" + prefix + "' WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=' ";
    std::string out;
    ASSERT_EQ(run_in(dir, env + "timeout 120 wineboot -i && " + env + "timeout 120 wine cmd /c all.bat", out), 0)
        << out;
    for (const auto& [exe, expected] : runs) EXPECT_EQ(read_text(dir / (exe + ".txt")), expected) << exe;
  }

  void apply(change what, const fs::path& src, const fs::path& units) {
    switch (what) {
      case change::none: break;
      case change::d_implementation: replace(src / "D.PAS", "DVal := 4", "DVal := 5"); break;
      case change::c_interface_comment: replace(src / "C.PAS", "interface\n", "interface { note }\n"); break;
      case change::c_interface_declaration:
        replace(src / "C.PAS", "function CVal: longint;\nimpl", "const CNEW = 1;\nfunction CVal: longint;\nimpl");
        break;
      case change::c_include: write_text(src / "CINC.PAS", "const CINC = 7;\n"); break;
      case change::b_object: assemble(src, 30); break;
      case change::a_unit_file_deleted: fs::remove(units / "A.FPW"); break;
      case change::b_unit_file_damaged: damage(units / "B.FPW"); break;
      case change::c_interface_uses:
        replace(src / "C.PAS", "uses D;\n", "");
        replace(src / "C.PAS", "interface { note }\n", "interface uses D;\n");
        break;
    }
  }
};

TEST_F(orvpc_make_matrix, DiamondRebuildsExactlyWhatChanged) {
  fs::path root = case_dir("diamond");
  std::vector<std::pair<std::string, std::string>> runs;  // program, expected output
  for (const layout& l : layouts) {
    fs::path base = root / l.name, src = base / l.src, units = base / l.units, work = base / l.work;
    write_sources(src);
    fs::create_directories(units);
    fs::create_directories(work);
    std::string primary = (fs::path(l.src) == "." ? "" : "../" + std::string(l.src) + "/") + "DIAMONDP.PAS";
    int minute = 0;
    for (const row& r : rows) {
      SCOPED_TRACE(std::string(l.name) + " / " + r.name);
      apply(r.what, src, units);
      // unit stamps from a clock a minute further on for every row
      std::string clock = "SOURCE_DATE_EPOCH=" + std::to_string(1700000000 + 60 * ++minute) + " ";
      std::string switches = std::string(l.paths) + " " + r.switches;
      std::string dialog = "printf 'PR " + primary + "\\n" + (r.build_all ? "BUILD" : "MAKE") + "\\nPR\\n' | " +
                           clock + orvpc() + " -dlg " + switches;
      std::string out;
      EXPECT_EQ(run_in(work, dialog, out), 0) << out;
      EXPECT_EQ(joined(compiled_units(out)), joined(r.compiled)) << out;
      if (r.what == change::b_unit_file_damaged) {
        EXPECT_NE(out.find("unit image of B is damaged"), std::string::npos) << out;
      }
      // the link run finds everything up to date
      std::string link = clock + orvpc() + " " + switches + (r.build_all ? " -B " : " ") + primary;
      ASSERT_EQ(run_in(work, link, out), 0) << out;
      fs::path exe = (fs::path(l.units) == "." ? base : units) / "DIAMONDP.exe";
      ASSERT_TRUE(fs::exists(exe)) << out;
      std::string copy = std::string(l.name) + "_" + r.name + ".exe";
      fs::copy_file(exe, root / copy, fs::copy_options::overwrite_existing);
      runs.push_back({copy, r.output});
    }
  }
  run_under_wine(root, runs);
}

// A program of fifty units, each using the one before in its interface:
// built, made again with nothing changed, then after one implementation
// edit.
TEST_F(orvpc_make_matrix, FiftyUnitsRebuild) {
  fs::path root = case_dir("fifty");
  std::string uses, body;
  for (int i = 1; i <= 50; ++i) {
    char n[4];
    std::snprintf(n, sizeof n, "%02d", i);
    char p[4];
    std::snprintf(p, sizeof p, "%02d", i - 1);
    std::string prev_uses = i == 1 ? "" : std::string("uses M") + p + ";";
    std::string prev_call = i == 1 ? "0" : std::string("F") + p + "(a)";
    write_text(root / (std::string("M") + n + ".PAS"),
               std::string("unit M") + n + "; interface " + prev_uses + " function F" + n +
                   "(a: longint): longint; implementation function F" + n +
                   "(a: longint): longint; begin F" + n + " := " + prev_call + " + a end; end.\n");
    uses += std::string(i == 1 ? "" : ", ") + "M" + n;
    body += std::string(" WriteLn(F") + n + "(1));";
  }
  write_text(root / "FIFTY.PAS", "program FIFTY; uses " + uses + "; begin" + body + " end.\n");
  std::string expected, changed;
  for (int i = 1; i <= 50; ++i) {
    expected += std::to_string(i) + "\r\n";
    changed += std::to_string(i < 10 ? i : i + 1) + "\r\n";
  }
  for (const auto& e : fs::directory_iterator(root))
    fs::last_write_time(e.path(), fs::file_time_type::clock::now() - std::chrono::hours(1));
  std::vector<std::pair<std::string, std::string>> runs;
  const struct {
    const char* name;
    size_t compiled;  // number of units compiled
    const char* output;
  } steps[] = {{"first", 52, expected.c_str()}, {"again", 0, expected.c_str()}, {"edited", 1, changed.c_str()}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    if (step.compiled == 1) {
      std::string m10 = read_text(root / "M10.PAS");
      m10.replace(m10.find("+ a end"), 7, "+ a + 1 end");
      write_text(root / "M10.PAS", m10);
    }
    std::string out;
    EXPECT_EQ(run_in(root, "printf 'PR FIFTY\\nMAKE\\nPR\\n' | " + orvpc() + " -dlg", out), 0) << out;
    std::set<std::string> units = compiled_units(out);
    EXPECT_EQ(units.size(), step.compiled) << joined(units);
    if (step.compiled == 1) {
      EXPECT_EQ(joined(units), "M10");
    }
    ASSERT_EQ(run_in(root, orvpc() + " FIFTY", out), 0) << out;
    std::string copy = std::string("fifty_") + step.name + ".exe";
    fs::copy_file(root / "FIFTY.exe", root / copy, fs::copy_options::overwrite_existing);
    runs.push_back({copy, step.output});
  }
  run_under_wine(root, runs);
}

// Unit files written where the unit path does not look are not found
// again: with the SYSTEM unit's directory as the unit path and "." as the
// output, every run compiles every unit.
TEST_F(orvpc_make_matrix, OutputOutsideTheUnitPath) {
  fs::path root = case_dir("outside");
  fs::path lib = root / "lib", work = root / "work";
  fs::create_directories(lib);
  fs::create_directories(work);
  std::string out;
  fs::copy_file(fs::path(ORVPC_PROGRAM).parent_path() / "stubw32.exe", lib / "stubw32.exe");
  for (const auto& e : fs::directory_iterator(fs::path(ORVPC_PROGRAM).parent_path())) {
    const std::string ext = e.path().extension().string();
    if (ext == ".PAS" || ext == ".INC") fs::copy_file(e.path(), lib / e.path().filename());  // SYSTEM and its includes
  }
  ASSERT_EQ(run_in(lib, orvpc() + " -c -OUT:./ SYSTEM.PAS", out), 0) << out;
  fs::remove(lib / "SYSTEM.PAS");
  write_text(work / "UA.PAS",
             "unit UA; interface function FA(a: longint): longint; implementation "
             "function FA(a: longint): longint; begin FA := a + 1 end; end.\n");
  write_text(work / "UB.PAS",
             "unit UB; interface uses UA; function FB(a: longint): longint; implementation "
             "function FB(a: longint): longint; begin FB := FA(a) * 2 end; end.\n");
  write_text(work / "PM.PAS", "program PM; uses UB; begin WriteLn(FB(1)) end.\n");
  std::string paths = " '-SRC:./' '-UNIT:" + lib.string() + "' -OUT:./ ";
  std::vector<std::pair<std::string, std::string>> runs;
  for (const char* sw : {"-B", ""}) {
    SCOPED_TRACE(sw);
    std::string dialog = "printf 'PR PM\\n" + std::string(*sw ? "BUILD" : "MAKE") + "\\nPR\\n' | ";
    EXPECT_EQ(run_in(work, dialog + orvpc() + " -dlg" + paths, out), 0) << out;
    EXPECT_EQ(joined(compiled_units(out)), "PM UA UB") << out;
    ASSERT_EQ(run_in(work, orvpc() + paths + sw + " PM", out), 0) << out;
    std::string copy = std::string("pm") + (*sw ? "_b" : "") + ".exe";
    fs::copy_file(work / "PM.exe", root / copy, fs::copy_options::overwrite_existing);
    runs.push_back({copy, "4\r\n"});
  }
  run_under_wine(root, runs);
}

}  // namespace
