// Command-line tests of the built orvpc program.
#include <fcntl.h>
#include <pty.h>
#include <stdlib.h>
#include <termios.h>

#include <string>
#include <vector>

#include "run_process.h"
#include "test_support.h"

namespace orvpc::test {
namespace {

const std::string orvpc_binary = ORVPC_BINARY;
const std::string banner = "orvpc -- Pascal compiler for 32-bit x86, version 0.1\n";

process_result orvpc(const std::vector<std::string>& args, const std::string& input = "",
                     const std::string& cwd = "") {
  return run_program(orvpc_binary, args, input, cwd);
}

class orvpc_cli : public ::testing::Test {
 protected:
  void SetUp() override {
    root = make_temp_dir();
    ASSERT_FALSE(root.empty());
  }
  void TearDown() override { fs::remove_all(root); }
  std::string path(const std::string& rel) const { return (root / rel).string(); }
  fs::path root;
};

TEST_F(orvpc_cli, NoArgumentsPrintsBannerAndUsage) {
  std::string golden = read_file(fs::path(PROJECT_ROOT_DIR) / "compiler/driver/tests/golden/usage.txt");
  ASSERT_FALSE(golden.empty());
  // The golden text holds %s where the program prints the path it was started by. If the
  // placeholder is missing, find gives npos and replace throws.
  golden.replace(golden.find("%s"), 2, orvpc_binary);
  const process_result r = orvpc({});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, golden);
  EXPECT_EQ(r.err, "");
}

// One run of the program with its expected results. The label also becomes the test name, so it
// must be unique and made of letters, digits and underscores.
struct cli_case {
  const char* label;
  std::vector<std::string> args;
  const char* input;     // standard input (dialog commands)
  int exit_code;
  const char* out;       // standard output after the banner
  const char* err;       // standard error
};

// googletest calls this when it prints a parameter, which gives the label instead of a dump of the
// struct's bytes.
void PrintTo(const cli_case& c, std::ostream* os) { *os << c.label; }

// Rejected switches end the run with code 1 and a message on standard output. For example,
// 5000000k is 5,120,000,000, which does not fit in 32 bits. Accepted switches are followed by
// -dlg, so that dialog commands can show the stored values on standard error: -OBJMAX:64K reads
// back as 65536. Symbols are listed in upper case with the newest first, so -dFOO -D:bar -d_x1
// gives _X1, BAR, FOO. An unknown target is only reported: the run goes on with WIN32:CON and ends
// with 0.
const cli_case cli_cases[] = {
    {"invalid_switch", {"-x"}, "", 1, "invalid switch: -x\n", ""},
    {"invalid_after_valid", {"-c", "-$w", "a.pas"}, "", 1, "invalid switch: -$w\n", ""},
    {"objmax_below_minimum", {"-objmax:100", "a.pas"}, "", 1, "invalid switch: -objmax:100\n", ""},
    {"negative_stack", {"-stack:-1", "a.pas"}, "", 1, "invalid switch: -stack:-1\n", ""},
    {"wrapping_exemax", {"-exemax:5000000k"}, "", 1, "invalid switch: -exemax:5000000k\n", ""},
    {"size_trailing", {"-resmax:4kb"}, "", 1, "invalid switch: -resmax:4kb\n", ""},
    {"define_digit", {"-d1X"}, "", 1, "invalid switch: -d1X\n", ""},
    {"cinf_whole", {"-cinfx"}, "", 1, "invalid switch: -cinfx\n", ""},
    {"empty_path", {"-out:"}, "", 1, "invalid switch: -out:\n", ""},
    {"no_program_name", {"-c", "-$w+"}, "", 1, "not found program name\n", ""},
    {"all_flag_forms", {"-m", "-b", "-c", "-S", "-o", "-noshort", "-cinf", "-cinf+", "-cinf-", "-ide",
                        "-ide+", "-ide-", "-dump:err", "-$z1", "-$z2", "-$z4", "-$z-", "-$z+", "-$c-",
                        "-$c+", "-dlg"},
     "", 0, "", ""},
    {"all_word_switches", {"-$mw+", "-$xw-", "-$w+", "-$r+", "-$q+", "-$a-", "-$oa+", "-$b+", "-$i-",
                           "-$cc-", "-$ac+", "-$p-", "-$t+", "-$l-", "-$v-", "-$x-", "-$tr+", "-$opt-",
                           "-$optfrm+", "-$optreg+", "-$d-", "-$map+", "-$logo-", "-$PROC:BASED+",
                           "-$amd-", "-$mmx-", "-$tpo-", "-dlg"},
     "", 0, "", ""},
    {"sizes", {"-OBJMAX:64K", "-stack:0", "-resmax:4k", "-exemax:1024K", "-dlg"},
     "OBJMAX\nSTACK\nRESMAX\nEXEMAX\n", 0, "",
     "OBJMAX = 65536\nSTACK = 0\nRESMAX = 4096\nEXEMAX = 1048576\n"},
    {"paths", {"-src:a;b", "-UNIT:u", "-Obj:o", "-out:out/", "-stub:s.exe", "-uses:Foo", "-dlg"},
     "SRCPATH\nOBJPATH\nOBJIMPPATH\nOUTPATH\n", 0, "",
     "SRCPATH = a;b\nOBJPATH = u\nOBJIMPPATH = o\nOUTPATH = out/\n"},
    {"defines", {"-dFOO", "-D:bar", "-d_x1", "-dlg"}, "DEF\n", 0, "",
     "Symbols defined:\n_X1\nBAR\nFOO\n"},
    {"target_none", {"-t:none", "-dlg"}, "TARGET\n", 0, "", "TARGET: NONE\n"},
    {"target_dos", {"-tdos", "-dlg"}, "TARGET\n", 0, "", "TARGET: DOS\n"},
    {"target_os2", {"-T:os2", "-dlg"}, "TARGET\n", 0, "", "TARGET: OS2\n"},
    {"target_os2_fs", {"-T:OS2:FS", "-dlg"}, "TARGET\n", 0, "", "TARGET: OS2:FS\n"},
    {"target_os2_pm", {"-tOS2:pm", "-dlg"}, "TARGET\n", 0, "", "TARGET: OS2:PM\n"},
    {"target_os2_dll", {"-T:OS2:DLL", "-dlg"}, "TARGET\n", 0, "", "TARGET: OS2:DLL\n"},
    {"target_win32", {"-tWIN32", "-dlg"}, "TARGET\n", 0, "", "TARGET: WIN32:CON\n"},
    {"target_win32_colon", {"-T:win32", "-dlg"}, "TARGET\n", 0, "", "TARGET: WIN32:CON\n"},
    {"target_win32_gui", {"-T:WIN32:GUI", "-dlg"}, "TARGET\n", 0, "", "TARGET: WIN32:GUI\n"},
    {"target_win32_dll", {"-T:Win32:Dll", "-dlg"}, "TARGET\n", 0, "", "TARGET: WIN32:DLL\n"},
    {"target_unknown", {"-T:XYZ", "-dlg"}, "TARGET\n", 0, "invalid target XYZ\n", "TARGET: WIN32:CON\n"},
    {"target_default", {"-dlg"}, "TARGET\n", 0, "", "TARGET: WIN32:CON\n"},
};

class orvpc_cli_switches : public ::testing::TestWithParam<cli_case> {};

TEST_P(orvpc_cli_switches, OutputAndExitCode) {
  const cli_case& c = GetParam();
  const process_result r = orvpc(c.args, c.input);
  EXPECT_EQ(r.exit_code, c.exit_code);
  EXPECT_EQ(r.out, banner + c.out);
  EXPECT_EQ(r.err, c.err);
}

INSTANTIATE_TEST_SUITE_P(orvpc_cli, orvpc_cli_switches, ::testing::ValuesIn(cli_cases),
                         [](const ::testing::TestParamInfo<cli_case>& i) { return std::string(i.param.label); });

TEST_F(orvpc_cli, DialogScript) {
  // The script asks for @build and this file for @nested. Both get the .CMD extension by default
  // and are found through SRCPATH without regard to case.
  write_file(root / "cmd/Build.cmd", "DEF fromcmd\nTARGET DOS\n@nested\n");
  write_file(root / "cmd/NESTED.CMD", "; nested file\nDEF nested\n");
  write_file(root / "cmd/list.txt", "STACK 4096\n");
  // A size below the minimum is raised here, not refused as on the command line: OBJMAX 100
  // becomes 65536 and RESMAX 10 becomes 4096. A negative number is refused and the old value
  // stays. ONE is undefined before @build runs, so the later list holds just NESTED and FROMCMD.
  // W- and NOOPT are accepted without output.
  const std::string script =
      "; a comment line\n"
      "\n"
      "DEF one\n"
      "DEF ONE\n"
      "UNDEF two\n"
      "DEF\n"
      "UNDEF one\n"
      "DEF\n"
      "OBJMAX 100\n"
      "OBJMAX\n"
      "EXEMAX 70000\n"
      "EXEMAX\n"
      "STACK 12345\n"
      "STACK\n"
      "RESMAX 10\n"
      "RESMAX\n"
      "OBJMAX -5\n"
      "OBJMAX\n"
      "SRCPATH " + path("cmd") + "\n"
      "SRCPATH\n"
      "  objpath   u;v  \n"
      "OBJPATH\n"
      "OBJIMPPATH o\n"
      "OBJIMPPATH\n"
      "OUTPATH out/\n"
      "OUTPATH\n"
      "TARGET os2:fs\n"
      "TARGET\n"
      "TARGET bogus\n"
      "@build\n"
      "TARGET\n"
      "DEF\n"
      "@ list.txt\n"
      "STACK\n"
      "@ missing.txt\n"
      "@absent\n"
      "W- \n"
      "NOOPT\n"
      "FROB x\n"
      "make   NOSUCHUNIT  \n"
      "DEF\n";
  // Answers and most complaints go to standard error, but the message for the bad target goes to
  // standard output, which is why the two streams are checked separately. Standard output is
  // compared only up to the end of that message.
  const process_result r = orvpc({"-dlg"}, script);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err,
            "Symbol ONE already defined\n"
            "Symbol TWO not defined\n"
            "Symbols defined:\nONE\n"
            "No symbols defined\n"
            "OBJMAX = 65536\n"
            "EXEMAX = 70000\n"
            "STACK = 12345\n"
            "RESMAX = 4096\n"
            "Invalid number for OBJMAX: -5\n"
            "OBJMAX = 65536\n"
            "SRCPATH = " + path("cmd") + "\n"
            "OBJPATH = u;v\n"
            "OBJIMPPATH = o\n"
            "OUTPATH = out/\n"
            "TARGET: OS2:FS\n"
            "TARGET: DOS\n"
            "Symbols defined:\nNESTED\nFROMCMD\n"
            "STACK = 4096\n"
            "ORVPC -- Failed to open file \"missing.txt\"\n"
            "ORVPC -- Failed to open file \"ABSENT.CMD\"\n"
            "Unknown command: FROB\n");
  // The failed MAKE ends the command input: the last DEF is not run.
  EXPECT_EQ(r.out.substr(0, banner.size() + 21), banner + "invalid target bogus\n");
}

