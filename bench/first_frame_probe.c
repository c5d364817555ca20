// Preloaded into a GLFW program: writes CLOCK_MONOTONIC (ns) at its first buffer
// swap to the file named by FIRST_FRAME_FILE, then gets out of the way.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

typedef void (*swap_fn)(void*);

void glfwSwapBuffers(void* window) {
    static swap_fn real;
    static int done;
    if (!real) real = (swap_fn)dlsym(RTLD_NEXT, "glfwSwapBuffers");
    real(window);
    if (!done) {
        done = 1;
        struct timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        const char* path = getenv("FIRST_FRAME_FILE");
        FILE* f = path ? fopen(path, "w") : NULL;
        if (f) {
            fprintf(f, "%lld\n", (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec);
            fclose(f);
        }
    }
}
