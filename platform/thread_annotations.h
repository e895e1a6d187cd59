// Clang thread-safety annotations: what a mutex guards and which functions
// need it held, checked at compile time by clang's -Wthread-safety (the
// VARNEX_THREAD_SAFETY build). Other compilers see nothing.
//
//   platform::Mutex mutex_;
//   int count_ GUARDED_BY(mutex_) = 0;
//   void BumpLocked() REQUIRES(mutex_);
//
// The annotations only describe; they add no code and no locking.
#ifndef VARNEX_PLATFORM_THREAD_ANNOTATIONS_H_
#define VARNEX_PLATFORM_THREAD_ANNOTATIONS_H_

#if defined(__clang__)
#define VARNEX_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define VARNEX_THREAD_ANNOTATION(x)
#endif

// A class whose objects are locks.
#define CAPABILITY(name) VARNEX_THREAD_ANNOTATION(capability(name))
// A class whose objects hold a lock for their lifetime.
#define SCOPED_CAPABILITY VARNEX_THREAD_ANNOTATION(scoped_lockable)

// A member or global read and written only with the lock held.
#define GUARDED_BY(lock) VARNEX_THREAD_ANNOTATION(guarded_by(lock))
// A pointer whose target is read and written only with the lock held.
#define PT_GUARDED_BY(lock) VARNEX_THREAD_ANNOTATION(pt_guarded_by(lock))

// The caller holds the lock (exclusively, or at least shared).
#define REQUIRES(...) VARNEX_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) VARNEX_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
// The caller must not hold the lock: the function takes it.
#define EXCLUDES(...) VARNEX_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))

// The function takes or lets go of the lock (no argument: `this`).
#define ACQUIRE(...) VARNEX_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) VARNEX_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) VARNEX_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) VARNEX_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
// The function takes the lock when it returns `result`.
#define TRY_ACQUIRE(...) VARNEX_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
// The function returns only when the lock is held.
#define ASSERT_CAPABILITY(lock) VARNEX_THREAD_ANNOTATION(assert_capability(lock))

// Turns the check off for one function whose locking it cannot follow; say
// why beside it.
#define NO_THREAD_SAFETY_ANALYSIS VARNEX_THREAD_ANNOTATION(no_thread_safety_analysis)

#endif  // VARNEX_PLATFORM_THREAD_ANNOTATIONS_H_
