#pragma once

#include <filesystem>
#include <vector>

#include "transfer/prepared.hpp"

namespace brisvan::transfer {

// Turns selected files and folders into the sorted, hashed entries of a send
// with its identity. Blocking; reads files, writes nothing.
Prepared prepare_transfer(const std::vector<std::filesystem::path>& selection);

// The transfer identity: lower-case hex SHA-256 of the entries' compact JSON.
std::string transfer_identity(const std::vector<Entry>& entries);

}  // namespace brisvan::transfer
