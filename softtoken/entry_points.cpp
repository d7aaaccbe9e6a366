// The module's boundary: every PKCS #11 export counts the call against the failures a
// test has planned, hands it to the module, logs it, waits when a test holds it, and
// lets nothing escape.
#include <chrono>
#include <new>
#include <thread>
#include <utility>

#include "cryptoki/pkcs11_types.h"
#include "platform/win32.h"
#include "softtoken/call_journal.h"
#include "softtoken/call_log.h"
#include "softtoken/soft_module.h"

using qzr::softtoken::CCallRecord;
using qzr::softtoken::CSoftModule;

namespace {

using FalseReport = qzr::softtoken::CFaultPlan::FalseReport;

// describe(record, done) notes the arguments before the call (done false) and what it
// returned (done true); body does the work. A planned failure does none of the work;
// failed(module, result) then does what every failure of the function does in PKCS #11.
// A planned false report lets the work be done and then answers CKR_OK, with
// falsify(report) putting the false count or length in place.
template <typename Describe, typename Body, typename Failed, typename Falsify>
CK_RV Entry(const char* name, Describe describe, Body body, Failed failed,
            Falsify falsify) noexcept {
  // Journalled before the check below, so a call that comes once the module is gone still leaves
  // its name. Both steps stand outside the try in a noexcept function, so neither may throw: that
  // would terminate the process.
  qzr::softtoken::JournalCall(name);
  // Asked before Instance(), so a module that is gone is not touched. Such a call gets no delay,
  // no record in the log and no planned failure.
  if (CSoftModule::IsGone()) return CKR_CRYPTOKI_NOT_INITIALIZED;
  try {
    CSoftModule& module = CSoftModule::Instance();
    // Before anything of the call is looked at, as a slow reader would hold it.
    const CK_ULONG delay = module.Faults().DelayFor(name);
    // The delay is in milliseconds and is spent on the caller's own thread: 250 makes the call at
    // least a quarter of a second longer. Zero skips the sleep.
    if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    CCallRecord record(name);
    // The arguments have to be noted before the body runs, because the body may overwrite them: a
    // length that goes in as the room available comes back as the size used, in the same variable.
    describe(record, false);
    CK_RV rv = CKR_OK;
    FalseReport report = {};
    // The planned code arrives through rv. The false report is asked for only on the other branch,
    // so one call cannot both fail as planned and report falsely.
    if (module.Faults().ShouldFail(name, &rv)) {
      failed(module, rv);
    } else {
      rv = body(module);
      if (module.Faults().ShouldReportFalsely(name, &report)) {
        falsify(report);
        // The body's own result is dropped, even an error: if the body answered
        // CKR_BUFFER_TOO_SMALL, the caller still sees CKR_OK beside the false value.
        rv = CKR_OK;
      }
    }
    // Must come before the second describe, which may read it: C_WaitForSlotEvent notes the slot
    // only when the result is CKR_OK.
    record.Result(rv);
    // Runs after falsify, so the record gets the false count or length that the caller sees. It
    // runs after a planned failure too, when the outputs are still as the caller left them.
    describe(record, true);
    // The record is moved into the log, so nothing may use it from here on.
    module.Log().Append(std::move(record));
    // Logged and done, only the answer kept back: what the test holds the call for has
    // happened inside the module by then.
    module.Holds().WaitIfHeld(name);
    return rv;
  } catch (const std::bad_alloc&) {
    // Exceptions must not cross into a C caller, so each becomes a return code. One thrown by
    // describe or body skips Append, and that call is then missing from the log although the
    // journal was given its name.
    return CKR_HOST_MEMORY;
  } catch (...) {
    return CKR_GENERAL_ERROR;
  }
}

// For functions that have work to do on failure but no count or length to falsify. A planned false
// report still turns their result into CKR_OK; only the falsifying step is empty.
template <typename Describe, typename Body, typename Failed>
CK_RV Entry(const char* name, Describe describe, Body body, Failed failed) noexcept {
  // Five arguments select the first template, so this forwards and does not call itself.
  return Entry(name, describe, body, failed, [](const FalseReport&) {});
}

// The plain form, for functions that have nothing to undo when a planned failure skips their body.
template <typename Describe, typename Body>
CK_RV Entry(const char* name, Describe describe, Body body) noexcept {
  return Entry(name, describe, body, [](CSoftModule&, CK_RV) {});
}

// The false report of a count or output length.
auto Reports(CK_ULONG_PTR reported) {
  // The pointer is captured by value because the lambda outlives this function's parameter; a
  // reference to it would dangle.
  return [reported](const FalseReport& report) {
    // The body's result is not looked at before a false report, so a caller's null pointer can get
    // this far and has to be skipped.
    if (reported) *reported = report.value;
  };
}

// Fills the fourth place for functions that need the fifth, the false report, but have nothing to
// end when they fail.
void NoFailureWork(CSoftModule&, CK_RV) {}

// A failed single-part signature or decryption ends its operation, unless it asked for
// more room: the caller has no operation left to finish or end.
auto EndsSigning(CK_SESSION_HANDLE session) {
  // Entry calls this only for a planned failure, where the body did not run and so could not end
  // the operation itself. After a real failure the body has had its turn and this is not called.
  return [session](CSoftModule& m, CK_RV rv) {
    // A null mechanism and no key tell SignInit to end the operation. What it returns is ignored,
    // since the caller is to see the planned code. With CKR_BUFFER_TOO_SMALL the operation stays,
    // so the caller can come back with a larger buffer.
    if (rv != CKR_BUFFER_TOO_SMALL) m.SignInit(session, nullptr, CK_INVALID_HANDLE);
  };
}
// The same rule for decryption, shared by C_Decrypt and C_DecryptFinal.
auto EndsDecryption(CK_SESSION_HANDLE session) {
  return [session](CSoftModule& m, CK_RV rv) {
    if (rv != CKR_BUFFER_TOO_SMALL) m.DecryptInit(session, nullptr, CK_INVALID_HANDLE);
  };
}

// A function the token does not offer, recorded with its session.
CK_RV Unsupported(const char* name, CK_SESSION_HANDLE session) noexcept {
  // Going through Entry lets a function the token lacks be delayed, held, logged or made to fail
  // like the others. Of the arguments only the session is noted; the rest are unnamed in the
  // exports and stay out of the record.
  return Entry(
      name, [&](CCallRecord& r, bool) { r.Session(session); },
      [](CSoftModule& m) { return m.NotSupported(); });
}

// Each comparison gives 0 or 1, so the sum runs from 0 to 4. PKCS #11 wants all four callbacks or
// none; a caller that sets CreateMutex and DestroyMutex but leaves the other two null is logged
// with 2.
CK_ULONG CountMutexCallbacks(CK_VOID_PTR initArgs) {
  // Null arguments count as 0, like a structure without callbacks; the Nulls note beside the count
  // tells the two apart.
  if (!initArgs) return 0;
  const auto* args = static_cast<const CK_C_INITIALIZE_ARGS*>(initArgs);
  return (args->CreateMutex != nullptr) + (args->DestroyMutex != nullptr) +
         (args->LockMutex != nullptr) + (args->UnlockMutex != nullptr);
}

}  // namespace

