// A hint to the processor that memory will be read soon (internal to the library).
#ifndef VORN_CORE_PREFETCH_H
#define VORN_CORE_PREFETCH_H

// Starts bringing the cache line at p in without waiting for it; nothing
// depends on it having been done.
inline void qelPrefetch(const void* p) {
#if defined(__GNUC__)
  __builtin_prefetch(p);
#else
  (void)p;
#endif
}

#endif
