/* The module that scripts/test-sanitized preloads must not deadlock the loader. Its stand-in for
   avcodec_parameters_alloc looks libavcodec up the first time it is called, while another thread
   may be opening a library (libmpv on the thread pool while a cover frame is decoded). Here that
   other thread holds the loader's lock inside a library constructor until the first call is
   blocked, then walks the module list as the loader does when it adds a module. Exits 0 when both
   finish; a watchdog ends the test after 60 s. */
#include "../sanitizer-keep-modules.c"

#include <libavcodec/version.h>

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#define STRINGIFY2(x) #x
#define STRINGIFY(x) STRINGIFY2(x)

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
static int inConstructor = 0;
static pid_t callerThread = 0;

static int noModule(struct dl_phdr_info* info, size_t size, void* data)
{
    (void)info;
    (void)size;
    (void)data;
    return 0;
}

/* Whether the thread waits on a futex (a lock or condition), read from /proc. */
static int waitsOnFutex(pid_t thread)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/self/task/%d/syscall", (int)thread);
    FILE* file = fopen(path, "r");
    if (!file) {
        fprintf(stderr, "cannot read %s: the test cannot see where the other thread waits\n", path);
        _exit(2);
    }
    long number = -1;
    const int read = fscanf(file, "%ld", &number);
    fclose(file);
    return read == 1 && number == SYS_futex;
}

void blockerConstructed(void)
{
    pthread_mutex_lock(&lock);
    inConstructor = 1;
    pthread_cond_broadcast(&changed);
    while (callerThread == 0) {
        pthread_cond_wait(&changed, &lock);
    }
    const pid_t caller = callerThread;
    pthread_mutex_unlock(&lock);
    /* The first call is under way: it ends up waiting for the loader's lock, which is ours. */
    while (!waitsOnFutex(caller)) {
        sched_yield();
    }
    dl_iterate_phdr(noModule, NULL);
}

static void* openBlocker(void* path)
{
    if (!dlopen((const char*)path, RTLD_NOW | RTLD_LOCAL)) {
        fprintf(stderr, "cannot open %s: %s\n", (const char*)path, dlerror());
        exit(2);
    }
    return NULL;
}

static void* watchdog(void* unused)
{
    (void)unused;
    sleep(60);
    fprintf(stderr, "the loader deadlocked: the lookup and the opening thread wait for each other\n");
    _exit(1);
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s <blocker module>\n", argv[0]);
        return 2;
    }
    /* Opened with a scope of its own, as the engine and libmpv open it. */
    void* avcodec = dlopen("libavcodec.so." STRINGIFY(LIBAVCODEC_VERSION_MAJOR), RTLD_LAZY | RTLD_LOCAL);
    if (!avcodec) {
        fprintf(stderr, "cannot open libavcodec: %s\n", dlerror());
        return 2;
    }
    pthread_t guard;
    pthread_create(&guard, NULL, watchdog, NULL);
    pthread_detach(guard);

    pthread_t opener;
    pthread_create(&opener, NULL, openBlocker, argv[1]);
    pthread_mutex_lock(&lock);
    while (!inConstructor) {
        pthread_cond_wait(&changed, &lock);
    }
    callerThread = (pid_t)syscall(SYS_gettid);
    pthread_cond_broadcast(&changed);
    pthread_mutex_unlock(&lock);

    void* parameters = avcodec_parameters_alloc();
    pthread_join(opener, NULL);
    if (!parameters) {
        fprintf(stderr, "avcodec_parameters_alloc answered nothing\n");
        return 1;
    }
    void (*release)(void**) = (void (*)(void**))dlsym(avcodec, "avcodec_parameters_free");
    release(&parameters);
    return 0;
}