extern "C" {

// Declared ahead because the function table needs its address, while its own body, below the
// table, needs the table.
QZR_EXPORT CK_RV QZR_CK_CALL C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list);

QZR_EXPORT CK_RV QZR_CK_CALL C_Initialize(CK_VOID_PTR initArgs) {
  // Here and in the exports below the lambdas may capture the parameters by reference, because
  // Entry has finished with them before it returns.
  return Entry(
      "C_Initialize",
      [&](CCallRecord& r, bool done) {
        // Nothing comes back through initArgs, so the second round has nothing to add.
        if (done) return;
        r.Nulls({initArgs}).MutexCallbacks(CountMutexCallbacks(initArgs));
        // The flags can be read only when there is a structure; for null the record has no flags
        // at all.
        if (initArgs) r.Flags(static_cast<const CK_C_INITIALIZE_ARGS*>(initArgs)->flags);
      },
      [&](CSoftModule& m) { return m.Initialize(initArgs); });
}

// The module object and its log have to outlive Finalize: Entry still appends the record and asks
// the holds after the body has returned.
QZR_EXPORT CK_RV QZR_CK_CALL C_Finalize(CK_VOID_PTR reserved) {
  return Entry(
      "C_Finalize", [&](CCallRecord& r, bool) { r.Nulls({reserved}); },
      [&](CSoftModule& m) { return m.Finalize(reserved); });
}

QZR_EXPORT CK_RV QZR_CK_CALL C_GetInfo(CK_INFO_PTR info) {
  return Entry(
      "C_GetInfo", [&](CCallRecord& r, bool) { r.Nulls({info}); },
      [&](CSoftModule& m) { return m.GetInfo(info); });
}

// By PKCS #11 a caller asks twice, first with slots null to learn the count, then with room for
// that many. So count goes in as room and comes out as the number of slots: 4 may go in and 1 come
// back.
QZR_EXPORT CK_RV QZR_CK_CALL C_GetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR slots,
                                           CK_ULONG_PTR count) {
  return Entry(
      "C_GetSlotList",
      [&](CCallRecord& r, bool done) {
        if (done) {
          // Shares its variable with CountIn, so the record keeps both numbers only because they
          // are taken on either side of the body.
          r.CountOut(count);
        } else {
          r.TokenPresent(tokenPresent).Nulls({slots, count}).CountIn(count);
        }
      },
      [&](CSoftModule& m) { return m.GetSlotList(tokenPresent, slots, count); },
      NoFailureWork, Reports(count));
}

QZR_EXPORT CK_RV QZR_CK_CALL C_GetSlotInfo(CK_SLOT_ID slot, CK_SLOT_INFO_PTR info) {
  return Entry(
      "C_GetSlotInfo", [&](CCallRecord& r, bool) { r.Slot(slot).Nulls({info}); },
      [&](CSoftModule& m) { return m.GetSlotInfo(slot, info); });
}

QZR_EXPORT CK_RV QZR_CK_CALL C_GetTokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO_PTR info) {
  return Entry(
      "C_GetTokenInfo", [&](CCallRecord& r, bool) { r.Slot(slot).Nulls({info}); },
      [&](CSoftModule& m) { return m.GetTokenInfo(slot, info); });
}

