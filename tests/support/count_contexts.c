// Preloaded into the program, writes one line to $CONTEXT_LOG for every OpenGL
// context it asks the driver for. GLFW loads libGL itself and takes its entry
// points with dlsym and glXGetProcAddress, out of reach of a plain preloaded
// symbol, so those two are wrapped and hand out counting stand-ins.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// POSIX converts between object and function pointers; ISO C does not, so a union
// carries them across.
typedef void (*Function)(void);
static Function as_function(void* object) {
    union {
        void* object;
        Function function;
    } pointer = {.object = object};
    return pointer.function;
}
static void* as_object(Function function) {
    union {
        Function function;
        void* object;
    } pointer = {.function = function};
    return pointer.object;
}

typedef void* (*Lookup)(const char*);
typedef void* (*Dlsym)(void*, const char*);
typedef void* (*CreateAttribs)(void*, void*, void*, int, const int*);
typedef void* (*CreateNew)(void*, void*, int, void*, int);

static Dlsym real_dlsym;
static Lookup real_get_proc_address;
static CreateAttribs real_create_attribs;
static CreateNew real_create_new;

static void note(const char* how) {
    const char* path = getenv("CONTEXT_LOG");
    FILE* log = path ? fopen(path, "a") : NULL;
    if (!log) return;
    fprintf(log, "%s\n", how);
    fclose(log);
}

static void* create_attribs(void* display, void* config, void* share, int direct,
                            const int* attribs) {
    note("glXCreateContextAttribsARB");
    return real_create_attribs(display, config, share, direct, attribs);
}

static void* create_new(void* display, void* config, int type, void* share, int direct) {
    note("glXCreateNewContext");
    return real_create_new(display, config, type, share, direct);
}

// The counting stand-in for NAME if there is one, else FOUND.
static void* stand_in(const char* name, void* found) {
    if (!found) return NULL;
    if (strcmp(name, "glXCreateContextAttribsARB") == 0) {
        real_create_attribs = (CreateAttribs)as_function(found);
        return as_object((Function)create_attribs);
    }
    if (strcmp(name, "glXCreateNewContext") == 0) {
        real_create_new = (CreateNew)as_function(found);
        return as_object((Function)create_new);
    }
    return found;
}

static void* get_proc_address(const char* name) {
    return stand_in(name, real_get_proc_address(name));
}

void* dlsym(void* handle, const char* name) {
    if (!real_dlsym) real_dlsym = (Dlsym)as_function(dlvsym(RTLD_NEXT, "dlsym", "GLIBC_2.34"));
    if (!real_dlsym) real_dlsym = (Dlsym)as_function(dlvsym(RTLD_NEXT, "dlsym", "GLIBC_2.2.5"));
    void* found = real_dlsym(handle, name);
    if (found &&
        (strcmp(name, "glXGetProcAddressARB") == 0 || strcmp(name, "glXGetProcAddress") == 0)) {
        real_get_proc_address = (Lookup)as_function(found);
        return as_object((Function)get_proc_address);
    }
    return stand_in(name, found);
}
