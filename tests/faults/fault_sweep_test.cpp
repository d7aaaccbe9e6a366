// Every scenario of the key storage table run again and again with one PKCS #11 call
// failing: the first call of the run, then the second, and so on until a run no longer
// reaches the planned failure, for each of four results a failing token gives. Every run
// must end with a documented status, a run that succeeds despite the failure must have
// produced the right result, and a run of the same scenario straight after, on the same
// provider and without a failure, must succeed: a failed call leaves nothing broken
// behind. The sanitizer builds check that no run crashes or leaks. The runs are counted
// per scenario and result and printed at the end.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "auth/credential_functions.h"
#include "common/documented_status.h"
#include "common/provider_on_soft_token.h"
#include "tests/operations/rsa_check.h"

namespace {

constexpr CK_SLOT_ID kSlot = 1;
constexpr DWORD kModulusBytes = 256;
constexpr DWORD kBlobBytes = 283;  // the blob header, the exponent 65537 and the modulus
// A sweep still reaching its failure after this many runs never ends.
constexpr CK_ULONG kMostRuns = 500;

// The last is success only for a login: from any other call it is a failure that must not
// pass for a result.
const CK_RV kResults[] = {CKR_DEVICE_ERROR, CKR_SESSION_HANDLE_INVALID, CKR_DEVICE_REMOVED,
                          CKR_HOST_MEMORY, CKR_USER_ALREADY_LOGGED_IN};

const char* ResultName(CK_RV result) {
  switch (result) {
    case CKR_DEVICE_ERROR: return "CKR_DEVICE_ERROR";
    case CKR_SESSION_HANDLE_INVALID: return "CKR_SESSION_HANDLE_INVALID";
    case CKR_DEVICE_REMOVED: return "CKR_DEVICE_REMOVED";
    case CKR_HOST_MEMORY: return "CKR_HOST_MEMORY";
    case CKR_USER_ALREADY_LOGGED_IN: return "CKR_USER_ALREADY_LOGGED_IN";
    default: return "?";
  }
}

// Runs per scenario and result, kept for the table at the end of the program.
std::map<std::string, std::map<CK_RV, CK_ULONG>>& RunCounts() {
  static std::map<std::string, std::map<CK_RV, CK_ULONG>> counts;
  return counts;
}

class CRunTable : public ::testing::Environment {
 public:
  void TearDown() override {
    if (RunCounts().empty()) return;
    std::printf("\nfault injection runs (each followed by a run without a failure)\n");
    std::printf("%-26s", "scenario");
    for (CK_RV result : kResults) std::printf(" %27s", ResultName(result));
    std::printf(" %7s\n", "all");
    CK_ULONG total = 0;
    for (const auto& scenario : RunCounts()) {
      std::printf("%-26s", scenario.first.c_str());
      CK_ULONG all = 0;
      for (CK_RV result : kResults) {
        const auto it = scenario.second.find(result);
        const CK_ULONG runs = it != scenario.second.end() ? it->second : 0;
        std::printf(" %27lu", static_cast<unsigned long>(runs));
        all += runs;
      }
      std::printf(" %7lu\n", static_cast<unsigned long>(all));
      total += all;
    }
    std::printf("%-26s %*s %7lu\n", "all", 27 * 5 + 4, "", static_cast<unsigned long>(total));
  }
};

[[maybe_unused]] const auto* const kRunTable = ::testing::AddGlobalTestEnvironment(new CRunTable);

// What one run works with: the provider, the handles it made, and what a successful run
// must have produced.
struct RunState {
  CProviderOnSoftToken* world = nullptr;
  NCRYPT_KEY_STORAGE_FUNCTION_TABLE* table = nullptr;
  NCRYPT_PROV_HANDLE provider = 0;
  NCRYPT_KEY_HANDLE key = 0;
  RsaPublicKey publicKey;
  Bytes expectedBlob;
  Bytes input;   // the hash signed, the ciphertext decrypted, the certificate stored
  Bytes output;  // the signature, the plaintext, the blob exported
  Bytes message;
  int created = 0;
  WString name;
  // The planned failure came during this run's act.
  bool failureReached = false;
};

SECURITY_STATUS OpenKey(RunState& run, const WString& name) {
  return run.table->OpenKey(run.provider, &run.key, name.c_str(), 0, 0);
}

void FreeKey(RunState& run) {
  if (run.key != 0) run.table->FreeKey(run.provider, run.key);
  run.key = 0;
}

SECURITY_STATUS ExportBlob(RunState& run, NCRYPT_KEY_HANDLE key, Bytes* blob) {
  DWORD size = 0;
  SECURITY_STATUS status = run.table->ExportKey(run.provider, key, 0, QZR_W("RSAPUBLICBLOB"),
                                                nullptr, nullptr, 0, &size, 0);
  if (status != ERROR_SUCCESS) return status;
  blob->assign(size, 0);
  status = run.table->ExportKey(run.provider, key, 0, QZR_W("RSAPUBLICBLOB"), nullptr,
                                blob->data(), size, &size, 0);
  blob->resize(status == ERROR_SUCCESS ? size : 0);
  return status;
}

// The key's public half, read without a failure planned, for checking what the runs made.
bool ReadPublicKey(RunState& run) {
  Bytes blob;
  return ExportBlob(run, run.key, &blob) == ERROR_SUCCESS &&
         ParseRsaPublicBlob(blob, &run.publicKey) && run.publicKey.modulus.size() == kModulusBytes;
}

// The values of the certificate objects with that CKA_ID on the token, read straight
// from the module.
std::vector<Bytes> StoredCertificates(RunState& run, const std::string& id) {
  CK_FUNCTION_LIST* module = run.world->Module();
  std::vector<Bytes> values;
  CK_SESSION_HANDLE session = 0;
  if (module->C_OpenSession(kSlot, CKF_SERIAL_SESSION, nullptr, nullptr, &session) != CKR_OK) {
    return values;
  }
  CK_OBJECT_CLASS certificateClass = CKO_CERTIFICATE;
  CK_ATTRIBUTE search[] = {
      {CKA_CLASS, &certificateClass, sizeof certificateClass},
      {CKA_ID, const_cast<char*>(id.data()), static_cast<CK_ULONG>(id.size())},
  };
  CK_OBJECT_HANDLE objects[8];
  CK_ULONG count = 0;
  if (module->C_FindObjectsInit(session, search, 2) == CKR_OK) {
    if (module->C_FindObjects(session, objects, 8, &count) != CKR_OK) count = 0;
    module->C_FindObjectsFinal(session);
  }
  for (CK_ULONG i = 0; i < count; ++i) {
    CK_ATTRIBUTE value = {CKA_VALUE, nullptr, 0};
    if (module->C_GetAttributeValue(session, objects[i], &value, 1) != CKR_OK) continue;
    Bytes bytes(value.ulValueLen);
    value.pValue = bytes.data();
    if (module->C_GetAttributeValue(session, objects[i], &value, 1) == CKR_OK) {
      values.push_back(bytes);
    }
  }
  module->C_CloseSession(session);
  return values;
}

// Process attach, GetKeyStorageInterface, OpenProvider, the call, and the detach that
// takes the whole provider down again; the status of the first step that failed.
SECURITY_STATUS LoadCallUnload(RunState& run,
                               const std::function<SECURITY_STATUS(RunState&)>& call) {
  SECURITY_STATUS status = NTE_FAIL;
  if (run.world->Attach()) {
    run.table = run.world->Table();
    status = run.table->OpenProvider(&run.provider, QZR_W("Korvane Key Storage Provider"), 0);
    if (status == ERROR_SUCCESS) {
      status = call(run);
      FreeKey(run);
      run.table->FreeProvider(run.provider);
      run.provider = 0;
    }
  }
  run.world->Detach();
  return status;
}

struct Scenario {
  const char* name;
  std::vector<SoftKey> keys;
  // The scenario starts before the process attach: the provider is loaded inside it.
  bool loadsProvider = false;
  // Logins take the PIN from the token's PIN pad; without one, from the PIN dialog.
  bool pinPad = true;
  // Without a failure: brings the provider to where the scenario starts.
  std::function<bool(RunState&)> prepare = [](RunState&) { return true; };
  // The scenario itself: the status of its first call that did not succeed.
  std::function<SECURITY_STATUS(RunState&)> act;
  // After a successful act: what it produced is right.
  std::function<bool(RunState&)> check = [](RunState&) { return true; };
  // After the act, failure or not: undoes what the act leaves to its caller.
  std::function<void(RunState&)> release = [](RunState& run) { FreeKey(run); };
};

SoftKey KeyWithoutPublicKey() {
  SoftKey key;
  key.withPublicKey = false;
  key.withCertificate = true;
  return key;
}

// The same key pair under another name, with a public key object: what the export
// from the certificate must give.
SoftKey ReferenceKey() {
  SoftKey key;
  key.name = "reference";
  key.id = "reference-id";
  return key;
}

SoftKey OtherKey() {
  SoftKey key;
  key.file = "rsa1024_a";
  key.name = "other";
  key.id = "other-id";
  return key;
}

std::vector<Scenario> Scenarios() {
  std::vector<Scenario> scenarios;

  Scenario open;
  open.name = "open a key";
  // The key comes to the token after the provider has listed it, as from another
  // process: the open rebuilds the token's key list.
  open.keys = {OtherKey()};
  open.prepare = [](RunState& run) {
    if (OpenKey(run, QZR_W("other")) != ERROR_SUCCESS) return false;
    FreeKey(run);
    return run.world->ImportKey(kSlot, SoftKey());
  };
  open.act = [](RunState& run) { return OpenKey(run, QZR_W("key")); };
  // The handle answers for the key. After a failure its facts may be short: a key pair
  // is listed with what its attribute reads gave, and a failed read leaves that fact out
  // until the key list is next rebuilt.
  open.check = [](RunState& run) {
    DWORD length = 0;
    DWORD size = 0;
    return run.table->GetKeyProperty(run.provider, run.key, QZR_W("Length"),
                                     reinterpret_cast<PBYTE>(&length), sizeof length, &size,
                                     0) == ERROR_SUCCESS &&
           size == sizeof length && (run.failureReached || length == 2048);
  };
  scenarios.push_back(open);

  Scenario sign;
  sign.name = "sign";
  sign.keys = {SoftKey()};
  sign.prepare = [](RunState& run) {
    run.input = Bytes(32, 0x5A);
    return OpenKey(run, QZR_W("key")) == ERROR_SUCCESS && ReadPublicKey(run);
  };
  sign.act = [](RunState& run) {
    BCRYPT_PKCS1_PADDING_INFO padding{QZR_W("SHA256")};
    run.output.assign(kModulusBytes, 0);
    DWORD size = 0;
    const SECURITY_STATUS status =
        run.table->SignHash(run.provider, run.key, &padding, run.input.data(),
                            static_cast<DWORD>(run.input.size()), run.output.data(),
                            kModulusBytes, &size, BCRYPT_PAD_PKCS1);
    run.output.resize(status == ERROR_SUCCESS ? size : 0);
    return status;
  };
  sign.check = [](RunState& run) {
    return VerifyPkcs1Signature(run.publicKey, "SHA256", run.input, run.output);
  };
  sign.release = [](RunState&) {};
  scenarios.push_back(sign);

  // The login of the signature asks the PIN dialog, whose answers are queued: enough of
  // them for a failed login, its new prompt and the run after it.
  Scenario typed = sign;
  typed.name = "sign with a typed PIN";
  typed.pinPad = false;
  typed.prepare = [prepare = sign.prepare](RunState& run) {
    for (int i = 0; i < 4; ++i) {
      if (run.world->Dialog().QueuePin(CProviderOnSoftToken::kUserPin) != 0) return false;
    }
    return prepare(run);
  };
  scenarios.push_back(typed);

  Scenario decrypt;
  decrypt.name = "decrypt";
  decrypt.keys = {SoftKey()};
  decrypt.prepare = [](RunState& run) {
    run.message = Bytes{'f', 'a', 'u', 'l', 't', 's'};
    if (OpenKey(run, QZR_W("key")) != ERROR_SUCCESS || !ReadPublicKey(run)) return false;
    run.input = EncryptPkcs1(run.publicKey, run.message);
    return run.input.size() == kModulusBytes;
  };
  decrypt.act = [](RunState& run) {
    run.output.assign(kModulusBytes, 0);
    DWORD size = 0;
    const SECURITY_STATUS status = run.table->Decrypt(
        run.provider, run.key, run.input.data(), static_cast<DWORD>(run.input.size()), nullptr,
        run.output.data(), kModulusBytes, &size, NCRYPT_PAD_PKCS1_FLAG);
    run.output.resize(status == ERROR_SUCCESS ? size : 0);
    return status;
  };
  decrypt.check = [](RunState& run) { return run.output == run.message; };
  decrypt.release = [](RunState&) {};
  scenarios.push_back(decrypt);

  Scenario exportKey;
  exportKey.name = "export from a certificate";
  // The key has no public key object: its first export reads the certificate.
  exportKey.keys = {KeyWithoutPublicKey(), ReferenceKey()};
  exportKey.prepare = [](RunState& run) {
    if (OpenKey(run, QZR_W("reference")) != ERROR_SUCCESS) return false;
    const SECURITY_STATUS status = ExportBlob(run, run.key, &run.expectedBlob);
    FreeKey(run);
    return status == ERROR_SUCCESS && run.expectedBlob.size() == kBlobBytes &&
           OpenKey(run, QZR_W("key")) == ERROR_SUCCESS;
  };
  exportKey.act = [](RunState& run) { return ExportBlob(run, run.key, &run.output); };
  exportKey.check = [](RunState& run) { return run.output == run.expectedBlob; };
  exportKey.release = [](RunState&) {};
  scenarios.push_back(exportKey);

  Scenario store;
  store.name = "store a certificate";
  store.keys = {SoftKey()};
  store.prepare = [](RunState& run) {
    run.input = ReadTestData("rsa2048_a.crt.der");
    return !run.input.empty() && OpenKey(run, QZR_W("key")) == ERROR_SUCCESS;
  };
  store.act = [](RunState& run) {
    return run.table->SetKeyProperty(run.provider, run.key, QZR_W("SmartCardKeyCertificate"),
                                     run.input.data(), static_cast<DWORD>(run.input.size()), 0);
  };
  // One certificate beside the key, however many runs stored it.
  store.check = [](RunState& run) {
    return StoredCertificates(run, SoftKey().id) == std::vector<Bytes>{run.input};
  };
  store.release = [](RunState&) {};
  scenarios.push_back(store);

  Scenario create;
  create.name = "create and finalize a key";
  create.keys = {SoftKey()};
  create.prepare = [](RunState& run) {
    if (OpenKey(run, QZR_W("key")) != ERROR_SUCCESS) return false;
    FreeKey(run);
    return true;
  };
  create.act = [](RunState& run) {
    // A new name for every key: a key finalized despite a failure keeps its name taken.
    run.name = QZR_W("created") + WideText(std::to_string(++run.created));
    SECURITY_STATUS status = run.table->CreatePersistedKey(run.provider, &run.key, QZR_W("RSA"),
                                                           run.name.c_str(), 0, 0);
    if (status != ERROR_SUCCESS) return status;
    // The smallest key the provider makes, so that the many runs stay quick.
    DWORD length = 1024;
    status = run.table->SetKeyProperty(run.provider, run.key, QZR_W("Length"),
                                       reinterpret_cast<PBYTE>(&length), sizeof length, 0);
    if (status != ERROR_SUCCESS) return status;
    return run.table->FinalizeKey(run.provider, run.key, 0);
  };
  // The key is on the token under its name: a new handle opens it. Without a failure
  // it is the key asked for; after one, its facts may be short, as with an open.
  create.check = [](RunState& run) {
    NCRYPT_KEY_HANDLE opened = 0;
    if (run.table->OpenKey(run.provider, &opened, run.name.c_str(), 0, 0) != ERROR_SUCCESS) {
      return false;
    }
    Bytes blob;
    RsaPublicKey key;
    const bool right = run.failureReached || (ExportBlob(run, opened, &blob) == ERROR_SUCCESS &&
                                              ParseRsaPublicBlob(blob, &key) &&
                                              key.modulus.size() == 128);
    run.table->FreeKey(run.provider, opened);
    return right;
  };
  scenarios.push_back(create);

  Scenario load;
  load.name = "load and unload";
  load.keys = {SoftKey()};
  load.loadsProvider = true;
  load.act = [](RunState& run) {
    return LoadCallUnload(run, [](RunState& loaded) { return OpenKey(loaded, QZR_W("key")); });
  };
  load.release = [](RunState& run) {
    // The test holds the module, so it outlives the provider's unload: a module left
    // initialised by a failed C_Finalize is finalised here, as unloading it would.
    CK_INFO info;
    if (run.world->Module()->C_GetInfo(&info) == CKR_OK) run.world->Module()->C_Finalize(nullptr);
  };
  scenarios.push_back(load);

  // The unload after a login: the session is logged out before it is closed.
  Scenario loadSign = load;
  loadSign.name = "load, sign and unload";
  loadSign.act = [](RunState& run) {
    return LoadCallUnload(run, [](RunState& loaded) {
      const SECURITY_STATUS status = OpenKey(loaded, QZR_W("key"));
      if (status != ERROR_SUCCESS) return status;
      BCRYPT_PKCS1_PADDING_INFO padding{QZR_W("SHA256")};
      Bytes hash(32, 0x33);
      loaded.output.assign(kModulusBytes, 0);
      DWORD size = 0;
      return loaded.table->SignHash(loaded.provider, loaded.key, &padding, hash.data(), 32,
                                    loaded.output.data(), kModulusBytes, &size,
                                    BCRYPT_PAD_PKCS1);
    });
  };
  scenarios.push_back(loadSign);

  return scenarios;
}

// One scenario with one result: a test of its own, so that the sweeps run side by side.
class FaultSweep : public ::testing::TestWithParam<std::tuple<Scenario, CK_RV>> {
 protected:
  const Scenario& TheScenario() const { return std::get<0>(GetParam()); }
  CK_RV TheResult() const { return std::get<1>(GetParam()); }

