/*
 * Converts registry trees to REGEDIT-style text and back, going through UTF-8 text on one side and
 * UTF-16 names, paths and strings on the other. Reading joins physical lines into logical ones,
 * then applies each to the result tree in file order, so a later line can replace or delete what
 * an earlier one set. A faulty line adds a numbered problem and is skipped while reading goes on,
 * so the caller gets a tree together with a list of complaints. Writing picks for each value the
 * most readable form that the reader turns back into the same type and bytes.
 */
#include "platform/posix/regedit_text.h"

#include <cctype>
#include <cstdio>

#include "platform/utf16.h"

namespace qzr_posix {
namespace {

const char kHeader[] = "REGEDIT4";
const char kUnicodeHeader[] = "Windows Registry Editor Version 5.00";
const char kRoot[] = "HKEY_LOCAL_MACHINE";
const char kShortRoot[] = "HKLM";

// The cast to unsigned char matters for UTF-8 input: isspace is undefined for the negative values
// that bytes from 0x80 up have where char is signed.
std::string TrimRight(const std::string& text) {
  size_t end = text.size();
  while (end > 0 && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return text.substr(0, end);
}

std::string TrimLeft(const std::string& text) {
  size_t start = 0;
  while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start]))) ++start;
  return text.substr(start);
}

std::string Trim(const std::string& text) { return TrimLeft(TrimRight(text)); }

bool EqualsNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// 1 to `maxDigits` hex digits, nothing else.
bool ParseHexNumber(const std::string& text, size_t maxDigits, uint32_t& value) {
  if (text.empty() || text.size() > maxDigits) return false;
  value = 0;
  for (char c : text) {
    const int digit = HexDigit(c);
    if (digit < 0) return false;
    value = (value << 4) | static_cast<uint32_t>(digit);
  }
  return true;
}

// Good for one Run, which moves the result out. It keeps a reference to the text, so the text must
// outlive the reader.
class CRegeditReader {
 public:
  explicit CRegeditReader(const std::string& text) : m_text(text) {}

  CRegeditParse Run() {
    // A UTF-8 byte order mark would otherwise become part of the first line and make the header
    // comparison fail.
    if (m_text.compare(0, 3, "\xEF\xBB\xBF") == 0) m_pos = 3;
    std::string line;
    bool first = true;
    while (NextLogicalLine(line)) {
      if (line.empty()) continue;
      if (first) {
        first = false;
        if (line == kHeader || line == kUnicodeHeader) continue;
        // Without a break here, the line is still read as a key or value, so a file that lacks
        // just the header loses nothing.
        Problem("the first line is not REGEDIT4");
      }
      if (line[0] == ';') continue;
      if (line[0] == '[') {
        Section(line);
      } else {
        Value(line);
      }
    }
    if (first) Problem("the file is empty: no REGEDIT4 line");
    return std::move(m_result);
  }

