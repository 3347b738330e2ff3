/* Preloaded by scripts/test-sanitized. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <limits.h>
#include <link.h>
#include <stddef.h>
#include <string.h>

/* dlclose keeps every module mapped. Libraries that keep allocations in their own static data
   (Mesa's driver, for one) are unloaded before the leak check, which then sees those allocations
   as lost and cannot name the module of their stacks. */
int dlclose(void* handle)
{
    (void)handle;
    return 0;
}

/* libmpv's encoder (picture-in-picture) never frees the codec parameters it asks libavcodec for.
   libav has no frame pointers, so a leak report of them stops at av_malloc, like a leak of ours
   would: instead of suppressing every libav allocation, the parameters that libmpv itself asks
   for are marked as not leaked here (what hangs off them goes with them); ours are still checked.
   Weak: programs without the sanitizer's runtime (ffmpeg, Python) load this too. */
extern void __lsan_ignore_object(const void* p) __attribute__((weak));

/* Only the name is taken here: the loader holds its lock on the module list while it calls this,
   and a dlopen under that lock deadlocks against a thread that is opening a library (libmpv on
   the thread pool while a cover frame is decoded). */
static int findAvcodec(struct dl_phdr_info* info, size_t size, void* name)
{
    (void)size;
    if (info->dlpi_name && strstr(info->dlpi_name, "/libavcodec.so") && strlen(info->dlpi_name) < PATH_MAX) {
        strcpy((char*)name, info->dlpi_name);
        return 1;
    }
    return 0;
}

void* avcodec_parameters_alloc(void)
{
    static void* (*real)(void);
    void* (*function)(void) = __atomic_load_n(&real, __ATOMIC_ACQUIRE);
    if (!function) {
        /* libmpv is opened at run time with its own scope, so the library is found by name. */
        char name[PATH_MAX] = "";
        dl_iterate_phdr(findAvcodec, name);
        void* library = name[0] ? dlopen(name, RTLD_LAZY | RTLD_NOLOAD) : NULL;
        if (library) {
            function = (void* (*)(void))dlsym(library, "avcodec_parameters_alloc");
            __atomic_store_n(&real, function, __ATOMIC_RELEASE);
        }
    }
    void* made = function ? function() : NULL;
    Dl_info caller;
    if (made && __lsan_ignore_object && dladdr(__builtin_return_address(0), &caller) && caller.dli_fname
        && strstr(caller.dli_fname, "/libmpv.so")) {
        __lsan_ignore_object(made);
    }
    return made;
}