// The count works both ways, as in C_GetSlotList. A planned false report changes the count alone
// and leaves the types as the body wrote them.
QZR_EXPORT CK_RV QZR_CK_CALL C_GetMechanismList(CK_SLOT_ID slot, CK_MECHANISM_TYPE_PTR types,
                                                CK_ULONG_PTR count) {
  return Entry(
      "C_GetMechanismList",
      [&](CCallRecord& r, bool done) {
        if (done) {
          r.CountOut(count);
        } else {
          r.Slot(slot).Nulls({types, count}).CountIn(count);
        }
      },
      [&](CSoftModule& m) { return m.GetMechanismList(slot, types, count); },
      NoFailureWork, Reports(count));
}

QZR_EXPORT CK_RV QZR_CK_CALL C_GetMechanismInfo(CK_SLOT_ID slot, CK_MECHANISM_TYPE type,
                                                CK_MECHANISM_INFO_PTR info) {
  return Entry(
      "C_GetMechanismInfo",
      [&](CCallRecord& r, bool done) {
        if (done) return;
        // The record takes a whole CK_MECHANISM, so the bare type is wrapped in one without a
        // parameter. It is a local of this lambda, and the record must not keep its address.
        CK_MECHANISM mechanism = {type, nullptr, 0};
        r.Slot(slot).Mechanism(&mechanism).Nulls({info});
      },
      [&](CSoftModule& m) { return m.GetMechanismInfo(slot, type, info); });
}

// Takes a slot and no session, so it cannot go through Unsupported. The PIN and the label are
// unnamed parameters and do not reach the record.
QZR_EXPORT CK_RV QZR_CK_CALL C_InitToken(CK_SLOT_ID slot, CK_UTF8CHAR_PTR, CK_ULONG,
                                         CK_UTF8CHAR_PTR) {
  return Entry(
      "C_InitToken", [&](CCallRecord& r, bool) { r.Slot(slot); },
      [](CSoftModule& m) { return m.NotSupported(); });
}

// The PIN is left unnamed here and in C_SetPIN, so the record gets the session and nothing of the
// PIN.
QZR_EXPORT CK_RV QZR_CK_CALL C_InitPIN(CK_SESSION_HANDLE session, CK_UTF8CHAR_PTR, CK_ULONG) {
  return Unsupported("C_InitPIN", session);
}

QZR_EXPORT CK_RV QZR_CK_CALL C_SetPIN(CK_SESSION_HANDLE session, CK_UTF8CHAR_PTR, CK_ULONG,
                                      CK_UTF8CHAR_PTR, CK_ULONG) {
  return Unsupported("C_SetPIN", session);
}

// The application pointer and the notify callback are noted but not passed on, so OpenSession
// works from the slot and the flags alone.
QZR_EXPORT CK_RV QZR_CK_CALL C_OpenSession(CK_SLOT_ID slot, CK_FLAGS flags,
                                           CK_VOID_PTR application, CK_NOTIFY notify,
                                           CK_SESSION_HANDLE_PTR session) {
  return Entry(
      "C_OpenSession",
      [&](CCallRecord& r, bool done) {
        if (done) {
          // The handle is an output, so it can be noted only once the body has run, and only if
          // the caller gave a place for it.
          if (session) r.Session(*session);
        } else {
          // A function pointer does not convert to const void* by itself, so notify needs the cast
          // to stand in one list with the object pointers.
          r.Slot(slot).Flags(flags).Nulls(
              {application, reinterpret_cast<const void*>(notify), session});
        }
      },
      [&](CSoftModule& m) { return m.OpenSession(slot, flags, session); });
}

QZR_EXPORT CK_RV QZR_CK_CALL C_CloseSession(CK_SESSION_HANDLE session) {
  return Entry(
      "C_CloseSession", [&](CCallRecord& r, bool) { r.Session(session); },
      [&](CSoftModule& m) { return m.CloseSession(session); });
}

QZR_EXPORT CK_RV QZR_CK_CALL C_CloseAllSessions(CK_SLOT_ID slot) {
  return Entry(
      "C_CloseAllSessions", [&](CCallRecord& r, bool) { r.Slot(slot); },
      [&](CSoftModule& m) { return m.CloseAllSessions(slot); });
}

QZR_EXPORT CK_RV QZR_CK_CALL C_GetSessionInfo(CK_SESSION_HANDLE session,
                                              CK_SESSION_INFO_PTR info) {
  return Entry(
      "C_GetSessionInfo", [&](CCallRecord& r, bool) { r.Session(session).Nulls({info}); },
      [&](CSoftModule& m) { return m.GetSessionInfo(session, info); });
}

QZR_EXPORT CK_RV QZR_CK_CALL C_GetOperationState(CK_SESSION_HANDLE session, CK_BYTE_PTR,
                                                 CK_ULONG_PTR) {
  return Unsupported("C_GetOperationState", session);
}

QZR_EXPORT CK_RV QZR_CK_CALL C_SetOperationState(CK_SESSION_HANDLE session, CK_BYTE_PTR,
                                                 CK_ULONG, CK_OBJECT_HANDLE,
                                                 CK_OBJECT_HANDLE) {
  return Unsupported("C_SetOperationState", session);
}

