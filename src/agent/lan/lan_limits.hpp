#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace brisvan::lan {

// Largest frame body; frames of exactly this size are bulk data and are not flushed.
inline constexpr std::size_t LAN_CHUNK_SIZE = 262'144;
inline constexpr std::size_t LAN_TOKEN_HEX_LEN = 64;
inline constexpr std::uint8_t LAN_SESSION_ACCEPTED = 1;
inline constexpr std::string_view LAN_SERVER_NAME = "brisvan.local";

inline constexpr std::chrono::steady_clock::duration PEER_IO_TIMEOUT = std::chrono::seconds(90);
inline constexpr std::chrono::steady_clock::duration LAN_CONNECT_TIMEOUT = std::chrono::milliseconds(1300);
inline constexpr std::chrono::steady_clock::duration LAN_TLS_ACCEPT_TIMEOUT = std::chrono::milliseconds(750);

}  // namespace brisvan::lan
