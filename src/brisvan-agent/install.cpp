/*
 * Copies the running program into the state folder and ties the current user's system to that
 * copy. The copy comes first because the URL handler, the logon start, the elevated rule setup and
 * the background start all point at it; the browser opens last, once the handler is registered.
 * The state argument is worked out once, so the logon start and the background start are given the
 * same folder. An error in a step ends the install with the earlier steps left in place, apart
 * from the firewall rules, whose errors are caught.
 */
#include "brisvan-agent/install.hpp"

#include <optional>
#include <string>
#include <system_error>

#include "agent/service/site.hpp"
#include "base/error.hpp"
#include "brisvan-agent/default_site.hpp"
#include "brisvan-agent/firewall_rules.hpp"
#include "brisvan-agent/state_files.hpp"
#include "brisvan-agent/state_folder.hpp"
#include "platform/atomic_write.hpp"
#include "platform/background_agent.hpp"
#include "platform/browser.hpp"
#include "platform/executable.hpp"
#include "platform/final_path.hpp"
#include "platform/fs.hpp"
#include "platform/log.hpp"
#include "platform/message_box.hpp"
#include "platform/powershell.hpp"
#include "platform/registration.hpp"

namespace brisvan::agent {

namespace {

// Normalising by text lets agent_state_arg compare folders that are spelled differently: in C:\a,
// both b and c\..\b become C:\a\b. Links are not resolved.
std::filesystem::path absolute_path(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) throw os_error_from_code(ec);
  return absolute.lexically_normal();
}

// The state folder to hand to agents that install starts or registers: none for
// the default folder, which every start finds on its own.
std::optional<std::filesystem::path> agent_state_arg(const std::filesystem::path& state_dir) {
  std::filesystem::path absolute = absolute_path(state_dir);
  try {
    if (absolute_path(default_state_dir()) == absolute) return std::nullopt;
  } catch (const std::exception&) {
    // Without a default folder every agent needs to be told where its state is.
  }
  return absolute;
}

// Any failure to resolve the path counts as no installed copy, which is the usual case on a first
// install.
std::optional<std::filesystem::path> final_path_if_present(const std::filesystem::path& path) {
  try {
    return platform::final_path(path);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::uint32_t run_script(const std::string& script) { return platform::run_powershell(script); }

// Problems here never stop install: transfers then go over WebRTC only.
void ensure_local_network_rules(const std::filesystem::path& state_dir, const std::filesystem::path& target) {
  try {
    // The check runs before any question, so installing again with matching rules does not bother
    // the user.
    if (run_local_network_rules(target, true, run_script) == 0) return;
    if (!platform::ask_yes_no(LOCAL_NETWORK_CAPTION, LOCAL_NETWORK_QUESTION)) return;
    // The script passes on the exit status of the elevated program, which reports nothing else;
    // throwing here gets a failure into the log below.
    if (run_script(elevation_script(target)) != 0) throw Error("Windows did not enable local network access");
  } catch (const std::exception& e) {
    platform::append_log(state_dir, "Local network permission: " + error_chain(e));
  }
}

}  // namespace

void install(const std::filesystem::path& state_dir) {
  // Worked out before anything is changed, so an error here leaves the system as it was.
  const std::string site = service::normalize_site(DEFAULT_SITE);
  // Absolute, as the URL handler and the logon start run in another current folder.
  const std::filesystem::path target = absolute_path(state_dir / INSTALLED_PROGRAM_NAME);
  const std::filesystem::path running = platform::current_executable();
  const std::optional<std::filesystem::path> installed = final_path_if_present(target);
  // An empty optional differs from every path, so a missing copy is always written. When the
  // installed copy is itself the running program, the step is skipped, as the file would be copied
  // onto itself.
  if (installed != platform::final_path(running)) {
    try {
      platform::copy_file_in_place(running, target);
    } catch (const std::exception&) {
      throw Error::chained("Could not install Brisvan. Close any running copy before updating.");
    }
  }

  const std::optional<std::filesystem::path> state_arg = agent_state_arg(state_dir);
  platform::register_url_handler(URL_SCHEME, URL_HANDLER_DESCRIPTION, target);
  platform::register_logon_start(LOGON_START_NAME, platform::agent_run_command(target, state_arg));
  platform::write_file_atomically(state_dir / "site.txt",
                                  as_bytes(site));

  ensure_local_network_rules(state_dir, target);

  // Without pairing no agent is started here; the pairing action starts one itself after
  // enrolling.
  if (is_paired(state_dir)) {
    platform::start_background_agent(target, state_arg);
  }

  try {
    platform::open_in_browser(site);
  } catch (const std::exception&) {
    throw Error::chained("Could not open Brisvan in the browser");
  }
}

}  // namespace brisvan::agent
