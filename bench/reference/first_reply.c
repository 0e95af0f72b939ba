/* Preloaded into the host or the reference by bench/run: notes the CLOCK_MONOTONIC time of the
 * first bridge reply the UI process hands to WebKit, so that both programs' start-up is timed at the
 * same point without a change to either. The time (nanoseconds) goes to $BENCH_FIRST_REPLY_FILE. */
#define _GNU_SOURCE /* NOLINT(bugprone-reserved-identifier): glibc's feature-test macro */
#include <dlfcn.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

typedef void (*return_text_fn)(void *reply, const char *text);

static atomic_flag noted = ATOMIC_FLAG_INIT;
static char *mark_file;

/* The web and network processes are started with the UI process's environment: keep them unhooked. */
__attribute__((constructor)) static void take_mark_file(void) {
    const char *file = getenv("BENCH_FIRST_REPLY_FILE");
    mark_file = file != NULL ? strdup(file) : NULL;
    unsetenv("LD_PRELOAD");
    unsetenv("BENCH_FIRST_REPLY_FILE");
}

/* Both programs answer through the reply's error text (see the host's bridge end). */
void webkit_script_message_reply_return_error_message(void *reply, const char *text) {
    if (!atomic_flag_test_and_set(&noted) && mark_file != NULL) {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        FILE *out = fopen(mark_file, "w");
        if (out != NULL) {
            fprintf(out, "%lld\n", (long long)now.tv_sec * 1000000000LL + now.tv_nsec);
            fclose(out);
        }
    }
    static return_text_fn real;
    if (real == NULL) {
        real = (return_text_fn)dlsym(RTLD_NEXT, "webkit_script_message_reply_return_error_message");
    }
    real(reply, text);
}
