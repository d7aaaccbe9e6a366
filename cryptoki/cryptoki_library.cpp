#include "cryptoki/cryptoki_library.h"

#include "cryptoki/cryptoki_call.h"
#include "cryptoki/cryptoki_slot_monitor.h"
#include "cryptoki/cryptoki_trace.h"
#include "cryptoki/cryptoki_token.h"
#include "cryptoki/module_answers.h"
#include "platform/cng.h"
#include "platform/module_search.h"
#include "sys/event.h"
#include "sys/std_mutex.h"
#include "trace/trace_log.h"

namespace {

std::atomic<CCryptokiLibrary*> g_instance{nullptr};
// Guards making, tearing down and taking up again the instance, and the count of users.
CStdMutex g_instanceLock;
// Open provider handles.
unsigned g_users GUARDED_BY(g_instanceLock) = 0;
// A library whose teardown found its monitor still inside a module call.
CCryptokiLibrary* g_retired GUARDED_BY(g_instanceLock) = nullptr;
// The last user's; none: a layer without a module.
TokenLayerSettingsReader g_readSettings GUARDED_BY(g_instanceLock) = nullptr;

const char kGetFunctionListExport[] = "C_GetFunctionList";

// A slot without a token object holds no key.
bool HoldsKey(CCryptokiToken* token, const WString& name) {
  return token != nullptr && token->HasKey(name);
}

}  // namespace

const CK_FUNCTION_LIST* CurrentFunctionList() {
  // Never makes the library: a token or key object outliving it must not bring the
  // module back.
  CCryptokiLibrary* library = g_instance.load(std::memory_order_acquire);
  return library ? library->GetFunctionList() : nullptr;
}

CCryptokiLibrary* CCryptokiLibrary::Instance() {
  CCryptokiLibrary* library = g_instance.load(std::memory_order_acquire);
  if (library) return library;
  CStdMutexLock lock(g_instanceLock);
  library = g_instance.load(std::memory_order_acquire);
  if (library) return library;
  library = TakeUpRetired();
  if (library) return library;
  std::unique_ptr<CCryptokiLibrary> made(new CCryptokiLibrary);
  made->Load();
  library = made.release();
  // Published before the monitor starts: everything its first pass reaches through
  // the process-wide instance finds this one.
  g_instance.store(library, std::memory_order_release);
  library->StartMonitor();
  return library;
}

// A retired library whose monitor has ended is finished now; one whose monitor still runs
// is used again as it is (its module is still initialised, so a new library could not
// initialise it), without slot events from here on. The lock rules of this function, of
// TearDown and of Load are written on their definitions, where the lock is, rather than
// in the header.
CCryptokiLibrary* CCryptokiLibrary::TakeUpRetired() REQUIRES(g_instanceLock) {
  CCryptokiLibrary* retired = g_retired;
  if (!retired) return nullptr;
  g_retired = nullptr;
  if (!retired->m_monitor->Wait(0)) {
    g_instance.store(retired, std::memory_order_release);
    return retired;
  }
  // The pointer is set during teardown: closing the sessions calls the module through it.
  g_instance.store(retired, std::memory_order_release);
  delete retired;
  g_instance.store(nullptr, std::memory_order_release);
  return nullptr;
}

void CCryptokiLibrary::AddUser(TokenLayerSettingsReader readSettings) {
  CStdMutexLock lock(g_instanceLock);
  g_readSettings = readSettings;
  ++g_users;
}

void CCryptokiLibrary::RemoveUser() {
  CStdMutexLock lock(g_instanceLock);
  if (g_users > 0) --g_users;
  if (g_users > 0) return;
  TearDown();
  // After the teardown, whose module calls are traced too: the next user's first entry
  // asks the configuration again whether to trace, as the token layer does.
  CTraceLog::Forget();
}

// Once the last user is gone.
void CCryptokiLibrary::TearDown() REQUIRES(g_instanceLock) {
  CCryptokiLibrary* library = g_instance.load(std::memory_order_acquire);
  if (!library) return;
  if (!library->StopMonitor()) {
    // Nothing the monitor may still touch is released; token calls made meanwhile find
    // no instance and answer CKR_CRYPTOKI_NOT_INITIALIZED.
    g_instance.store(nullptr, std::memory_order_release);
    g_retired = library;
    return;
  }
  // The pointer stays set during teardown: closing the sessions calls the module through
  // it.
  delete library;
  g_instance.store(nullptr, std::memory_order_release);
}

