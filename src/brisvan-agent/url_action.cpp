#include "brisvan-agent/url_action.hpp"

#include <optional>
#include <vector>

#include "agent/records/config_json.hpp"
#include "agent/records/requests_json.hpp"
#include "agent/service/authorize.hpp"
#include "agent/service/enroll.hpp"
#include "agent/service/http_client.hpp"
#include "base/error.hpp"
#include "brisvan-agent/default_site.hpp"
#include "brisvan-agent/message.hpp"
#include "brisvan-agent/os_text.hpp"
#include "brisvan-agent/queue.hpp"
#include "brisvan-agent/state_files.hpp"
#include "platform/agent_lock.hpp"
#include "platform/background_agent.hpp"
#include "platform/environment.hpp"
#include "platform/executable.hpp"
#include "platform/file.hpp"
#include "platform/picker.hpp"

namespace brisvan::agent {

namespace {

constexpr std::string_view URL_PREFIX = "brisvan://";

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Every failure, invalid UTF-8 included, becomes none, so site_or_default has a single case in
// which to fall back.
std::optional<std::string> read_text_file(const std::filesystem::path& path) {
  try {
    platform::File file = platform::File::open_read(path);
    std::string bytes;
    std::uint8_t buffer[4096];
    while (std::size_t n = file.read(buffer)) bytes.append(reinterpret_cast<const char*>(buffer), n);
    return utf8_of(bytes);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void start_agent_from_here() { platform::start_background_agent(platform::current_executable()); }

boost::asio::awaitable<void> pair(std::string code, std::filesystem::path state_dir) {
  // Being paired is not enough to refuse: when no agent is running, the folder may be paired
  // again.
  if (is_paired(state_dir) && platform::agent_is_running(state_dir)) {
    throw Error("This Windows agent is already paired and running");
  }
  std::string site = site_or_default(state_dir);
  std::optional<std::filesystem::path> folder = platform::pick_folder(PAIR_FOLDER_TITLE);
  if (!folder) co_return;
  // The code is handed over only after a folder has been chosen, so cancelling the dialog enrolls
  // nothing.
  co_await service::enroll_agent(std::move(site), default_device_name(), std::move(*folder), std::move(code),
                                 state_dir);
  start_agent_from_here();
  show_message(PAIRED_MESSAGE, platform::MessageLevel::Info);
}

// config and token are not copied. They stay valid across the waits because pick owns both and is
// suspended until this coroutine ends.
boost::asio::awaitable<records::PickTarget> redeem(const records::Config& config, std::string_view token) {
  service::HttpClient client = service::build_http_client();
  service::HttpRequest request = service::authorize_request(client.post(config.site + "/api/redeem"), config);
  records::set_redeem_body(request.message(), token);
  service::HttpResponse response = co_await client.send(std::move(request));
  try {
    response.check_status();
  } catch (const std::exception&) {
    // Whatever status check_status rejects is shown to the user as an expired request; an error
    // from send itself passes through unchanged.
    throw Error::chained("This file picker request expired. Open it again from Brisvan.");
  }
  std::string body = co_await response.body();
  try {
    co_return records::parse_pick_target(as_bytes(body));
  } catch (const std::exception&) {
    throw service::decode_error();
  }
}

boost::asio::awaitable<void> pick(std::string token, std::filesystem::path state_dir) {
  records::Config config;
  try {
    // Read first, so a computer without a readable configuration sends no request and opens no
    // dialog.
    config = records::read_config(state_dir / "agent.json");
  } catch (const std::exception&) {
    throw Error::chained("Pair the Windows agent in Settings first");
  }
  // Has to come before the dialog, because the answer decides between folder and files and names
  // the recipient. If the user then cancels, the token has already been sent.
  const records::PickTarget target = co_await redeem(config, token);

  std::vector<std::filesystem::path> paths;
  if (target.picker == records::PickerKind::Folder) {
    auto folder = platform::pick_folder(PICK_TITLE);
    if (folder) paths.push_back(std::move(*folder));
  } else {
    auto files = platform::pick_files(PICK_TITLE);
    if (files) paths = std::move(*files);
  }
  // Covers both a cancelled dialog and an empty selection; queue_send_job would throw for no
  // paths.
  if (paths.empty()) co_return;

  // Written before looking for a running agent, so the job is already on disk when one is started.
  queue_send_job(state_dir, target.to, paths);
  // A running agent's outbox loop finds the job on its own.
  if (!platform::agent_is_running(state_dir)) start_agent_from_here();
}

}  // namespace

std::string default_device_name() {
  // Windows sets COMPUTERNAME; elsewhere the fixed name below is the usual result.
  if (auto name = platform::get_env("COMPUTERNAME")) return *name;
  return std::string(DEFAULT_DEVICE_NAME);
}

std::string site_or_default(const std::filesystem::path& state_dir) {
  if (auto text = read_text_file(state_dir / "site.txt")) return *text;
  return std::string(DEFAULT_SITE);
}

// The parameters are taken by value so that the coroutine owns them; action and token are views
// into url, and the token is copied before it is passed on.
boost::asio::awaitable<void> run_url_action(std::string url, std::filesystem::path state_dir) {
  if (!std::string_view(url).starts_with(URL_PREFIX)) throw Error("Invalid Brisvan action");
  std::string_view rest = std::string_view(url).substr(URL_PREFIX.size());
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) throw Error("Invalid Brisvan action");
  const std::string_view action = rest.substr(0, slash);
  const std::string_view token = rest.substr(slash + 1);
  for (char c : token) {
    if (!is_hex_digit(c)) throw Error("Invalid Brisvan code");
  }
  // The loop above does not look at the length, so a hex code of the wrong length is reported as
  // an invalid action, not as an invalid code.
  if (action == "pair" && token.size() == PAIR_CODE_HEX_LEN) {
    co_await pair(std::string(token), std::move(state_dir));
  } else if (action == "pick" && token.size() == PICK_TOKEN_HEX_LEN) {
    co_await pick(std::string(token), std::move(state_dir));
  } else {
    throw Error("Invalid Brisvan action");
  }
}

}  // namespace brisvan::agent
