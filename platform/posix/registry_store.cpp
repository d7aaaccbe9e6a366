#include "platform/posix/registry_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/posix/regedit_text.h"

namespace qzr_posix {
namespace {

bool ReadFile(const std::string& name, std::string& text) {
  std::ifstream in(name, std::ios::binary);
  if (!in) return false;
  std::ostringstream content;
  content << in.rdbuf();
  text = content.str();
  return true;
}

// Writes the whole file beside its final place and renames it over that place.
LSTATUS WriteFileAtomically(const std::string& name, const std::string& text) {
  const std::string temporary = name + ".tmp" + std::to_string(::getpid());
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_WRITE_FAULT;
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  const bool written = done == text.size() && ::fsync(fd) == 0;
  const bool closed = ::close(fd) == 0;
  if (!written || !closed || ::rename(temporary.c_str(), name.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return ERROR_WRITE_FAULT;
  }
  return ERROR_SUCCESS;
}

}  // namespace

std::string RegistryFileName() {
  const char* name = std::getenv("QZR_REGISTRY");
  return name ? std::string(name) : std::string();
}

CRegistryStore& CRegistryStore::Instance() {
  static CRegistryStore* store = new CRegistryStore;  // never destroyed: usable during exit
  return *store;
}

void CRegistryStore::EnsureLoaded() {
  if (!m_loaded) Load();
}

void CRegistryStore::Load() {
  m_loaded = true;
  m_tree.Clear();
  const std::string name = RegistryFileName();
  std::string text;
  // A file that does not exist yet is an empty registry; the first change creates it.
  if (name.empty() || !ReadFile(name, text)) return;
  CRegeditParse parsed = ParseRegedit(text);
  m_tree = std::move(parsed.tree);
  if (parsed.problems.empty()) return;
  std::fprintf(stderr, "QZR_REGISTRY %s: %zu line(s) could not be read and were skipped:\n",
               name.c_str(), parsed.problems.size());
  for (const std::string& problem : parsed.problems) std::fprintf(stderr, "  %s\n", problem.c_str());
}

LSTATUS CRegistryStore::Save() const {
  const std::string name = RegistryFileName();
  if (name.empty()) return ERROR_SUCCESS;
  return WriteFileAtomically(name, FormatRegedit(m_tree));
}

void CRegistryStore::Read(const Look& look) {
  std::lock_guard<std::mutex> lock(m_mutex);
  EnsureLoaded();
  look(m_tree);
}

LSTATUS CRegistryStore::Update(const Change& change) {
  std::lock_guard<std::mutex> lock(m_mutex);
  EnsureLoaded();
  CRegistryTree before = m_tree;
  bool changed = false;
  const LSTATUS status = change(m_tree, changed);
  if (status != ERROR_SUCCESS) {
    m_tree = std::move(before);
    return status;
  }
  if (!changed) return status;
  const LSTATUS saved = Save();
  if (saved != ERROR_SUCCESS) m_tree = std::move(before);
  return saved;
}

void CRegistryStore::Reset() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_tree.Clear();
  m_loaded = true;
}

void CRegistryStore::Reload() {
  std::lock_guard<std::mutex> lock(m_mutex);
  Load();
}

}  // namespace qzr_posix