QZR_EXPORT CK_RV QZR_CK_CALL C_Login(CK_SESSION_HANDLE session, CK_USER_TYPE userType,
                                     CK_UTF8CHAR_PTR pin, CK_ULONG pinLen) {
  return Entry(
      "C_Login",
      [&](CCallRecord& r, bool) {
        // The log's PinLogging setting is passed along with the PIN so that the record can go by
        // it. The log is fetched through Instance() because describe is given the record but not
        // the module.
        r.Session(session)
            .Login(userType, pin, pinLen, CSoftModule::Instance().Log().PinLogging())
            .Nulls({pin});
      },
      [&](CSoftModule& m) { return m.Login(session, userType, pin, pinLen); });
}

QZR_EXPORT CK_RV QZR_CK_CALL C_Logout(CK_SESSION_HANDLE session) {
  return Entry(
      "C_Logout", [&](CCallRecord& r, bool) { r.Session(session); },
      [&](CSoftModule& m) { return m.Logout(session); });
}

QZR_EXPORT CK_RV QZR_CK_CALL C_CreateObject(CK_SESSION_HANDLE session,
                                            CK_ATTRIBUTE_PTR attributes, CK_ULONG count,
                                            CK_OBJECT_HANDLE_PTR object) {
  return Entry(
      "C_CreateObject",
      [&](CCallRecord& r, bool done) {
        if (done) {
          // The new object's handle, read after the body for the same reason as the session in
          // C_OpenSession.
          if (object) r.Object(*object);
        } else {
          // Here the template's values are the caller's input, so the whole template goes to the
          // record; C_GetAttributeValue, whose values are still to be filled, gives only the
          // shape.
          r.Session(session).Template(attributes, count).Nulls({attributes, object});
        }
      },
      [&](CSoftModule& m) { return m.CreateObject(session, attributes, count, object); });
}

QZR_EXPORT CK_RV QZR_CK_CALL C_CopyObject(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE,
                                          CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR) {
  return Unsupported("C_CopyObject", session);
}

QZR_EXPORT CK_RV QZR_CK_CALL C_DestroyObject(CK_SESSION_HANDLE session,
                                             CK_OBJECT_HANDLE object) {
  return Entry(
      "C_DestroyObject", [&](CCallRecord& r, bool) { r.Session(session).Object(object); },
      [&](CSoftModule& m) { return m.DestroyObject(session, object); });
}

QZR_EXPORT CK_RV QZR_CK_CALL C_GetObjectSize(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE,
                                             CK_ULONG_PTR) {
  return Unsupported("C_GetObjectSize", session);
}

QZR_EXPORT CK_RV QZR_CK_CALL C_GetAttributeValue(CK_SESSION_HANDLE session,
                                                 CK_OBJECT_HANDLE object,
                                                 CK_ATTRIBUTE_PTR attributes, CK_ULONG count) {
  return Entry(
      "C_GetAttributeValue",
      [&](CCallRecord& r, bool done) {
        if (done) {
          // By now the body has had its chance to set the lengths and fill the buffers, so the
          // template can be read as output.
          r.TemplateOutput(attributes, count);
        } else {
          // Before the call the buffers are only room to write into and may hold anything, so
          // their contents are not to be noted as values.
          r.Session(session).Object(object).TemplateShape(attributes, count).Nulls({attributes});
        }
      },
      [&](CSoftModule& m) { return m.GetAttributeValue(session, object, attributes, count); },
      NoFailureWork, [&](const FalseReport& report) {
        // Falsify runs whatever the body answered, so a null template with a count above zero can
        // arrive here and must not be followed.
        for (CK_ULONG i = 0; attributes && i < count; ++i) {
          // Changes the length of every entry of the planned type and leaves its buffer alone. For
          // a template of CKA_ID and CKA_VALUE and a report of CKA_VALUE with 5000, CKA_ID keeps
          // its length and CKA_VALUE claims 5000 bytes.
          if (attributes[i].type == report.type) attributes[i].ulValueLen = report.value;
        }
      });
}

// Neither this nor C_CopyObject is offered, so a caller has no export here for changing an
// object's attributes; they have to be right in the template that makes it.
QZR_EXPORT CK_RV QZR_CK_CALL C_SetAttributeValue(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE,
                                                 CK_ATTRIBUTE_PTR, CK_ULONG) {
  return Unsupported("C_SetAttributeValue", session);
}

// Opens the search that C_FindObjects reads and C_FindObjectsFinal closes. In PKCS #11 a count of
// 0 matches every object, and the template may then be null, so a null pointer in the record need
// not mean a mistake.
QZR_EXPORT CK_RV QZR_CK_CALL C_FindObjectsInit(CK_SESSION_HANDLE session,
                                               CK_ATTRIBUTE_PTR attributes, CK_ULONG count) {
  return Entry(
      "C_FindObjectsInit",
      [&](CCallRecord& r, bool done) {
        if (!done) r.Session(session).Template(attributes, count).Nulls({attributes});
      },
      [&](CSoftModule& m) { return m.FindObjectsInit(session, attributes, count); });
}

