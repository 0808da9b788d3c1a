/*
 * Turns a ClientMessage into JSON text by calling json::to_json.
 */
#include "agent/records/client_message_json.hpp"

namespace brisvan::records {

std::string client_message_to_json(const ClientMessage& message) { return json::to_json(message); }

}  // namespace brisvan::records
