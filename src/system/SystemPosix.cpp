// The system seam on Linux and the other POSIX systems. Linux-only calls (O_TMPFILE, fallocate,
// memfd, MADV_HUGEPAGE) are each used where the headers offer them, with the portable way
// beside them, so that another POSIX system builds this file as it is.
#include <fcntl.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/vfs.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <system_error>
#include <utility>
#include <vector>

#include "system/System.h"

namespace tallyspot::system {

namespace {

thread_local std::string last_error;

void Forget() {
  last_error.clear();
}

// Keeps the system's account of a failed call for LastSystemError; returns the error.
int Note(const char* call, const std::string& name, int error) {
  last_error = std::string(call) + "(\"" + name + "\"): " + std::generic_category().message(error) +
               " (errno " + std::to_string(error) + ")";
  return error;
}

// A path with a NUL in it would name a shorter path than the one given.
bool Nameable(const std::string& path) {
  return !path.empty() && path.find('\0') == std::string::npos;
}

std::string FolderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

mode_t NewFileMode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// Opens a file that was seen to be regular, and makes sure it still is. O_NONBLOCK keeps the
// open from waiting, should a pipe have taken the file's place since it was looked at. A
// regular file ignores the flag, except one under a lease (a Samba or NFS server holds them),
// whose open then fails with EWOULDBLOCK instead of waiting for the lease to be given back: a
// regular file is worth that wait, so it is opened once more without the flag.
int OpenRegular(const std::string& path, int flags, struct stat* st) {
  flags |= O_CLOEXEC | O_NOCTTY;
  int fd = ::open(path.c_str(), flags | O_NONBLOCK);
  if (fd < 0 && errno == EWOULDBLOCK) fd = ::open(path.c_str(), flags);
  if (fd < 0) {
    Note("open", path, errno);
    return -1;
  }
  if (::fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The longest name the folder's file system takes, in bytes.
std::size_t LongestName(const std::string& folder) {
  constexpr long kUsual = 255;  // NAME_MAX of Linux's file systems, and of most others
  const long longest = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  return static_cast<std::size_t>(longest > 0 ? longest : kUsual);
}

// ".<name>.XXXXXX" beside the target, with six characters that make it new. A target's name may
// be as long as the folder takes, so the copy of it is cut short where the whole would be
// longer, at the start of a character (names are UTF-8 by convention); the six characters keep
// the cut name new, and the dot hidden.
std::string TemporaryPattern(const std::string& target) {
  constexpr std::size_t kAdded = 8;  // the two dots and six random characters
  const std::string folder = FolderOf(target);
  std::string name = NameOf(target);
  const std::size_t longest = LongestName(folder);
  const std::size_t room = longest > kAdded ? longest - kAdded : 0;
  if (name.size() > room) {
    std::size_t cut = room;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
  }
  return folder + "/." + name + ".XXXXXX";
}

std::string RandomName(std::string pattern) {
  static constexpr char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::minstd_rand random(std::random_device{}());
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
  for (std::size_t i = pattern.size() - 6; i < pattern.size(); ++i)
    pattern[i] = kLetters[pick(random)];
  return pattern;
}

#ifdef O_TMPFILE
// A file in the folder that has no name yet, so that nothing stays behind should the program
// die before it gets one. -1 with errno where the folder refuses it; file systems without
// unnamed files say so with EOPNOTSUPP, and kernels that do not know the flag with EISDIR or
// EINVAL. The file gets its name through /proc/self/fd, the one way open to an ordinary user,
// so where /proc is missing the file is not made.
int OpenUnnamed(const std::string& folder, mode_t mode) {
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
  if (fd < 0) return -1;
  if (::access(("/proc/self/fd/" + std::to_string(fd)).c_str(), F_OK) != 0) {
    ::close(fd);
    errno = EOPNOTSUPP;
    return -1;
  }
  return fd;
}

bool Unsupported(int error) {
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}
#endif

// At most this many mappings for one fill, so that fills stay far below the system's limit on
// a process's mappings (vm.max_map_count, 65530 by default); the block grows instead.
constexpr std::size_t kMaxFillMappings = 1024;

bool MapAt(void* at, std::size_t bytes, int flags, int fd) {
  return ::mmap(at, bytes, PROT_READ | PROT_WRITE, flags | MAP_PRIVATE | MAP_FIXED, fd, 0) !=
         MAP_FAILED;
}

// A sealed-off block of memory of the given size holding value in every word, as a file that
// can be mapped; -1 when the system offers none.
int PatternBlock([[maybe_unused]] std::size_t bytes, [[maybe_unused]] std::uint32_t value) {
#ifdef __linux__
  const int fd = ::memfd_create("tallyspot-fill", MFD_CLOEXEC);
  if (fd < 0) return -1;
  void* p = MAP_FAILED;
  if (::ftruncate(fd, static_cast<off_t>(bytes)) == 0) {
    p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  }
  if (p == MAP_FAILED) {
    ::close(fd);
    return -1;
  }
  std::fill_n(static_cast<std::uint32_t*>(p), bytes / sizeof(std::uint32_t), value);
  ::munmap(p, bytes);
  return fd;
#else
  return -1;
#endif
}

}  // namespace

std::string LastSystemError() {
  return last_error;
}

// ---- Files ----

NativeFile File::NoFile() {
  return -1;
}

File::~File() {
  Release();
}

void File::Release() noexcept {
  if (native_ >= 0) ::close(native_);
  native_ = -1;
}

File::File(File&& other) noexcept : native_(std::exchange(other.native_, -1)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Release();
    native_ = std::exchange(other.native_, -1);
  }
  return *this;
}

bool File::IsOpen() const {
  return native_ >= 0;
}

std::int64_t File::Read(void* dst, std::size_t n) {
  Forget();
  std::size_t done = 0;
  while (done < n) {
    const ssize_t got = ::read(native_, static_cast<char*>(dst) + done, n - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      Note("read", "fd " + std::to_string(native_), errno);
      return -1;
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return static_cast<std::int64_t>(done);
}

bool File::Seek(std::uint64_t offset) {
  return offset <= static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) &&
         ::lseek(native_, static_cast<off_t>(offset), SEEK_SET) >= 0;
}

bool File::WriteAll(const void* data, std::size_t n) {
  Forget();
  std::size_t done = 0;
  while (done < n) {
    const ssize_t wrote = ::write(native_, static_cast<const char*>(data) + done, n - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) Note("write", "fd " + std::to_string(native_), errno);
    if (wrote <= 0) return false;
    done += static_cast<std::size_t>(wrote);
  }
  return true;
}

bool File::Resize(std::uint64_t size) {
  Forget();
  if (size > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return false;
  if (::ftruncate(native_, static_cast<off_t>(size)) == 0) return true;
  Note("ftruncate", "fd " + std::to_string(native_), errno);
  return false;
}

bool File::Close() {
  Forget();
  const int fd = std::exchange(native_, -1);
  if (::close(fd) == 0) return true;
  Note("close", "fd " + std::to_string(fd), errno);
  return false;
}

File OpenForReading(const std::string& path, std::uint64_t& size) {
  Forget();
  if (!Nameable(path)) return {};
  // Looked at before it is opened: opening a pipe lets a writer waiting on it go on, only for
  // its data to be thrown away, and opening a serial line or a tape drive does things of its own.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    Note("stat", path, errno);
    return {};
  }
  if (!S_ISREG(st.st_mode)) return {};
  File file(OpenRegular(path, O_RDONLY, &st));
  size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  return file;
}

Target LookAt(const std::string& path) {
  Forget();
  Target target;
  target.path = path;
  target.mode = NewFileMode();
  if (!Nameable(path)) {
    target.exists = true;
    return target;
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return target;
  target.exists = true;
  if (char* real = ::realpath(path.c_str(), nullptr)) {
    target.path = real;
    std::free(real);
  }
  target.regular = S_ISREG(st.st_mode);
  // A file with no write permission for anyone is read-only to the user, even where the
  // process could override it (as root): replacing it would defeat that protection.
  target.writable = (st.st_mode & 0222) != 0 && ::access(target.path.c_str(), W_OK) == 0;
  if ((st.st_mode & 0222) != 0 && !target.writable) Note("access", target.path, errno);
  target.shared = st.st_nlink > 1;
  target.mode = st.st_mode & 07777;
  return target;
}

// Where the system offers unnamed files, the file gets a name only once it is whole, so a kill
// at any point before leaves nothing. A new target then takes the name in one step: linkat
// never replaces a file, so should one have come under the name meanwhile, the file is named
// as a temporary and renamed over it, as a replacement is. A replacement cannot be linked over
// the old file in one step, so it takes a temporary name first; only a kill between that link
// and the rename, two calls apart, leaves it behind.
int Replacement::Begin(const Target& target) {
  Forget();
  target_ = target.path;
  replacing_ = target.exists;
  int fd = -1;
#ifdef O_TMPFILE
  fd = OpenUnnamed(FolderOf(target_), static_cast<mode_t>(target.mode));
  if (fd < 0 && !Unsupported(errno)) return Note("open O_TMPFILE", FolderOf(target_), errno);
  unnamed_ = fd >= 0;
#endif
  if (fd < 0) {
    temporary_ = TemporaryPattern(target_);
    fd = ::mkostemp(temporary_.data(), O_CLOEXEC);
    if (fd < 0) {
      const int error = Note("mkostemp", temporary_, errno);
      temporary_.clear();
      return error;
    }
  }
  file_ = File(fd);
  ::fchmod(fd, static_cast<mode_t>(target.mode));
  return 0;
}

int Replacement::Commit() {
  Forget();
  if (unnamed_) {
    const std::string self = "/proc/self/fd/" + std::to_string(file_.Native());
    const auto link = [&](const std::string& name) {
      return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
    };
    if (!replacing_ && link(target_)) {
      if (file_.Close()) {
        committed_ = true;
        return 0;
      }
      temporary_ = target_;
      Discard();
      return EIO;
    }
    for (int tries = 0; temporary_.empty(); ++tries) {
      const std::string name = RandomName(TemporaryPattern(target_));
      if (link(name)) {
        temporary_ = name;
      } else if (errno != EEXIST || tries == 100) {
        const int error = Note("linkat", name, errno);
        Discard();
        return error;
      }
    }
  }
  if (!file_.Close()) {
    Discard();
    return EIO;
  }
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
    const int error = Note("rename", target_, errno);
    Discard();
    return error;
  }
  committed_ = true;
  return 0;
}

void Replacement::Discard() noexcept {
  file_ = File();
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  temporary_.clear();
}

Replacement::~Replacement() {
  if (!committed_) Discard();
}

File OpenInPlace(const std::string& target, std::uint64_t& size) {
  Forget();
  struct stat st {};
  File file(OpenRegular(target, O_WRONLY, &st));
  size = file.IsOpen() && st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  return file;
}

// FALLOC_FL_KEEP_SIZE takes the room without changing the file; a file system that cannot keep
// the size reserves by growing the file to the new length, with zeros past its old end. glibc's
// posix_fallocate would go on, on a file system with no fallocate at all, to write a byte into
// every block, but such file systems (NFS before 4.2, most FUSE ones) report a full disk only
// when the data are flushed, so that would prove nothing: EOPNOTSUPP is returned instead, as it
// is on systems without fallocate.
int ReserveRoom([[maybe_unused]] NativeFile file, std::uint64_t size) {
  Forget();
  if (size == 0) return 0;
  if (size > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return EFBIG;
#ifdef FALLOC_FL_KEEP_SIZE
  const auto length = static_cast<off_t>(size);
  for (const int mode : {FALLOC_FL_KEEP_SIZE, 0}) {
    int result;
    do {
      result = ::fallocate(file, mode, 0, length) == 0 ? 0 : errno;
    } while (result == EINTR);
    if (result == 0) return 0;
    if (result != EOPNOTSUPP) return Note("fallocate", "fd " + std::to_string(file), result);
  }
#endif
  return EOPNOTSUPP;
}

int FlushToDisk(NativeFile file) {
  Forget();
  if (::fsync(file) == 0) return 0;
  return Note("fsync", "fd " + std::to_string(file), errno);
}

void StartWriteback([[maybe_unused]] NativeFile file, [[maybe_unused]] std::uint64_t offset,
                    [[maybe_unused]] std::uint64_t bytes) {
#if defined(__linux__) && defined(SYNC_FILE_RANGE_WRITE)
  // Failure only means the flush at the end does all the writing.
  ::sync_file_range(file, static_cast<off_t>(offset), static_cast<off_t>(bytes),
                    SYNC_FILE_RANGE_WRITE);
#endif
}

File OpenFolderOf(const std::string& path) {
  return File(::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// ---- Memory ----

std::size_t PageSize() {
  static const std::size_t page = [] {
    const long size = ::sysconf(_SC_PAGESIZE);
    return size > 0 ? static_cast<std::size_t>(size) : std::size_t{4096};
  }();
  return page;
}

// Anonymous memory on a huge-page boundary, marked for huge pages. Pages nobody writes stay
// unbacked (a read of them sees the system's shared zero page).
void* AllocateZeroPages(std::size_t bytes) {
  const std::size_t slack = kLargePageBytes - PageSize();
  void* p =
      ::mmap(nullptr, bytes + slack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t aligned =
      (start + kLargePageBytes - 1) & ~std::uintptr_t{kLargePageBytes - 1};
  const std::size_t head = aligned - start;
  if (head > 0) ::munmap(p, head);
  if (slack > head) ::munmap(reinterpret_cast<void*>(aligned + bytes), slack - head);
  PreferHugePages(reinterpret_cast<void*>(aligned), bytes);
  return reinterpret_cast<void*>(aligned);
}

void FreePages(void* data, std::size_t bytes) {
  ::munmap(data, bytes);
}

// The pages are mapped over, copy on write: for 0 by fresh zeros, for another value by a small
// block that holds it (where the system can make one). A write into the fill then costs only
// the page it lands in. Should the system refuse a mapping of the block, that part is mapped
// afresh and written instead; should it refuse that too, which leaves a hole, this fails.
bool FillPages(void* at, std::size_t bytes, std::uint32_t value) {
  auto* bytes_at = static_cast<unsigned char*>(at);
  if (value == 0) {
    if (!MapAt(at, bytes, MAP_ANONYMOUS, -1)) return false;
    PreferHugePages(at, bytes);
    return true;
  }
  const std::size_t page = PageSize();
  std::size_t block = kLargePageBytes;
  if (bytes / block >= kMaxFillMappings) block = (bytes / kMaxFillMappings + page) / page * page;
  const int fd = PatternBlock(block, value);
  bool filled = true;
  for (std::size_t offset = 0; offset < bytes && filled; offset += block) {
    const std::size_t n = std::min(block, bytes - offset);
    if (fd >= 0 && MapAt(bytes_at + offset, n, 0, fd)) continue;
    filled = MapAt(bytes_at + offset, n, MAP_ANONYMOUS, -1);
    if (filled) {
      std::fill_n(reinterpret_cast<std::uint32_t*>(bytes_at + offset), n / sizeof value, value);
    }
  }
  // The mappings keep the block alive.
  if (fd >= 0) ::close(fd);
  return filled;
}

void PreferHugePages([[maybe_unused]] void* data, [[maybe_unused]] std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  // Only whole huge pages inside the buffer can be advised; the ends keep small pages.
  const std::uintptr_t first = (start + kLargePageBytes - 1) & ~(kLargePageBytes - 1);
  const std::uintptr_t last = (start + bytes) & ~(kLargePageBytes - 1);
  if (data == nullptr || last <= first) return;
  // Failure only means ordinary pages.
  ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#endif
}

bool PopulatePages([[maybe_unused]] void* at, [[maybe_unused]] std::size_t bytes) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
  // Linux 5.14 and later; older kernels answer EINVAL.
  return ::madvise(at, bytes, MADV_POPULATE_WRITE) == 0;
#else
  return false;
#endif
}

std::uint64_t PhysicalMemoryBytes() {
#ifdef _SC_PHYS_PAGES
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  if (pages > 0) return static_cast<std::uint64_t>(pages) * PageSize();
#endif
  return 0;
}

namespace {

constexpr std::uint64_t kUnknown = std::numeric_limits<std::uint64_t>::max();

std::string ReadSmallFile(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A number at the start of a file such as memory.max; kUnknown for "max", a missing file or
// anything else that is no number.
std::uint64_t ReadNumber(const std::string& path) {
  const std::string text = ReadSmallFile(path);
  if (text.empty() || text[0] < '0' || text[0] > '9') return kUnknown;
  return std::strtoull(text.c_str(), nullptr, 10);
}

// The value of a "name value" line in a file such as /proc/meminfo or memory.stat; kUnknown
// when it has none.
std::uint64_t ReadField(const std::string& path, const std::string& name) {
  std::istringstream lines(ReadSmallFile(path));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.compare(0, name.size(), name) != 0 || line.size() == name.size()) continue;
    const char next = line[name.size()];
    if (next != ' ' && next != ':' && next != '\t') continue;
    const auto digits = line.find_first_of("0123456789", name.size());
    if (digits != std::string::npos) return std::strtoull(line.c_str() + digits, nullptr, 10);
  }
  return kUnknown;
}

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, separator)) parts.push_back(part);
  return parts;
}

// mountinfo writes spaces and the like in paths as octal escapes ("\040").
std::string Unescape(const std::string& field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string octal = field.substr(i + 1, 3);
      if (octal.find_first_not_of("01234567") == std::string::npos) {
        out += static_cast<char>(std::strtol(octal.c_str(), nullptr, 8));
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

// A memory cgroup the program is in, as the folder of its files, and the folder its hierarchy
// is mounted on, where the walk up to its ancestors ends.
struct MemoryGroup {
  std::string folder;
  std::string mount_point;
  bool unified = false;  // cgroup v2
};

// Finds the program's memory cgroups through /proc/self/cgroup and where their hierarchies are
// mounted (/proc/self/mountinfo), for cgroup v2 and for v1's memory controller. A group whose
// folder lies outside what is mounted here (another namespace's view) is left out.
std::vector<MemoryGroup> MemoryGroups() {
  std::vector<MemoryGroup> groups;
  std::string v2_path, v1_path;
  {
    std::istringstream lines(ReadSmallFile("/proc/self/cgroup"));
    std::string line;
    while (std::getline(lines, line)) {
      const auto first = line.find(':');
      const auto second = first == std::string::npos ? first : line.find(':', first + 1);
      if (second == std::string::npos) continue;
      const std::string controllers = line.substr(first + 1, second - first - 1);
      const std::string path = line.substr(second + 1);
      if (line.compare(0, first, "0") == 0 && controllers.empty()) {
        v2_path = path;
      } else {
        for (const std::string& c : Split(controllers, ',')) {
          if (c == "memory") v1_path = path;
        }
      }
    }
  }
  std::istringstream lines(ReadSmallFile("/proc/self/mountinfo"));
  std::string line;
  while (std::getline(lines, line)) {
    const auto dash = line.find(" - ");
    if (dash == std::string::npos) continue;
    const std::vector<std::string> fields = Split(line.substr(0, dash), ' ');
    const std::vector<std::string> tail = Split(line.substr(dash + 3), ' ');
    if (fields.size() < 5 || tail.size() < 3) continue;
    const std::string root = Unescape(fields[3]);
    const std::string mount_point = Unescape(fields[4]);
    bool unified = false;
    std::string path;
    if (tail[0] == "cgroup2" && !v2_path.empty()) {
      unified = true;
      path = v2_path;
    } else if (tail[0] == "cgroup" && !v1_path.empty()) {
      bool memory = false;
      for (const std::string& option : Split(tail[2], ',')) memory = memory || option == "memory";
      if (!memory) continue;
      path = v1_path;
    } else {
      continue;
    }
    // The group's path is given from the hierarchy's root; the mount shows it from `root` on.
    if (root != "/") {
      if (path.compare(0, root.size(), root) != 0 ||
          (path.size() > root.size() && path[root.size()] != '/')) {
        continue;
      }
      path = path.substr(root.size());
    }
    groups.push_back({mount_point + path, mount_point, unified});
    if (unified) {
      v2_path.clear();
    } else {
      v1_path.clear();
    }
  }
  return groups;
}

std::uint64_t Less(std::uint64_t a, std::uint64_t b) {
  return a > b ? a - b : 0;
}

// What one group leaves: its limit less its use, with its file cache that can be dropped
// counted as free; kUnknown for a group without a limit.
std::uint64_t RoomIn(const std::string& folder, bool unified) {
  const std::string stat = folder + "/memory.stat";
  std::uint64_t limit, used, droppable;
  if (unified) {
    limit = std::min(ReadNumber(folder + "/memory.max"), ReadNumber(folder + "/memory.high"));
    used = ReadNumber(folder + "/memory.current");
    droppable = ReadField(stat, "inactive_file");
  } else {
    limit = ReadNumber(folder + "/memory.limit_in_bytes");
    // No limit reads as the largest page-aligned signed 64-bit number.
    if (limit >= (std::uint64_t{1} << 62)) limit = kUnknown;
    used = ReadNumber(folder + "/memory.usage_in_bytes");
    droppable = ReadField(stat, "total_inactive_file");
    if (droppable == kUnknown) droppable = ReadField(stat, "inactive_file");
  }
  if (limit == kUnknown || used == kUnknown) return kUnknown;
  if (droppable == kUnknown) droppable = 0;
  return std::min(limit, Less(limit, used) + droppable);
}

}  // namespace

std::uint64_t AvailableMemoryBytes() {
  std::uint64_t room = kUnknown;
  const std::uint64_t available_kib = ReadField("/proc/meminfo", "MemAvailable");
  if (available_kib != kUnknown) room = available_kib * 1024;
  // Every group up to the hierarchy's root limits the program, its own and its parents'.
  for (const MemoryGroup& group : MemoryGroups()) {
    std::string folder = group.folder;
    while (folder.size() > group.mount_point.size()) {
      room = std::min(room, RoomIn(folder, group.unified));
      folder = FolderOf(folder);
    }
  }
  return room;
}

std::string ScratchFolder() {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  // A relative path would name a different folder from every working folder: only an
  // absolute one is taken.
  if (cache != nullptr && cache[0] == '/') return cache;
  const char* home = std::getenv("HOME");
  std::string folder;
  if (home != nullptr && home[0] == '/') {
    folder = home;
  } else if (const passwd* user = ::getpwuid(::getuid()); user != nullptr && user->pw_dir) {
    folder = user->pw_dir;
  }
  if (folder.empty()) return {};
  folder += "/.cache";
  // Made where missing, for the user alone, as every program that uses it makes it.
  ::mkdir(folder.c_str(), 0700);
  return folder;
}

namespace {

// A new file in folder that nobody can open by a name: unnamed on Linux (and, with O_EXCL,
// never to be given one), elsewhere made under a random name and removed at once. -1 with
// errno set when the folder takes none.
int OpenNamelessFile(const std::string& folder) {
#ifdef O_TMPFILE
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0 || !Unsupported(errno)) return fd;
#endif
  std::string name = folder + "/.tallyspot-pages-XXXXXX";
  const int fd2 = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd2 >= 0) ::unlink(name.c_str());
  return fd2;
}

// Whether the folder's file system keeps its files in memory, as a tmpfs or ramfs does.
bool InMemory([[maybe_unused]] int fd) {
#ifdef __linux__
  struct statfs fs {};
  if (::fstatfs(fd, &fs) != 0) return false;
  constexpr auto kTmpfs = 0x01021994;
  constexpr auto kRamfs = 0x858458f6;
  return static_cast<unsigned long>(fs.f_type) == kTmpfs ||
         static_cast<unsigned long>(fs.f_type) == kRamfs;
#else
  return false;
#endif
}

}  // namespace

int DiskPages::Map(const std::string& folder, std::size_t bytes) {
  Forget();
  Release();
  if (bytes == 0 || folder.empty() || !Nameable(folder)) return EINVAL;
  if (bytes > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return EFBIG;
  File file(OpenNamelessFile(folder));
  if (!file.IsOpen()) return Note("open O_TMPFILE", folder, errno);
  if (InMemory(file.Native())) {
    last_error = "\"" + folder + "\" lies in memory (tmpfs)";
    return EXDEV;
  }
  struct statvfs fs {};
  if (::fstatvfs(file.Native(), &fs) == 0) {
    const std::uint64_t free = static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
    if (free < kDiskPagesHeadroom || free - kDiskPagesHeadroom < bytes) {
      last_error = "\"" + folder + "\": " + std::to_string(free) + " bytes free for " +
                   std::to_string(bytes);
      return ENOSPC;
    }
  }
  // The room is taken whole, so that no write into the memory can later find the disk full;
  // where the file system cannot promise that, no memory is made of it.
  if (const int error = ReserveRoom(file.Native(), bytes)) return error;
  if (!file.Resize(bytes)) return errno;
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, file.Native(), 0);
  if (p == MAP_FAILED) return Note("mmap", folder, errno);
  // The mapping keeps the file; the descriptor is not needed any more.
  data_ = p;
  bytes_ = bytes;
  return 0;
}

void DiskPages::Release() noexcept {
  if (data_ != nullptr) ::munmap(data_, bytes_);
  data_ = nullptr;
  bytes_ = 0;
}

DiskPages::~DiskPages() {
  Release();
}

}  // namespace tallyspot::system
