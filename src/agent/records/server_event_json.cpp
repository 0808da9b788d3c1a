/*
 * Parses what the service sends: whole events, lists of ICE servers and single ones.
 * IceServerCodec fills in strings left off the end of the array form, both from a reader and from
 * a parsed value.
 */
#include "agent/records/server_event_json.hpp"

namespace brisvan::records {

IceServer IceServerCodec::read(json::Reader& r) {
  const auto& d = ICE_SERVER_RECORD;
  IceServer out{};
  if (r.skip_whitespace() != '[') {
    json::read_record(r, d, &out);
    return out;
  }
  r.enter();
  bool first = true;
  for (std::size_t i = 0; i < d.members.size(); ++i) {
    if (!json::array_has_next(r, first)) {
      json::end_array(r);
      // The urls alone are enough, since out already holds empty strings; an array without even
      // them is refused.
      if (i == 0) r.fail(json::invalid_length(0, json::length_expecting(d)));
      return out;
    }
    d.members[i].read(r, &out);
  }
  json::end_array(r);
  return out;
}

IceServer IceServerCodec::from_value(const json::Value& v) {
  const auto& d = ICE_SERVER_RECORD;
  IceServer out{};
  // An array of one or two elements is filled up with empty strings to three; other values go on
  // unchanged.
  if (v.type() == json::Value::Type::Array && !v.as_array().empty() && v.as_array().size() < d.members.size()) {
    json::Value::Array padded = v.as_array();
    padded.resize(d.members.size(), json::Value::string(""));
    json::record_from_elements(padded, d, &out);
    return out;
  }
  json::record_from_value(v, d, &out);
  return out;
}

ServerEvent parse_server_event(std::string_view text) {
  auto reader = json::Reader::text(text);
  return json::read_whole<ServerEvent>(reader);
}

std::vector<IceServer> parse_ice_servers(ByteView body) {
  auto reader = json::Reader::bytes(body);
  return json::read_whole<std::vector<IceServer>>(reader);
}

}  // namespace brisvan::records
