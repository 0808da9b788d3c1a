/*
 * Queues a message under the table lock and carries the result out as an enum, because
 * `with_tables` is noexcept and a throw inside the step would end the program.
 */
#include "agent/run/run_state.hpp"

namespace brisvan::run {

void send_to_service(AgentShared& shared, records::ClientMessage message) {
  enum class Result { Queued, Offline, Unavailable };
  auto result = shared.with_tables([&](RunTables& tables) {
    if (!tables.service_sender) return Result::Offline;
    return tables.service_sender->try_send(std::move(message)) ? Result::Queued : Result::Unavailable;
  });
  if (result == Result::Offline) throw Error("Brisvan is offline");
  if (result == Result::Unavailable) throw Error("The signaling connection is unavailable");
}

}  // namespace brisvan::run
