#include "brisvan-agent/commands.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <optional>
#include <string>
#include <string_view>

#include "agent/records/config_json.hpp"
#include "agent/run/run_loop.hpp"
#include "agent/run/run_state.hpp"
#include "agent/service/enroll.hpp"
#include "agent/service/http_client.hpp"
#include "base/error.hpp"
#include "brisvan-agent/install.hpp"
#include "brisvan-agent/os_text.hpp"
#include "brisvan-agent/queue.hpp"
#include "platform/agent_lock.hpp"
#include "platform/atomic_write.hpp"
#include "platform/file.hpp"
#include "platform/fs.hpp"
#include "platform/log.hpp"
#include "platform/metadata.hpp"

namespace brisvan::agent {

namespace {

std::string read_utf8_file(const std::filesystem::path& path) {
  platform::File file = platform::File::open_read(path);
  std::string bytes;
  std::uint8_t buffer[4096];
  while (std::size_t n = file.read(buffer)) bytes.append(reinterpret_cast<const char*>(buffer), n);
  // Checked on the whole text and not block by block, because a character may straddle two blocks
  // of 4096 bytes.
  if (!utf8_of(bytes)) throw Error("stream did not contain valid UTF-8");
  return bytes;
}

// Text without Unicode White_Space at either end; text is valid UTF-8.
std::string_view trim_white_space(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t begin = 0;
  while (begin < length) {
    // U8_NEXT moves its index past the character it reads, so it works on a copy; begin follows
    // only once that character proves to be white space.
    std::int32_t next = begin;
    UChar32 c;
    U8_NEXT(s, next, length, c);
    if (!u_isUWhiteSpace(c)) break;
    begin = next;
  }
  std::int32_t end = length;
  // Stops at begin, so a text of nothing but white space gives an empty view.
  while (end > begin) {
    std::int32_t previous = end;
    UChar32 c;
    U8_PREV(s, 0, previous, c);
    if (!u_isUWhiteSpace(c)) break;
    end = previous;
  }
  return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

// Takes its arguments by value, so that they live in the coroutine across suspensions.
boost::asio::awaitable<void> enroll(AgentCommand::Enroll command, std::filesystem::path state_dir) {
  // The view points into the temporary string from read_utf8_file, which lasts until the end of
  // this statement; the copy into code must be made here.
  std::string code(trim_white_space(read_utf8_file(command.code_file)));
  co_await service::enroll_agent(std::move(command.site), std::move(command.name), std::move(command.save_to),
                                 std::move(code), std::move(state_dir));
}

// Any failure to read the metadata counts as not being a folder, so the caller has a single case
// to handle.
bool is_folder(const std::filesystem::path& path) {
  try {
    return platform::metadata(path).kind == platform::EntryKind::Folder;
  } catch (const std::exception&) {
    return false;
  }
}

boost::asio::awaitable<void> run(std::filesystem::path state_dir) {
  // Held until this returns; another agent on this folder means nothing to do.
  std::optional<platform::File> lock = platform::take_agent_lock(state_dir);
  if (!lock) co_return;
  records::Config config;
  try {
    config = records::read_config(state_dir / "agent.json");
  } catch (const std::exception&) {
    throw Error::chained("Pair this agent before starting it");
  }
  if (!is_folder(config.receive)) throw Error("The receiving folder is unavailable");
  platform::create_directory_all(state_dir / "outbox");
  platform::append_log(state_dir, "Brisvan agent started");
  // What a killed agent's writes left; the lock keeps every other agent away.
  for (const auto& folder : {state_dir, state_dir / "outbox"}) {
    platform::remove_leftover_temp_files(
        folder, [&](const std::exception& e) { platform::append_log(state_dir, error_chain(e)); });
  }
  auto shared = std::make_shared<run::AgentShared>(std::move(config), state_dir);
  run::RunSetup setup = run::agent_run_setup();
  co_await run::run_loop(shared, std::move(setup));
}

}  // namespace

boost::asio::awaitable<void> run_command(AgentCommand command, std::filesystem::path state_dir) {
  if (std::holds_alternative<AgentCommand::Install>(command.value)) {
    install(state_dir);
  } else if (std::holds_alternative<AgentCommand::Run>(command.value)) {
    co_await run(std::move(state_dir));
  } else if (auto* enroll_command = std::get_if<AgentCommand::Enroll>(&command.value)) {
    co_await enroll(std::move(*enroll_command), std::move(state_dir));
  } else {
    // Takes whatever the branches above left over; a new kind of command without a branch of its
    // own would make std::get throw here.
    auto& queue = std::get<AgentCommand::Queue>(command.value);
    queue_send_job(state_dir, queue.to, queue.paths);
  }
}

}  // namespace brisvan::agent
