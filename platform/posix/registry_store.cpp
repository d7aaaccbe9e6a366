/*
 * Runs callers' functions on the registry tree under one mutex and keeps that tree in step with
 * the file named by QZR_REGISTRY. Before a Read or Update the file's stamp is compared with the
 * last one seen, and a difference replaces the tree from the file. After a change the tree is
 * formatted, written to a temporary file and renamed into place. The new stamp is then remembered,
 * so the process does not reload its own write. The private helpers take no lock and expect it to
 * be held.
 */
#include "platform/posix/registry_store.h"

#include <fcntl.h>
#include <sys/stat.h>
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
  // The process number keeps two processes from writing into the same temporary file; the shared
  // directory matters because rename cannot cross file systems.
  const std::string temporary = name + ".tmp" + std::to_string(::getpid());
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_WRITE_FAULT;
  size_t done = 0;
  // One write may take only part of the text, so the loop goes on from `done`. An interrupted call
  // is repeated; any other failure leaves `done` short, which is detected below.
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  // The data is synced before the rename, so that after a crash the final name does not lead to
  // contents that never reached the disk.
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

namespace {
CProcessObject<CRegistryStore> g_store;
}

CRegistryStore& CRegistryStore::Instance() { return g_store.Get(); }

bool CRegistryStore::FileStamp::operator==(const FileStamp& other) const {
  return name == other.name && exists == other.exists && device == other.device &&
         inode == other.inode && size == other.size && seconds == other.seconds &&
         nanoseconds == other.nanoseconds;
}

CRegistryStore::FileStamp CRegistryStore::Stamp(const std::string& name) {
  FileStamp stamp;
  stamp.name = name;
  struct stat info;
  // A missing file keeps exists = false and zeros, so its later creation or removal changes the
  // stamp.
  if (name.empty() || ::stat(name.c_str(), &info) != 0) return stamp;
  stamp.exists = true;
  stamp.device = info.st_dev;
  stamp.inode = info.st_ino;
  stamp.size = static_cast<unsigned long long>(info.st_size);
  stamp.seconds = info.st_mtim.tv_sec;
  stamp.nanoseconds = info.st_mtim.tv_nsec;
  return stamp;
}

void CRegistryStore::EnsureLoaded() {
  // The name is part of the stamp, so pointing QZR_REGISTRY elsewhere also causes a reload. With
  // no file named the stamps stay equal and the tree lives on in memory.
  if (!m_loaded || !(Stamp(RegistryFileName()) == m_seen)) Load();
}

void CRegistryStore::Load() {
  m_loaded = true;
  m_tree.Clear();
  const std::string name = RegistryFileName();
  // Stamped before reading: if the file is replaced in between, the old stamp no longer matches
  // and the next use reads again.
  m_seen = Stamp(name);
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

LSTATUS CRegistryStore::Save() {
  const std::string name = RegistryFileName();
  if (name.empty()) return ERROR_SUCCESS;
  const LSTATUS status = WriteFileAtomically(name, FormatRegedit(m_tree));
  if (status == ERROR_SUCCESS) m_seen = Stamp(name);
  return status;
}

void CRegistryStore::Read(const Look& look) {
  // The mutex is not recursive, so `look` must not call a Reg* function or the store again; the
  // same goes for `change` in Update.
  std::lock_guard<std::mutex> lock(m_mutex);
  EnsureLoaded();
  look(m_tree);
}

LSTATUS CRegistryStore::Update(const Change& change) {
  std::lock_guard<std::mutex> lock(m_mutex);
  EnsureLoaded();
  // A full copy, because `change` may have altered several keys before it fails, and a failed save
  // must be undone as well.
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
  // Recording the present stamp keeps EnsureLoaded from bringing the old contents straight back.
  m_seen = Stamp(RegistryFileName());
}

void CRegistryStore::Reload() {
  std::lock_guard<std::mutex> lock(m_mutex);
  Load();
}

}  // namespace qzr_posix
