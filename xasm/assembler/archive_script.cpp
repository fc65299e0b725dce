/*
 * Runs the command script of an archive: it unpacks members to disk, starts programs, changes the
 * base directory and deletes it again. The script is read twice, first to add up the sizes for the
 * progress display and then to carry the commands out in order. The base is the state that links
 * the commands, since unpacking, running and deleting all work on its current value. The first
 * command that fails ends the run with its message in error, and what was done before it stays
 * done.
 */
#include "archive_script.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "host/files.h"
#include "host/process.h"

namespace vurn {

namespace {

constexpr uint32_t kCopyPiece = 4096;
constexpr int kBarWidth = 53;
constexpr int kMaxTreeDepth = 256;

// The base is later joined to names by plain concatenation, so it must end in a separator.
std::string WithSeparator(std::string path) {
  if (path.empty() || (path.back() != '\\' && path.back() != '/')) {
    path += '\\';
  }
  return path;
}

// Absolute host path with ".", ".." and repeated separators removed.
std::string NormalisedAbsolute(const std::string& path) {
  // Works on the text alone: /a/./b/../c becomes /a/c, and a ".." at the root is dropped. Links
  // are not resolved, and an empty path yields the current directory.
  std::string host = HostPath(path);
  if (host.empty() || host[0] != '/') {
    host = CurrentDirectory() + "/" + host;
  }
  std::vector<std::string> parts;
  size_t pos = 0;
  while (pos <= host.size()) {
    size_t slash = host.find('/', pos);
    std::string name = host.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
    pos = slash == std::string::npos ? host.size() + 1 : slash + 1;
    if (name.empty() || name == ".") {
      continue;
    }
    if (name == "..") {
      if (!parts.empty()) {
        parts.pop_back();
      }
      continue;
    }
    parts.push_back(name);
  }
  std::string result;
  for (const std::string& p : parts) {
    result += "/" + p;
  }
  return result.empty() ? "/" : result;
}

// True when `relative` names a path below the base: not absolute, no drive,
// no "..", not empty.
bool StaysInside(const std::string& relative) {
  std::string host = HostPath(relative);
  // The second character is tested as well, so that a drive form such as C:x is refused.
  if (host.empty() || host[0] == '/' || (host.size() >= 2 && host[1] == ':')) {
    return false;
  }
  size_t pos = 0;
  bool any = false;
  while (pos <= host.size()) {
    size_t slash = host.find('/', pos);
    std::string name = host.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
    pos = slash == std::string::npos ? host.size() + 1 : slash + 1;
    if (name == "..") {
      return false;
    }
    // At least one real name is needed; "." alone would name the base itself.
    any = any || (!name.empty() && name != ".");
  }
  return any;
}

// Creates base/relative for writing without following a link anywhere below
// the base; -1 on failure.
int CreateInside(const std::string& base, const std::string& relative) {
  // Walks the directories of the relative path one by one. They must exist already, as none is
  // created here.
  std::string dir = HostPath(base);
  std::string host = HostPath(relative);
  size_t pos = 0;
  for (;;) {
    size_t slash = host.find('/', pos);
    if (slash == std::string::npos) {
      break;
    }
    std::string name = host.substr(pos, slash - pos);
    pos = slash + 1;
    if (name.empty() || name == ".") {
      continue;
    }
    dir += (dir.empty() || dir.back() == '/' ? "" : "/") + name;
    struct stat st;
    if (lstat(dir.c_str(), &st) != 0) {
      std::string resolved = ResolveExisting(dir);  // the same name in another case
      dir = resolved.empty() ? dir : resolved;
    }
    // Checked again because dir may now have another spelling. O_NOFOLLOW in the final open covers
    // just the last name, so links among the directories have to be caught here.
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      return -1;  // missing, a file, or a symbolic link
    }
  }
  std::string parent = dir + (dir.empty() || dir.back() == '/' ? "" : "/");
  std::string target = parent + host.substr(pos);
  // An existing file of another case in the same directory is overwritten.
  std::string existing = ResolveForWrite(target);
  // The spelling found on disk is taken only if it lies directly in the same parent; otherwise the
  // name stays as given.
  if (existing.size() > parent.size() && existing.compare(0, parent.size(), parent) == 0 &&
      existing.find('/', parent.size()) == std::string::npos) {
    target = existing;
  }
  return open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
}

// 53 characters: light shade, the done part in dark shade.
std::string DrawProgressBar(double done) {
  // Half of 53 is 26.5 and lround rounds it up, so 50% shows 27 dark characters.
  int filled = static_cast<int>(std::lround(done * kBarWidth / 100.0));
  std::string bar;
  for (int i = 0; i < kBarWidth; ++i) {
    bar += i < filled ? "\u2593" : "\u2591";
  }
  return bar;
}

// One display for the whole script: total and remaining span all unpack commands, so the
// percentage runs on from one file to the next. column is where the bar starts and is redrawn.
struct Progress {
  Console& console;
  int column = 1;
  uint64_t total = 0;
  uint64_t remaining = 0;