 private:
  bool NextPhysicalLine(std::string& line) {
    // The position can be one past the end, because the step over a newline is also taken after a
    // last line that has none; hence >= and not ==.
    if (m_pos >= m_text.size()) return false;
    size_t end = m_text.find('\n', m_pos);
    if (end == std::string::npos) end = m_text.size();
    line = m_text.substr(m_pos, end - m_pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    m_pos = end + 1;
    ++m_physical;
    return true;
  }

  // A value line ending in a backslash continues on the next line.
  bool NextLogicalLine(std::string& line) {
    if (!NextPhysicalLine(line)) return false;
    // Taken before continuations are joined, so a problem in a value spread over several lines
    // names the line where it starts.
    m_line = m_physical;
    line = Trim(line);
    // Comments and key lines return before the joining loop, so a backslash at their end doesn't
    // swallow the next line.
    if (line.empty() || line[0] == ';' || line[0] == '[') return true;
    std::string more;
    while (!line.empty() && line.back() == '\\' && NextPhysicalLine(more)) {
      line.pop_back();
      // Both sides of the break are trimmed: "hex:01,\" followed by "  02" becomes "hex:01,02". At
      // the end of the text there is nothing to join, and the backslash stays in the line.
      line = TrimRight(line) + Trim(more);
    }
    return true;
  }

  void Problem(const std::string& what) {
    m_result.problems.push_back("line " + std::to_string(m_line) + ": " + what);
  }

  void Section(const std::string& line) {
    // Cleared before any check, so that values after a rejected key line can't land in the
    // previous key.
    m_inKey = false;
    m_foreignSection = false;
    if (line.back() != ']') return Problem("a key line must end with ']'");
    std::string path = line.substr(1, line.size() - 2);
    const bool remove = !path.empty() && path[0] == '-';
    if (remove) path.erase(0, 1);
    // The minus sign is taken off first, so a deletion can name a quoted path too. QuotedPath has
    // already reported the problem when it fails.
    if (!path.empty() && path[0] == '"' && !QuotedPath(path)) {
      m_foreignSection = true;
      return;
    }
    const size_t slash = path.find('\\');
    const std::string root = path.substr(0, slash);
    if (!EqualsNoCase(root, kRoot) && !EqualsNoCase(root, kShortRoot)) {
      m_foreignSection = true;
      return Problem("only keys below HKEY_LOCAL_MACHINE are kept: [" + path + "]");
    }
    WString wide;
    // The root's name is dropped and the rest is kept relative to it: "HKLM\A\B" gives "A\B", and
    // the root alone gives an empty path.
    if (!qzr_text::Utf8ToUtf16(slash == std::string::npos ? std::string() : path.substr(slash + 1), wide)) {
      m_foreignSection = true;
      return Problem("the key path is not UTF-8");
    }
    if (remove) {
      m_result.tree.DeleteTree(wide);
      m_foreignSection = true;  // values after a deletion have no key to go to
      return;
    }
    m_result.tree.CreateKey(wide);
    m_key = wide;
    m_inKey = true;
  }

  // A key path written as a quoted text, as the writer does for a path that holds a line
  // break; on success `path` is the path itself.
  bool QuotedPath(std::string& path) {
    size_t pos = 0;
    WString text;
    if (!Quoted(path, pos, text)) return false;
    if (pos != path.size()) {
      Problem("nothing may follow the quoted key path");
      return false;
    }
    path = qzr_text::Utf16ToUtf8(text);
    return true;
  }

  // A quoted text starting at `pos`; `pos` ends after the closing quote. Beside \\ and
  // \", \n and \r stand for the line breaks that a line of its own cannot hold.
  bool Quoted(const std::string& line, size_t& pos, WString& out) {
    std::string text;
    // On entry `pos` is at the opening quote, which the first increment skips. Going byte by byte
    // is enough, since no byte of a multi-byte UTF-8 character equals a quote or a backslash.
    for (++pos; pos < line.size(); ++pos) {
      char c = line[pos];
      if (c == '"') {
        ++pos;
        if (qzr_text::Utf8ToUtf16(text, out)) return true;
        Problem("the text is not UTF-8");
        return false;
      }
      if (c == '\\') {
        // A zero character means "no such escape" and also covers a backslash that is the last
        // character of the line.
        c = pos + 1 < line.size() ? Unescaped(line[pos + 1]) : '\0';
        if (c == '\0') {
          Problem("only \\\\, \\\", \\n and \\r may follow a backslash in a text");
          return false;
        }
        ++pos;
      }
      text += c;
    }
    Problem("a text has no closing quote");
    return false;
  }

  static char Unescaped(char c) {
    switch (c) {
      case '\\': return '\\';
      case '"': return '"';
      case 'n': return '\n';
      case 'r': return '\r';
      default: return '\0';
    }
  }

  void Value(const std::string& line) {
    if (!m_inKey) {
      if (!m_foreignSection) Problem("a value before any key");
      return;
    }
    WString name;
    size_t pos = 0;
    // The default value is the one with an empty name, so `name` stays empty here.
    if (line[0] == '@') {
      pos = 1;
    } else if (line[0] == '"') {
      if (!Quoted(line, pos, name)) return;
    } else {
      return Problem("a value line must start with \"Name\" or @");
    }
    while (pos < line.size() && std::isspace(static_cast<unsigned char>(line[pos]))) ++pos;
    if (pos >= line.size() || line[pos] != '=') return Problem("'=' expected after the value name");
    const std::string data = Trim(line.substr(pos + 1));
    if (data == "-") {
      m_result.tree.DeleteValue(m_key, name);
      return;
    }
    CRegistryValue value;
    // Nothing is stored when the data is faulty; a value set earlier under that name keeps its
    // content.
    if (Data(data, value)) m_result.tree.SetValue(m_key, name, value);
  }

  bool Data(const std::string& data, CRegistryValue& value) {
    if (!data.empty() && data[0] == '"') {
      size_t pos = 0;
      WString text;
      if (!Quoted(data, pos, text)) return false;
      if (!Trim(data.substr(pos)).empty()) {
        Problem("nothing may follow the closing quote");
        return false;
      }
      value = CRegistryValue::String(text);
      return true;
    }
    if (StartsWithNoCase(data, "dword:")) {
      uint32_t number;
      if (!ParseHexNumber(Trim(data.substr(6)), 8, number)) {
        Problem("dword: needs 1 to 8 hex digits");
        return false;
      }
      value = CRegistryValue::Dword(number);
      return true;
    }
    if (StartsWithNoCase(data, "hex:")) {
      value.type = REG_BINARY;
      return Bytes(data.substr(4), value.data);
    }
    if (StartsWithNoCase(data, "hex(")) {
      const size_t close = data.find("):");
      uint32_t type;
      // The type is read as hex too, so "hex(10):" means type 16. For "hex(2):00", `close` is 5,
      // the type is the one character at 4, and the bytes start at 7.
      if (close == std::string::npos || !ParseHexNumber(data.substr(4, close - 4), 8, type)) {
        Problem("hex(N): needs a hex type number");
        return false;
      }
      value.type = type;
      return Bytes(data.substr(close + 2), value.data);
    }
    Problem("unknown kind of value: " + data.substr(0, 20));
    return false;
  }

  bool Bytes(const std::string& list, std::vector<BYTE>& bytes) {
    const std::string text = Trim(list);
    // An empty list is valid and gives a value with no bytes.
    if (text.empty()) return true;
    size_t start = 0;
    // After "01,02," the start equals the text's size and the pass ends in the break below;
    // without the trailing comma it is one larger and the loop ends by itself.
    while (start <= text.size()) {
      size_t end = text.find(',', start);
      if (end == std::string::npos) end = text.size();
      const std::string item = Trim(text.substr(start, end - start));
      // A trailing comma, as left by a broken-off continuation, is harmless.
      if (item.empty() && end == text.size() && start > 0) break;
      uint32_t byte;
      if (!ParseHexNumber(item, 2, byte)) {
        Problem("hex data must be bytes of two hex digits between commas");
        return false;
      }
      bytes.push_back(static_cast<BYTE>(byte));
      start = end + 1;
    }
    return true;
  }

  const std::string& m_text;
  size_t m_pos = 0;
  size_t m_physical = 0;
  size_t m_line = 0;  // first physical line of the logical line being read
  bool m_inKey = false;
  bool m_foreignSection = false;  // a skipped section: its values go without a word
  WString m_key;
  CRegeditParse m_result;
};

// Whether `value` can be written as "text" and read back unchanged.
bool IsPlainText(const CRegistryValue& value, WString& text) {
  // The stored form is little-endian UTF-16 with one closing null. "A" is 41 00 00 00: the loop
  // takes the first pair and leaves the last for the null check. Control characters, inner nulls
  // and unpaired surrogates fail, and the value is then written as hex.
  if (value.type != REG_SZ || value.data.size() < 2 || value.data.size() % 2 != 0) return false;
  text.clear();
  for (size_t i = 0; i + 2 < value.data.size(); i += 2) {
    const WCHAR c = static_cast<WCHAR>(value.data[i] | (value.data[i + 1] << 8));
    if (c < 0x20) return false;
    text += c;
  }
  if (value.data[value.data.size() - 2] != 0 || value.data.back() != 0) return false;
  WString back;
  return qzr_text::Utf8ToUtf16(qzr_text::Utf16ToUtf8(text), back) && back == text;
}

std::string Escaped(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      if (c == '\\' || c == '"') out += '\\';
      out += c;
    }
  }
  return out + "\"";
}