  void SetUp() override { ASSERT_TRUE(world_.Load()) << world_.Error(); }
  void TearDown() override { world_.Unload(); }

  // A new token with the scenario's keys, and a new provider over it unless the
  // scenario loads its own. No PIN is ever typed at a terminal: a token without a PIN pad
  // gets the PINs its scenario queues, and a prompt beyond them is cancelled.
  bool StartRun(RunState* run) {
    // A scenario that loads the provider itself finds it unloaded. The others keep the
    // library loaded from run to run (each run's token layer goes with its last provider
    // handle): under Wine a process can load and unload a library only about a thousand
    // times, fewer than the runs of one sweep.
    if (TheScenario().loadsProvider) world_.Detach();
    world_.Dialog().Clear();
    *run = RunState();
    run->world = &world_;
    TestToken token;
    token.reader = "fault reader";
    token.label = "fault token";
    token.userPin = CProviderOnSoftToken::kUserPin;
    token.flags = TheScenario().pinPad ? CKF_PROTECTED_AUTHENTICATION_PATH : 0;
    const QZR_CONTROL_INTERFACE& control = world_.Control();
    if (control.Reset() != CKR_OK || AddTestToken(control, kSlot, token) != CKR_OK) return false;
    for (const SoftKey& key : TheScenario().keys) {
      if (!world_.ImportKey(kSlot, key)) return false;
    }
    if (TheScenario().loadsProvider) return true;
    if (!world_.Attach()) return false;
    run->table = world_.Table();
    return run->table->OpenProvider(&run->provider, QZR_W("Korvane Key Storage Provider"), 0) ==
           ERROR_SUCCESS;
  }

