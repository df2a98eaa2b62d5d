// Started in place of an app by the wrapper tests: writes down which file runs (links
// resolved, as /proc shows it), in which folder and with which arguments, as one new file
// under $RECORD_DIR (NUL after each field), so a test can tell every start of it apart.
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

int main(int argc, char** argv) {
    const char* dir = getenv("RECORD_DIR");
    char exe[PATH_MAX], cwd[PATH_MAX], done[PATH_MAX], part[PATH_MAX + 8];
    if (!dir) return 2;
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n < 0 || !getcwd(cwd, sizeof cwd)) return 2;
    exe[n] = '\0';
    snprintf(done, sizeof done, "%s/run.%ld", dir, (long)getpid());
    snprintf(part, sizeof part, "%s.part", done);
    FILE* f = fopen(part, "wb");
    if (!f) return 2;
    fprintf(f, "%s%c%s%c", exe, 0, cwd, 0);
    for (int i = 1; i < argc; ++i) fprintf(f, "%s%c", argv[i], 0);
    if (fclose(f) != 0 || rename(part, done) != 0) return 2;
    return 0;
}
