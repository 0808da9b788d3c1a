/*
 * Replaces a file with new JSON text by way of a temporary file in the same folder. The caller's
 * function writes through a json::Writer into TempFileSink, which passes the text to the temporary
 * file. The text is then finished, flushed and renamed over the target, in that order.
 */
#include "agent/records/json_file.hpp"

#include "base/error.hpp"
#include "platform/fs.hpp"
#include "platform/quoted_path.hpp"
#include "platform/rename.hpp"
#include "platform/temp_file.hpp"

namespace brisvan::records {
namespace {

std::filesystem::path parent_folder(const std::filesystem::path& target) {
  // A root, a drive alone or an empty path names no file to put beside.
  if (target.empty() || !target.has_filename()) throw Error("Missing parent directory");
  auto parent = target.parent_path();
  // A bare name such as agent.json has no parent part and belongs to the current folder.
  return parent.empty() ? std::filesystem::path(".") : parent;
}

// Write errors of the system name the temporary file.
class TempFileSink : public json::Sink {
 public:
  explicit TempFileSink(platform::TempFile& temp) : temp_(temp) {}
  void write(std::string_view text) override {
    try {
      temp_.file.write_all(as_bytes(text));
    } catch (const OsError& e) {
      throw OsError::with_message(e.code(), e.kind(), e.message() + " at path " + platform::quoted_path(temp_.path));
    }
  }

 private:
  platform::TempFile& temp_;
};

}  // namespace

void write_json_file(const std::filesystem::path& target, const std::function<void(json::Writer&)>& write) {
  auto temp = platform::create_temp_file(parent_folder(target));
  try {
    TempFileSink sink(temp);
    json::Writer writer(sink);
    write(writer);
    writer.finish();
    temp.file.flush_to_disk();
    try {
      platform::rename_replace(temp.path, target);
    } catch (const OsError& e) {
      // Still inside the outer try, so this error too passes through the clean-up below.
      throw Error::chained("failed to persist temporary file: " + e.message());
    }
  } catch (...) {
    // A failing close must not replace the error being passed on.
    try {
      temp.file.close();
    } catch (...) {
    }
    platform::remove_file_quietly(temp.path);
    throw;
  }
  temp.file.close();
}

}  // namespace brisvan::records
