// config.toml as text: the fixed layout we write and the rules we read by.
#include <toml++/toml.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "base/utf8.h"
#include "store/config.h"

namespace lf {

namespace {

// ---- writing ----

std::string toml_string(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char u[8];
          std::snprintf(u, sizeof u, "\\u%04X", c);
          out += u;
        } else
          out.push_back(static_cast<char>(c));
    }
  }
  out.push_back('"');
  return out;
}

const char* boolean(bool b) {
  return b ? "true" : "false";
}

// ---- reading ----

// Where an error points: 1-based line, 0-based column in characters, length in characters.
struct Spot {
  size_t line = 1;
  size_t column = 0;
  size_t length = 1;
};

struct ReadError {
  Spot spot;
  std::string message;
};

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {
    size_t start = 0;
    for (;;) {
      const size_t nl = text_.find('\n', start);
      lines_.push_back(
          text_.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
      if (nl == std::string_view::npos) break;
      start = nl + 1;
    }
  }

  // The report in the reader's usual form: position, the line with a marker, the message.
  std::string render(const ReadError& e) const {
    const size_t line_index = std::min(e.spot.line, lines_.size()) - 1;
    std::string_view content = lines_[line_index];
    if (!content.empty() && content.back() == '\r') content.remove_suffix(1);
    size_t line_chars = 0;
    for (unsigned char c : content) line_chars += (c & 0xC0) != 0x80;
    const size_t col = e.spot.column;
    size_t carets = std::min(e.spot.length, line_chars > col ? line_chars - col : 0);
    if (carets == 0) carets = 1;
    const std::string line_num = std::to_string(line_index + 1);
    const std::string gutter(line_num.size() + 1, ' ');
    std::string out = "TOML parse error at line " + std::to_string(line_index + 1) + ", column " +
                      std::to_string(col + 1) + "\n";
    out += gutter + "|\n";
    out += line_num + " | " + std::string(content) + "\n";
    out += gutter + "|" + std::string(col + 1, ' ') + std::string(carets, '^') + "\n";
    out += e.message;
    return out;
  }

  Spot spot_of(const toml::node& n) const {
    const auto& src = n.source();
    Spot s;
    s.line = src.begin.line ? src.begin.line : 1;
    s.column = src.begin.column ? src.begin.column - 1 : 0;
    if (src.end.line == src.begin.line && src.end.column > src.begin.column)
      s.length = src.end.column - src.begin.column;
    else
      s.length = SIZE_MAX;  // to the end of the line
    return s;
  }

  Spot whole_document() const {
    Spot s;
    s.length = SIZE_MAX;
    return s;
  }

 private:
  std::string_view text_;
  std::vector<std::string_view> lines_;
};

// The shortest text that reads back to the same double.
std::string shortest(double d) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  return std::string(buf, r.ptr);
}

std::string describe(const toml::node& n) {
  switch (n.type()) {
    case toml::node_type::string: {
      std::string out = "string \"";
      for (char c : n.as_string()->get()) {
        if (c == '"' || c == '\\') out.push_back('\\');
        if (c == '\n') {
          out += "\\n";
          continue;
        }
        if (c == '\t') {
          out += "\\t";
          continue;
        }
        if (c == '\r') {
          out += "\\r";
          continue;
        }
        out.push_back(c);
      }
      return out + "\"";
    }
    case toml::node_type::integer: return "integer `" + std::to_string(*n.value<int64_t>()) + "`";
    case toml::node_type::floating_point: {
      const double d = *n.value<double>();
      std::string t = std::isnan(d) ? "NaN" : std::isinf(d) ? (d < 0 ? "-inf" : "inf") : shortest(d);
      if (std::isfinite(d) && t.find_first_of(".e") == std::string::npos) t += ".0";
      return "floating point `" + t + "`";
    }
    case toml::node_type::boolean:
      return std::string("boolean `") + (*n.value<bool>() ? "true" : "false") + "`";
    case toml::node_type::array: return "sequence";
    default: return "map";  // tables and date-time values
  }
}

