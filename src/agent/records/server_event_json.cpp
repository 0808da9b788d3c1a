#include "agent/records/server_event_json.hpp"

namespace brisvan::json {

records::IceServer Codec<records::IceServer>::read(Reader& r) {
  const auto& d = records::ICE_SERVER_RECORD;
  records::IceServer out{};
  if (r.skip_whitespace() != '[') {
    read_record(r, d, &out);
    return out;
  }
  r.enter();
  bool first = true;
  for (std::size_t i = 0; i < d.members.size(); ++i) {
    if (!array_has_next(r, first)) {
      end_array(r);
      if (i == 0) r.fail(invalid_length(0, d.length_expecting));
      return out;
    }
    d.members[i].read(r, &out);
  }
  end_array(r);
  return out;
}

records::IceServer Codec<records::IceServer>::from_value(const Value& v) {
  const auto& d = records::ICE_SERVER_RECORD;
  records::IceServer out{};
  if (v.type() == Value::Type::Array && !v.as_array().empty() && v.as_array().size() < d.members.size()) {
    Value::Array padded = v.as_array();
    padded.resize(d.members.size(), Value::string(""));
    record_from_elements(padded, d, &out);
    return out;
  }
  record_from_value(v, d, &out);
  return out;
}

}  // namespace brisvan::json

namespace brisvan::records {

ServerEvent parse_server_event(std::string_view text) {
  auto reader = json::Reader::text(text);
  return json::read_whole<ServerEvent>(reader);
}

std::vector<IceServer> parse_ice_servers(ByteView body) {
  auto reader = json::Reader::bytes(body);
  return json::read_whole<std::vector<IceServer>>(reader);
}

}  // namespace brisvan::records
