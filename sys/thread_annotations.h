// The lock rules of the code, written where a compiler can check them: which mutex
// guards a member, which lock a function needs or must not hold, what a lock class takes
// and lets go. clang checks them (-Wthread-safety, an error in its builds); for other
// compilers the macros are empty and the rules stay what they also are, documentation.
#pragma once

#if defined(__clang__)
#define QZR_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define QZR_THREAD_ANNOTATION(x)
#endif

// A class whose objects are locks ("mutex" in the compiler's messages).
#define CAPABILITY(name) QZR_THREAD_ANNOTATION(capability(name))
// A class that holds a lock for its lifetime, taken by its constructor.
#define SCOPED_CAPABILITY QZR_THREAD_ANNOTATION(scoped_lockable)

// The member is read and written only with the lock held.
#define GUARDED_BY(lock) QZR_THREAD_ANNOTATION(guarded_by(lock))
// What the pointer points to is read and written only with the lock held.
#define PT_GUARDED_BY(lock) QZR_THREAD_ANNOTATION(pt_guarded_by(lock))

// The function is called with the locks held and returns with them still held.
#define REQUIRES(...) QZR_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// The function takes the locks itself: a caller that holds one would wait for itself
// (or, for the recursive system mutex, break the order the lock's comment gives).
#define EXCLUDES(...) QZR_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// The function returns holding the locks (without arguments: the object's own).
#define ACQUIRE(...) QZR_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
// The function lets go of locks held when it was called.
#define RELEASE(...) QZR_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
// The function returns a reference to the lock named.
#define RETURN_CAPABILITY(lock) QZR_THREAD_ANNOTATION(lock_returned(lock))

// For the rare function whose locking the analysis cannot follow; the reason is written
// beside every use.
#define NO_THREAD_SAFETY_ANALYSIS QZR_THREAD_ANNOTATION(no_thread_safety_analysis)