  void EndRun(RunState* run) {
    if (run->table != nullptr && run->provider != 0) {
      FreeKey(*run);
      run->table->FreeProvider(run->provider);
    }
  }

  // The calls the token saw since the last look, for the message of a failed check.
  std::string Calls() {
    std::string calls;
    char result[16];
    for (const QZR_LOG_ENTRY& entry : world_.Log()) {
      std::snprintf(result, sizeof result, "%lX", static_cast<unsigned long>(entry.result));
      calls += std::string(" ") + entry.function + "=" + result;
    }
    world_.Control().ClearLog();
    return calls;
  }

  // One run with the nth call failing; false once the run ended without reaching it.
  bool RunWithFailure(CK_ULONG nth, CK_RV result) {
    const Scenario& scenario = TheScenario();
    RunState run;
    EXPECT_TRUE(StartRun(&run)) << world_.Error();
    EXPECT_TRUE(scenario.prepare(run));
    if (::testing::Test::HasFailure()) return false;

    const QZR_CONTROL_INTERFACE& control = world_.Control();
    control.ClearLog();
    EXPECT_EQ(control.FailCall("*", nth, result), CKR_OK);
    const SECURITY_STATUS status = scenario.act(run);
    SCOPED_TRACE("the calls of the run:" + Calls());
    const bool reached = control.GetPendingFailureCount() == 0;
    control.ClearFailures();
    run.failureReached = reached;
    EXPECT_TRUE(IsDocumentedKeyStorageStatus(status)) << std::hex << status;
    // A run the failure never reached is a run without one.
    if (!reached) {
      EXPECT_EQ(status, ERROR_SUCCESS) << std::hex << status;
    }
    if (status == ERROR_SUCCESS) {
      EXPECT_TRUE(scenario.check(run)) << "a wrong result";
    }
    scenario.release(run);

    Calls();
    const SECURITY_STATUS again = scenario.act(run);
    SCOPED_TRACE("the calls of the run after it:" + Calls());
    EXPECT_EQ(again, ERROR_SUCCESS) << "no recovery: 0x" << std::hex << again;
    if (again == ERROR_SUCCESS) {
      EXPECT_TRUE(scenario.check(run)) << "a wrong result after it";
    }
    scenario.release(run);
    EndRun(&run);
    return reached;
  }

