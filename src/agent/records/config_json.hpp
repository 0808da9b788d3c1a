#pragma once

#include <filesystem>

#include "agent/records/config.hpp"
#include "json/record.hpp"

namespace brisvan::records {

inline constexpr json::Member CREDENTIALS_MEMBERS[] = {
    json::member<&Credentials::id>("id"),
    json::member<&Credentials::token>("token"),
};
inline constexpr json::RecordDesc CREDENTIALS_RECORD{"struct Credentials", CREDENTIALS_MEMBERS};

json::RecordCodec<Credentials, CREDENTIALS_RECORD> json_codec(Credentials*);

inline constexpr json::Member CONFIG_MEMBERS[] = {
    json::member<&Config::site>("site"),
    json::member<&Config::credentials>("credentials"),
    json::member<&Config::receive>("receive"),
};
inline constexpr json::RecordDesc CONFIG_RECORD{"struct Config", CONFIG_MEMBERS};

json::RecordCodec<Config, CONFIG_RECORD> json_codec(Config*);

// One Credentials value (agent.json, the enrolment reply).
inline Credentials parse_credentials(json::Reader& reader) { return json::Codec<Credentials>::read(reader); }

// Reads agent.json. A file that cannot be opened gives the system's error
// unchanged; a damaged one the reader's error with its position.
Config read_config(const std::filesystem::path& path);

}  // namespace brisvan::records
