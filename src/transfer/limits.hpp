#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace brisvan::transfer {

// Control frames: the most JSON bytes one frame may carry.
inline constexpr std::size_t MAX_CONTROL_FRAME_BYTES = 8388608;
// The largest block read from a source file or a part file at once.
inline constexpr std::size_t TRANSFER_BLOCK_SIZE = 1048576;
// The chunk of the chunked SHA-256.
inline constexpr std::uint64_t HASH_CHUNK_BYTES = 1048576;

// One transfer: at most this many files and bytes (2^53 - 1, exact in a JSON number).
inline constexpr std::size_t MAX_TRANSFER_FILES = 20000;
inline constexpr std::uint64_t MAX_TRANSFER_BYTES = 9007199254740991;

// Relative paths and the names they land under.
inline constexpr std::size_t MAX_RELATIVE_PATH_BYTES = 4096;
inline constexpr std::size_t MAX_NAME_UTF16_UNITS = 255;
inline constexpr std::size_t MAX_SUFFIX_UTF16_UNITS = 100;
inline constexpr int MAX_NAME_CANDIDATES = 10000;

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
