#include "platform/registration.hpp"

#include <string>
#include <vector>

#include "base/error.hpp"
#include "platform/environment.hpp"
#include "platform/file.hpp"
#include "platform/fs.hpp"
#include "platform/path_text.hpp"
#include "platform/rename.hpp"
#include "platform/temp_file.hpp"

namespace brisvan::platform {

namespace {

// An XDG base folder: the variable when it holds an absolute path (the base
// directory rules ignore relative ones), else the fallback under HOME.
std::filesystem::path xdg_dir(std::string_view variable, const char* under_home) {
  if (auto dir = get_env_path(variable); dir && dir->is_absolute()) return *dir;
  auto home = get_env_path("HOME");
  if (!home) throw Error("Home directory is unavailable");
  return *home / under_home;
}

// One argument of an Exec key. The quoting rules of desktop entries come first
// (inside quotes \ " ` $ take a backslash, % is doubled everywhere), then the
// escapes of every string value (\\ \n \t \r), so both layers are undone in turn.
std::string exec_argument(const std::filesystem::path& arg, bool force_quotes) {
  std::string text = path_to_text_lossy(arg);
  std::string quoted;
  bool quote = force_quotes || !is_plain_argument(text);
  if (quote) quoted += '"';
  for (char c : text) {
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  if (quote) quoted += '"';
  std::string out;
  for (char c : quoted) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

std::string exec_line(const Command& command) {
  std::string line = exec_argument(command.program, true);
  for (const auto& arg : command.args) line += ' ' + exec_argument(arg, false);
  return line;
}

// Other programs read these files at any moment: a new file renamed into place.
void write_whole(const std::filesystem::path& path, const std::string& content) {
  create_directory_all(path.parent_path());
  TempFile temp = create_temp_file(path.parent_path());
  try {
    temp.file.write_all(ByteView(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()));
    temp.file.flush_to_disk();
    temp.file.close();
    rename_replace(temp.path, path);
  } catch (...) {
    remove_file_quietly(temp.path);
    throw;
  }
}

std::string read_if_present(const std::filesystem::path& path) {
  File file;
  try {
    file = File::open_read(path);
  } catch (const OsError& e) {
    if (e.kind() == OsErrorKind::NotFound) return {};
    throw;
  }
  std::string content;
  std::uint8_t buffer[4096];
  while (std::size_t n = file.read(buffer)) content.append(reinterpret_cast<const char*>(buffer), n);
  return content;
}

std::string trim(std::string_view text) {
  auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(" \t");
  return std::string(text.substr(first, last - first + 1));
}

// The file with key=value set in [group]: an existing key of that group is
// replaced in place, a missing one added at the end of the group, a missing group
// added at the end. Every other line stays as it was.
std::string set_key(const std::string& content, const std::string& group, const std::string& key,
                    const std::string& value) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < content.size()) {
    std::size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    lines.push_back(content.substr(start, end - start));
    start = end + 1;
  }
  const std::string entry = key + "=" + value;
  const std::string header = "[" + group + "]";
  bool in_group = false;
  std::size_t insert_at = std::string::npos;  // after the group's last non-empty line
  bool done = false;
  for (std::size_t i = 0; i < lines.size() && !done; ++i) {
    std::string line = trim(lines[i]);
    if (!line.empty() && line.front() == '[') {
      if (in_group) break;
      in_group = line == header;
      if (in_group) insert_at = i + 1;
      continue;
    }
    if (!in_group) continue;
    if (!line.empty()) insert_at = i + 1;
    auto eq = line.find('=');
    if (eq != std::string::npos && trim(line.substr(0, eq)) == key) {
      lines[i] = entry;
      done = true;
    }
  }
  if (!done) {
    if (insert_at == std::string::npos) {
      if (!lines.empty() && !trim(lines.back()).empty()) lines.push_back("");
      lines.push_back(header);
      lines.push_back(entry);
    } else {
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insert_at), entry);
    }
  }
  std::string out;
  for (const auto& line : lines) out += line + "\n";
  return out;
}

}  // namespace

void register_url_handler(std::string_view scheme, std::string_view description,
                          const std::filesystem::path& program) {
  const std::string name(scheme);
  const std::string mime = "x-scheme-handler/" + name;
  std::string entry = "[Desktop Entry]\nType=Application\nName=" + std::string(description) +
                      "\nExec=" + exec_argument(program, true) + " %u\nMimeType=" + mime +
                      ";\nNoDisplay=true\n";
  write_whole(xdg_dir("XDG_DATA_HOME", ".local/share") / "applications" / (name + ".desktop"), entry);
  auto list = xdg_dir("XDG_CONFIG_HOME", ".config") / "mimeapps.list";
  write_whole(list, set_key(read_if_present(list), "Default Applications", mime, name + ".desktop"));
}

void register_logon_start(std::string_view name, const Command& command) {
  std::string entry = "[Desktop Entry]\nType=Application\nName=" + std::string(name) +
                      "\nExec=" + exec_line(command) + "\n";
  write_whole(xdg_dir("XDG_CONFIG_HOME", ".config") / "autostart" / (std::string(name) + ".desktop"), entry);
}

}  // namespace brisvan::platform
