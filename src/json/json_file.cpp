/*
 * Passes the caller's JSON through a Writer and FileSink into the atomic write's file, calling
 * finish() before the callback returns.
 */
#include "json/json_file.hpp"

#include "platform/atomic_write.hpp"

namespace brisvan::json {

void write_json_file(const std::filesystem::path& target, const std::function<void(Writer&)>& write) {
  platform::write_file_atomically_with(target, [&](platform::File& file) {
    FileSink sink(file);
    Writer writer(sink);
    write(writer);
    writer.finish();
  });
}

}  // namespace brisvan::json
