#include "json/json_file.hpp"

#include "platform/atomic_write.hpp"

namespace brisvan::json {

namespace {

void write_into(platform::File& file, const std::function<void(Writer&)>& write) {
  FileSink sink(file);
  Writer writer(sink);
  write(writer);
  writer.finish();
}

}  // namespace

void write_json_file(const std::filesystem::path& target, const std::function<void(Writer&)>& write) {
  platform::write_file_atomically_with(target, [&](platform::File& file) { write_into(file, write); });
}

void write_json_file(const platform::Folder& folder, const std::filesystem::path& name,
                     const std::function<void(Writer&)>& write) {
  platform::write_file_atomically_with(folder, name, [&](platform::File& file) { write_into(file, write); });
}

}  // namespace brisvan::json
