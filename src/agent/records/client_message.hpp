/*
 * Defines the message sent to the service as a variant of login, signal and activity, comparable
 * by value.
 */
#pragma once

#include <string>
#include <variant>

#include "agent/records/activity.hpp"
#include "agent/records/signal.hpp"
#include "base/uuid.hpp"

namespace brisvan::records {

// A message to the service.
struct ClientMessage {
  struct Login {
    Uuid id;
    std::string token;
    bool operator==(const Login&) const = default;
  };
  // Inside ClientMessage this name hides the namespace's own Signal, hence the records:: on the
  // member below.
  struct Signal {
    Uuid to;
    Uuid session;
    records::Signal signal;
    bool operator==(const Signal&) const = default;
  };
  struct Activity {
    records::Activity activity;
    bool operator==(const Activity&) const = default;
  };

  std::variant<Login, Signal, Activity> value;

  bool operator==(const ClientMessage&) const = default;
};

}  // namespace brisvan::records
