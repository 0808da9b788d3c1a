/*
 * Reads agent.json through an open file and accepts it only as one whole Config value.
 */
#include "agent/records/config_json.hpp"

#include "platform/file.hpp"

namespace brisvan::records {

Config read_config(const std::filesystem::path& path) {
  auto file = platform::File::open_read(path);
  auto reader = json::Reader::file(file);
  return json::read_whole<Config>(reader);
}

}  // namespace brisvan::records
