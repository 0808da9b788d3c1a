// Service connection operations for tests from outside.
#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "agent/service/enroll.hpp"
#include "json/json.hpp"
#include "probe.hpp"
#include "runtime/runtime.hpp"

namespace brisvan::probe {
namespace {

namespace asio = boost::asio;

// Runs the agent's enrolment with values taken from flag and value pairs, waits for it to end, and
// copies the resulting agent.json from the state folder to standard output. Five flags are
// required and --ca is optional.
const char* ENROLL_USAGE = "--site SITE --name NAME --save-to DIR --code CODE --state DIR [--ca PEM-FILE]";

// Pairs with the site as the enroll command does and prints the agent.json it wrote.
int enroll(const Args& args) {
  std::string site, name, code;
  std::filesystem::path save_to, state;
  service::HttpClientSettings http;
  // Marks which required flags were seen, in the order of the branches below. It records presence
  // and not content, so an empty value still counts as given.
  bool have[5] = {};
  for (std::size_t i = 0; i < args.size(); i += 2) {
    if (i + 1 >= args.size()) throw UsageError{ENROLL_USAGE};
    const std::string& value = args[i + 1];
    if (args[i] == "--site") site = value, have[0] = true;
    else if (args[i] == "--name") name = value, have[1] = true;
    else if (args[i] == "--save-to") save_to = json::path_from_utf8(value), have[2] = true;
    else if (args[i] == "--code") code = value, have[3] = true;
    else if (args[i] == "--state") state = json::path_from_utf8(value), have[4] = true;
    else if (args[i] == "--ca") {
      std::ifstream in(value, std::ios::binary);
      std::ostringstream pem;
      pem << in.rdbuf();
      http.trusted_roots_pem = pem.str();
      // An unreadable file fails the stream and an empty one yields no text. Both stop here, so a
      // requested root file is not silently left out.
      if (!in || http.trusted_roots_pem.empty()) throw UsageError{ENROLL_USAGE};
    } else {
      throw UsageError{ENROLL_USAGE};
    }
  }
  for (bool h : have) {
    if (!h) throw UsageError{ENROLL_USAGE};
  }
  runtime::Runtime rt(2);
  // The state path is copied while the other values are moved, because it is needed again to find
  // agent.json.
  rt.block_on(service::enroll_agent(std::move(site), std::move(name), std::move(save_to), std::move(code), state,
                                    std::move(http)));
  std::ifstream written(state / "agent.json", std::ios::binary);
  std::cout << written.rdbuf() << "\n";
  return 0;
}

}  // namespace

BRISVAN_PROBE_OP(enroll_op, "enroll", ENROLL_USAGE, enroll);

}  // namespace brisvan::probe