  // Loaded and unloaded by the system's loader, as CNG's router does it.
  CProviderOnSoftToken world_{QZR_PROVIDER_LIBRARY};
};

TEST_P(FaultSweep, EveryCallFailingInTurnEndsInADocumentedStatusAndTheNextRunSucceeds) {
  // A typed PIN travels in the system's credential protection.
  if (!TheScenario().pinPad) SKIP_WITHOUT_CREDENTIAL_PROTECTION();
  CK_ULONG runs = 0;
  bool reached = true;
  while (reached && runs < kMostRuns) {
    ++runs;
    SCOPED_TRACE(::testing::Message() << TheScenario().name << ", call " << runs
                                      << " failing with " << ResultName(TheResult()));
    reached = RunWithFailure(runs, TheResult());
    if (HasFailure()) break;
  }
  RunCounts()[TheScenario().name][TheResult()] = runs;
  ASSERT_FALSE(HasFailure());
  ASSERT_FALSE(reached) << "the runs kept reaching the failure";
  // Every scenario calls the token: its first call fails at least once.
  EXPECT_GT(runs, 1u);
}

void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

// "sign" with CKR_DEVICE_ERROR: Sign_DEVICE_ERROR.
std::string SweepName(const ::testing::TestParamInfo<std::tuple<Scenario, CK_RV>>& info) {
  std::string name;
  bool upper = true;
  for (const char* c = std::get<0>(info.param).name; *c != 0; ++c) {
    if (!std::isalnum(static_cast<unsigned char>(*c))) {
      upper = true;
      continue;
    }
    name.push_back(upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(*c))) : *c);
    upper = false;
  }
  return name + "_" + (ResultName(std::get<1>(info.param)) + 4);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, FaultSweep,
                         ::testing::Combine(::testing::ValuesIn(Scenarios()),
                                            ::testing::ValuesIn(kResults)),
                         SweepName);

}  // namespace
