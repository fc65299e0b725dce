/*
 * Exercises the table of loaded files, the search along path lists and the building of file names,
 * using real files on disk. An entry is opened, gets its buffer by loading or by a reset, and is
 * released once for each open; only then may it be purged or deleted. Broken rules end the process
 * with code 255, so those cases run in a child process. The search and output directories are
 * globals that the tests set before the calls that read them.
 */
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <cstring>

#include "driver/memory.h"
#include "test_support.h"

namespace orvpc::test {
namespace {

class orvpc_file_table : public DriverState {
 protected:
  // Sets whole seconds with no fraction, so a test decides whether two versions of a file share a
  // stamp. A failed assertion leaves only this helper, not the calling test.
  void set_mtime(const std::string& p, time_t t) {
    timespec times[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
  }
  std::string loaded(const fil_tab_entry* e) {
    return e->buffer ? std::string(reinterpret_cast<const char*>(e->buffer), e->size) : "<none>";
  }
};

TEST_F(orvpc_file_table, LoadThenUnchangedThenReloadAfterChange) {
  write_file(root / "x.pas", "begin end.");
  set_mtime(path("x.pas"), 1700000000);
  fil_tab_entry* e = fil_tab_open(nullptr, path("x.pas"));
  EXPECT_EQ(fil_tab_load(e), load_loaded);
  const unsigned char* first = e->buffer;
  // The buffer has a zero byte just past the contents, and size does not count it.
  EXPECT_EQ(e->buffer[e->size], 0);
  EXPECT_EQ(fil_tab_load(e), load_unchanged);
  // The same address shows that the unchanged file kept its buffer.
  EXPECT_EQ(e->buffer, first);
  write_file(root / "x.pas", "program p; begin end.");
  set_mtime(path("x.pas"), 1700000100);
  EXPECT_EQ(fil_tab_load(e), load_loaded);
  EXPECT_EQ(loaded(e), "program p; begin end.");
  fil_tab_release(e);
}

// The stamp alone is not enough: both versions carry 1700000000, but the length goes from 5 to 16,
// and that forces the reload.
TEST_F(orvpc_file_table, SameStampOtherLengthIsReloaded) {
  write_file(root / "x.pas", "short");
  set_mtime(path("x.pas"), 1700000000);
  fil_tab_entry* e = fil_tab_open(nullptr, path("x.pas"));
  ASSERT_EQ(fil_tab_load(e), load_loaded);
  write_file(root / "x.pas", "much longer text");
  set_mtime(path("x.pas"), 1700000000);
  EXPECT_EQ(fil_tab_load(e), load_loaded);
  EXPECT_EQ(loaded(e), "much longer text");
  fil_tab_release(e);
}

TEST_F(orvpc_file_table, EmptyMissingAndStat) {
  write_file(root / "empty.pas", "");
  fil_tab_entry* e = fil_tab_open(nullptr, path("empty.pas"));
  EXPECT_EQ(fil_tab_load(e), load_loaded);
  EXPECT_EQ(e->size, 0u);
  // An empty file still gets a buffer, which tells it apart from a missing one.
  ASSERT_NE(e->buffer, nullptr);
  fil_tab_entry* m = fil_tab_open(nullptr, path("missing.pas"));
  EXPECT_EQ(fil_tab_load(m), load_not_found);
  EXPECT_EQ(m->buffer, nullptr);
  write_file(root / "s.pas", "12345");
  fil_tab_entry* s = fil_tab_open(nullptr, path("s.pas"));
  // fil_tab_stat fills in size and stamp without reading the contents.
  EXPECT_EQ(fil_tab_stat(s), 1);
  EXPECT_EQ(s->size, 5u);
  EXPECT_EQ(s->buffer, nullptr);
  EXPECT_NE(s->stamp, 0u);
  EXPECT_EQ(fil_tab_stat(m), 0);
  for (fil_tab_entry* x : {e, m, s}) fil_tab_release(x);
}

// Table names are compared with case, although the search on disk ignores it. Opening a name again
// returns the same entry with a higher count, so it needs two releases. The purge removes just the
// entry whose count is 0.
TEST_F(orvpc_file_table, NamesCompareExactlyAndPurgeKeepsHeldEntries) {
  fil_tab_entry* a = fil_tab_open(&src_path, "a.pas");
  fil_tab_entry* b = fil_tab_open(&src_path, "A.PAS");
  EXPECT_NE(a, b);
  EXPECT_EQ(fil_tab_open(&src_path, "a.pas"), a);
  EXPECT_EQ(a->ref_count, 2);
  EXPECT_EQ(fil_tab, b);  // newest first
  fil_tab_release(b);
  fil_tab_purge();
  EXPECT_EQ(fil_tab, a);
  EXPECT_EQ(a->next, nullptr);
  fil_tab_release(a);
  fil_tab_release(a);
  fil_tab_delete(a);
  EXPECT_EQ(fil_tab, nullptr);
}

TEST_F(orvpc_file_table, MisuseIsAnAssertion) {
  fil_tab_entry* a = fil_tab_open(&src_path, "a.pas");
  // The exit happens in a child process, so here the entry still has its one reference for the
  // release below. After that the count is 0 and a further release is the error.
  EXPECT_EXIT(fil_tab_delete(a), ::testing::ExitedWithCode(255), "");
  fil_tab_release(a);
  EXPECT_EXIT(fil_tab_release(a), ::testing::ExitedWithCode(255), "");
}

TEST_F(orvpc_file_table, LeakCheckNamesTheFirstEntry) {
  fil_tab_open(&src_path, "kept.pas");
  EXPECT_EXIT(fil_tab_check_empty(), ::testing::ExitedWithCode(255), "");
}

TEST_F(orvpc_file_table, SearchPathOrderAndEmptyElement) {
  write_file(root / "lib/X.PAS", "lib");
  write_file(root / "cur/x.pas", "cur");
  write_file(root / "first/other.pas", "");
  // The doubled semicolon makes an empty element, which stands for the working directory. The
  // search therefore goes through first, cur and lib in that order.
  const std::string list = path("first") + ";;" + path("lib");
  const fs::path saved = fs::current_path();
  fs::current_path(root / "cur");
  std::string opened;
  std::FILE* f = open_on_path(&list, "X.PAS", "rb", &opened);
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  // The reported name keeps the requested spelling, although the file on disk is x.pas.
  EXPECT_EQ(opened, "X.PAS");  // the empty element: the name as it is
  fs::remove(root / "cur/x.pas");
  f = open_on_path(&list, "X.PAS", "rb", &opened);
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_EQ(opened, path("lib") + "/X.PAS");
  fs::current_path(saved);
}

TEST_F(orvpc_file_table, PrefixesAndAbsoluteNames) {
  write_file(root / "home/RTL/System.fpw", "sys");
  write_file(root / "prim/Unit1.pas", "src");
  home_directory = path("home") + "/";
  primary_directory = path("prim") + "/";
  std::string opened;
  std::FILE* f = open_with_prefix("SYS:\\RTL\\SYSTEM.FPW", "rb", &opened);
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  // The backslash after SYS: is dropped because the directory already ends in a slash. The inner
  // one stays in the reported name, yet the file is found.
  EXPECT_EQ(opened, path("home") + "/RTL\\SYSTEM.FPW");
  const std::string list = "SRC:\\;SYS:\\";
  f = open_on_path(&list, "UNIT1.PAS", "rb");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  f = open_on_path(&list, "RTL/SYSTEM.FPW", "rb");  // through SYS:
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  // An absolute name ignores the list.
  const std::string nothing = path("none");
  f = open_on_path(&nothing, path("prim/UNIT1.PAS"), "rb");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_EQ(expand_prefix("src:x"), path("prim") + "/x");
}

// The name already contains the primary directory, so SRC: would lead to
// examples/EXAMPLES/HELLO.PAS, which does not exist. The name must also be tried as it stands from
// the working directory.
TEST_F(orvpc_file_table, RelativeDirectoryNameFoundFromTheWorkingDirectory) {
  write_file(root / "work/examples/Hello.pas", "src");
  primary_directory = "examples/";
  home_directory = path("home") + "/";
  const std::string list = "SRC:\\;SYS:\\";
  // A failed ASSERT returns early; the destructor restores the working directory in that case too.
  struct cwd_guard {
    std::string old = std::filesystem::current_path().string();
    ~cwd_guard() { std::filesystem::current_path(old); }
  } guard;
  std::filesystem::current_path(root / "work");
  std::string opened;
  std::FILE* f = open_on_path(&list, "EXAMPLES/HELLO.PAS", "rb", &opened);
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_EQ(opened, "EXAMPLES/HELLO.PAS");
  EXPECT_EQ(open_on_path(&list, "EXAMPLES/NONE.PAS", "rb"), nullptr);
}

// A name of 300 characters exceeds the limit once the directory is joined to it. The call reports
// this on standard error and returns null.
TEST_F(orvpc_file_table, ComposedNameLimit) {
  const std::string list = path("d");
  const std::string name(300, 'n');
  testing::internal::CaptureStderr();
  EXPECT_EQ(open_on_path(&list, name, "rb"), nullptr);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("File name too long"), std::string::npos);
}

struct compose_case {
  const char* out_path;
  const char* templ;
  const char* name;
  const char* expected;
};

TEST_F(orvpc_file_table, OutputAndDefaultNames) {
  // The template supplies the extension, or the whole file name as in MAIN.MAP, and an empty one
  // keeps the name as it is. A directory in the source name is dropped, so src/HELLO.PAS goes to
  // build/HELLO.EXE. A trailing slash or backslash marks out_path as a directory even if none
  // exists.
  const compose_case out_cases[] = {
      {".", ".SYM", "HELLO", "HELLO.SYM"},
      {"build/", ".EXE", "src/HELLO.PAS", "build/HELLO.EXE"},
      {"build\\", "", "HELLO.PAS", "build\\HELLO.PAS"},
      {"no-such-dir", ".EXE", "HELLO", "HELLO.EXE"},  // last component is a name
      {"out/", "MAIN.MAP", "HELLO.PAS", "out/MAIN.MAP"},
  };
  for (const compose_case& c : out_cases) {
    out_path = c.out_path;
    EXPECT_EQ(make_output_name(c.templ, c.name), c.expected) << c.out_path << " " << c.name;
  }
  // Below the test's directory: an existing directory is taken as one.
  fs::create_directories(root / "out-dir");
  write_file(root / "out-dir" / "HELLO.EXE", "");
  const compose_case dir_cases[] = {
      {"out-dir", ".EXE", "HELLO", "out-dir/HELLO.EXE"},
      {"OUT-DIR", ".EXE", "HELLO", "OUT-DIR/HELLO.EXE"},     // found ignoring case
      {"out-dir/HELLO.EXE", ".MAP", "X", "out-dir/X.MAP"},      // a file stays a name
      {"out-dir/sub", ".MAP", "X", "out-dir/X.MAP"},          // so does a missing name
  };
  for (const compose_case& c : dir_cases) {
    out_path = path(c.out_path);
    EXPECT_EQ(make_output_name(c.templ, c.name), path(c.expected)) << c.out_path;
  }
  // Defaults fill only what the name lacks: BUILD gains .CMD, but list.txt keeps its own
  // extension. Unlike output names, dir/HELLO keeps its directory.
  const compose_case default_cases[] = {
      {"", ".CMD", "BUILD", "BUILD.CMD"},
      {"", ".CMD", "list.txt", "list.txt"},
      {"", ".cfg", "dir/HELLO", "dir/HELLO.cfg"},
      {"", "lib/.PAS", "X", "lib/X.PAS"},
  };
  for (const compose_case& c : default_cases) EXPECT_EQ(apply_default_name(c.name, c.templ), c.expected);
}

// Writing OUT.bin must reuse the existing Out.BIN instead of creating a second file beside it, and
// must leave nothing of the longer old text.
TEST_F(orvpc_file_table, WriteOverwritesCaseVariantAndStoresStamp) {
  write_file(root / "Out.BIN", "old contents");
  fil_tab_entry* e = fil_tab_open(nullptr, path("OUT.bin"));
  fil_tab_reset_buffer(e, 3, false);
  std::memcpy(e->buffer, "new", 3);
  EXPECT_EQ(fil_tab_write(e), 1);
  EXPECT_EQ(read_file(root / "Out.BIN"), "new");
  EXPECT_NE(e->stamp, 0u);
  fil_tab_entry* bad = fil_tab_open(nullptr, path("no/such/dir/x.bin"));
  EXPECT_EQ(fil_tab_write(bad), 0);
  for (fil_tab_entry* x : {e, bad}) fil_tab_release(x);
}

TEST_F(orvpc_file_table, WriteErrorLeavesNoFile) {
  // A file size limit makes the write fail part way.
  const std::string target = path("big.bin");
  auto child = [&] {
    // Passing the size limit raises SIGXFSZ, which would kill the process. With the signal
    // ignored, the write fails with an error that fil_tab_write can handle.
    std::signal(SIGXFSZ, SIG_IGN);
    // The limit of 1000 bytes is far below the 100000 to be written. It is set in the child only,
    // so later tests can write normally.
    rlimit lim{1000, 1000};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    fil_tab_entry* e = fil_tab_open(nullptr, target);
    fil_tab_reset_buffer(e, 100000, false);
    std::memset(e->buffer, 'x', e->size);
    const int r = fil_tab_write(e);
    std::_Exit(r == 0 && !fs::exists(target) ? 0 : 1);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

TEST_F(orvpc_file_table, BuffersResizeAndPositionsMapBack) {
  fil_tab_entry* e = fil_tab_open(nullptr, "work");
  fil_tab_reset_buffer(e, 4, false);
  std::memcpy(e->buffer, "abcd", 4);
  // Growing keeps the old bytes and puts the closing zero at the new end.
  fil_tab_resize_buffer(e, 8);
  EXPECT_EQ(std::memcmp(e->buffer, "abcd", 4), 0);
  EXPECT_EQ(e->buffer[8], 0);
  fil_tab_shrink_buffer(e, 2);
  EXPECT_EQ(loaded(e), "ab");
  // Shrinking may not enlarge: the size is 2 by now, so 3 is an assertion.
  EXPECT_EXIT(fil_tab_shrink_buffer(e, 3), ::testing::ExitedWithCode(255), "");
  fil_tab_entry* other = fil_tab_open(nullptr, "other");
  fil_tab_reset_buffer(other, 10, false);
  // Each buffer has its own base, so one number identifies both the file and the offset within it.
  // Position 7 of other maps back to other and 7, while 5 belongs to no buffer.
  EXPECT_NE(e->coor_base, other->coor_base);
  fil_tab_entry* file = nullptr;
  int32_t offset = 0;
  ASSERT_EQ(position_to_file(nullptr, fil_tab_position(other, 7), file, offset), 1);
  EXPECT_EQ(file, other);
  EXPECT_EQ(offset, 7);
  EXPECT_EQ(position_to_file(nullptr, 5, file, offset), 0);
  size_t got = 0;
  (void)got;
  fil_tab_reset_buffer(other, 1000, true);
  EXPECT_EQ(other->size, 1000u);
  fil_tab_rename(other, "renamed");
  EXPECT_EQ(other->name, "renamed");
  fil_tab_release(e);
  fil_tab_release(other);
}

}  // namespace
}  // namespace orvpc::test
