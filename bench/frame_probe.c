// Preloaded into a GLFW program: after every buffer swap, appends a line
// "<CLOCK_MONOTONIC ns> <the swapping thread's CPU ns>" to the file named by
// FRAME_LOG, so the benchmark sees the first swap and what each frame cost.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

typedef void (*swap_fn)(void*);

static long long ns_of(clockid_t clock) {
    struct timespec ts;
    clock_gettime(clock, &ts);
    return (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

void glfwSwapBuffers(void* window) {
    static swap_fn real;
    static FILE* log;
    static int opened;
    if (!real) real = (swap_fn)dlsym(RTLD_NEXT, "glfwSwapBuffers");
    real(window);
    long long now = ns_of(CLOCK_MONOTONIC);
    long long cpu = ns_of(CLOCK_THREAD_CPUTIME_ID);
    if (!opened) {
        opened = 1;
        const char* path = getenv("FRAME_LOG");
        log = path ? fopen(path, "w") : NULL;
    }
    if (log) {
        fprintf(log, "%lld %lld\n", now, cpu);
        fflush(log);
    }
}