// The room comes by value in maxCount and count is purely an output, unlike the shared variable of
// C_GetSlotList. A false report changes count only: 2 handles may be written and 50 reported.
QZR_EXPORT CK_RV QZR_CK_CALL C_FindObjects(CK_SESSION_HANDLE session,
                                           CK_OBJECT_HANDLE_PTR objects, CK_ULONG maxCount,
                                           CK_ULONG_PTR count) {
  return Entry(
      "C_FindObjects",
      [&](CCallRecord& r, bool done) {
        if (done) {
          r.CountOut(count);
        } else {
          r.Session(session).CountIn(maxCount).Nulls({objects, count});
        }
      },
      [&](CSoftModule& m) { return m.FindObjects(session, objects, maxCount, count); },
      NoFailureWork, Reports(count));
}

// The planned failure calls the same module method as the body but drops its result, so the caller
// still gets the planned code.
QZR_EXPORT CK_RV QZR_CK_CALL C_FindObjectsFinal(CK_SESSION_HANDLE session) {
  return Entry(
      "C_FindObjectsFinal", [&](CCallRecord& r, bool) { r.Session(session); },
      [&](CSoftModule& m) { return m.FindObjectsFinal(session); },
      // However it failed, the search is over: nothing else could ever end it, and the
      // session could never search again.
      [&](CSoftModule& m, CK_RV) { m.FindObjectsFinal(session); });
}

// The token does not encrypt. These exports exist because the function table has a place for each,
// and a caller going through it expects something to call there.
QZR_EXPORT CK_RV QZR_CK_CALL C_EncryptInit(CK_SESSION_HANDLE session, CK_MECHANISM_PTR,
                                           CK_OBJECT_HANDLE) {
  return Unsupported("C_EncryptInit", session);
}

QZR_EXPORT CK_RV QZR_CK_CALL C_Encrypt(CK_SESSION_HANDLE session, CK_BYTE_PTR, CK_ULONG,
                                       CK_BYTE_PTR, CK_ULONG_PTR) {
  return Unsupported("C_Encrypt", session);
}

QZR_EXPORT CK_RV QZR_CK_CALL C_EncryptUpdate(CK_SESSION_HANDLE session, CK_BYTE_PTR, CK_ULONG,
                                             CK_BYTE_PTR, CK_ULONG_PTR) {
  return Unsupported("C_EncryptUpdate", session);
}

QZR_EXPORT CK_RV QZR_CK_CALL C_EncryptFinal(CK_SESSION_HANDLE session, CK_BYTE_PTR,
                                            CK_ULONG_PTR) {
  return Unsupported("C_EncryptFinal", session);
}

// The mechanism is passed on unexamined, null included. A caller who passes null and
// CK_INVALID_HANDLE makes the same module call as EndsDecryption does to stop an operation.
QZR_EXPORT CK_RV QZR_CK_CALL C_DecryptInit(CK_SESSION_HANDLE session,
                                           CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key) {
  return Entry(
      "C_DecryptInit",
      [&](CCallRecord& r, bool done) {
        if (!done) r.Session(session).Object(key).Mechanism(mechanism).Nulls({mechanism});
      },
      [&](CSoftModule& m) { return m.DecryptInit(session, mechanism, key); });
}

// plaintextSize brings the room in and takes the length out. In PKCS #11 a null plaintext asks for
// the length alone and leaves the operation open for the real call.
QZR_EXPORT CK_RV QZR_CK_CALL C_Decrypt(CK_SESSION_HANDLE session, CK_BYTE_PTR data,
                                       CK_ULONG size, CK_BYTE_PTR plaintext,
                                       CK_ULONG_PTR plaintextSize) {
  return Entry(
      "C_Decrypt",
      [&](CCallRecord& r, bool done) {
        if (done) {
          // After a planned failure the body has not touched this variable, so the number noted is
          // still the caller's own room.
          r.OutputOut(plaintextSize);
        } else {
          r.Session(session).Data(data, size).OutputIn(plaintextSize).Nulls(
              {data, plaintext, plaintextSize});
        }
      },
      [&](CSoftModule& m) { return m.Decrypt(session, data, size, plaintext, plaintextSize); },
      EndsDecryption(session), Reports(plaintextSize));
}

QZR_EXPORT CK_RV QZR_CK_CALL C_DecryptUpdate(CK_SESSION_HANDLE session, CK_BYTE_PTR, CK_ULONG,
                                             CK_BYTE_PTR, CK_ULONG_PTR) {
  return Unsupported("C_DecryptUpdate", session);
}

// Goes to the module although C_DecryptUpdate does not. A planned failure here ends the operation
// by the same rule as in C_Decrypt, so the caller must start again with C_DecryptInit.
QZR_EXPORT CK_RV QZR_CK_CALL C_DecryptFinal(CK_SESSION_HANDLE session, CK_BYTE_PTR lastPart,
                                            CK_ULONG_PTR size) {
  return Entry(
      "C_DecryptFinal",
      [&](CCallRecord& r, bool done) {
        if (done) {
          r.OutputOut(size);
        } else {
          r.Session(session).OutputIn(size).Nulls({lastPart, size});
        }
      },
      [&](CSoftModule& m) { return m.DecryptFinal(session, lastPart, size); },
      EndsDecryption(session), Reports(size));
}

