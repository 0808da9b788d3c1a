#pragma once

#include <boost/asio/awaitable.hpp>
#include <exception>
#include <memory>
#include <optional>

#include "base/bytes.hpp"
#include "platform/file.hpp"
#include "runtime/oneshot.hpp"

namespace brisvan::transfer {

// A part file written on the blocking pool while the next packets arrive. At
// most one write runs at a time; every other operation waits for it first.
class PartFile {
 public:
  explicit PartFile(platform::File file);
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;
  // A write still running keeps the file and its bytes alive until it ends.
  ~PartFile();

  // Hands the buffer's bytes to a write at the cursor and leaves the buffer empty
  // (swapped with the previous write's, so no allocation follows the first).
  boost::asio::awaitable<void> write(Bytes& buffer);
  // Flushes data and metadata to the disk.
  boost::asio::awaitable<void> sync();
  // The file, once the last write has ended.
  boost::asio::awaitable<platform::File> take();
  // Waits for a running write and drops its error, for failure paths.
  boost::asio::awaitable<void> settle();

 private:
  struct State {
    platform::File file;
    Bytes writing;
  };

  boost::asio::awaitable<void> wait();

  std::shared_ptr<State> state_;
  std::optional<runtime::OneshotReceiver<std::exception_ptr>> pending_;
};

}  // namespace brisvan::transfer
