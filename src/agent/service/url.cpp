/*
 * Turns text into a Url with a state machine that looks at one code point at a time, and writes a
 * Url back as text. parse_url cleans the input and hands it to a Parser, whose run loop feeds step
 * until the END marker has been dealt with. A state collects text in buffer_, stores it in url_ at
 * a delimiter and picks the next state; where that state must see the same delimiter, the cursor
 * first moves back by one. The buffer is shared by the states, so each clears it unless the next
 * is meant to go on with its text.
 */
#include "agent/service/url.hpp"

#include <cstddef>

#include "agent/service/url_detail.hpp"
#include "base/utf8.hpp"

namespace brisvan::service {

using namespace url_detail;

namespace {

// Decoded text stops at 0x10FFFF, so this value can stand for the end of input without clashing
// with a real code point.
constexpr char32_t END = 0xFFFFFFFF;

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

// Takes "C:" and, unless normalized_only is set, also "C|". path() rewrites the second form to the
// first, so a stored segment needs only the strict check.
bool is_windows_drive_letter(std::u32string_view s, bool normalized_only = false) {
  if (s.size() != 2 || !is_ascii_alpha(s[0])) return false;
  return s[1] == ':' || (!normalized_only && s[1] == '|');
}

bool is_single_dot(std::u32string_view s) {
  return s == U"." || s == U"%2e" || s == U"%2E";
}

// Each dot may be escaped in either case, so ".%2E" counts as "..".
bool is_double_dot(std::u32string_view s) {
  if (s.size() == 2) return s == U"..";
  std::u32string lower;
  for (char32_t c : s) lower += ascii_lower(c);
  return lower == U".%2e" || lower == U"%2e." || lower == U"%2e%2e";
}

enum class State {
  SchemeStart,
  Scheme,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  PathOrAuthority,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

class Parser {
 public:
  explicit Parser(std::u32string input) : in_(std::move(input)) {}

  Url run() {
    // As the standard's pointer: a step may move it back by one, even before the start.
    for (;; ++p_) {
      auto size = static_cast<std::ptrdiff_t>(in_.size());
      step(p_ >= 0 && p_ < size ? in_[static_cast<std::size_t>(p_)] : END);
      if (p_ >= size) break;
    }
    return std::move(url_);
  }

 private:
  bool starts_with_remaining(char32_t c) const {
    auto next = static_cast<std::size_t>(p_ + 1);
    return next < in_.size() && in_[next] == c;
  }
  bool special() const { return is_special_scheme(url_.scheme); }
  bool slash(char32_t c) const { return c == '/' || (special() && c == '\\'); }

  void shorten_path() {
    if (url_.scheme == "file" && url_.path.size() == 1) {
      auto first = decode_utf8_lossy(url_.path[0]);
      if (is_windows_drive_letter(first, true)) return;
    }
    if (!url_.path.empty()) url_.path.pop_back();
  }

  // Moves the cursor back so that the loop's increment lands on the same code point.
  void again() { --p_; }

