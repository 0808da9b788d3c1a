// Transfer library operations for tests from outside.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <thread>

#include "base/error.hpp"
#include "base/length_prefix.hpp"
#include "base/uuid.hpp"
#include "json/reader.hpp"
#include "json/value_readers.hpp"
#include "json/writer.hpp"
#include "platform/file.hpp"
#include "probe.hpp"
#include "platform/atomic_write.hpp"
#include "transfer/chunked_hash.hpp"
#include "transfer/codec.hpp"
#include "transfer/commit.hpp"
#include "transfer/entry_json.hpp"
#include "transfer/frame_json.hpp"
#include "transfer/paths.hpp"
#include "transfer/prepare.hpp"
#include "transfer/prepared_json.hpp"
#include "transfer/partials_folder.hpp"
#include "transfer/validate.hpp"

namespace brisvan::probe {
namespace {

namespace asio = boost::asio;
using namespace brisvan::transfer;

// Opens single steps of the transfer library to the command line, one operation per step. Paths
// come in as UTF-8 arguments, entry lists and frames as JSON on standard input, and results go to
// standard output. The open-session and commit operations both open a receive session from a
// destination, a sender and an id, so separate runs can address the same one. The codec operations
// run the library's coroutines over an in-memory link, with the whole input read beforehand, so
// they need no network.
std::filesystem::path arg_path(const std::string& text) { return path_from_utf8(text); }

void print_line(std::string_view text) { std::cout << text << '\n'; }

void print_path(const std::filesystem::path& path) {
  // A path that has no UTF-8 form is printed in the platform's own narrow form instead.
  print_line(path_to_utf8(path).value_or(path.string()));
}

std::vector<Entry> entries_from_stdin() {
  std::string input = read_stdin();
  auto reader = json::Reader::bytes(as_bytes(input));
  auto entries = parse_entry_list(reader);
  // Anything after the closing bracket of the list is an error, so input with trailing text is not
  // accepted in part.
  json::expect_end(reader);
  return entries;
}

// The whole text has to be a number. For "12x" stoull stops after 2 of 3 characters, which the
// length check rejects; "abc" and a value too large for the type make stoull throw, and both
// become the usage error.
std::uint64_t parse_count(const std::string& text, const char* usage) {
  try {
    std::size_t used = 0;
    auto value = std::stoull(text, &used);
    if (used != text.size()) throw UsageError{usage};
    return value;
  } catch (const std::logic_error&) {
    throw UsageError{usage};
  }
}

int op_hash(const Args& args) {
  if (args.size() != 1) throw UsageError{"FILE"};
  std::vector<std::uint8_t> buffer(TRANSFER_BLOCK_SIZE);
  print_line(hash_file(arg_path(args[0]), buffer));
  return 0;
}

int op_check_path(const Args& args) {
  if (args.size() != 1) throw UsageError{"TEXT"};
  print_path(check_relative_path(args[0]));
  return 0;
}

int op_resolve(const Args& args) {
  if (args.size() != 3 || (args[2] != "create" && args[2] != "look")) {
    throw UsageError{"ROOT REL create|look"};
  }
  auto joined =
      resolve_destination(arg_path(args[0]), check_relative_path(args[1]), args[2] == "create");
  print_path(joined);
  return 0;
}

int op_prepare(const Args& args) {
  if (args.empty()) throw UsageError{"PATH..."};
  std::vector<std::filesystem::path> selection;
  for (const auto& a : args) selection.push_back(arg_path(a));
  print_line(prepared_to_json(prepare_transfer(selection)));
  return 0;
}

int op_validate(const Args& args) {
  if (!args.empty()) throw UsageError{"(entry list JSON on stdin)"};
  print_line(std::to_string(validate_entries(entries_from_stdin())));
  return 0;
}

int op_open_session(const Args& args) {
  const char* usage = "DEST SENDER ID [--hold SECONDS]";
  if (args.size() != 3 && !(args.size() == 5 && args[3] == "--hold")) throw UsageError{usage};
  auto hold = args.size() == 5 ? parse_count(args[4], usage) : 0;
  auto session =
      open_receive_session(arg_path(args[0]), parse_uuid(args[1]), args[2], entries_from_stdin());
  json::Writer writer;
  writer.begin_array();
  // Each offset gives one array element in order, with null where there is none: no offset
  // followed by 5 prints [null,5].
  for (const auto& offset : session.offsets) {
    if (offset)
      writer.u64(*offset);
    else
      writer.null();
  }
  writer.end_array();
  print_line(writer.take());
  // The flush lets a waiting process read the offsets while the session is still held open below.
  std::cout.flush();
  // The session object lives until the function returns, so sleeping here keeps it open for that
  // time. Without --hold the value is 0 and the operation ends at once.
  if (hold) std::this_thread::sleep_for(std::chrono::seconds(hold));
  return 0;
}

int op_commit(const Args& args) {
  const char* usage = "DEST SENDER ID INDEX";
  if (args.size() != 4) throw UsageError{usage};
  auto index = parse_count(args[3], usage);
  auto entries = entries_from_stdin();
  // Checked before the session is opened, so a bad index touches nothing in the destination. With
  // two entries the valid values are 0 and 1.
  if (index >= entries.size()) throw Error("No entry " + std::to_string(index));
  auto session = std::make_shared<const PartialsFolder>(
      open_receive_session(arg_path(args[0]), parse_uuid(args[1]), args[2], entries));
  auto part = platform::File::open(part_path(*session, index), {.read = true, .write = true});
  // Takes over the open part file and shares ownership of the session. The marker can be read only
  // after this call, and its text is the result that gets printed.
  finish_received_file(entries[index], std::move(part), session, index);
  auto marker = platform::File::open_read(saved_marker_path(session->transfer_dir, index));
  std::string text(static_cast<std::size_t>(marker.size()), '\0');
  marker.read_full(std::span(reinterpret_cast<std::uint8_t*>(text.data()), text.size()));
  print_line(text);
  return 0;
}

int op_write_atomic(const Args& args) {
  if (args.size() != 1) throw UsageError{"TARGET (content on stdin)"};
  std::string content = read_stdin();
  platform::write_file_atomically(arg_path(args[0]), as_bytes(content));
  return 0;
}

// Packets in the probe's stream form: a 4-byte big-endian length, then the bytes.
class StreamLink : public PacketLink {
 public:
  // The limit is what max_packet reports to the codec. A link for writing starts with empty input
  // and collects its output, while one for reading gets all of its packets up front.
  StreamLink(std::size_t max, std::string input) : max_(max), input_(std::move(input)) {}
  std::size_t max_packet() const override { return max_; }
  asio::awaitable<void> send_packet(ByteView bytes) override {
    // A packet of 5 bytes is stored as 00 00 00 05 followed by the 5 bytes, 9 in total.
    output_.append(as_text(length_prefix(static_cast<std::uint32_t>(bytes.size()))));
    output_.append(as_text(bytes));
    co_return;
  }
  asio::awaitable<Bytes> recv_packet() override {
    // The position never passes the end of the input, so this unsigned subtraction cannot wrap
    // around. The check below relies on the same rule.
    if (input_.size() - at_ < LENGTH_PREFIX_BYTES) throw Error("unexpected end of file");
    auto* p = reinterpret_cast<const std::uint8_t*>(input_.data() + at_);
    std::size_t n = read_length_prefix(p);
    at_ += LENGTH_PREFIX_BYTES;
    // With 10 bytes of input and a prefix that says 7, only 6 are left after the prefix, so the
    // packet counts as cut short.
    if (input_.size() - at_ < n) throw Error("unexpected end of file");
    // p still points at the prefix although the position has moved on, hence the added prefix
    // length.
    Bytes packet(p + LENGTH_PREFIX_BYTES, p + LENGTH_PREFIX_BYTES + n);
    at_ += n;
    co_return packet;
  }
  asio::awaitable<void> finish() override { co_return; }
  const std::string& output() const { return output_; }

