// Agent record operations for tests from outside: each record read by the reader
// the agent uses for it and written back by the writing rules.
#include <functional>
#include <iostream>
#include <map>
#include <optional>

#include "agent/records/json_forms.hpp"
#include "base/error.hpp"
#include "base/utf8.hpp"
#include "json/json.hpp"
#include "platform/file.hpp"
#include "probe.hpp"
#include "transfer/entry_json.hpp"
#include "transfer/frame_json.hpp"
#include "transfer/prepared_json.hpp"

namespace brisvan::probe {
namespace {

using namespace brisvan::records;

// Reads one whole input of the kind and returns it written back.
using KindReader = std::function<std::string(json::Reader&)>;

template <class T>
KindReader straight() {
  return [](json::Reader& r) { return json::to_json(json::read_whole<T>(r)); };
}

// Records that the agent only ever meets inside a buffered value.
template <class T>
KindReader buffered() {
  return [](json::Reader& r) {
    auto value = json::parse_value(r);
    json::expect_end(r);
    return json::to_json(json::Codec<T>::from_value(value));
  };
}

const std::map<std::string, KindReader>& kinds() {
  static const std::map<std::string, KindReader> table = {
      {"config", straight<Config>()},
      {"credentials", straight<Credentials>()},
      {"job", straight<Job>()},
      {"prepared", straight<transfer::Prepared>()},
      {"pick-target", straight<PickTarget>()},
      {"picker-kind", straight<PickerKind>()},
      {"entry", straight<transfer::Entry>()},
      {"frame",
       [](json::Reader& r) {
         auto frame = transfer::deserialize_frame(r);
         json::expect_end(r);
         return transfer::frame_to_json(frame);
       }},
      {"signal", buffered<Signal>()},
      {"local-offer", buffered<LocalOffer>()},
      {"server-event", straight<ServerEvent>()},
      {"ice-servers", straight<std::vector<IceServer>>()},
      {"activity", buffered<Activity>()},
      {"device", buffered<Device>()},
      {"client-message", straight<ClientMessage>()},
  };
  return table;
}

const char* READ_USAGE =
    "KIND [FILE]  (KIND: config credentials job prepared pick-target picker-kind entry frame signal "
    "local-offer server-event ice-servers activity device client-message)";

int op_read(const Args& args) {
  if (args.empty() || args.size() > 2) throw UsageError{READ_USAGE};
  auto kind = kinds().find(args[0]);
  if (kind == kinds().end()) throw UsageError{READ_USAGE};
  std::string out;
  if (args.size() == 2) {
    auto file = platform::File::open_read(json::path_from_utf8(args[1]));
    auto reader = json::Reader::file(file);
    out = kind->second(reader);
  } else {
    std::string input = read_stdin();
    if (args[0] == "server-event") {
      // WebSocket text messages are valid UTF-8 before they reach the reader.
      if (!is_valid_utf8(input)) throw Error("stream did not contain valid UTF-8");
      auto reader = json::Reader::text(input);
      out = kind->second(reader);
    } else {
      auto reader = json::Reader::bytes(as_bytes(input));
      out = kind->second(reader);
    }
  }
  std::cout << out << '\n';
  return 0;
}

int op_write_job(const Args& args) {
  if (args.size() != 1) throw UsageError{"TARGET  (job JSON on stdin)"};
  std::string input = read_stdin();
  auto reader = json::Reader::bytes(as_bytes(input));
  auto job = json::read_whole<Job>(reader);
  write_job_file(json::path_from_utf8(args[0]), job);
  return 0;
}

int op_redeem_body(const Args& args) {
  if (args.size() != 1) throw UsageError{"CODE"};
  HttpRequest request{boost::beast::http::verb::post, "/api/redeem", 11};
  set_redeem_body(request, args[0]);
  std::cout << request.body() << '\n' << request[boost::beast::http::field::content_type] << '\n';
  return 0;
}

}  // namespace

BRISVAN_PROBE_OP(reg_records_read, "read", READ_USAGE, op_read);
BRISVAN_PROBE_OP(reg_records_write_job, "write-job", "TARGET  (job JSON on stdin)", op_write_job);
BRISVAN_PROBE_OP(reg_records_redeem_body, "redeem-body", "CODE", op_redeem_body);

}  // namespace brisvan::probe
