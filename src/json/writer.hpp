#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/uuid.hpp"

namespace brisvan::platform {
class File;
}

namespace brisvan::json {

// Where a streaming writer puts its text.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void write(std::string_view text) = 0;
};

// A sink that writes into an open file.
class FileSink : public Sink {
 public:
  explicit FileSink(platform::File& file) : file_(file) {}
  void write(std::string_view text) override;

 private:
  platform::File& file_;
};

// The compact writer: no whitespace anywhere; commas are placed by the writer.
// Into memory it appends to a string that starts with room for 128 bytes; into
// a sink it hands text on in pieces as it is produced (call finish() at the end).
class Writer {
 public:
  static constexpr std::size_t MEMORY_START_BYTES = 128;

  Writer();                      // into its own string, see take()
  explicit Writer(Sink& sink);   // streaming
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  void begin_object();
  void key(std::string_view name);
  void end_object();
  void begin_array();
  void end_array();

  void null();
  void boolean(bool value);
  void u64(std::uint64_t value);
  void i64(std::int64_t value);
  void f64(double value);  // shortest round trip; not finite is null
  void string(std::string_view text);
  void uuid(const Uuid& id);
  // Throws JsonError "path contains invalid UTF-8 characters".
  void path(const std::filesystem::path& path);

  // Hands the rest to the sink.
  void finish();
  // The text written into memory.
  std::string take();
  const std::string& text() const { return out_; }

 private:
  void before_value();
  void append(std::string_view s) {
    out_.append(s);
    if (sink_ && out_.size() >= FLUSH_BYTES) flush();
  }
  void append(char c) {
    out_.push_back(c);
    if (sink_ && out_.size() >= FLUSH_BYTES) flush();
  }
  void flush();

  static constexpr std::size_t FLUSH_BYTES = 8192;
  std::string out_;
  Sink* sink_ = nullptr;
  // One flag per open container: whether a value was written in it already.
  std::vector<bool> has_value_;
  bool after_key_ = false;
};

// Appends a JSON string literal with the writer's escapes.
void append_escaped(std::string& out, std::string_view text);

}  // namespace brisvan::json