  void ShowDecrunchProgress() {
    console.HideCursor();
    // A total of 0 counts as finished, which avoids dividing by zero. With 8192 bytes in total and
    // 4096 remaining the result is 50.0.
    double done = total == 0 ? 100.0
                             : 100.0 - static_cast<double>(remaining) / static_cast<double>(total) * 100.0;
    console.MoveToColumn(column);
    console.Write(DrawProgressBar(done));
    console.SetColour(11);
    char number[32];
    std::snprintf(number, sizeof number, " ... %5.1f%%", done);
    console.Write(number);
    console.SetColour(7);
    console.ShowCursor();
  }
};

// fields holds the member name and the target path. The loop and the result both test error, so it
// must be empty on entry; RunArchiveScript clears it and stops at the first failure.
bool Unpack(Archive& archive, Progress& progress, const std::string& base,
            const std::vector<std::string>& fields, std::string& error) {
  Console& console = progress.console;
  console.SetColour(15);
  console.MoveToColumn(1);
  console.Write("Decrunch: ");
  progress.column = console.Column();
  if (fields.size() < 2 || !StaysInside(fields[1])) {
    error = "Decrunch target outside the base directory";
    return false;
  }
  int out = CreateInside(base, fields[1]);
  if (out < 0) {
    error = "Cannot create " + base + fields[1];
    return false;
  }
  ArchiveFile member;
  if (!ArchiveReset(member, fields[0], archive)) {
    close(out);
    error = "File Not Found: " + fields[0];
    return false;
  }
  uint32_t left = ArchiveFileSize(member);
  std::vector<uint8_t> piece(kCopyPiece);
  // A member of 10000 bytes is copied in pieces of 4096, 4096 and 1808.
  while (left > 0 && error.empty()) {
    progress.ShowDecrunchProgress();
    uint32_t n = ArchiveBlockRead(member, piece.data(), std::min(left, kCopyPiece));
    // A read of 0 bytes while some are still due is an error; without this test the loop would not
    // end.
    if (n == 0 || member.Failed()) {
      error = member.Failed() ? member.Error() : "Read error in " + fields[0];
    } else if (write(out, piece.data(), n) != static_cast<ssize_t>(n)) {
      error = "Write error in " + base + fields[1];
    }
    left -= std::min(left, n);
    progress.remaining -= std::min<uint64_t>(progress.remaining, n);
  }
  // Colours the finished bar only, because ShowDecrunchProgress sets its own colour for the
  // number.
  console.SetColour(14);
  progress.ShowDecrunchProgress();
  close(out);
  console.SetColour(7);
  return error.empty();
}

bool Execute(Console& console, const std::string& base, const std::vector<std::string>& fields,
             std::string& error) {
  console.LineEnd();
  console.SetColour(15);
  console.Write("Exec: ");
  console.SetColour(10);
  std::string program = fields.empty() ? std::string() : fields[0];
  console.Write(base + program);
  // Sends the text out before the program starts, so that its output comes after this line.
  console.Flush();
  int code = program.empty() ? -1 : RunProgram({HostPath(base + program)}, HostPath(base));
  console.SetColour(7);
  // Only a negative result is a failure; with any other code the script goes on.
  if (code < 0) {
    error = "Cannot run " + base + program;
    return false;
  }
  return true;
}

// Empties the directory behind dir_fd but leaves the directory itself and the descriptor to the
// caller. It stops at the first error, with earlier entries already gone.
bool RemoveTreeAt(int dir_fd, int depth, std::string& error) {
  // Each level keeps a descriptor open during the recursion, so the limit bounds those as well as
  // the stack.
  if (depth > kMaxTreeDepth) {
    error = "Directory tree too deep";
    return false;
  }
  // closedir also closes the descriptor given to fdopendir; the copy keeps dir_fd usable for the
  // deletions below.
  int list_fd = dup(dir_fd);
  DIR* dir = list_fd >= 0 ? fdopendir(list_fd) : nullptr;
  if (dir == nullptr) {
    if (list_fd >= 0) {
      close(list_fd);
    }
    error = "Cannot list directory";
    return false;
  }
  // Names are collected first, because deleting entries while readdir is still running may change
  // what it returns.
  std::vector<std::pair<std::string, bool>> entries;
  while (dirent* e = readdir(dir)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) {
      continue;
    }
    struct stat st;
    // A link to a directory is not followed and counts as a plain entry, so the link is removed
    // and its target stays.
    bool is_dir = fstatat(dir_fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    entries.emplace_back(e->d_name, is_dir);
  }
  closedir(dir);
  for (const auto& [name, is_dir] : entries) {
    if (is_dir) {
      // O_NOFOLLOW makes the open fail if the entry has become a link since it was listed.
      int sub = openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) {
        error = "Cannot open directory " + name;
        return false;
      }
      bool ok = RemoveTreeAt(sub, depth + 1, error);
      close(sub);
      if (!ok) {
        return false;
      }
    }
    // A directory can be removed at this point because the call above has emptied it.
    if (unlinkat(dir_fd, name.c_str(), is_dir ? AT_REMOVEDIR : 0) != 0) {
      error = "Cannot delete " + name + ": " + std::strerror(errno);
      return false;
    }
  }
  return true;
}

}  // namespace

