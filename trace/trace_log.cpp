#include "trace/trace_log.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>

#include "sys/os_trace.h"

std::atomic<int> CTraceLog::s_state{CTraceLog::kUnknown};

namespace {

// Constant-initialized and trivially destroyed, so a trace at process exit finds them.
std::mutex g_pathLock;
WString* g_path = nullptr;

struct CivilDate {
  long year;
  unsigned month;
  unsigned day;
};

// The proleptic Gregorian date of a day counted from 1970-01-01, in whole eras of 400
// years. Worked out here rather than by gmtime, whose one buffer the client's own threads
// may be using at the same moment.
CivilDate DateOfDay(long long days) {
  days += 719468;  // from 0000-03-01, so that the leap day ends a year
  const long long era = (days >= 0 ? days : days - 146096) / 146097;
  const unsigned dayOfEra = static_cast<unsigned>(days - era * 146097);
  const unsigned yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const unsigned shiftedMonth = (5 * dayOfYear + 2) / 153;  // March is 0
  const unsigned day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
  const unsigned month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
  const long year = static_cast<long>(yearOfEra + era * 400) + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

std::string TimeText() {
  const long long milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count();
  const long long msPerDay = 86400000;
  const long long days = (milliseconds >= 0 ? milliseconds : milliseconds - msPerDay + 1) / msPerDay;
  const long long ofDay = milliseconds - days * msPerDay;
  const CivilDate date = DateOfDay(days);
  char text[96];
  std::snprintf(text, sizeof text, "%04ld-%02u-%02u %02lld:%02lld:%02lld.%03lld", date.year,
                date.month, date.day, ofDay / 3600000, ofDay / 60000 % 60, ofDay / 1000 % 60,
                ofDay % 1000);
  return text;
}

void AppendUtf8(std::string& out, uint32_t codePoint) {
  if (codePoint < 0x80) {
    out += static_cast<char>(codePoint);
  } else if (codePoint < 0x800) {
    out += static_cast<char>(0xC0 | (codePoint >> 6));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (codePoint >> 12));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  }
}

}  // namespace

void CTraceLog::Configure(const WString& path) {
  // Made before the lock, so that a failure leaves the path as it was.
  std::unique_ptr<WString> file(path.empty() ? nullptr : new WString(path));
  std::lock_guard<std::mutex> lock(g_pathLock);
  if (GetState() != kUnknown) return;
  // The file of an earlier provider handle's life, if any, goes now.
  delete g_path;
  g_path = file.release();
  s_state.store(g_path != nullptr ? kOn : kOff, std::memory_order_release);
}

void CTraceLog::Forget() { s_state.store(kUnknown, std::memory_order_relaxed); }

void CTraceLog::Reset() {
  std::lock_guard<std::mutex> lock(g_pathLock);
  s_state.store(kUnknown, std::memory_order_relaxed);
  delete g_path;
  g_path = nullptr;
}

void CTraceLog::Write(const std::string& text) {
  try {
    std::lock_guard<std::mutex> lock(g_pathLock);
    if (g_path == nullptr) return;
    const std::string line =
        TimeText() + " process " + std::to_string(OsCurrentProcessNumber()) + " thread " +
        std::to_string(OsCurrentThreadNumber()) + " " + text + "\n";
    OsAppendToFile(*g_path, line.data(), line.size());
  } catch (...) {
    // A trace that cannot be made must not change what the caller gets.
  }
}

std::string CTraceLog::Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

// Names are what a support engineer needs to see; every unit is written, one by one, so
// that nothing in a name can break the line (line breaks and quotes become escapes).
std::string CTraceLog::Quoted(const WCHAR* text) {
  if (text == nullptr) return "null";
  std::string out = "\"";
  for (const WCHAR* unit = text; *unit != 0; ++unit) {
    if (*unit == '"' || *unit == '\\') {
      out += '\\';
      out += static_cast<char>(*unit);
    } else if (*unit < 0x20) {
      out += "\\x" + Hex(*unit).substr(8);
    } else {
      AppendUtf8(out, *unit);
    }
  }
  return out + "\"";
}
