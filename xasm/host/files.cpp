/*
 * Maps program paths onto the host file system and wraps descriptors, whole-file transfers and
 * directory operations around that mapping. A path first has its separators converted, is then
 * tried as written, and is searched component by component only if that fails. Operations on
 * existing items use ResolveExisting, while those that may create something use ResolveForWrite,
 * which can also return a path that does not exist yet. ByteFile owns one descriptor, with -1
 * meaning closed, and its transfer loops carry on after interruptions and short counts.
 */
#include "host/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace vurn {

namespace {

char FoldCase(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldCase(a[i]) != FoldCase(b[i])) {
      return false;
    }
  }
  return true;
}

bool Exists(const std::string& path) {
  struct stat st;
  // lstat looks at the link itself, so a symbolic link with a missing target still counts as
  // existing.
  return lstat(path.c_str(), &st) == 0;
}

// Name in `dir` equal to `name` ignoring case; empty when none.
std::string MatchInDirectory(const std::string& dir, std::string_view name) {
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) {
    return {};
  }
  std::string best;
  while (dirent* e = readdir(d)) {
    std::string_view candidate(e->d_name);
    // Taking the smallest name makes the result independent of readdir order: for "readme",
    // "README" wins over "Readme".
    if (SameIgnoringCase(candidate, name) && (best.empty() || candidate < best)) {
      best = candidate;
    }
  }
  closedir(d);
  return best;
}

// Resolves the components of `path` one by one; the last one only when
// `include_last` is set. Empty when a component is missing.
std::string ResolveComponents(const std::string& path, bool include_last) {
  std::string result;
  size_t pos = 0;
  if (!path.empty() && path[0] == '/') {
    result = "/";
    pos = 1;
  }
  while (pos <= path.size()) {
    size_t slash = path.find('/', pos);
    bool last = slash == std::string::npos;
    std::string name = path.substr(pos, last ? std::string::npos : slash - pos);
    // After the last component pos lies beyond the end, which stops the loop; otherwise it skips
    // the slash.
    pos = last ? path.size() + 1 : slash + 1;
    if (name.empty() || name == ".") {
      continue;
    }
    std::string dir = result;
    std::string joined = dir.empty() ? name : (dir.back() == '/' ? dir + name : dir + "/" + name);
    if (last && !include_last) {
      return joined;
    }
    // An exact match wins at each level, so the directory is scanned just for components that fail
    // it. ".." is kept as written for the system to interpret.
    if (!Exists(joined) && name != "..") {
      std::string match = MatchInDirectory(dir, name);
      if (match.empty()) {
        return {};
      }
      joined = dir.empty() ? match : (dir.back() == '/' ? dir + match : dir + "/" + match);
    }
    result = joined;
  }
  return result.empty() ? std::string(".") : result;
}

}  // namespace

std::string HostPath(std::string_view path) {
  std::string result(path);
  std::replace(result.begin(), result.end(), '\\', '/');
  return result;
}

std::string ResolveExisting(std::string_view path) {
  std::string host = HostPath(path);
  if (host.empty()) {
    return {};
  }
  if (Exists(host)) {
    return host;
  }
  return ResolveComponents(host, true);
}

std::string ResolveForWrite(std::string_view path) {
  std::string host = HostPath(path);
  if (host.empty() || Exists(host)) {
    return host;
  }
  // The exact path is already ruled out here, so this looks for another spelling to reuse instead
  // of creating a near duplicate beside it.
  std::string existing = ResolveComponents(host, true);
  if (!existing.empty()) {
    return existing;
  }
  size_t slash = host.rfind('/');
  if (slash == std::string::npos) {
    return host;
  }
  std::string dir = host.substr(0, slash);
  // For "/new.txt" the part before the slash is empty but means the root, whereas ResolveExisting
  // would report an empty path as missing.
  std::string resolved_dir = dir.empty() ? std::string("/") : ResolveExisting(dir);
  if (resolved_dir.empty()) {
    return host;
  }
  if (resolved_dir.back() != '/') {
    resolved_dir += '/';
  }
  // With an existing directory "src", "SRC/New.txt" becomes "src/New.txt".
  return resolved_dir + host.substr(slash + 1);
}

