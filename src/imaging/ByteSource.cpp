#include "imaging/ByteSource.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

#include "imaging/Errors.h"

namespace tallyspot {

std::span<const std::uint8_t> MemorySource::Next(std::size_t n) {
  const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(n, Remaining()));
  const auto piece = bytes_.subspan(static_cast<std::size_t>(position_), count);
  position_ += count;
  return piece;
}

void MemorySource::Skip(std::uint64_t n) {
  position_ += std::min(n, Remaining());
}

namespace {
// Pieces at least this large, of files at least this large, are read one ahead.
constexpr std::size_t kAheadPiece = std::size_t{256} << 10;
constexpr std::uint64_t kAheadFile = std::uint64_t{64} << 20;
}  // namespace

// The thread that reads the next piece: one read at a time, asked for by the source and waited
// for by it, so the file is only ever read by one thread at once and in order.
class FileSource::ReadAhead {
 public:
  explicit ReadAhead(InputFile& file) : file_(file), thread_([this] { Run(); }) {}
  ~ReadAhead() {
    {
      const std::lock_guard<std::mutex> guard(lock_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // Whether a read was started for n bytes at position and not yet taken.
  bool Holds(std::size_t n, std::uint64_t position) const {
    return started_ && n == piece_.n && position == piece_.position;
  }
  bool Started() const { return started_; }
  // Waits for the read started last; its byte count, or what it threw.
  std::size_t Take() {
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait(guard, [this] { return !asked_ && !reading_; });
    started_ = false;
    if (failure_) std::rethrow_exception(failure_);
    return got_;
  }
  // Starts reading n bytes into dst from the file's position, which is position.
  void Begin(std::uint8_t* dst, std::size_t n, std::uint64_t position) {
    piece_ = Piece{dst, n, position};
    started_ = true;
    {
      const std::lock_guard<std::mutex> guard(lock_);
      asked_ = piece_;
      got_ = 0;
      failure_ = nullptr;
    }
    changed_.notify_all();
  }

 private:
  struct Piece {
    std::uint8_t* dst;
    std::size_t n;
    std::uint64_t position;
  };

  void Run() {
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
      changed_.wait(guard, [this] { return stop_ || asked_.has_value(); });
      if (stop_) return;
      const Piece piece = *asked_;
      asked_.reset();
      reading_ = true;
      guard.unlock();
      std::size_t got = 0;
      std::exception_ptr failure;
      try {
        got = file_.Read(piece.dst, piece.n);
      } catch (...) {
        failure = std::current_exception();
      }
      guard.lock();
      reading_ = false;
      got_ = got;
      failure_ = failure;
      changed_.notify_all();
    }
  }

  InputFile& file_;
  Piece piece_{};         // the read started last, on the source's side
  bool started_ = false;  // and not yet taken
  std::mutex lock_;
  std::condition_variable changed_;
  std::optional<Piece> asked_;
  bool reading_ = false;
  std::size_t got_ = 0;
  std::exception_ptr failure_;
  bool stop_ = false;
  std::thread thread_;
};

FileSource::FileSource(const std::string& path) : FileSource(std::make_unique<InputFile>(path)) {}

FileSource::FileSource(std::unique_ptr<InputFile> owned)
    : ByteSource(owned->Size()), owned_(std::move(owned)), file_(*owned_) {}

FileSource::FileSource(InputFile& file) : ByteSource(file.Size()), file_(file) {
  file_.Seek(0);
}

FileSource::~FileSource() {
  // A read still running writes into a buffer of ours: it ends before they go.
  if (ahead_ && ahead_->Started()) {
    try {
      ahead_->Take();
    } catch (...) {
    }
  }
}

std::uint8_t* FileSource::Buffer(int which, std::size_t n) {
  if (n > capacities_[which]) {
    // Left uninitialised: only what the file delivers is ever looked at.
    try {
      buffers_[which].reset(new std::uint8_t[n]);
    } catch (const std::bad_alloc&) {
      throw EOutOfMemory();
    }
    capacities_[which] = n;
  }
  return buffers_[which].get();
}

std::span<const std::uint8_t> FileSource::Next(std::size_t n) {
  const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(n, Remaining()));
  std::size_t got = 0;
  if (ahead_ && ahead_->Holds(count, position_)) {
    // The piece read ahead is the one asked for.
    got = ahead_->Take();
    current_ = 1 - current_;
  } else {
    if (ahead_ && ahead_->Started()) {
      // A guess that missed: its bytes go, and the file is read again from where we are.
      ahead_->Take();
      file_.Seek(position_);
    }
    got = file_.Read(Buffer(current_, count), count);
  }
  position_ += got;
  const std::span<const std::uint8_t> piece(buffers_[current_].get(), got);
  // The next piece of the same size, read while this one is used.
  const std::size_t next = static_cast<std::size_t>(std::min<std::uint64_t>(count, Remaining()));
  if (got == count && count >= kAheadPiece && next == count && Size() >= kAheadFile) {
    if (!ahead_) {
      try {
        ahead_ = std::make_unique<ReadAhead>(file_);
      } catch (const std::system_error&) {
        return piece;  // no thread to be had: the next piece is read when asked for
      }
    }
    ahead_->Begin(Buffer(1 - current_, next), next, position_);
  }
  return piece;
}

void FileSource::Skip(std::uint64_t n) {
  if (ahead_ && ahead_->Started()) ahead_->Take();
  position_ += std::min(n, Remaining());
  file_.Seek(position_);
}

}  // namespace tallyspot
