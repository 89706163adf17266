#pragma once

// Lock annotations that clang checks with -Wthread-safety; on other compilers they expand to
// nothing. Members guarded by a mutex carry QUIBS_GUARDED_BY(mutex_), functions that must be
// called with a lock held carry QUIBS_REQUIRES(mutex_).

#if defined(__clang__) && !defined(SWIG)
#define QUIBS_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define QUIBS_THREAD_ANNOTATION(x)
#endif

#define QUIBS_CAPABILITY(x) QUIBS_THREAD_ANNOTATION(capability(x))
#define QUIBS_SCOPED_CAPABILITY QUIBS_THREAD_ANNOTATION(scoped_lockable)
#define QUIBS_GUARDED_BY(x) QUIBS_THREAD_ANNOTATION(guarded_by(x))
#define QUIBS_PT_GUARDED_BY(x) QUIBS_THREAD_ANNOTATION(pt_guarded_by(x))
#define QUIBS_ACQUIRED_AFTER(...) QUIBS_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define QUIBS_ACQUIRED_BEFORE(...) QUIBS_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define QUIBS_REQUIRES(...) QUIBS_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define QUIBS_EXCLUDES(...) QUIBS_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define QUIBS_ACQUIRE(...) QUIBS_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define QUIBS_RELEASE(...) QUIBS_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define QUIBS_TRY_ACQUIRE(...) QUIBS_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define QUIBS_ASSERT_CAPABILITY(x) QUIBS_THREAD_ANNOTATION(assert_capability(x))
#define QUIBS_RETURN_CAPABILITY(x) QUIBS_THREAD_ANNOTATION(lock_returned(x))
#define QUIBS_NO_THREAD_SAFETY_ANALYSIS QUIBS_THREAD_ANNOTATION(no_thread_safety_analysis)
