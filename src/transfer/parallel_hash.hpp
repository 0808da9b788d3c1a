#pragma once

#include <string>

#include "platform/file.hpp"

namespace brisvan::transfer {

// The chunked hash of the rest of file, read by the calling thread while two
// helper threads digest its chunks. For large files only: the threads and the
// 12 MiB buffer cost more than they save on small ones.
std::string parallel_chunked_hash(platform::File& file);

}  // namespace brisvan::transfer
