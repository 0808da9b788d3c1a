// The run loop against a real service: reads agent.json from the state folder and
// runs until the run ends, which is always by an error.
#include "agent/records/config_json.hpp"
#include "agent/run/run_loop.hpp"
#include "platform/fs.hpp"
#include "probe.hpp"
#include "runtime/runtime.hpp"

namespace brisvan::probe {
namespace {

int run_op(const Args& args) {
  if (args.size() != 2 || args[0] != "--state") throw UsageError{"--state DIR"};
  std::filesystem::path state_dir = args[1];
  auto config = records::read_config(state_dir / "agent.json");
  platform::create_directory_all(state_dir / run::OUTBOX_DIR_NAME);
  auto shared = std::make_shared<run::AgentShared>(std::move(config), state_dir);
  runtime::Runtime rt;
  run::RunSetup setup = run::agent_run_setup();
  rt.block_on(run::run_loop(shared, std::move(setup)));
  return 0;
}

BRISVAN_PROBE_OP(run_registration, "run", "--state DIR (runs the run loop until it ends)", run_op);

}  // namespace
}  // namespace brisvan::probe
