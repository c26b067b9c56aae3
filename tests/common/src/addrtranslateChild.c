/* A program that reports the objects loaded into it, as its own dynamic linker sees them, then
   waits until its standard input closes. Built as PIE, non-PIE, static and static PIE. */
#define _GNU_SOURCE
#include <link.h>
#include <stdio.h>
#include <unistd.h>

static int report(struct dl_phdr_info *info, size_t size, void *data) {
    (void)size;
    (void)data;
    printf("object\t%lx\t%s\n", (unsigned long)info->dlpi_addr,
           info->dlpi_name ? info->dlpi_name : "");
    return 0;
}

int main(void) {
    dl_iterate_phdr(report, NULL);
    printf("end\n");
    fflush(stdout);
    char c;
    while (read(0, &c, 1) > 0) {
    }
    return 0;
}
