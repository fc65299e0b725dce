// Every one-byte damage of a small unit file: either the load check
// rejects the file (then make reports it and compiles the unit again), or
// make and the link go on and write the very program the undamaged file
// gives; only a damaged byte of machine code or constant data may change
// the program. Nothing ends in an assertion, exit 255 or a crash. The
// whole driver runs in this process.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "host/host.h"
#include "rtl_files.h"
#include "unit_file.h"

namespace fs = std::filesystem;

namespace orvpc {
namespace {

// A missing or unreadable file gives an empty vector, not an error. The sweep relies on this:
// P.exe is deleted before each run, so an empty result means that the run wrote no program.
std::vector<uint8_t> read_bytes(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// The old contents are dropped first. The stream is a temporary, closed at the end of the
// statement, so the bytes are on disk before the driver opens the file.
void write_bytes(const fs::path& p, const std::vector<uint8_t>& b) {
  std::ofstream(p, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(b.data()), b.size());
}

// Sets access and modification time alike, in whole seconds before now. The test ages its sources
// by an hour, which makes them older than any unit file written afterwards.
void set_age(const fs::path& p, int seconds) {
  struct timespec ts[2];
  ts[0].tv_sec = ts[1].tv_sec = std::time(nullptr) - seconds;
  ts[0].tv_nsec = ts[1].tv_nsec = 0;
  utimensat(AT_FDCWD, p.c_str(), ts, 0);
}

// The whole driver with its standard output to a file; the exit code.
int run_orvpc(std::vector<std::string> args, const fs::path& log) {
  // Text still buffered from before the switch would otherwise land in the log.
  std::fflush(stdout);
  int saved = dup(1);
  int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(out, 1);
  close(out);
  // The pointers lead into the strings of args, a copy private to this call, so args must not
  // change while argv is in use. The closing null pointer isn't counted in the argument count.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int rc = run_driver(static_cast<int>(args.size()), argv.data());
  // The driver's last text may still be in the buffer; it has to reach the log before descriptor 1
  // is given back.
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  return rc;
}

// Offsets need not be aligned, hence the memcpy. Where the file ends before the fourth byte the
// result is 0, which payload_bytes takes as the end of a chain.
uint32_t u32(const std::vector<uint8_t>& b, uint32_t off) {
  uint32_t v = 0;
  if (off + 4 <= b.size()) std::memcpy(&v, b.data() + off, 4);
  return v;
}

// Offsets of the bytes of machine code and constant data: the blocks that
// the unit's routines (its main block and the routines of its interface)
// reach through their fixups.
std::set<uint32_t> payload_bytes(const std::vector<uint8_t>& b) {
  // A worklist walk: routines give blocks, and the fixups of a block give further blocks and
  // routines. `seen` holds the blocks already handled, so routines that refer to each other don't
  // loop forever.
  std::set<uint32_t> out, seen;
  uint32_t own = u32(b, 1084);
  std::vector<uint32_t> blocks;
  // Queues the block named at +17 of a routine record. Offset 0 means no routine, and a record
  // that would pass the end is ignored.
  auto routine = [&](uint32_t r) {
    if (r && r + 33 <= b.size()) blocks.push_back(u32(b, r + 17));
  };
  // Two records at fixed places, back to back: 1096 + 33 = 1129, the same 33 bytes the bounds
  // check asks for.
  routine(1096);
  routine(1129);
  for (uint32_t e = u32(b, 56); e && e + 45 <= b.size(); e = u32(b, e))
    if (u32(b, e + 8) & 0x20) routine(u32(b, e + 29));
  while (!blocks.empty()) {
    uint32_t block = blocks.back();
    blocks.pop_back();
    if (!block || block + 26 > b.size() || !seen.insert(block).second) continue;
    // A block whose data offset is 0 adds no bytes, but its fixups are still followed.
    uint32_t bytes = u32(b, block), size = u32(b, block + 5);
    for (uint32_t i = 0; bytes && i < size; ++i) out.insert(bytes + i);
    for (uint32_t f = u32(b, block + 13); f && f + 19 <= b.size(); f = u32(b, f + 1)) {
      uint8_t tag = b[f];
      uint32_t seg = u32(b, f + 9), unit = u32(b, f + 13);
      // A fixup naming another unit refers to offsets in that unit's file, which mean nothing
      // here.
      if (unit != 0 && unit != own) continue;
      // These tags name a block directly; those of the next line name a routine record, which
      // leads to its block.
      if (tag == 1 || tag == 2 || tag == 9) blocks.push_back(seg);
      if (tag == 3 || tag == 4 || tag == 7) routine(seg);
    }
  }
  return out;
}

// One unit B with a program that uses it. `output` is the exact text the undamaged program prints,
// with the line end of a Windows program.
struct sweep_case {
  const char* name;
  const char* switches;  // "" or one switch
  const char* unit;
  const char* program;  // P, which uses B
  const char* output;
};

// The outputs can be checked by hand. First case: SetV(2) makes V.a 2 and V.b 3, so F(3) is 3 * 7
// + 2 = 23. Second: V is 2, Show(1) prints 1 + 2 = 3, then V + 1 is 3. Third: Twice(21) is 42,
// added to the Count of 1 gives 43.
const sweep_case sweep_cases[] = {
    {"no_debug_information", "-$d-",
     "unit B; interface type TR = record a, b: longint; end;\n"
     "const K = 7; var V: TR;\n"
     "function F(x: longint): longint; procedure SetV(n: longint);\n"
     "implementation\n"
     "function F(x: longint): longint; begin F := x * K + V.a end;\n"
     "procedure SetV(n: longint); begin V.a := n; V.b := n + 1 end;\n"
     "begin V.a := 1 end.\n",
     "program P; uses B; begin SetV(2); WriteLn(F(3), ' ', V.b) end.\n",
     "23 3\r\n"},
    // line tables, and calls into SYSTEM from the unit's code
    {"debug_information", "-$d+",
     "unit B; interface var V: longint; procedure Show(n: longint);\n"
     "implementation\n"
     "procedure Show(n: longint); var s: string; begin s := 'n='; Write(s, n + V, ' ') end;\n"
     "begin V := 1 end.\n",
     "program P; uses B; begin V := 2; Show(1); WriteLn(V + 1) end.\n",
     "n=3 3\r\n"},
    {"records_and_strings", "-$d+",
     "unit B; interface const Limit = 21; Greeting = 'hello';\n"
     "type TRec = record A: Integer; S: string[20]; end;\n"
     "var Count: Integer; function Twice(X: Integer): Integer; procedure Show(N: Integer);\n"
     "implementation var Hidden: array[0..3] of Byte;\n"
     "function Twice(X: Integer): Integer; begin Twice := X * 2; Hidden[X and 3] := X; end;\n"
     "procedure Show(N: Integer); begin WriteLn(Greeting, ' ', N, ' ', Count); end;\n"
     "begin Count := 1; end.\n",
     "program P; uses B; var R: TRec; I: Integer; begin I := Twice(Limit); "
     "Count := Count + I; R.A := Count; R.S := Greeting; Show(R.A) end.\n",
     "hello 43 43\r\n"},
};

class orvpc_unit_file_sweep : public ::testing::TestWithParam<sweep_case> {};

// Builds the undamaged program, then damages B.FPW at one offset after another and sorts each
// outcome, and at the end runs all programs that came out different in one batch. The directory is
// cleared at the start only, so its files stay after a failure.
TEST_P(orvpc_unit_file_sweep, EveryByteOfASmallUnitFile) {
  const sweep_case& c = GetParam();
  fs::path dir = fs::path(TEST_BINARY_DIR) / "compiler/frontend/unit-file-sweep" / c.name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  test::copy_rtl_files(dir);
  std::ofstream(dir / "B.PAS") << c.unit;
  std::ofstream(dir / "P.PAS") << c.program;
  for (const char* f : {"SYSTEM.PAS", "B.PAS", "P.PAS"}) set_age(dir / f, 3600);
  ::setenv("SOURCE_DATE_EPOCH", "1700000000", 1);
  std::string d = dir.string() + "/";
  std::vector<std::string> args = {"orvpc", "-SRC:" + d, "-UNIT:" + d + ";" + ORVPC_STUB_DIR + "/", "-OUT:" + d,
                                   c.switches, "P"};
  fs::path log = dir / "log.txt";
  ASSERT_EQ(run_orvpc(args, log), 0) << read_bytes(log).data();
  const std::vector<uint8_t> good = read_bytes(dir / "B.FPW");
  const std::vector<uint8_t> good_p = read_bytes(dir / "P.FPW");
  const std::vector<uint8_t> good_exe = read_bytes(dir / "P.exe");
  ASSERT_FALSE(good_exe.empty());
  // The check must accept the undamaged files, or a rejection during the sweep would prove nothing
  // about the damage.
  for (const char* f : {"SYSTEM.FPW", "B.FPW", "P.FPW"}) {
    std::vector<uint8_t> b = read_bytes(dir / f);
    UnitFileCheck check = validate_unit_file(b.data(), b.size());
    ASSERT_EQ(check.status, UnitFileStatus::ok) << f << ": " << check.reason;
  }
  // Taken from the undamaged file, since a damaged link would lead the walk astray.
  const std::set<uint32_t> payload = payload_bytes(good);

  int rejected = 0, same = 0, other_code = 0;
  int full_runs_of_rejected = 0;
  std::vector<std::string> to_run;  // programs that differ from the undamaged one
  // SWEEP_FROM starts the sweep at a later offset, to get quickly to a failure found there.
  uint32_t from = getenv("SWEEP_FROM") ? static_cast<uint32_t>(atoi(getenv("SWEEP_FROM"))) : 0;
  for (uint32_t off = from; off < good.size(); ++off) {
    std::vector<uint8_t> bad = good;
    // Flips all eight bits, so the byte is sure to change: 0x20 becomes 0xDF.
    bad[off] ^= 0xFF;
    UnitFileStatus status = validate_unit_file(bad.data(), bad.size(), 0x400000).status;
    bool accepted = status == UnitFileStatus::ok;
    // every rejected file is reported and recompiled alike: run a sample
    if (!accepted && (++rejected % 61) != 1) continue;
    // Reached for each accepted offset and for rejections 1, 62, 123 and so on. The other
    // rejections are counted in `rejected` but not run.
    full_runs_of_rejected += !accepted;
    // The run before may have rewritten B.FPW and P.FPW and left a P.exe. Without this reset an
    // old program could pass for the result of this offset.
    write_bytes(dir / "B.FPW", bad);
    write_bytes(dir / "P.FPW", good_p);
    fs::remove(dir / "P.exe");
    int rc = run_orvpc(args, log);
    std::vector<uint8_t> exe = read_bytes(dir / "P.exe");
    std::vector<uint8_t> text = read_bytes(log);
    std::string said(text.begin(), text.end());
    EXPECT_EQ(said.find("Assertion"), std::string::npos) << "offset " << off << "\n" << said;
    if (rc != 0) {
      EXPECT_TRUE(exe.empty()) << "a failed run wrote a program, offset " << off;
    }
    if (getenv("SWEEP_TRACE")) fprintf(stderr, "offset %u\n", off);
    if (!accepted) {
      EXPECT_EQ(rc, 0) << "offset " << off << "\n" << said;
      // another version is compiled again without a word
      if (status == UnitFileStatus::damaged) {
        EXPECT_NE(said.find("unit image of B is damaged"), std::string::npos) << "offset " << off << "\n" << said;
      }
      // B is compiled again from its unchanged source, and SOURCE_DATE_EPOCH is fixed for the
      // whole test, so the program must match byte for byte.
      EXPECT_EQ(exe, good_exe) << "offset " << off;
      continue;
    }
    // The order matters: a payload byte counts as changed code only if the program really differs.
    // Such programs are not run, since a damaged instruction may do anything.
    if (rc == 0 && exe == good_exe) {
      ++same;
    } else if (rc == 0 && payload.count(off)) {
      ++other_code;  // a damaged instruction or constant, not a link
    } else if (rc == 0) {
      // another program: it must still do what the undamaged one does
      std::string name = "p" + std::to_string(off) + ".exe";
      // Kept under a name of its own, because the next pass deletes P.exe.
      write_bytes(dir / name, exe);
      to_run.push_back(name);
    } else {
      // The load check accepted the file, so a later refusal by make or the link is a failure too.
      ADD_FAILURE() << "offset " << off << " (byte " << int(good[off]) << "): exit " << rc << "\n" << said;
    }
  }
  // The undamaged program runs in the same batch and supplies the output the others are compared
  // with.
  to_run.push_back("good.exe");
  write_bytes(dir / "good.exe", good_exe);
  std::string batch;
  // Offset 1234 gives the line "p1234.exe > p1234.exe.txt".
  for (const std::string& e : to_run) batch += e + " > " + e + ".txt\r\n";
  write_bytes(dir / "all.bat", std::vector<uint8_t>(batch.begin(), batch.end()));
  ASSERT_EQ(std::system("command -v wine > /dev/null"), 0) << "wine is not installed";
  std::string env = "WINEPREFIX='" + std::string(TEST_BINARY_DIR) +
                    "/compiler/frontend/wine-prefix-sweep' WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=' ";
  // The Wine prefix is set up first, then a single cmd runs the whole batch; each step has its own
  // time limit.
  std::string cmd = "cd '" + dir.string() + "' && " + env + "timeout 120 wineboot -i > /dev/null 2>&1 && " + env +
                    "timeout 120 wine cmd /c all.bat > /dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::vector<uint8_t> want = read_bytes(dir / "good.exe.txt");
  // The reference is checked against the table before it serves as the measure. A program that
  // printed nothing yields an empty vector and so fails the comparison.
  EXPECT_EQ(std::string(want.begin(), want.end()), c.output);
  for (const std::string& e : to_run) EXPECT_EQ(read_bytes(dir / (e + ".txt")), want) << e;
  write_bytes(dir / "B.FPW", good);
  ::unsetenv("SOURCE_DATE_EPOCH");
  // Guards against an empty sweep, in which no damage was rejected or none was accepted.
  EXPECT_GT(rejected, 0);
  EXPECT_GT(full_runs_of_rejected, 0);
  EXPECT_GT(same, 0);
  std::printf("%zu offsets: %d rejected, %d same program, %d changed code, %zu run\n", good.size(), rejected,
              same, other_code, to_run.size());
}

// The case name becomes part of the test name, so it may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Units, orvpc_unit_file_sweep, ::testing::ValuesIn(sweep_cases),
                         [](const ::testing::TestParamInfo<sweep_case>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace orvpc
