#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace brisvan::transfer {

// File data between two `ack` frames, counted across files.
inline constexpr std::uint64_t CHECKPOINT_BYTES = 8388608;
inline constexpr std::size_t MAX_TEXT_NOTE_LEN = 65536;
// In Unicode scalar values.
inline constexpr std::size_t REFUSAL_REASON_MAX_CHARS = 150;
// After refusing, how long the receiver keeps reading (and dropping) what the
// sender still streams towards its next checkpoint, so that the sender reads the
// refusal instead of meeting a broken link.
inline constexpr std::chrono::seconds REFUSAL_LINGER{30};
// After a failed data send, how long the sender looks for a refusal that the
// receiver sent meanwhile.
inline constexpr std::chrono::seconds REFUSAL_LOOK_TIMEOUT{2};

}  // namespace brisvan::transfer
