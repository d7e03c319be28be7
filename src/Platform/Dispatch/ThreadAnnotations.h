#pragma once
// Lock annotations that clang's -Wthread-safety checks: which mutex guards a field, which a function
// needs held or takes. Empty under other compilers. The names follow clang's documentation (and
// LevelDB's port/thread_annotations.h).

#if defined(__clang__)
#define HALVORA_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define HALVORA_THREAD_ANNOTATION(x)
#endif

// A type that is a lock ("mutex").
#define CAPABILITY(x) HALVORA_THREAD_ANNOTATION(capability(x))
// An RAII type that holds a lock for its scope.
#define SCOPED_CAPABILITY HALVORA_THREAD_ANNOTATION(scoped_lockable)

// A field read and written only with the lock held.
#define GUARDED_BY(x) HALVORA_THREAD_ANNOTATION(guarded_by(x))
// A pointer field whose pointee is read and written only with the lock held.
#define PT_GUARDED_BY(x) HALVORA_THREAD_ANNOTATION(pt_guarded_by(x))

// The caller holds the lock(s) / must not hold them.
#define REQUIRES(...) HALVORA_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) HALVORA_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))

// The function takes / gives back the lock(s) (none named: the object itself).
#define ACQUIRE(...) HALVORA_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) HALVORA_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) HALVORA_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))

// Tells the analysis that the lock is held here (where it cannot see how).
#define ASSERT_CAPABILITY(x) HALVORA_THREAD_ANNOTATION(assert_capability(x))
// The function returns a reference to the lock.
#define RETURN_CAPABILITY(x) HALVORA_THREAD_ANNOTATION(lock_returned(x))

// Turns the analysis off for one function; say why where it is used.
#define NO_THREAD_SAFETY_ANALYSIS HALVORA_THREAD_ANNOTATION(no_thread_safety_analysis)