// With piped input a failed MAKE ends the command file and also the input that called it. The
// empty error stream shows this, since the DEF after @fail would have printed a list or "No
// symbols defined".
TEST_F(orvpc_cli, FailedMakeStopsTheCommandFile) {
  write_file(root / "FAIL.CMD", "DEF a\nMAKE NOSUCHUNIT\nDEF b\n");
  const process_result r = orvpc({"-dlg", "-src:" + root.string() + "/"}, "@fail\nDEF\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "");
}

// Each level opens SELF.CMD again until the limit refuses one more. That gives a single message,
// the levels unwind, and the DEF after @self still runs. Unlike a failed MAKE, this leaves the
// exit code at 0.
TEST_F(orvpc_cli, SelfIncludingCommandFileStopsAtTheDepthLimit) {
  write_file(root / "SELF.CMD", "@self\n");
  const process_result r = orvpc({"-dlg", "-src:" + root.string() + "/"}, "@self\nDEF\n");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "ORVPC -- Command files nested too deeply, \"SELF.CMD\" not opened\nNo symbols defined\n");
}

// COMPILE without a primary file counts as a failed make: the exit code is 1 and the DEF behind it
// prints nothing.
TEST_F(orvpc_cli, NoPrimaryFileForMake) {
  const process_result r = orvpc({"-dlg"}, "COMPILE\nDEF\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "ORVPC -- no primary file defined\n");
}

TEST_F(orvpc_cli, LongCommandLinesAreTakenInPieces) {
  // the first 255 characters are one line, the rest of the line the next
  const std::string long_line = "DEF " + std::string(251, 'L') + "DEF SECOND\n";
  // "DEF " and 251 letters fill the first piece exactly, so "DEF SECOND" is run as a command of
  // its own and defines a second symbol.
  const process_result r = orvpc({"-dlg"}, long_line + "DEF short\nDEF\n");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "Symbols defined:\nSHORT\nSECOND\n" + std::string(251, 'L') + "\n");
  // 255 characters are still one line.
  const std::string max_line = "DEF " + std::string(251, 'M') + "\n";
  const process_result r2 = orvpc({"-dlg"}, max_line + "DEF\n");
  EXPECT_EQ(r2.err, "Symbols defined:\n" + std::string(251, 'M') + "\n");
  // a piece that ends in the middle of a CR LF pair loses its CR alone
  const std::string crlf = "DEF " + std::string(250, 'C') + "\r\nDEF\r\n";
  // 4 + 250 characters and the CR make 255, so the LF is left to start the next piece. It counts
  // as an empty line, and the DEF after it runs as usual.
  const process_result r3 = orvpc({"-dlg"}, crlf);
  EXPECT_EQ(r3.err, "Symbols defined:\n" + std::string(250, 'C') + "\n");
}