// With no digest functions on offer, a caller signing with CKM_ECDSA, which signs the hash as
// given, has to compute that hash elsewhere.
QZR_EXPORT CK_RV QZR_CK_CALL C_DigestInit(CK_SESSION_HANDLE session, CK_MECHANISM_PTR) {
  return Unsupported("C_DigestInit", session);
}

QZR_EXPORT CK_RV QZR_CK_CALL C_Digest(CK_SESSION_HANDLE session, CK_BYTE_PTR, CK_ULONG,
                                      CK_BYTE_PTR, CK_ULONG_PTR) {
  return Unsupported("C_Digest", session);
}

QZR_EXPORT CK_RV QZR_CK_CALL C_DigestUpdate(CK_SESSION_HANDLE session, CK_BYTE_PTR, CK_ULONG) {
  return Unsupported("C_DigestUpdate", session);
}

QZR_EXPORT CK_RV QZR_CK_CALL C_DigestKey(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE) {
  return Unsupported("C_DigestKey", session);
}

QZR_EXPORT CK_RV QZR_CK_CALL C_DigestFinal(CK_SESSION_HANDLE session, CK_BYTE_PTR,
                                           CK_ULONG_PTR) {
  return Unsupported("C_DigestFinal", session);
}

// Starts the operation that C_Sign completes. As in C_DecryptInit, a null mechanism reaches the
// module, which is the form EndsSigning relies on.
QZR_EXPORT CK_RV QZR_CK_CALL C_SignInit(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism,
                                        CK_OBJECT_HANDLE key) {
  return Entry(
      "C_SignInit",
      [&](CCallRecord& r, bool done) {
        if (!done) r.Session(session).Object(key).Mechanism(mechanism).Nulls({mechanism});
      },
      [&](CSoftModule& m) { return m.SignInit(session, mechanism, key); });
}

// Sizes follow the two-call custom of PKCS #11: for a P-256 key a null signature asks for the
// length, 2 * 32 = 64, and the second call brings 64 bytes of room. Planning CKR_BUFFER_TOO_SMALL
// keeps the operation; another planned code ends it.
QZR_EXPORT CK_RV QZR_CK_CALL C_Sign(CK_SESSION_HANDLE session, CK_BYTE_PTR data, CK_ULONG size,
                                    CK_BYTE_PTR signature, CK_ULONG_PTR signatureSize) {
  return Entry(
      "C_Sign",
      [&](CCallRecord& r, bool done) {
        if (done) {
          r.OutputOut(signatureSize);
        } else {
          r.Session(session).Data(data, size).OutputIn(signatureSize).Nulls(
              {data, signature, signatureSize});
        }
      },
      [&](CSoftModule& m) { return m.Sign(session, data, size, signature, signatureSize); },
      EndsSigning(session), Reports(signatureSize));
}

// Signing in parts is not offered, so all the data must go to C_Sign in one call.
QZR_EXPORT CK_RV QZR_CK_CALL C_SignUpdate(CK_SESSION_HANDLE session, CK_BYTE_PTR, CK_ULONG) {
  return Unsupported("C_SignUpdate", session);
}

QZR_EXPORT CK_RV QZR_CK_CALL C_SignFinal(CK_SESSION_HANDLE session, CK_BYTE_PTR,
                                         CK_ULONG_PTR) {
  return Unsupported("C_SignFinal", session);
}

QZR_EXPORT CK_RV QZR_CK_CALL C_SignRecoverInit(CK_SESSION_HANDLE session, CK_MECHANISM_PTR,
                                               CK_OBJECT_HANDLE) {
  return Unsupported("C_SignRecoverInit", session);
}

QZR_EXPORT CK_RV QZR_CK_CALL C_SignRecover(CK_SESSION_HANDLE session, CK_BYTE_PTR, CK_ULONG,
                                           CK_BYTE_PTR, CK_ULONG_PTR) {
  return Unsupported("C_SignRecover", session);
}

// The token does not verify. Whoever needs a signature checked has to do it elsewhere with the
// public key.
QZR_EXPORT CK_RV QZR_CK_CALL C_VerifyInit(CK_SESSION_HANDLE session, CK_MECHANISM_PTR,
                                          CK_OBJECT_HANDLE) {
  return Unsupported("C_VerifyInit", session);
}

QZR_EXPORT CK_RV QZR_CK_CALL C_Verify(CK_SESSION_HANDLE session, CK_BYTE_PTR, CK_ULONG,
                                      CK_BYTE_PTR, CK_ULONG) {
  return Unsupported("C_Verify", session);
}

QZR_EXPORT CK_RV QZR_CK_CALL C_VerifyUpdate(CK_SESSION_HANDLE session, CK_BYTE_PTR, CK_ULONG) {
  return Unsupported("C_VerifyUpdate", session);
}

QZR_EXPORT CK_RV QZR_CK_CALL C_VerifyFinal(CK_SESSION_HANDLE session, CK_BYTE_PTR, CK_ULONG) {
  return Unsupported("C_VerifyFinal", session);
}