// The source is set to -1 so that its destructor does not close the descriptor now owned here.
ByteFile::ByteFile(ByteFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

ByteFile& ByteFile::operator=(ByteFile&& other) noexcept {
  // Without this test a self-move would close the file and lose it.
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

ByteFile::~ByteFile() { Close(); }

bool ByteFile::OpenWith(std::string_view path, int flags, bool for_write) {
  // Closing first means that a failed open leaves the object closed, not attached to its previous
  // file.
  Close();
  std::string resolved = for_write ? ResolveForWrite(path) : ResolveExisting(path);
  if (resolved.empty()) {
    return false;
  }
  fd_ = open(resolved.c_str(), flags | O_CLOEXEC, 0644);
  // A read-only open succeeds on a directory, so it is rejected here rather than at the first
  // read.
  if (fd_ >= 0 && !for_write) {
    struct stat st;
    if (fstat(fd_, &st) != 0 || S_ISDIR(st.st_mode)) {
      Close();
    }
  }
  return fd_ >= 0;
}

bool ByteFile::OpenRead(std::string_view path) { return OpenWith(path, O_RDONLY, false); }

bool ByteFile::Create(std::string_view path) {
  return OpenWith(path, O_WRONLY | O_CREAT | O_TRUNC, true);
}

bool ByteFile::OpenAppend(std::string_view path) {
  return OpenWith(path, O_WRONLY | O_CREAT | O_APPEND, true);
}

void ByteFile::Close() {
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
}

size_t ByteFile::Read(void* buffer, size_t count) {
  size_t done = 0;
  auto* out = static_cast<char*>(buffer);
  // A read may deliver fewer bytes than asked, so the loop continues until count is reached, the
  // file ends or an error occurs. Bytes gathered before an error are still reported.
  while (fd_ >= 0 && done < count) {
    ssize_t n = read(fd_, out + done, count - done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break;
    }
    done += static_cast<size_t>(n);
  }
  return done;
}

bool ByteFile::ReadAt(uint64_t offset, void* buffer, size_t count) const {
  size_t done = 0;
  auto* out = static_cast<char*>(buffer);
  while (fd_ >= 0 && done < count) {
    // pread leaves the file position alone, so this can be mixed with Read and Seek without
    // disturbing them.
    ssize_t n = pread(fd_, out + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return fd_ >= 0 && done == count;
}

bool ByteFile::Write(const void* data, size_t count) {
  size_t done = 0;
  const auto* in = static_cast<const char*>(data);
  while (fd_ >= 0 && done < count) {
    ssize_t n = write(fd_, in + done, count - done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    // Earlier rounds may already have written part of the data when this returns false.
    if (n <= 0) {
      return false;
    }
    done += static_cast<size_t>(n);
  }
  // A count of 0 skips the loop, so the result then tells whether the file is open.
  return fd_ >= 0;
}

uint64_t ByteFile::Size() const {
  struct stat st;
  if (fd_ < 0 || fstat(fd_, &st) != 0) {
    // A closed file or a failed query gives 0, the same as an empty file.
    return 0;
  }
  return static_cast<uint64_t>(st.st_size);
}

uint64_t ByteFile::Position() const {
  off_t pos = fd_ >= 0 ? lseek(fd_, 0, SEEK_CUR) : -1;
  return pos < 0 ? 0 : static_cast<uint64_t>(pos);
}

bool ByteFile::Seek(uint64_t position) {
  return fd_ >= 0 && lseek(fd_, static_cast<off_t>(position), SEEK_SET) >= 0;
}

bool ReadWholeFile(std::string_view path, std::vector<uint8_t>& data) {
  ByteFile file;
  if (!file.OpenRead(path)) {
    return false;
  }
  data.resize(file.Size());
  // If the file shrinks after its size was taken, the read falls short and the result is false,
  // with data keeping the size measured first.
  return file.Read(data.data(), data.size()) == data.size();
}

bool WriteWholeFile(std::string_view path, const void* data, size_t size) {
  ByteFile file;
  // Create truncates first, so a failed write does not preserve the old contents.
  return file.Create(path) && file.Write(data, size);
}

bool FileExists(std::string_view path) {
  std::string resolved = ResolveExisting(path);
  struct stat st;
  // stat follows links, so a link to a regular file counts and one with a missing target does not.
  return !resolved.empty() && stat(resolved.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(std::string_view path) {
  std::string resolved = ResolveExisting(path);
  struct stat st;
  return !resolved.empty() && stat(resolved.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool CreateDirectory(std::string_view path) {
  std::string resolved = ResolveForWrite(path);
  // A directory that already exists, even under another case, resolves to itself, so mkdir fails
  // and the result is false.
  return !resolved.empty() && mkdir(resolved.c_str(), 0755) == 0;
}

bool RemoveDirectory(std::string_view path) {
  std::string resolved = ResolveExisting(path);
  return !resolved.empty() && rmdir(resolved.c_str()) == 0;
}

bool RemoveFile(std::string_view path) {
  std::string resolved = ResolveExisting(path);
  return !resolved.empty() && unlink(resolved.c_str()) == 0;
}

bool ListDirectory(std::string_view path, std::vector<DirectoryEntry>& entries) {
  entries.clear();
  std::string resolved = ResolveExisting(path);
  if (resolved.empty()) {
    return false;
  }
  int dfd = open(resolved.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* d = dfd >= 0 ? fdopendir(dfd) : nullptr;
  if (d == nullptr) {
    // The descriptor must be closed here when fdopendir fails; once it succeeds, the stream owns
    // it and closedir releases both.
    if (dfd >= 0) {
      close(dfd);
    }
    return false;
  }
  while (dirent* e = readdir(d)) {
    std::string name(e->d_name);
    if (name == "." || name == "..") {
      continue;
    }
    struct stat st;
    EntryKind kind = EntryKind::kOther;
    // Looking names up relative to dfd avoids joining paths. An entry that cannot be examined,
    // perhaps because it has just been removed, stays listed as kOther.
    if (fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISLNK(st.st_mode)) {
        kind = EntryKind::kSymlink;
      } else if (S_ISDIR(st.st_mode)) {
        kind = EntryKind::kDirectory;
      } else if (S_ISREG(st.st_mode)) {
        kind = EntryKind::kFile;
      }
    }
    entries.push_back({std::move(name), kind});
  }
  closedir(d);
  std::sort(entries.begin(), entries.end(),
            [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.name < b.name; });
  return true;
}

std::string CurrentDirectory() {
  char buffer[PATH_MAX];
  return getcwd(buffer, sizeof buffer) != nullptr ? std::string(buffer) : std::string(".");
}

std::string OwnExecutablePath() {
  char buffer[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) {
    return {};
  }
  // readlink adds no terminator, so the string is built from the returned length.
  return std::string(buffer, static_cast<size_t>(n));
}

}  // namespace vurn