// The prompt depends on where the input comes from: a pseudo-terminal gets it, a pipe does not.
TEST_F(orvpc_cli, PromptOnlyOnATerminal) {
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  // \x04 is the terminal's end-of-file character. Without it the program would wait for more
  // input, because the master side stays open during the run.
  const std::string input = "DEF\n\x04";
  ASSERT_EQ(::write(master, input.data(), input.size()), ssize_t(input.size()));
  const process_result r = run_program(orvpc_binary, {"-dlg"}, "", "", slave);
  ::close(slave);
  ::close(master);
  EXPECT_EQ(r.exit_code, 0);
  // The first prompt is for DEF, the second for the read that meets the end of input.
  EXPECT_EQ(r.err, "KWX>No symbols defined\nKWX>");
  const process_result piped = orvpc({"-dlg"}, "DEF\n");
  EXPECT_EQ(piped.err, "No symbols defined\n");
}

// Unlike piped input, a terminal keeps its session after a failed MAKE in a command file. The
// failure is still remembered: the exit code is 1 although the last command succeeded.
TEST_F(orvpc_cli, FailedMakeReturnsToTheTerminal) {
  write_file(root / "FAIL.CMD", "DEF a\nMAKE NOSUCHUNIT\nDEF b\n");
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  const std::string input = "@fail\nDEF\n\x04";
  ASSERT_EQ(::write(master, input.data(), input.size()), ssize_t(input.size()));
  const process_result r =
      run_program(orvpc_binary, {"-dlg", "-src:" + root.string() + "/"}, "", "", slave);
  ::close(slave);
  ::close(master);
  EXPECT_EQ(r.exit_code, 1);
  // The command file ends at the failure; the terminal's DEF still runs.
  EXPECT_EQ(r.err, "KWX>KWX>Symbols defined:\nA\nKWX>");
}