QZR_EXPORT CK_RV QZR_CK_CALL C_VerifyRecoverInit(CK_SESSION_HANDLE session, CK_MECHANISM_PTR,
                                                 CK_OBJECT_HANDLE) {
  return Unsupported("C_VerifyRecoverInit", session);
}

QZR_EXPORT CK_RV QZR_CK_CALL C_VerifyRecover(CK_SESSION_HANDLE session, CK_BYTE_PTR, CK_ULONG,
                                             CK_BYTE_PTR, CK_ULONG_PTR) {
  return Unsupported("C_VerifyRecover", session);
}

QZR_EXPORT CK_RV QZR_CK_CALL C_DigestEncryptUpdate(CK_SESSION_HANDLE session, CK_BYTE_PTR,
                                                   CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
  return Unsupported("C_DigestEncryptUpdate", session);
}

QZR_EXPORT CK_RV QZR_CK_CALL C_DecryptDigestUpdate(CK_SESSION_HANDLE session, CK_BYTE_PTR,
                                                   CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
  return Unsupported("C_DecryptDigestUpdate", session);
}

QZR_EXPORT CK_RV QZR_CK_CALL C_SignEncryptUpdate(CK_SESSION_HANDLE session, CK_BYTE_PTR,
                                                 CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
  return Unsupported("C_SignEncryptUpdate", session);
}

QZR_EXPORT CK_RV QZR_CK_CALL C_DecryptVerifyUpdate(CK_SESSION_HANDLE session, CK_BYTE_PTR,
                                                   CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
  return Unsupported("C_DecryptVerifyUpdate", session);
}

// Makes single secret keys in PKCS #11, which this token does not offer; key pairs come from
// C_GenerateKeyPair.
QZR_EXPORT CK_RV QZR_CK_CALL C_GenerateKey(CK_SESSION_HANDLE session, CK_MECHANISM_PTR,
                                           CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR) {
  return Unsupported("C_GenerateKey", session);
}

QZR_EXPORT CK_RV QZR_CK_CALL C_GenerateKeyPair(CK_SESSION_HANDLE session,
                                               CK_MECHANISM_PTR mechanism,
                                               CK_ATTRIBUTE_PTR publicTemplate,
                                               CK_ULONG publicCount,
                                               CK_ATTRIBUTE_PTR privateTemplate,
                                               CK_ULONG privateCount,
                                               CK_OBJECT_HANDLE_PTR publicKey,
                                               CK_OBJECT_HANDLE_PTR privateKey) {
  return Entry(
      "C_GenerateKeyPair",
      [&](CCallRecord& r, bool done) {
        if (done) {
          // Two handles come back, and the record has a separate place for each, so the private
          // key's handle does not replace the public one's. Either pointer may be null and is then
          // skipped.
          if (publicKey) r.Object(*publicKey);
          if (privateKey) r.Object2(*privateKey);
        } else {
          // Both templates go through the same method; the extra true on the second sets the
          // private template apart from the public one.
          r.Session(session)
              .Mechanism(mechanism)
              .Template(publicTemplate, publicCount)
              .Template(privateTemplate, privateCount, true)
              .Nulls({mechanism, publicTemplate, privateTemplate, publicKey, privateKey});
        }
      },
      [&](CSoftModule& m) {
        return m.GenerateKeyPair(session, mechanism, publicTemplate, publicCount,
                                 privateTemplate, privateCount, publicKey, privateKey);
      });
}

QZR_EXPORT CK_RV QZR_CK_CALL C_WrapKey(CK_SESSION_HANDLE session, CK_MECHANISM_PTR,
                                       CK_OBJECT_HANDLE, CK_OBJECT_HANDLE, CK_BYTE_PTR,
                                       CK_ULONG_PTR) {
  return Unsupported("C_WrapKey", session);
}

// With this, C_DeriveKey, C_GenerateKey and C_CopyObject not offered, C_CreateObject and
// C_GenerateKeyPair are the exports left for making objects.
QZR_EXPORT CK_RV QZR_CK_CALL C_UnwrapKey(CK_SESSION_HANDLE session, CK_MECHANISM_PTR,
                                         CK_OBJECT_HANDLE, CK_BYTE_PTR, CK_ULONG,
                                         CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR) {
  return Unsupported("C_UnwrapKey", session);
}

QZR_EXPORT CK_RV QZR_CK_CALL C_DeriveKey(CK_SESSION_HANDLE session, CK_MECHANISM_PTR,
                                         CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG,
                                         CK_OBJECT_HANDLE_PTR) {
  return Unsupported("C_DeriveKey", session);
}

QZR_EXPORT CK_RV QZR_CK_CALL C_SeedRandom(CK_SESSION_HANDLE session, CK_BYTE_PTR seed,
                                          CK_ULONG length) {
  return Entry(
      "C_SeedRandom",
      [&](CCallRecord& r, bool done) {
        if (!done) r.Session(session).Data(seed, length).Nulls({seed});
      },
      [&](CSoftModule& m) { return m.SeedRandom(session, seed, length); });
}