void CCryptokiLibrary::AbandonInstance() {
  g_instance.store(nullptr, std::memory_order_release);
}

CCryptokiLibrary::CCryptokiLibrary() {
  m_self = HoldOwnModule();
  m_startedEvent.reset(new CEvent);
  m_stopEvent.reset(new CEvent);
  m_monitor.reset(new CCryptokiSlotMonitor(*this, m_startedEvent.get(), m_stopEvent.get()));
}

void CCryptokiLibrary::Load() REQUIRES(g_instanceLock) {
  // Read for this token layer alone.
  const CTokenLayerSettings settings = g_readSettings ? g_readSettings() : CTokenLayerSettings();
  const WString& moduleName = settings.moduleName;
  m_module = LoadMakerModule(moduleName);
  if (!m_module) TraceModuleProblem(moduleName, "not loaded", GetLastError());
  if (m_module) {
    const CK_C_GetFunctionList getFunctionList = reinterpret_cast<CK_C_GetFunctionList>(
        reinterpret_cast<void*>(GetProcAddress(m_module, kGetFunctionListExport)));
    if (getFunctionList) {
      // The list as the call leaves it decides, not the call's result.
      CK_FUNCTION_LIST_PTR list = nullptr;
      getFunctionList(&list);
      m_functionList = list;
    }
    if (!m_functionList.load()) TraceModuleProblem(moduleName, "gives no function list", 0);
  }
  Initialize();
  CreateTokens(TokenProfileFor(settings.tokenProfile));
}

void CCryptokiLibrary::Initialize() {
  if (!IsLoaded()) return;
  // No mutex callbacks: the module may use the system's locking, since it is called
  // from client threads and the monitor at once.
  CK_C_INITIALIZE_ARGS args = {};
  args.flags = CKF_OS_LOCKING_OK;
  const CK_RV rv = CallCryptokiWith(GetFunctionList(), &CK_FUNCTION_LIST::C_Initialize,
                                    static_cast<CK_VOID_PTR>(&args));
  // Already initialised by another component of the process counts as failure too: its
  // C_Finalize is not ours to call.
  if (rv != CKR_OK) m_functionList = nullptr;
}

bool CCryptokiLibrary::ReadSlotList(bool onlyPresent, std::vector<CK_SLOT_ID>& slots,
                                    CK_RV* result) {
  slots.clear();
  const CK_BBOOL tokenPresent = onlyPresent ? CK_TRUE : CK_FALSE;
  CK_ULONG count = 0;
  *result = CallCryptokiWith(GetFunctionList(), &CK_FUNCTION_LIST::C_GetSlotList, tokenPresent,
                             static_cast<CK_SLOT_ID_PTR>(nullptr), &count);
  if (*result != CKR_OK) return false;
  if (count == 0) return true;
  slots.resize(BoundedCount(count, kMostSlots));
  count = slots.size();
  *result = CallCryptokiWith(GetFunctionList(), &CK_FUNCTION_LIST::C_GetSlotList, tokenPresent,
                             slots.data(), &count);
  if (*result != CKR_OK) {
    slots.clear();
    return false;
  }
  slots.resize(BoundedCount(count, slots.size()));
  return true;
}

void CCryptokiLibrary::CreateTokens(const CTokenProfile& profile) {
  if (!IsLoaded()) return;
  std::vector<CK_SLOT_ID> slots;
  CK_RV rv = CKR_OK;
  if (!ReadSlotList(false, slots, &rv)) return;
  for (CK_SLOT_ID slotId : slots) {
    // A slot reported twice keeps its first token object.
    if (m_tokens.count(slotId) == 0) {
      m_tokens[slotId].reset(new CCryptokiToken(slotId, profile));
    }
  }
}

void CCryptokiLibrary::StartMonitor() {
  // Without a monitor nobody would ever finish the first pass, and every listing of the
  // tokens would wait for ever.
  if (!m_monitor->Start(nullptr)) m_startedEvent->Set();
}

