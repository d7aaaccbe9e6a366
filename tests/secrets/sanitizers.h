// Which sanitizer this program was built with, for the checks that read memory in ways a
// sanitizer's runtime does not allow or cannot see.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define QZR_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QZR_ADDRESS_SANITIZER 1
#endif
#endif

#if defined(__SANITIZE_THREAD__)
#define QZR_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QZR_THREAD_SANITIZER 1
#endif
#endif