QZR_EXPORT CK_RV QZR_CK_CALL C_GenerateRandom(CK_SESSION_HANDLE session, CK_BYTE_PTR data,
                                              CK_ULONG length) {
  return Entry(
      "C_GenerateRandom",
      [&](CCallRecord& r, bool done) {
        // The length comes by value, but the record takes output sizes by pointer, so the
        // parameter's own address is given. Nothing is noted afterwards, which keeps the random
        // bytes out of the record.
        if (!done) r.Session(session).OutputIn(&length).Nulls({data});
      },
      [&](CSoftModule& m) { return m.GenerateRandom(session, data, length); });
}

// Legacy functions of parallel sessions, which no session of this token is: PKCS #11 has
// them answer CKR_FUNCTION_NOT_PARALLEL.
QZR_EXPORT CK_RV QZR_CK_CALL C_GetFunctionStatus(CK_SESSION_HANDLE session) {
  // The answer is fixed and the module is not asked, so it is the same for an open, a closed or an
  // invented session handle.
  return Entry(
      "C_GetFunctionStatus", [&](CCallRecord& r, bool) { r.Session(session); },
      [](CSoftModule&) { return CKR_FUNCTION_NOT_PARALLEL; });
}

QZR_EXPORT CK_RV QZR_CK_CALL C_CancelFunction(CK_SESSION_HANDLE session) {
  return Entry(
      "C_CancelFunction", [&](CCallRecord& r, bool) { r.Session(session); },
      [](CSoftModule&) { return CKR_FUNCTION_NOT_PARALLEL; });
}

// The record is appended only after the body returns, so a call that is still waiting for an event
// is not in the log yet, though it has been journalled.
QZR_EXPORT CK_RV QZR_CK_CALL C_WaitForSlotEvent(CK_FLAGS flags, CK_SLOT_ID_PTR slot,
                                                CK_VOID_PTR reserved) {
  return Entry(
      "C_WaitForSlotEvent",
      [&](CCallRecord& r, bool done) {
        if (done) {
          // The slot means something only on success. When a caller passes CKF_DONT_BLOCK and
          // nothing has happened, PKCS #11 answers CKR_NO_EVENT, and the variable may never have
          // been set.
          if (slot && r.ResultCode() == CKR_OK) r.Slot(*slot);
        } else {
          r.Flags(flags).Nulls({slot, reserved});
        }
      },
      [&](CSoftModule& m) { return m.WaitForSlotEvent(flags, slot, reserved); });
}

}  // extern "C"

namespace {

// The entries are matched by position, so they must keep the order of CK_FUNCTION_LIST. The
// compiler catches only some slips: C_Encrypt and C_Sign have the same signature, and swapping
// them would build and send callers to the wrong function. The first member is the interface
// version, 2.40.
CK_FUNCTION_LIST kFunctionList = {
    {2, 40},
    C_Initialize,          C_Finalize,          C_GetInfo,
    C_GetFunctionList,     C_GetSlotList,       C_GetSlotInfo,
    C_GetTokenInfo,        C_GetMechanismList,  C_GetMechanismInfo,
    C_InitToken,           C_InitPIN,           C_SetPIN,
    C_OpenSession,         C_CloseSession,      C_CloseAllSessions,
    C_GetSessionInfo,      C_GetOperationState, C_SetOperationState,
    C_Login,               C_Logout,            C_CreateObject,
    C_CopyObject,          C_DestroyObject,     C_GetObjectSize,
    C_GetAttributeValue,   C_SetAttributeValue, C_FindObjectsInit,
    C_FindObjects,         C_FindObjectsFinal,  C_EncryptInit,
    C_Encrypt,             C_EncryptUpdate,     C_EncryptFinal,
    C_DecryptInit,         C_Decrypt,           C_DecryptUpdate,
    C_DecryptFinal,        C_DigestInit,        C_Digest,
    C_DigestUpdate,        C_DigestKey,         C_DigestFinal,
    C_SignInit,            C_Sign,              C_SignUpdate,
    C_SignFinal,           C_SignRecoverInit,   C_SignRecover,
    C_VerifyInit,          C_Verify,            C_VerifyUpdate,
    C_VerifyFinal,         C_VerifyRecoverInit, C_VerifyRecover,
    C_DigestEncryptUpdate, C_DecryptDigestUpdate, C_SignEncryptUpdate,
    C_DecryptVerifyUpdate, C_GenerateKey,       C_GenerateKeyPair,
    C_WrapKey,             C_UnwrapKey,         C_DeriveKey,
    C_SeedRandom,          C_GenerateRandom,    C_GetFunctionStatus,
    C_CancelFunction,      C_WaitForSlotEvent,
};

}  // namespace

// PKCS #11 lets a caller use this before C_Initialize, to get at all the other functions. It
// passes through Entry like the rest, so it is logged and can be made to fail.
extern "C" QZR_EXPORT CK_RV QZR_CK_CALL C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list) {
  return Entry(
      "C_GetFunctionList", [&](CCallRecord& r, bool) { r.Nulls({list}); },
      [&](CSoftModule&) {
        // Null has to be refused here, since the next step writes through the pointer.
        if (!list) return CKR_ARGUMENTS_BAD;
        *list = &kFunctionList;
        // The caller now holds the address of the module's one table, not a copy: it must not free
        // it, and the pointer is good only while the module stays loaded.
        return CKR_OK;
      });
}
