/* The output unit as the C front end builds it. There the streams' enumeration is unsigned, so
 * a negative stream arrives as a large number; like stream 5 it must be ignored, neither
 * redirecting nor writing anything. Exits 0 when it is. */
#include "mutatee_util.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int fileIs(const char *name, const char *expected)
{
    char text[64] = {0};
    FILE *f = fopen(name, "r");
    size_t n;
    if (f == NULL)
        return expected == NULL;
    n = fread(text, 1, sizeof text - 1, f);
    fclose(f);
    text[n] = '\0';
    if (expected == NULL || strcmp(text, expected) != 0) {
        fprintf(stderr, "%s holds \"%s\"\n", name, text);
        return 0;
    }
    return 1;
}

int main(void)
{
    char dir[] = "/tmp/travex-streams-XXXXXX";
    int s;
    int ok;
    if (mkdtemp(dir) == NULL || chdir(dir) != 0)
        return 2;
    initOutputDriver();
    for (s = STDOUT; s <= HUMAN; s++)
        redirectStream((output_stream_t)s, "all.txt");
    redirectStream((output_stream_t)-1, "other.txt");
    redirectStream((output_stream_t)5, "other.txt");
    output->log((output_stream_t)-1, "negative");
    output->log((output_stream_t)5, "five");
    for (s = STDOUT; s <= HUMAN; s++)
        output->log((output_stream_t)s, "%d", s);
    ok = fileIs("all.txt", "01234") && fileIs("other.txt", NULL);
    unlink("all.txt");
    rmdir(dir);
    return ok ? 0 : 1;
}
