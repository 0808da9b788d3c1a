#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "base/uuid.hpp"
#include "platform/disk_space.hpp"
#include "platform/file.hpp"
#include "platform/folder.hpp"
#include "transfer/entry.hpp"

namespace brisvan::transfer {

// An open transfer folder under the destination's partials folder, locked for
// as long as the value lives. Read-only once opened. The folders are held, and
// every file of the transfer folder is reached through them, never through a
// link; check_in_place tells whether their paths still name them.
struct PartialsFolder {
  std::filesystem::path root;          // destination folder, canonical
  std::filesystem::path transfer_dir;  // root/.brisvan-partials/<sender>-<identity>
  platform::Folder root_folder;
  platform::Folder partials;
  platform::Folder transfer;
  platform::File lock;                 // transfer.lock, exclusively locked
  // Per entry: none when the file is already saved, else the byte to resume from.
  std::vector<std::optional<std::uint64_t>> offsets;
};

// Why a transfer folder cannot be opened while another session has it: a
// passing state, which ends with that session.
inline constexpr std::string_view TRANSFER_ALREADY_OPEN = "This transfer is already open";

// Free bytes on the volume that holds a path.
using FreeSpaceSource = std::function<std::uint64_t(const std::filesystem::path&)>;
// Told of each leftover temporary file that could not be removed.
using LeftoverFailed = std::function<void(const std::exception&)>;

// Opens or resumes the transfer folder of (sender, identity) under destination,
// takes its lock, removes the temporary files that interrupted writes left
// there, pins or checks the manifest and plans the resume offsets. Blocking.
// The entries have passed validate_entries.
PartialsFolder open_receive_session(const std::filesystem::path& destination, const Uuid& sender,
                                    std::string_view identity, const std::vector<Entry>& entries,
                                    const FreeSpaceSource& free_space = platform::available_space,
                                    const LeftoverFailed& leftover_failed = nullptr);

// Fails unless the partials folder and the transfer folder still stand at their
// paths: "Links are not supported" when a link took the place of one.
void check_in_place(const PartialsFolder& folder);

// Names in the transfer folder.
std::filesystem::path part_name(std::uint64_t index);
std::filesystem::path saved_marker_name(std::uint64_t index);
std::filesystem::path part_path(const PartialsFolder& folder, std::uint64_t index);
std::filesystem::path saved_marker_path(const std::filesystem::path& transfer_dir,
                                        std::uint64_t index);

std::vector<Entry> read_manifest(const std::filesystem::path& path);
void write_manifest(const std::filesystem::path& path, const std::vector<Entry>& entries);
// Same length is the caller's check.
bool manifest_matches(const std::vector<Entry>& stored, const std::vector<Entry>& offered);

}  // namespace brisvan::transfer