using Outcome = std::optional<ReadError>;

class ConfigReader {
 public:
  explicit ConfigReader(const Reader& reader) : r_(reader) {}

  Outcome text(const toml::node& n, std::string& out) {
    if (auto v = n.value_exact<std::string>()) {
      out = *v;
      return std::nullopt;
    }
    return invalid_type(n, "a string");
  }

  Outcome flag(const toml::node& n, bool& out) {
    if (auto v = n.value_exact<bool>()) {
      out = *v;
      return std::nullopt;
    }
    return invalid_type(n, "a boolean");
  }

  template <typename T>
  Outcome unsigned_int(const toml::node& n, T& out, const char* expected) {
    auto v = n.value_exact<int64_t>();
    if (!v) return invalid_type(n, expected);
    if (*v < 0 || static_cast<uint64_t>(*v) > std::numeric_limits<T>::max())
      return ReadError{r_.spot_of(n),
                       "invalid value: integer `" + std::to_string(*v) + "`, expected " + expected};
    out = static_cast<T>(*v);
    return std::nullopt;
  }

  Outcome invalid_type(const toml::node& n, const char* expected) {
    return ReadError{r_.spot_of(n), "invalid type: " + describe(n) + ", expected " + expected};
  }

  static Outcome missing(Spot spot, const char* key) {
    return ReadError{spot, std::string("missing field `") + key + "`"};
  }

  // Known keys of `table` in the order they appear in the file.
  static std::vector<std::pair<std::string_view, const toml::node*>> in_file_order(const toml::table& table) {
    std::vector<std::pair<std::string_view, const toml::node*>> out;
    for (auto&& [key, value] : table) out.emplace_back(key.str(), &value);
    std::vector<toml::source_position> pos;
    for (auto&& [key, value] : table) pos.push_back(key.source().begin);
    std::vector<size_t> idx(out.size());
    for (size_t i = 0; i < idx.size(); ++i) idx[i] = i;
    std::stable_sort(idx.begin(), idx.end(), [&](size_t a, size_t b) { return pos[a] < pos[b]; });
    std::vector<std::pair<std::string_view, const toml::node*>> sorted;
    for (size_t i : idx) sorted.push_back(out[i]);
    return sorted;
  }

  Outcome device(const toml::node& n, PairedDevice& d) {
    if (const toml::array* arr = n.as_array()) {
      if (arr->size() < 5)
        return ReadError{r_.spot_of(n), "invalid length " + std::to_string(arr->size()) +
                                            ", expected struct PairedDevice with 5 elements"};
      if (auto e = text(*arr->get(0), d.device_id)) return e;
      if (auto e = text(*arr->get(1), d.name)) return e;
      if (auto e = text(*arr->get(2), d.token_sha256)) return e;
      if (auto e = unsigned_int(*arr->get(3), d.paired_at, "u64")) return e;
      uint64_t seen = 0;
      if (auto e = unsigned_int(*arr->get(4), seen, "u64")) return e;
      d.last_seen_at = seen;
      if (arr->size() > 5)
        return ReadError{r_.spot_of(n), "invalid length " + std::to_string(arr->size()) +
                                            ", expected 5 elements in sequence"};
      return std::nullopt;
    }
    const toml::table* t = n.as_table();
    if (!t) return invalid_type(n, "struct PairedDevice");
    bool has_id = false, has_name = false, has_token = false, has_paired = false;
    for (auto [key, value] : in_file_order(*t)) {
      Outcome e;
      if (key == "device_id") {
        e = text(*value, d.device_id);
        has_id = true;
      } else if (key == "name") {
        e = text(*value, d.name);
        has_name = true;
      } else if (key == "token_sha256") {
        e = text(*value, d.token_sha256);
        has_token = true;
      } else if (key == "paired_at") {
        e = unsigned_int(*value, d.paired_at, "u64");
        has_paired = true;
      } else if (key == "last_seen_at") {
        uint64_t seen = 0;
        e = unsigned_int(*value, seen, "u64");
        d.last_seen_at = seen;
      }
      if (e) return e;
    }
    const Spot spot = r_.spot_of(n);
    if (!has_id) return missing(spot, "device_id");
    if (!has_name) return missing(spot, "name");
    if (!has_token) return missing(spot, "token_sha256");
    if (!has_paired) return missing(spot, "paired_at");
    return std::nullopt;
  }

