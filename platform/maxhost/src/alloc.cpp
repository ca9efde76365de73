// Counts heap allocations made inside perform routines (real-time checks in tests).
#include "internal.hpp"

#include <cstdlib>

// AddressSanitizer and ThreadSanitizer bring their own allocator (the C allocator must not be
// wrapped under them); both report allocations through their hooks.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define MAXHOST_SANITIZER_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define MAXHOST_SANITIZER_ALLOCATOR 1
#endif
#endif

namespace maxhost::detail {
thread_local bool t_inPerform = false;
std::atomic<long> g_performAllocs{0};
}  // namespace maxhost::detail

using namespace maxhost::detail;

#ifdef MAXHOST_SANITIZER_ALLOCATOR
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void *, size_t),
                                                      void (*)(const volatile void *));
namespace {
void onMalloc(const volatile void *, size_t) {
  if (t_inPerform) g_performAllocs.fetch_add(1, std::memory_order_relaxed);
}
void onFree(const volatile void *) {}
}  // namespace
void maxhost::detail::installAllocHooks() {
  static bool done = false;
  if (!done) done = __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree) != 0;
}
#else
// Without the sanitizer the library wraps the C allocator (operator new ends up here too).
extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void *__libc_memalign(size_t, size_t);
void __libc_free(void *);

static inline void countAlloc() {
  if (t_inPerform) g_performAllocs.fetch_add(1, std::memory_order_relaxed);
}
MAXHOST_EXPORT void *malloc(size_t n) { countAlloc(); return __libc_malloc(n); }
MAXHOST_EXPORT void *calloc(size_t a, size_t b) { countAlloc(); return __libc_calloc(a, b); }
MAXHOST_EXPORT void *realloc(void *p, size_t n) { countAlloc(); return __libc_realloc(p, n); }
MAXHOST_EXPORT void free(void *p) { __libc_free(p); }
MAXHOST_EXPORT void *memalign(size_t al, size_t n) { countAlloc(); return __libc_memalign(al, n); }
MAXHOST_EXPORT void *aligned_alloc(size_t al, size_t n) { countAlloc(); return __libc_memalign(al, n); }
MAXHOST_EXPORT int posix_memalign(void **out, size_t al, size_t n) {
  countAlloc();
  void *p = __libc_memalign(al, n);
  if (!p) return 12;  // ENOMEM
  *out = p;
  return 0;
}
}
void maxhost::detail::installAllocHooks() {}
#endif