// Only for a library whose monitor has ended or never ran (RemoveUser, TakeUpRetired).
CCryptokiLibrary::~CCryptokiLibrary() {
  m_monitor.reset();
  // Each token logs out and closes its session while the module is still initialised.
  for (auto& entry : m_tokens) entry.second.reset();
  m_startedEvent.reset();
  m_stopEvent.reset();
  if (m_module) {
    const CK_FUNCTION_LIST_PTR list = m_functionList.exchange(nullptr);
    if (list) {
      CallCryptokiWith(list, &CK_FUNCTION_LIST::C_Finalize, static_cast<CK_VOID_PTR>(nullptr));
    }
    const HMODULE module = m_module;
    m_module = nullptr;
    FreeLibrary(module);
  }
  m_tokens.clear();
  // Last: the caller is a client of the provider library, which holds a reference of its
  // own for the call.
  if (m_self) FreeLibrary(m_self);
}

bool CCryptokiLibrary::IsLoaded() const {
  return m_module != nullptr && m_functionList.load() != nullptr;
}

CK_FUNCTION_LIST_PTR CCryptokiLibrary::GetFunctionList() const {
  return m_functionList.load();
}

CCryptokiToken* CCryptokiLibrary::FindToken(CK_SLOT_ID slotId) const {
  const auto it = m_tokens.find(slotId);
  return it != m_tokens.end() ? it->second.get() : nullptr;
}

CK_RV CCryptokiLibrary::RefreshPresentTokens() {
  if (!IsLoaded()) return CKR_CRYPTOKI_NOT_INITIALIZED;
  std::vector<CK_SLOT_ID> slots;
  CK_RV rv = CKR_OK;
  if (!ReadSlotList(true, slots, &rv)) return rv;
  for (CK_SLOT_ID slotId : slots) {
    CCryptokiToken* token = FindToken(slotId);
    if (!token) continue;
    rv = token->Refresh(false);
    if (rv != CKR_OK) return rv;
  }
  return CKR_OK;
}

CK_RV CCryptokiLibrary::RefreshToken(CK_SLOT_ID slotId, bool force) {
  CCryptokiToken* token = FindToken(slotId);
  return token ? token->Refresh(force) : CKR_OK;
}

std::vector<CK_SLOT_ID> CCryptokiLibrary::ListTokens(bool onlyPresent) {
  m_startedEvent->Wait(INFINITE);
  std::vector<CK_SLOT_ID> slots;
  for (const auto& entry : m_tokens) {
    if (!onlyPresent || entry.second->IsTokenPresent()) slots.push_back(entry.first);
  }
  return slots;
}

CTokenResult CCryptokiLibrary::SelectToken(DWORD flags, CK_SLOT_ID* slotId) {
  for (;;) {
    const std::vector<CK_SLOT_ID> present = ListTokens(true);
    if (!present.empty()) {
      *slotId = present.front();
      return CKR_OK;
    }
    if (flags & NCRYPT_SILENT_FLAG) return CTokenResult::Found(CTokenResult::Finding::kSilent);
    // Only OK asks again: Cancel ends it, and so does a box that could not be shown (a
    // process without a desktop), which would otherwise be asked for ever.
    const int answer = MessageBoxW(nullptr, QZR_W("Please insert a token"), QZR_W("Korvane KSP"),
                                   MB_OKCANCEL | MB_ICONINFORMATION);
    if (answer != IDOK) return CKR_FUNCTION_CANCELED;
  }
}

bool CCryptokiLibrary::StopMonitor() {
  DWORD code = 0;
  if (!m_monitor || !m_monitor->GetExitCode(code)) return true;  // never started
  // A first pass still running is finished before the stop is seen; the bound covers it.
  // The wait is for the thread's very end, not only its body's: it has let go of the
  // provider library then, so the unload that may follow happens on the client's thread.
  m_stopEvent->Set();
  return m_monitor->Wait(kMonitorStopWait);
}

bool CCryptokiLibrary::FindKeySlot(const WString& name, CK_SLOT_ID* slotId) {
  const std::vector<CK_SLOT_ID> present = ListTokens(true);
  for (CK_SLOT_ID slot : present) {
    if (HoldsKey(FindToken(slot), name)) {
      *slotId = slot;
      return true;
    }
  }
  // Asked for by clients probing the provider; never worth rebuilding the tokens for.
  if (name == QZR_W("cngLengths")) return false;
  for (CK_SLOT_ID slot : present) {
    RefreshToken(slot, true);
    if (HoldsKey(FindToken(slot), name)) {
      *slotId = slot;
      return true;
    }
  }
  return false;
}