 private:
  std::size_t max_;
  std::string input_;
  std::size_t at_ = 0;
  std::string output_;
};

// Drives one coroutine to its end on the calling thread. The context has to run before the future
// is read, since nothing else would advance the task; get then returns the result or throws the
// task's exception again.
template <class T>
T run(asio::awaitable<T> task) {
  asio::io_context io;
  auto future = asio::co_spawn(io, std::move(task), asio::use_future);
  io.run();
  return future.get();
}

int op_codec_write(const Args& args) {
  const char* usage = "MAX_PACKET (frame JSON on stdin)";
  if (args.size() != 1) throw UsageError{usage};
  auto max = parse_count(args[0], usage);
  // A packet limit of zero would leave no room for even one byte of the frame.
  if (max == 0) throw UsageError{usage};
  std::string input = read_stdin();
  Frame frame = parse_frame(as_bytes(input));
  StreamLink link(max, "");
  run(write_control_frame(link, frame));
  // No newline is added, because the output is the binary packet form that codec-read takes as its
  // input.
  std::cout << link.output();
  return 0;
}

int op_codec_read(const Args& args) {
  const char* usage = "MAX_PACKET (packets on stdin)";
  if (args.size() != 1) throw UsageError{usage};
  auto max = parse_count(args[0], usage);
  StreamLink link(max, read_stdin());
  Frame frame = run(read_control_frame(link));
  print_line(frame_to_json(frame));
  return 0;
}

// The usage texts in these registrations repeat the ones thrown by the operations above, so a
// change to one has to be made in both places.
BRISVAN_PROBE_OP(reg_hash, "hash", "FILE", op_hash);
BRISVAN_PROBE_OP(reg_check_path, "check-path", "TEXT", op_check_path);
BRISVAN_PROBE_OP(reg_resolve, "resolve", "ROOT REL create|look", op_resolve);
BRISVAN_PROBE_OP(reg_prepare, "prepare", "PATH...", op_prepare);
BRISVAN_PROBE_OP(reg_validate, "validate", "(entry list JSON on stdin)", op_validate);
BRISVAN_PROBE_OP(reg_open_session, "open-session", "DEST SENDER ID [--hold SECONDS]",
                 op_open_session);
BRISVAN_PROBE_OP(reg_commit, "commit", "DEST SENDER ID INDEX", op_commit);
BRISVAN_PROBE_OP(reg_write_atomic, "write-atomic", "TARGET (content on stdin)", op_write_atomic);
BRISVAN_PROBE_OP(reg_codec_write, "codec-write", "MAX_PACKET (frame JSON on stdin)",
                 op_codec_write);
BRISVAN_PROBE_OP(reg_codec_read, "codec-read", "MAX_PACKET (packets on stdin)", op_codec_read);

}  // namespace
}  // namespace brisvan::probe