  Outcome config(const toml::table& root, Config& c) {
    bool has_id = false, has_port = false, has_name = false;
    for (auto [key, value] : in_file_order(root)) {
      Outcome e;
      if (key == "server_id") {
        e = text(*value, c.server_id);
        has_id = true;
      } else if (key == "port") {
        e = unsigned_int(*value, c.port, "u16");
        has_port = true;
      } else if (key == "device_name") {
        e = text(*value, c.device_name);
        has_name = true;
      } else if (key == "paired_devices") {
        const toml::array* arr = value->as_array();
        if (!arr) {
          e = invalid_type(*value, "a sequence");
        } else {
          for (const toml::node& item : *arr) {
            PairedDevice d;
            if ((e = device(item, d))) break;
            c.paired_devices.push_back(std::move(d));
          }
        }
      } else if (key == "allow_power") {
        e = flag(*value, c.allow_power);
      } else if (key == "allow_screen") {
        e = flag(*value, c.allow_screen);
      } else if (key == "allow_files") {
        e = flag(*value, c.allow_files);
      } else if (key == "files_whole_disk") {
        e = flag(*value, c.files_whole_disk);
      }
      if (e) return e;
    }
    const Spot spot = r_.whole_document();
    if (!has_id) return missing(spot, "server_id");
    if (!has_port) return missing(spot, "port");
    if (!has_name) return missing(spot, "device_name");
    return std::nullopt;
  }

 private:
  const Reader& r_;
};

}  // namespace

std::string config_to_toml(const Config& c) {
  std::string out;
  out += "server_id = " + toml_string(c.server_id) + "\n";
  out += "port = " + std::to_string(c.port) + "\n";
  out += "device_name = " + toml_string(c.device_name) + "\n";
  if (c.paired_devices.empty()) out += "paired_devices = []\n";
  out += std::string("allow_power = ") + boolean(c.allow_power) + "\n";
  out += std::string("allow_screen = ") + boolean(c.allow_screen) + "\n";
  out += std::string("allow_files = ") + boolean(c.allow_files) + "\n";
  out += std::string("files_whole_disk = ") + boolean(c.files_whole_disk) + "\n";
  for (const PairedDevice& d : c.paired_devices) {
    out += "\n[[paired_devices]]\n";
    out += "device_id = " + toml_string(d.device_id) + "\n";
    out += "name = " + toml_string(d.name) + "\n";
    out += "token_sha256 = " + toml_string(d.token_sha256) + "\n";
    out += "paired_at = " + std::to_string(d.paired_at) + "\n";
    if (d.last_seen_at) out += "last_seen_at = " + std::to_string(*d.last_seen_at) + "\n";
  }
  return out;
}

Result<Config> parse_config(std::string_view bytes) {
  if (!valid_utf8(bytes)) return fail(ErrorKind::InvalidData, "stream did not contain valid UTF-8");
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);

  Reader reader(bytes);
  toml::table root;
  try {
    root = toml::parse(bytes);
  } catch (const toml::parse_error& e) {
    Spot spot;
    spot.line = e.source().begin.line ? e.source().begin.line : 1;
    spot.column = e.source().begin.column ? e.source().begin.column - 1 : 0;
    return fail(ErrorKind::InvalidData, reader.render({spot, std::string(e.description())}));
  }

  Config config;
  ConfigReader cr(reader);
  if (auto e = cr.config(root, config)) return fail(ErrorKind::InvalidData, reader.render(*e));
  return config;
}

}  // namespace lf