// The program with a configuration file beside it (SYS:).
class orvpc_cli_config : public orvpc_cli {
 protected:
  // The base SetUp must run first, since it creates root. The program is copied so that its own
  // directory lies inside root, where a test can put a configuration file without touching the
  // build directory.
  void SetUp() override {
    orvpc_cli::SetUp();
    fs::create_directories(root / "bin");
    fs::copy_file(orvpc_binary, root / "bin/orvpc");
    write_file(root / "proj/hello.pas", "program hello;\nbegin\nend.\n");
  }
  process_result run(const std::vector<std::string>& args, const std::string& input) {
    // The working directory is root, so names such as proj/hello.pas in the commands are relative
    // to it.
    return run_program(path("bin/orvpc"), args, input, root.string());
  }
};

// Each source overrides the one before it, and the TARGET commands inside the files show the value
// at that moment. The switches are in force already when orvp.cfg starts, hence the first
// WIN32:GUI. The file then sets DOS, HELLO.CFG sees DOS and sets OS2, and the switches are applied
// again, which brings back WIN32:GUI. STACK 777 likewise gives way to 8k, or 8192, while OBJMAX
// stays at 200000 because no switch names it. FROMSYS never appears: the orvp.cfg beside the
// primary file hides the one beside the program.
TEST_F(orvpc_cli_config, OrderIsOrvpCfgThenPrimaryCfgThenCommandLine) {
  write_file(root / "proj/orvp.cfg", "TARGET\nTARGET DOS\nDEF fromorvp\nOBJMAX 200000\nSTACK 777\n");
  write_file(root / "proj/HELLO.CFG", "TARGET\nDEF\nTARGET OS2\n");
  write_file(root / "bin/orvp.cfg", "DEF fromsys\n");
  const process_result r =
      run({"-dlg", "-T:WIN32:GUI", "-stack:8k"}, "PR proj/hello.pas\nTARGET\nOBJMAX\nSTACK\nDEF\n");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err,
            "TARGET: WIN32:GUI\n"
            "TARGET: DOS\n"
            "Symbols defined:\nFROMORVP\n"
            "TARGET: WIN32:GUI\n"
            "OBJMAX = 200000\n"
            "STACK = 8192\n"
            "Symbols defined:\n__GUI__\n__WIN32__\n__MULTITARGET__\n__VER4__\n__ORV__\nFROMORVP\n");
}