std::string Escaped(const WString& text) { return Escaped(qzr_text::Utf16ToUtf8(text)); }

// A key's line: the path as it is, or as a quoted text when it holds a line break, which
// would otherwise end the line inside the path.
std::string KeyLine(const WString& path) {
  // The root is part of what gets quoted, because the reader looks for it after unquoting.
  const std::string full = std::string(kRoot) + (path.empty() ? "" : "\\" + qzr_text::Utf16ToUtf8(path));
  const bool plain = full.find_first_of("\r\n") == std::string::npos;
  return "[" + (plain ? full : Escaped(full)) + "]\n";
}

std::string HexList(const std::vector<BYTE>& bytes) {
  std::string out;
  char item[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(item, sizeof item, "%02x", bytes[i]);
    out += item;
    // A line breaks after each 24 bytes, but only when more follow: 24 bytes stay on one line, 25
    // take two. The backslash and indent are what NextLogicalLine removes again.
    if (i + 1 < bytes.size()) out += (i % 24 == 23) ? ",\\\n  " : ",";
  }
  return out;
}

std::string FormatValue(const CRegistryValue& value) {
  WString text;
  if (IsPlainText(value, text)) return Escaped(text);
  if (value.type == REG_DWORD && value.data.size() == 4) {
    // Bytes 78 56 34 12 give dword:12345678. The top byte is widened to unsigned first, as
    // shifting it by 24 as an int could reach the sign bit.
    const uint32_t number = value.data[0] | (value.data[1] << 8) | (value.data[2] << 16) |
                            (static_cast<uint32_t>(value.data[3]) << 24);
    char out[20];
    std::snprintf(out, sizeof out, "dword:%08x", number);
    return out;
  }
  if (value.type == REG_BINARY) return "hex:" + HexList(value.data);
  // Other types land here, as do strings that aren't plain and REG_DWORD data that isn't four
  // bytes long, so type and bytes survive as they are.
  char prefix[20];
  std::snprintf(prefix, sizeof prefix, "hex(%x):", static_cast<unsigned>(value.type));
  return prefix + HexList(value.data);
}

}  // namespace

CRegeditParse ParseRegedit(const std::string& text) { return CRegeditReader(text).Run(); }

std::string FormatRegedit(const CRegistryTree& tree) {
  std::string out = std::string(kHeader) + "\n\n";
  for (const auto& entry : tree.Keys()) {
    const CRegistryTree::Key& key = entry.second;
    // Only the root is left out when it has no values; other empty keys get their line, so that
    // reading creates them again.
    if (key.path.empty() && key.values.empty()) continue;
    out += KeyLine(key.path);
    for (const auto& value : key.values) {
      out += (value.first.empty() ? std::string("@") : Escaped(value.first)) + "=" +
             FormatValue(value.second) + "\n";
    }
    out += "\n";
  }
  return out;
}

}  // namespace qzr_posix
