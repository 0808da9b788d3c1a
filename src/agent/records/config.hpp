#pragma once

#include <filesystem>
#include <string>

#include "base/uuid.hpp"

namespace brisvan::records {

// The agent's identity at the service.
struct Credentials {
  Uuid id;
  std::string token;

  bool operator==(const Credentials&) const = default;
};

// The contents of agent.json.
struct Config {
  std::string site;
  Credentials credentials;
  std::filesystem::path receive;

  bool operator==(const Config&) const = default;
};

}  // namespace brisvan::records
