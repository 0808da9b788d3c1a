/*
 * Converts frames to and from JSON through the tagged codec; parse_frame takes bytes, while
 * deserialize_frame continues a caller's reader.
 */
#include "transfer/frame_json.hpp"

namespace brisvan::transfer {

std::string frame_to_json(const Frame& frame) { return json::to_json(frame); }

Frame deserialize_frame(json::Reader& r) { return json::Codec<Frame>::read(r); }

Frame parse_frame(ByteView bytes) {
  json::Reader r = json::Reader::bytes(bytes);
  return json::read_whole<Frame>(r);
}

}  // namespace brisvan::transfer
