#pragma once

// Every record of the agent with its JSON form.
#include "agent/records/client_message_json.hpp"
#include "agent/records/config_json.hpp"
#include "agent/records/job_json.hpp"
#include "agent/records/requests_json.hpp"
#include "agent/records/server_event_json.hpp"
#include "agent/records/signal_json.hpp"

namespace brisvan::records {

using json::to_json;

}  // namespace brisvan::records