  void step(char32_t c) {
    switch (state_) {
      case State::SchemeStart:
        if (is_ascii_alpha(c)) {
          buffer_ += ascii_lower(c);
          state_ = State::Scheme;
        } else {
          throw UrlError("relative URL without a base");
        }
        return;
      case State::Scheme:
        if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer_ += ascii_lower(c);
        } else if (c == ':') {
          url_.scheme = encode_utf8(buffer_);
          buffer_.clear();
          if (url_.scheme == "file") {
            state_ = State::File;
          } else if (special()) {
            state_ = State::SpecialAuthoritySlashes;
          } else if (starts_with_remaining('/')) {
            state_ = State::PathOrAuthority;
            // Skips the slash just peeked at, so the next state sees what follows it: a second "/"
            // opens an authority, anything else belongs to a path.
            ++p_;
          } else {
            url_.opaque_path = true;
            url_.path.assign(1, std::string());
            state_ = State::OpaquePath;
          }
        } else {
          // No scheme after all, and without a base nothing else can be parsed.
          throw UrlError("relative URL without a base");
        }
        return;
      case State::SpecialAuthoritySlashes:
        state_ = State::SpecialAuthorityIgnoreSlashes;
        if (c == '/' && starts_with_remaining('/')) ++p_;
        else again();
        return;
      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state_ = State::Authority;
          again();
        }
        return;
      case State::PathOrAuthority:
        if (c == '/') {
          state_ = State::Authority;
        } else {
          state_ = State::Path;
          again();
        }
        return;
      case State::Authority:
        authority(c);
        return;
      case State::Host:
        host(c);
        return;
      case State::Port:
        port(c);
        return;
      case State::File:
        url_.host = Host(std::string());
        if (c == '/' || c == '\\') {
          state_ = State::FileSlash;
        } else {
          state_ = State::Path;
          again();
        }
        return;
      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state_ = State::FileHost;
        } else {
          state_ = State::Path;
          again();
        }
        return;
      case State::FileHost:
        file_host(c);
        return;
      case State::PathStart:
        if (special()) {
          state_ = State::Path;
          if (c != '/' && c != '\\') again();
        } else if (c == '?') {
          url_.query = std::string();
          state_ = State::Query;
        } else if (c == '#') {
          url_.fragment = std::string();
          state_ = State::Fragment;
        } else if (c != END) {
          state_ = State::Path;
          if (c != '/') again();
        }
        return;
      case State::Path:
        path(c);
        return;
      case State::OpaquePath:
        if (c == '?') {
          url_.query = std::string();
          state_ = State::Query;
        } else if (c == '#') {
          url_.fragment = std::string();
          state_ = State::Fragment;
        } else if (c != END) {
          percent_encode(url_.path[0], c, EncodeSet::C0Control);
        }
        return;
      case State::Query:
        if (c == END || c == '#') {
          auto set = special() ? EncodeSet::SpecialQuery : EncodeSet::Query;
          for (char32_t q : buffer_) percent_encode(*url_.query, q, set);
          buffer_.clear();
          if (c == '#') {
            url_.fragment = std::string();
            state_ = State::Fragment;
          }
        } else {
          buffer_ += c;
        }
        return;
      case State::Fragment:
        if (c != END) percent_encode(*url_.fragment, c, EncodeSet::Fragment);
        return;
    }
  }

  void authority(char32_t c) {
    if (c == '@') {
      // The earlier "@" was part of the user info after all. In "a@b@h" the buffer becomes "%40b"
      // and the username "a%40b"; "%" is in no encode set, so the escape is not encoded again.
      if (at_sign_seen_) buffer_.insert(0, U"%40");
      at_sign_seen_ = true;
      for (char32_t b : buffer_) {
        // Only the first ":" splits name from password; later ones are encoded into the password,
        // also after a further "@".
        if (b == ':' && !password_token_seen_) {
          password_token_seen_ = true;
          continue;
        }
        percent_encode(password_token_seen_ ? url_.password : url_.username, b, EncodeSet::Userinfo);
      }
      buffer_.clear();
    } else if (c == END || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
      if (at_sign_seen_ && buffer_.empty()) throw UrlError("empty host");
      p_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
      buffer_.clear();
      state_ = State::Host;
    } else {
      buffer_ += c;
    }
  }

  void host(char32_t c) {
    // Inside brackets a ":" belongs to an IPv6 address, so "[::1]:80" is cut at its last colon
    // only.
    if (c == ':' && !inside_brackets_) {
      if (buffer_.empty()) throw UrlError("empty host");
      url_.host = parse_host(buffer_, !special());
      buffer_.clear();
      state_ = State::Port;
    } else if (c == END || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
      again();
      if (special() && buffer_.empty()) throw UrlError("empty host");
      url_.host = parse_host(buffer_, !special());
      buffer_.clear();
      state_ = State::PathStart;
    } else {
      if (c == '[') inside_brackets_ = true;
      if (c == ']') inside_brackets_ = false;
      buffer_ += c;
    }
  }

