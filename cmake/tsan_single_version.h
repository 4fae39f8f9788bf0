/* Forced into every file of the thread-sanitizer build (CMakePresets.json,
 * preset tsan). The resolver of a multi-versioned function runs while the
 * program is being loaded, before ThreadSanitizer has started, and its
 * instrumented code crashes there; this build therefore compiles the
 * baseline version of such functions alone. */
#ifndef VKIP_TSAN_SINGLE_VERSION_H
#define VKIP_TSAN_SINGLE_VERSION_H
#define target_clones(...) used
#endif