// FROMSYS is last in the list, so it is the oldest symbol: the configuration is read before the
// target symbols are defined.
TEST_F(orvpc_cli_config, SysDirectoryWhenThePrimaryDirectoryHasNone) {
  write_file(root / "bin/ORVP.CFG", "DEF fromsys\n");
  const process_result r = run({"-dlg", "-tdos"}, "PR proj/hello.pas\nDEF\n");
  EXPECT_EQ(r.err,
            "Symbols defined:\n__CON__\nMSDOS\n__DOS__\n__MULTITARGET__\n__VER4__\n__ORV__\n"
            "FROMSYS\n");
}

// A second PR puts OBJMAX back to its start value, 0x400000 or 4194304, but the RESMAX set by
// hello.cfg survives. PR without a name also drops the target symbols, so the last DEF finds none.
TEST_F(orvpc_cli_config, NewPrimaryResetsDefaultsButKeepsCommandLineMasks) {
  write_file(root / "proj/hello.cfg", "OBJMAX 300000\nRESMAX 8192\nSTUB x.exe\n");
  write_file(root / "proj/other.pas", "program other;\nbegin\nend.\n");
  const process_result r =
      run({"-dlg"}, "PR proj/hello.pas\nOBJMAX\nPR proj/other.pas\nOBJMAX\nRESMAX\nDEF\nPR\nDEF\n");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err,
            "OBJMAX = 300000\n"
            "OBJMAX = 4194304\n"
            "RESMAX = 8192\n"
            "Symbols defined:\n__CON__\n__WIN32__\n__MULTITARGET__\n__VER4__\n__ORV__\n"
            "No symbols defined\n");
}

// A failed MAKE in a configuration file skips the rest of that file but not the piped commands
// after PR, so DEF still prints its list. The exit code keeps the failure.
TEST_F(orvpc_cli_config, FailureInAConfigurationFileEndsOnlyThatFile) {
  write_file(root / "proj/orvp.cfg", "DEF early\nMAKE NOSUCHUNIT\nDEF late\n");
  const process_result r = run({"-dlg"}, "PR proj/hello.pas\nDEF\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("Symbols defined:\n"), std::string::npos);
  EXPECT_NE(r.err.find("EARLY\n"), std::string::npos);
  EXPECT_EQ(r.err.find("LATE"), std::string::npos);
}

// PR reads orvp.cfg, which issues the same PR again. A limit breaks the cycle with one message,
// and here, unlike nested command files, the exit code becomes 1.
TEST_F(orvpc_cli_config, PrInAConfigurationFileIsBounded) {
  write_file(root / "proj/orvp.cfg", "PR proj/hello.pas\n");
  const process_result r = run({"-dlg"}, "PR proj/hello.pas\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "ORVPC -- PR nested too deeply in configuration files\n");
}

// A file name without -dlg starts the make at once. Only the banner and the exit code are
// compared, not the output that follows.
TEST_F(orvpc_cli_config, PrimaryFileRunsMakeAndFails) {
  const process_result r = run({"proj/hello.pas"}, "");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out.substr(0, banner.size()), banner);
}

}  // namespace
}  // namespace orvpc::test