  void port(char32_t c) {
    if (is_ascii_digit(c)) {
      buffer_ += c;
    } else if (c == END || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
      if (!buffer_.empty()) {
        std::uint32_t value = 0;
        for (char32_t d : buffer_) {
          value = value * 10 + (d - '0');
          // Checked after each digit, so value never grows past 655359 and a long row of digits
          // cannot wrap it.
          if (value > 65535) throw UrlError("invalid port number");
        }
        auto port = static_cast<std::uint16_t>(value);
        if (default_port(url_.scheme) == port) url_.port.reset();
        else url_.port = port;
        buffer_.clear();
      }
      state_ = State::PathStart;
      again();
    } else {
      throw UrlError("invalid port number");
    }
  }

  void file_host(char32_t c) {
    if (c == END || c == '/' || c == '\\' || c == '?' || c == '#') {
      again();
      if (is_windows_drive_letter(buffer_)) {
        // The drive letter stays in the buffer and becomes the first path segment.
        state_ = State::Path;
      } else if (buffer_.empty()) {
        url_.host = Host(std::string());
        state_ = State::PathStart;
      } else {
        Host parsed = parse_host(buffer_, false);
        if (auto* name = std::get_if<std::string>(&parsed); name && *name == "localhost") parsed = std::string();
        url_.host = std::move(parsed);
        buffer_.clear();
        state_ = State::PathStart;
      }
    } else {
      buffer_ += c;
    }
  }

  void path(char32_t c) {
    if (c == END || slash(c) || c == '?' || c == '#') {
      if (is_double_dot(buffer_)) {
        shorten_path();
        // At the end of the path a ".." also leaves an empty segment, so "/a/.." becomes "/" and
        // not an empty path.
        if (!slash(c)) url_.path.emplace_back();
      } else if (is_single_dot(buffer_) && !slash(c)) {
        // "/a/." becomes "/a/", while a "." before another slash adds nothing.
        url_.path.emplace_back();
      } else if (!is_single_dot(buffer_)) {
        // Only the first segment of a file path can be a drive; "C|" is stored as "C:".
        if (url_.scheme == "file" && url_.path.empty() && is_windows_drive_letter(buffer_)) buffer_[1] = ':';
        url_.path.push_back(encode_utf8(buffer_));
      }
      buffer_.clear();
      if (c == '?') {
        url_.query = std::string();
        state_ = State::Query;
      } else if (c == '#') {
        url_.fragment = std::string();
        state_ = State::Fragment;
      }
    } else {
      // Encoded now, so that the dot-segment checks above see what the serialization holds.
      std::string encoded;
      percent_encode(encoded, c, EncodeSet::Path);
      for (char ch : encoded) buffer_ += static_cast<unsigned char>(ch);
    }
  }

  std::u32string in_;
  std::ptrdiff_t p_ = 0;
  State state_ = State::SchemeStart;
  std::u32string buffer_;
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
  Url url_;
};

bool is_c0_or_space(char32_t c) { return c <= 0x20; }

}  // namespace

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool Url::special() const { return is_special_scheme(scheme); }

std::string Url::host_text() const { return host ? serialize_host(*host) : std::string(); }

std::string Url::path_text() const {
  if (opaque_path) return path.empty() ? std::string() : path[0];
  std::string out;
  for (const auto& segment : path) {
    out += '/';
    out += segment;
  }
  return out;
}

std::string Url::serialize() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += serialize_host(*host);
    if (port) out += ":" + std::to_string(*port);
  } else if (!opaque_path && path.size() > 1 && path[0].empty()) {
    out += "/.";
  }
  out += path_text();
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

Url parse_url(std::string_view text) {
  std::u32string input = decode_utf8_lossy(text);
  std::size_t begin = 0;
  std::size_t end = input.size();
  while (begin < end && is_c0_or_space(input[begin])) ++begin;
  while (end > begin && is_c0_or_space(input[end - 1])) --end;
  std::u32string cleaned;
  for (std::size_t i = begin; i < end; ++i) {
    char32_t c = input[i];
    // These are dropped anywhere in the text and not just at its ends, so a line break in the
    // middle of a host name does no harm to the parse.
    if (c != '\t' && c != '\n' && c != '\r') cleaned += c;
  }
  return Parser(std::move(cleaned)).run();
}

}  // namespace brisvan::service
