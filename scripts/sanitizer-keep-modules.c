/* Preloaded by scripts/test-sanitized. */
#define _GNU_SOURCE
#include <dlfcn.h>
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

static int findAvcodec(struct dl_phdr_info* info, size_t size, void* found)
{
    (void)size;
    if (info->dlpi_name && strstr(info->dlpi_name, "/libavcodec.so")) {
        /* libmpv is opened at run time with its own scope, so the library is found by name. */
        *(void**)found = dlopen(info->dlpi_name, RTLD_LAZY | RTLD_NOLOAD);
        return 1;
    }
    return 0;
}

void* avcodec_parameters_alloc(void)
{
    static void* (*real)(void);
    if (!real) {
        void* library = NULL;
        dl_iterate_phdr(findAvcodec, &library);
        if (library) {
            real = (void* (*)(void))dlsym(library, "avcodec_parameters_alloc");
        }
    }
    void* made = real ? real() : NULL;
    Dl_info caller;
    if (made && __lsan_ignore_object && dladdr(__builtin_return_address(0), &caller) && caller.dli_fname
        && strstr(caller.dli_fname, "/libmpv.so")) {
        __lsan_ignore_object(made);
    }
    return made;
}
