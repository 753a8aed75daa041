// The C library's file-changing calls, replaced in this program. Outside a recorded child
// they only make the call; inside one, a call on the recorded folder is made and then logged
// (with errno kept), so the log holds exactly the changes the folder received, in order.
// The real calls go straight to the kernel, so nothing here calls itself. Syncs are logged but
// not made: see RecordedSync.
#include "stress/power_cut/recorder.h"

#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <stdexcept>

#include "support/child_process.h"
#include "support/file_bytes.h"
#include "support/temp_dir.h"

namespace xdbf::stress::power_cut {
namespace {

// State for a recording child: `log` is the descriptor of the calls log, -1 until opened, and
// `root` is the folder's real path that every logged path is made relative to.
struct TRecorder {
  int log = -1;
  std::string root;  // the recorded folder, without symbolic links
};

// Set only in a recording child.
TRecorder* g_recorder = nullptr;

// Writes one encoded call with a raw SYS_write, so the replaced write below is never re-entered.
// The loop finishes partial writes, retries EINTR and aborts on any error or zero-byte write.
// Callers must have `g_recorder` set.
void Log(const TCall& call) {
  const std::string bytes = EncodeCall(call);
  size_t done = 0;
  while (done < bytes.size()) {
    const long n = ::syscall(SYS_write, g_recorder->log, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ::abort();  // a log with a hole would model another run
    done += static_cast<size_t>(n);
  }
}

// A call that names no file: a report, an error, a sync of everything.
TCall Note(TCallKind kind, const std::string& text = "") {
  TCall call;
  call.kind = kind;
  call.data = text;
  return call;
}

// Log makes system calls that can change errno. The caller of a replaced function must still see
// the errno of the real call, so it is restored here.
void LogKeepingErrno(const TCall& call) {
  const int saved = errno;
  Log(call);
  errno = saved;
}

// Gives "" for the root itself, the part after "root/" for anything below it, and nullopt
// otherwise. Example: with root "/tmp/a", "/tmp/a/b/c" gives "b/c", while "/tmp/ab" gives nullopt
// because the character after the prefix is 'b', not '/'.
std::optional<std::string> Relative(const std::string& path) {
  const std::string& root = g_recorder->root;
  if (path == root) return std::string();
  if (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
      path[root.size()] == '/')
    return path.substr(root.size() + 1);
  return std::nullopt;
}

// Reads the descriptor's /proc link. Any readlink failure gives an empty string, which Relative
// never matches unless the root is empty.
std::string FdPath(int fd) {
  char buffer[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

// An open file inside the folder: its path relative to the root, and its fstat taken when the
// replaced call began.
struct TOpenFile {
  std::string path;
  struct stat info;
};

// The open file, when it is in the recorded folder of a recording child.
std::optional<TOpenFile> Recorded(int fd) {
  // The log descriptor is excluded, so the recorder never records its own log. errno is saved
  // because readlink and fstat may change it.
  if (g_recorder == nullptr || fd == g_recorder->log) return std::nullopt;
  const int saved = errno;
  std::optional<TOpenFile> file;
  if (std::optional<std::string> path = Relative(FdPath(fd))) {
    file.emplace();
    file->path = *path;
    // If fstat fails, the file is treated as not recorded.
    if (::fstat(fd, &file->info) != 0) file.reset();
  }
  errno = saved;
  return file;
}

// The path relative to the recorded folder, when a recording child names an entry in it; the
// entry's own name is not followed (it may not exist yet, or be a name being removed).
std::optional<std::string> RecordedPath(int folder_fd, const char* path) {
  // Trailing slashes are dropped, and the path is split into folder and last name. The folder is
  // made absolute from the cwd or from `folder_fd`'s /proc link, then resolved with realpath, and
  // the raw name is appended. A folder that cannot be resolved gives nullopt.
  if (g_recorder == nullptr || path == nullptr) return std::nullopt;
  const int saved = errno;
  std::string text = path;
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  const size_t slash = text.rfind('/');
  // Examples: "x.dbf" gives folder "." and name "x.dbf"; "/x" gives "/" and "x"; "sub/x.dbf/"
  // gives "sub" and "x.dbf".
  std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : text.substr(0, slash);
  const std::string name = slash == std::string::npos ? text : text.substr(slash + 1);
  if (folder[0] != '/') {
    std::string base;
    if (folder_fd == AT_FDCWD) {
      char cwd[PATH_MAX];
      if (::getcwd(cwd, sizeof cwd) != nullptr) base = cwd;
    } else {
      base = FdPath(folder_fd);
    }
    folder = base + "/" + folder;
  }
  std::optional<std::string> relative;
  char resolved[PATH_MAX];
  if (::realpath(folder.c_str(), resolved) != nullptr) {
    relative = Relative(std::string(resolved) + "/" + name);
  }
  errno = saved;
  return relative;
}

// Builds a call on an open file, taking device, inode and folder-ness from the stat made before
// the call.
TCall OnFile(TCallKind kind, const TOpenFile& file) {
  TCall call;
  call.kind = kind;
  call.device = static_cast<uint64_t>(file.info.st_dev);
  call.inode = static_cast<uint64_t>(file.info.st_ino);
  call.is_folder = S_ISDIR(file.info.st_mode);
  call.path = file.path;
  return call;
}

// Descriptors that are not regular files in the folder go straight to the kernel. Only writes that
// put at least one byte are logged, and the log holds just the `written` bytes, so a short write
// logs its short part.
ssize_t RecordedWrite(int fd, const void* buffer, size_t size, bool positioned, off_t offset) {
  const std::optional<TOpenFile> file = Recorded(fd);
  if (!file || !S_ISREG(file->info.st_mode)) {
    return positioned ? ::syscall(SYS_pwrite64, fd, buffer, size, offset)
                      : ::syscall(SYS_write, fd, buffer, size);
  }
  if (!positioned) {
    const int flags = ::fcntl(fd, F_GETFL);
    // The offset is fixed before the write from the stat taken earlier. Example: an O_APPEND file
    // that was 100 bytes long logs offset 100, while any other file logs its current position.
    offset = flags >= 0 && (flags & O_APPEND) ? file->info.st_size : ::lseek(fd, 0, SEEK_CUR);
  }
  const long written = positioned ? ::syscall(SYS_pwrite64, fd, buffer, size, offset)
                                  : ::syscall(SYS_write, fd, buffer, size);
  if (written > 0) {
    TCall call = OnFile(TCallKind::kWrite, *file);
    call.offset = offset;
    call.data.assign(static_cast<const char*>(buffer), static_cast<size_t>(written));
    LogKeepingErrno(call);
  }
  return written;
}

// The file is looked up before the truncation. The new length is logged as the offset, and only
// when ftruncate returned 0.
int RecordedTruncate(int fd, off_t length) {
  const std::optional<TOpenFile> file = Recorded(fd);
  const int result = static_cast<int>(::syscall(SYS_ftruncate, fd, length));
  if (result == 0 && file) {
    TCall call = OnFile(TCallKind::kTruncate, *file);
    call.offset = length;
    LogKeepingErrno(call);
  }
  return result;
}

// No file of this program has to reach the disk (every cut is rebuilt from the log), so a
// sync only checks its descriptor: thousands of real ones would make the test slow.
int RecordedSync(int fd) {
  // Checking with F_GETFD gives -1 and fcntl's errno for a bad descriptor. Any valid one gets 0
  // without the kernel syncing anything.
  if (::fcntl(fd, F_GETFD) < 0) return -1;
  if (const std::optional<TOpenFile> file = Recorded(fd))
    LogKeepingErrno(OnFile(TCallKind::kSync, *file));
  return 0;
}

// Only opens that can create or truncate are resolved. Whether the entry already existed is
// checked before the open, without following its final name, so that a create can be told from a
// truncate afterwards.
int RecordedOpen(int folder_fd, const char* path, int flags, mode_t mode) {
  std::optional<std::string> relative;
  bool existed = false;
  if (flags & (O_CREAT | O_TRUNC)) {
    relative = RecordedPath(folder_fd, path);
    struct stat info;
    existed = relative && ::fstatat(folder_fd, path, &info, AT_SYMLINK_NOFOLLOW) == 0;
  }
  // O_TMPFILE spans more than one flag bit, hence the full comparison. Such a file is logged as an
  // error, and Record turns that into a failed run.
  if (relative && (flags & O_TMPFILE) == O_TMPFILE) {
    LogKeepingErrno(Note(TCallKind::kError, "an unnamed file (O_TMPFILE) in " + *relative));
  }
  const int fd = static_cast<int>(::syscall(SYS_openat, folder_fd, path, flags, mode));
  if (fd < 0 || !relative) return fd;
  // O_TRUNC with O_RDONLY is never logged as a truncate.
  const bool writes = (flags & O_ACCMODE) != O_RDONLY;
  if (!existed && (flags & O_CREAT)) {
    if (std::optional<TOpenFile> file = Recorded(fd)) {
      TCall call = OnFile(TCallKind::kCreate, *file);
      // The create keeps the path as named by the caller, not the one read back from the
      // descriptor.
      call.path = *relative;
      LogKeepingErrno(call);
    }
  } else if (existed && (flags & O_TRUNC) && writes) {
    if (std::optional<TOpenFile> file = Recorded(fd)) {
      TCall call = OnFile(TCallKind::kTruncate, *file);
      call.offset = 0;
      LogKeepingErrno(call);
    }
  }
  return fd;
}

// The path is resolved before the removal, since only its folder has to exist. `is_folder` comes
// from AT_REMOVEDIR, and the call is logged only on success.
int RecordedRemove(int folder_fd, const char* path, int flags) {
  const std::optional<std::string> relative = RecordedPath(folder_fd, path);
  const int result = static_cast<int>(::syscall(SYS_unlinkat, folder_fd, path, flags));
  if (result == 0 && relative) {
    TCall call;
    call.kind = TCallKind::kRemove;
    call.is_folder = (flags & AT_REMOVEDIR) != 0;
    call.path = *relative;
    LogKeepingErrno(call);
  }
  return result;
}

// Both names are resolved before the rename. A rename touching neither side is not logged.
int RecordedRename(int from_fd, const char* from, int to_fd, const char* to, unsigned flags) {
  const std::optional<std::string> source = RecordedPath(from_fd, from);
  const std::optional<std::string> target = RecordedPath(to_fd, to);
  const int result = static_cast<int>(::syscall(SYS_renameat2, from_fd, from, to_fd, to, flags));
  if (result != 0 || (!source && !target)) return result;
  TCall call;
  call.kind = TCallKind::kRename;
  call.path = source.value_or("");
  call.data = target.value_or("");
  // A rename with only one side in the folder, or with any renameat2 flag, is logged as an error,
  // so Record reports the run as failed.
  if (!source || !target || flags != 0) {
    call.kind = TCallKind::kError;
    call.data = std::string("a rename the model does not follow: ") + from + " to " + to;
  }
  LogKeepingErrno(call);
  return result;
}

// sendfile and copy_file_range copy inside the kernel: into a recorded file they are made as
// a read and a logged write instead.
ssize_t RecordedCopy(int in_fd, off64_t* in_offset, int out_fd, off64_t* out_offset, size_t size) {
  std::string buffer(std::min<size_t>(size, 1 << 16), '\0');
  const ssize_t got = in_offset ? ::pread(in_fd, buffer.data(), buffer.size(), *in_offset)
                                : ::read(in_fd, buffer.data(), buffer.size());
  // An end of file or read error is returned as it is, and nothing is written.
  if (got <= 0) return got;
  const ssize_t put = RecordedWrite(out_fd, buffer.data(), static_cast<size_t>(got),
                                    out_offset != nullptr, out_offset ? *out_offset : 0);
  if (put < 0) return put;
  if (out_offset) *out_offset += put;
  // The input advances only by what was put. Without an input offset, the unwritten remainder is
  // sought back. Example: got 1000 and put 600 seeks back by 400.
  if (in_offset) {
    *in_offset += put;
  } else if (put < got) {
    ::lseek(in_fd, put - got, SEEK_CUR);
  }
  return put;
}

// The mode is read from the variadic arguments only when O_CREAT or O_TMPFILE asks for one. It is
// read as int, the type a mode_t argument is promoted to.
mode_t ModeArgument(int flags, va_list& arguments) {
  return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE
             ? static_cast<mode_t>(va_arg(arguments, int))
             : 0;
}

}  // namespace

// Does nothing outside a recording child.
void Report(const std::string& text) {
  if (g_recorder != nullptr) LogKeepingErrno(Note(TCallKind::kReport, text));
}

// The folder is scanned and a child is forked whose calls are logged. The parent decodes the log
// and rejects it on any error entry, then on a nonzero exit status. Finally every call is replayed
// in the model and compared with the folder as the run left it.
TRecording Record(const std::string& folder, const std::function<void()>& operation) {
  TRecording recording;
  recording.before = ScanFolder(folder);
  xdbf::testing::TempDir logs;
  const std::string log_path = logs.File("calls.log");
  const pid_t child = xdbf::testing::StartChild([&] {
    // The recorder is static, so on the paths that return without clearing `g_recorder` it still
    // points to live storage.
    static TRecorder recorder;
    recorder.log = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    char root[PATH_MAX];
    // A failed log open or unresolvable folder ends the child with 98 before anything is recorded.
    if (recorder.log < 0 || ::realpath(folder.c_str(), root) == nullptr) return 98;
    recorder.root = root;
    g_recorder = &recorder;
    try {
      operation();
    } catch (const std::exception& e) {
      Log(Note(TCallKind::kError, e.what()));
      return 1;
    }
    // Cleared so that calls made after the operation returns are not logged.
    g_recorder = nullptr;
    return 0;
  });
  const int status = xdbf::testing::WaitChild(child);
  try {
    recording.calls = DecodeCalls(xdbf::testing::ReadFileBytes(log_path));
  } catch (const std::exception& e) {
    recording.problem = e.what();
    return recording;
  }
  // An error entry is checked before the exit status, so its message becomes the problem.
  for (const TCall& call : recording.calls) {
    if (call.kind == TCallKind::kError) {
      recording.problem = "the operation failed: " + call.data;
      return recording;
    }
  }
  if (status != 0) {
    recording.problem = "the recorded process ended with status " + std::to_string(status);
    return recording;
  }
  try {
    const TDiskModel model(recording.before, recording.calls);
    std::mt19937_64 unused;
    // kEverything at the count of all calls is the state after the whole recorded run.
    const std::string difference =
        DescribeDifference(model.StateAt(recording.calls.size(), TCutVariant::kEverything, unused),
                           ScanFolder(folder).image);
    if (!difference.empty())
      recording.problem = "the calls replayed do not give the folder the run left (a change " +
                          std::string("escaped the log): ") + difference;
  } catch (const std::exception& e) {
    recording.problem = e.what();
  }
  return recording;
}

}  // namespace xdbf::stress::power_cut

using xdbf::stress::power_cut::RecordedCopy;
using xdbf::stress::power_cut::RecordedOpen;
using xdbf::stress::power_cut::RecordedRemove;
using xdbf::stress::power_cut::RecordedRename;
using xdbf::stress::power_cut::RecordedSync;
using xdbf::stress::power_cut::RecordedTruncate;
using xdbf::stress::power_cut::RecordedWrite;

extern "C" {

ssize_t write(int fd, const void* buffer, size_t size) {
  return RecordedWrite(fd, buffer, size, false, 0);
}

ssize_t pwrite(int fd, const void* buffer, size_t size, off_t offset) {
  return RecordedWrite(fd, buffer, size, true, offset);
}

ssize_t pwrite64(int fd, const void* buffer, size_t size, off64_t offset) {
  return RecordedWrite(fd, buffer, size, true, offset);
}

// The parts are gathered into one buffer, so the log gets a single write call with a single
// offset.
ssize_t writev(int fd, const struct iovec* parts, int count) {
  std::string bytes;
  for (int i = 0; i < count; ++i)
    bytes.append(static_cast<const char*>(parts[i].iov_base), parts[i].iov_len);
  return RecordedWrite(fd, bytes.data(), bytes.size(), false, 0);
}

int ftruncate(int fd, off_t length) noexcept {
  return RecordedTruncate(fd, length);
}

int ftruncate64(int fd, off64_t length) noexcept {
  return RecordedTruncate(fd, length);
}

// The path goes through an open and an ftruncate. The open has neither O_CREAT nor O_TRUNC, so
// only the truncate is logged.
int truncate(const char* path, off_t length) noexcept {
  const int fd = RecordedOpen(AT_FDCWD, path, O_WRONLY | O_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int result = RecordedTruncate(fd, length);
  ::close(fd);
  return result;
}

// fsync and fdatasync are both logged as the same sync kind.
int fsync(int fd) {
  return RecordedSync(fd);
}

int fdatasync(int fd) {
  return RecordedSync(fd);
}

// Logs a sync of everything in a recording child and syncs nothing.
void sync() noexcept {
  if (xdbf::stress::power_cut::g_recorder != nullptr)
    xdbf::stress::power_cut::LogKeepingErrno(
        xdbf::stress::power_cut::Note(xdbf::stress::power_cut::TCallKind::kSyncAll));
}

int syncfs(int fd) noexcept {
  // Only the descriptor is checked, as in RecordedSync.
  const int result = ::fcntl(fd, F_GETFD) < 0 ? -1 : 0;
  if (result == 0 && xdbf::stress::power_cut::g_recorder != nullptr)
    xdbf::stress::power_cut::LogKeepingErrno(
        xdbf::stress::power_cut::Note(xdbf::stress::power_cut::TCallKind::kSyncAll));
  return result;
}

// The four open variants only differ in their folder descriptor.
int open(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = xdbf::stress::power_cut::ModeArgument(flags, arguments);
  va_end(arguments);
  return RecordedOpen(AT_FDCWD, path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = xdbf::stress::power_cut::ModeArgument(flags, arguments);
  va_end(arguments);
  return RecordedOpen(AT_FDCWD, path, flags, mode);
}

int openat(int folder_fd, const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = xdbf::stress::power_cut::ModeArgument(flags, arguments);
  va_end(arguments);
  return RecordedOpen(folder_fd, path, flags, mode);
}

int openat64(int folder_fd, const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = xdbf::stress::power_cut::ModeArgument(flags, arguments);
  va_end(arguments);
  return RecordedOpen(folder_fd, path, flags, mode);
}

// creat is an open with O_WRONLY | O_CREAT | O_TRUNC, logged as a create or a truncate.
int creat(const char* path, mode_t mode) {
  return RecordedOpen(AT_FDCWD, path, O_WRONLY | O_CREAT | O_TRUNC, mode);
}

int creat64(const char* path, mode_t mode) {
  return RecordedOpen(AT_FDCWD, path, O_WRONLY | O_CREAT | O_TRUNC, mode);
}

int mkdir(const char* path, mode_t mode) noexcept {
  // Goes through the replaced mkdirat, so it is logged there.
  return mkdirat(AT_FDCWD, path, mode);
}

int mkdirat(int folder_fd, const char* path, mode_t mode) noexcept {
  using namespace xdbf::stress::power_cut;
  const std::optional<std::string> relative = RecordedPath(folder_fd, path);
  const int result = static_cast<int>(::syscall(SYS_mkdirat, folder_fd, path, mode));
  struct stat info;
  // The new folder's device and inode come from a stat made after creation. If that stat fails,
  // the call is not logged.
  if (result == 0 && relative && ::fstatat(folder_fd, path, &info, AT_SYMLINK_NOFOLLOW) == 0) {
    TCall call = Note(TCallKind::kCreate);
    call.device = static_cast<uint64_t>(info.st_dev);
    call.inode = static_cast<uint64_t>(info.st_ino);
    call.is_folder = true;
    call.path = *relative;
    LogKeepingErrno(call);
  }
  return result;
}

int unlink(const char* path) noexcept {
  return RecordedRemove(AT_FDCWD, path, 0);
}

int unlinkat(int folder_fd, const char* path, int flags) noexcept {
  return RecordedRemove(folder_fd, path, flags);
}

int rmdir(const char* path) noexcept {
  return RecordedRemove(AT_FDCWD, path, AT_REMOVEDIR);
}

int remove(const char* path) noexcept {
  // An unlink is tried first. Only when it fails with EISDIR is an rmdir tried, and both go
  // through RecordedRemove, so only the one that succeeds is logged.
  if (RecordedRemove(AT_FDCWD, path, 0) == 0) return 0;
  if (errno != EISDIR) return -1;
  return RecordedRemove(AT_FDCWD, path, AT_REMOVEDIR);
}

int rename(const char* from, const char* to) noexcept {
  return RecordedRename(AT_FDCWD, from, AT_FDCWD, to, 0);
}

int renameat(int from_fd, const char* from, int to_fd, const char* to) noexcept {
  return RecordedRename(from_fd, from, to_fd, to, 0);
}

int renameat2(int from_fd, const char* from, int to_fd, const char* to, unsigned flags) noexcept {
  return RecordedRename(from_fd, from, to_fd, to, flags);
}

ssize_t sendfile(int out_fd, int in_fd, off_t* offset, size_t size) noexcept {
  // The offset belongs to the input. The output has none, so the copy writes at out_fd's current
  // position.
  return RecordedCopy(in_fd, offset, out_fd, nullptr, size);
}

ssize_t sendfile64(int out_fd, int in_fd, off64_t* offset, size_t size) noexcept {
  return RecordedCopy(in_fd, offset, out_fd, nullptr, size);
}

ssize_t copy_file_range(int in_fd, off64_t* in_offset, int out_fd, off64_t* out_offset, size_t size,
                        unsigned int) {
  // The flags argument is ignored.
  return RecordedCopy(in_fd, in_offset, out_fd, out_offset, size);
}

}  // extern "C"
