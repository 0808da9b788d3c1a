#pragma once

#include <cstdint>
#include <filesystem>

#include "base/bytes.hpp"

namespace brisvan::platform {

struct OpenOptions {
  bool read = false;
  bool write = false;
  bool create = false;      // create when missing
  bool create_new = false;  // fail with AlreadyExists when present
  bool truncate = false;
  bool append = false;
};

#ifdef _WIN32
using NativeHandle = void*;
#else
using NativeHandle = int;
#endif

// An open file. Every failure is an OsError. Reads, writes and deletes by others
// stay allowed while it is open (Windows share modes are all set).
class File {
 public:
  File() = default;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  static File open(const std::filesystem::path& path, const OpenOptions& options);
  static File open_read(const std::filesystem::path& path) { return open(path, {.read = true}); }
  // Takes ownership of a handle opened elsewhere.
  static File adopt(NativeHandle handle) noexcept { return File(handle); }

  bool is_open() const noexcept;
  // Reads up to buffer.size() bytes; 0 only at the end of the file.
  std::size_t read(std::span<std::uint8_t> buffer);
  // Reads until the buffer is full or the file ends; returns the count read.
  std::size_t read_full(std::span<std::uint8_t> buffer);
  // Reads up to buffer.size() bytes at offset; 0 only at or past the end. Safe
  // on one File from several threads at once. The file position is left
  // unspecified (Windows moves it, POSIX does not).
  std::size_t read_at(std::span<std::uint8_t> buffer, std::uint64_t offset);
  // read_at until the buffer is full or the file ends; returns the count read.
  std::size_t read_full_at(std::span<std::uint8_t> buffer, std::uint64_t offset);
  void write_all(ByteView bytes);
  void seek(std::uint64_t offset);
  std::uint64_t size() const;
  void set_len(std::uint64_t length);
  // Flushes file data and metadata to the disk (fsync / FlushFileBuffers).
  void flush_to_disk();
  // Sets the last-write time only; access and creation times stay as they are.
  void set_modified_ms(std::int64_t ms_since_1970);
  std::int64_t modified_ms() const;
  // Exclusive whole-file lock that fails at once when another handle holds it
  // (OsErrorKind::LockHeld), also a handle of this same process.
  void try_lock_exclusive();
  void unlock();
  void close();
  NativeHandle native_handle() const noexcept { return handle_; }

 private:
  explicit File(NativeHandle h) : handle_(h) {}
#ifdef _WIN32
  NativeHandle handle_ = reinterpret_cast<void*>(static_cast<std::intptr_t>(-1));
#else
  NativeHandle handle_ = -1;
#endif
};

}  // namespace brisvan::platform