std::vector<std::string> SplitScriptFields(std::string_view text) {
  std::vector<std::string> fields;
  std::string field;
  for (char c : text) {
    // Control characters and blanks separate fields. The cast keeps bytes from 0x80 up from being
    // negative and taken for separators. "a/b  c" gives "a\b" and "c".
    if (static_cast<unsigned char>(c) <= 0x20) {
      if (!field.empty()) {
        fields.push_back(std::move(field));
        // A moved-from string has no specified content, so it is cleared before reuse.
        field.clear();
      }
    } else {
      field += c == '/' ? '\\' : c;
    }
  }
  if (!field.empty()) {
    fields.push_back(std::move(field));
  }
  return fields;
}

bool DeleteTree(const std::string& base, std::string& error) {
  // Has to come before normalising, which would turn an empty base into the current directory.
  if (HostPath(base).find_first_not_of('/') == std::string::npos) {
    error = "Refusing to delete an empty or root base directory";
    return false;
  }
  std::string path = NormalisedAbsolute(base);
  // Catches paths that only reduce to the root, such as /tmp/.. after normalising.
  if (path == "/") {
    error = "Refusing to delete the root directory";
    return false;
  }
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    error = "Cannot open directory " + base;
    return false;
  }
  bool ok = RemoveTreeAt(fd, 0, error);
  close(fd);
  if (ok && rmdir(path.c_str()) != 0) {
    error = "Cannot delete " + base + ": " + std::strerror(errno);
    ok = false;
  }
  return ok;
}

bool RunArchiveScript(Archive& archive, Console& console, std::string base, std::string& error) {
  error.clear();
  base = WithSeparator(base.empty() ? CurrentDirectory() : base);
  Progress progress{console};
  // Adds up member sizes before anything is written. A member that is not found adds nothing here
  // and is reported in the second pass.
  for (const std::string& command : archive.Script()) {
    if (command[0] == 'C') {
      std::vector<std::string> fields = SplitScriptFields(command.substr(1));
      ArchiveFile member;
      if (!fields.empty() && ArchiveReset(member, fields[0], archive)) {
        progress.total += ArchiveFileSize(member);
      }
    }
  }
  progress.remaining = progress.total;
  for (const std::string& command : archive.Script()) {
    // The first character is the command and the fields start right after it, with or without a
    // blank.
    std::vector<std::string> fields = SplitScriptFields(command.substr(1));
    bool ok = true;
    switch (command[0]) {
      case 'C':
        ok = Unpack(archive, progress, base, fields, error);
        break;
      case 'E':
        ok = Execute(console, base, fields, error);
        break;
      case 'P':
        // The directory is taken as written, not joined to the earlier base, and is created if it
        // does not exist.
        if (fields.empty() || (!DirectoryExists(fields[0]) && !CreateDirectory(fields[0]))) {
          error = "Cannot make directory " + (fields.empty() ? std::string() : fields[0]);
          ok = false;
        } else {
          // Uses the spelling found on disk when there is one, so later commands build on the real
          // name.
          std::string resolved = ResolveExisting(fields[0]);
          base = WithSeparator(resolved.empty() ? fields[0] : resolved);
        }
        break;
      case 'D':
        console.LineEnd();
        console.SetColour(12);
        console.Write("Delete: " + base);
        console.LineEnd();
        console.SetColour(7);
        // Deletes the base as it stands now: the directory of the last P command, or the starting
        // base if there was none.
        ok = DeleteTree(base, error);
        break;
      // Unknown commands are skipped and do not stop the script.
      default:
        break;
    }
    if (!ok) {
      return false;
    }
  }
  console.LineEnd();
  return true;
}

// Without a usable archive there is no script to run, and that counts as success. Otherwise the
// script starts with an empty base, which stands for the current directory.
bool ArchiveUnitInit(Console& console, std::string& error) {
  if (!ScanArchive()) {
    return true;
  }
  return RunArchiveScript(ProgramArchive(), console, std::string(), error);
}

}  // namespace vurn
