#pragma once

// Objects handed from one thread to another through a queued signal travel
// through Qt's event queue. Debian's Qt is not built with ThreadSanitizer, so
// the lock behind that queue is invisible to it and it would take the
// receiver's first reads for races. These marks state the hand-over; they
// compile to nothing in other builds.

#if defined(__SANITIZE_THREAD__)
#define ZEB_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZEB_TSAN 1
#endif
#endif

#ifdef ZEB_TSAN
#include <sanitizer/tsan_interface.h>
// Sender: everything written to the object so far happens before the
// receiver's markTakenOver.
inline void markHandedOver(const void* object) { __tsan_release(const_cast<void*>(object)); }
inline void markTakenOver(const void* object) { __tsan_acquire(const_cast<void*>(object)); }
#else
inline void markHandedOver(const void*) {}
inline void markTakenOver(const void*) {}
#endif
