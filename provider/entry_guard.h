// The boundary of every exported entry: nothing thrown inside may reach the caller, who
// is someone else's program.
#pragma once

#include <new>

#include "platform/cng.h"

template <typename Body>
SECURITY_STATUS GuardEntry(Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return NTE_NO_MEMORY;
  } catch (...) {
    return NTE_FAIL;
  }
}
