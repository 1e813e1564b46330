/* Preloaded (LD_PRELOAD) into the soak's vantor_run: counts the calls to the
 * C allocation functions, and at exit writes to the file named by
 * CORVEL_SOAK_REPORT "name count" lines for them, "total N", and the
 * process's resident memory then, "VmRSS N", its peak "VmHWM N", and its
 * anonymous and file-backed parts "RssAnon N" and "RssFile N", in KiB
 * (from /proc/self/status: measured in the process itself, since the peak
 * that wait4 reports would include the forking parent's memory).
 * operator new reaches malloc, so C++ allocations are counted too. The
 * counting wrappers hand each call to glibc's own entry points. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t count, size_t size);
extern void* __libc_realloc(void* block, size_t size);
extern void* __libc_memalign(size_t alignment, size_t size);
extern void* __libc_valloc(size_t size);
extern void* __libc_pvalloc(size_t size);

enum { Malloc, Calloc, Realloc, Memalign, FunctionCount };
static const char* const functionNames[FunctionCount] = {"malloc", "calloc", "realloc", "memalign"};
static atomic_ullong calls[FunctionCount];

static void count(int function) {
    atomic_fetch_add_explicit(&calls[function], 1, memory_order_relaxed);
}

void* malloc(size_t size) {
    count(Malloc);
    return __libc_malloc(size);
}

void* calloc(size_t n, size_t size) {
    count(Calloc);
    return __libc_calloc(n, size);
}

void* realloc(void* block, size_t size) {
    count(Realloc);
    return __libc_realloc(block, size);
}

void* memalign(size_t alignment, size_t size) {
    count(Memalign);
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) {
    count(Memalign);
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** result, size_t alignment, size_t size) {
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0)
        return 22; /* EINVAL */
    count(Memalign);
    void* block = __libc_memalign(alignment, size);
    if (!block)
        return 12; /* ENOMEM */
    *result = block;
    return 0;
}

void* valloc(size_t size) {
    count(Memalign);
    return __libc_valloc(size);
}

void* pvalloc(size_t size) {
    count(Memalign);
    return __libc_pvalloc(size);
}

/* Copies the "Name:  N kB" line of /proc/self/status into the report. */
static int appendStatusLine(char* out, size_t room, const char* status, const char* name) {
    const char* line = strstr(status, name);
    if (!line)
        return 0;
    line += strlen(name);
    while (*line == ' ' || *line == '\t')
        ++line;
    return snprintf(out, room, "%.*s %llu\n", (int)(strlen(name) - 1), name,
                    strtoull(line, NULL, 10));
}

/* Runs after main returned and the C++ objects are gone; uses stack buffers
 * and plain system calls, so the report allocates nothing itself. */
__attribute__((destructor)) static void writeReport(void) {
    const char* path = getenv("CORVEL_SOAK_REPORT");
    if (!path)
        return;
    char status[8192];
    ssize_t statusSize = 0;
    int statusFd = open("/proc/self/status", O_RDONLY);
    if (statusFd >= 0) {
        statusSize = read(statusFd, status, sizeof status - 1);
        close(statusFd);
    }
    status[statusSize > 0 ? statusSize : 0] = '\0';

    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return;
    char text[512];
    int used = 0;
    unsigned long long total = 0;
    for (int i = 0; i < FunctionCount; ++i) {
        unsigned long long n = atomic_load(&calls[i]);
        total += n;
        used += snprintf(text + used, sizeof text - (size_t)used, "%s %llu\n", functionNames[i], n);
    }
    used += snprintf(text + used, sizeof text - (size_t)used, "total %llu\n", total);
    used += appendStatusLine(text + used, sizeof text - (size_t)used, status, "VmRSS:");
    used += appendStatusLine(text + used, sizeof text - (size_t)used, status, "VmHWM:");
    used += appendStatusLine(text + used, sizeof text - (size_t)used, status, "RssAnon:");
    used += appendStatusLine(text + used, sizeof text - (size_t)used, status, "RssFile:");
    ssize_t ignored = write(fd, text, (size_t)used);
    (void)ignored;
    close(fd);
}
