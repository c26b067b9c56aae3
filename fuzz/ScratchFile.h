// A file of the fuzz target's own under /tmp that each input is written to, removed when the
// target ends.
#ifndef FUZZ_SCRATCHFILE_H
#define FUZZ_SCRATCHFILE_H

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

class ScratchFile {
public:
    explicit ScratchFile(const char *stem) {
        std::string pattern = std::string("/tmp/") + stem + "-XXXXXX";
        int fd = mkstemp(&pattern[0]);
        if (fd < 0)
            std::abort();
        close(fd);
        path_ = pattern;
    }
    ~ScratchFile() { unlink(path_.c_str()); }
    ScratchFile(const ScratchFile &) = delete;
    ScratchFile &operator=(const ScratchFile &) = delete;

    const std::string &path() const { return path_; }

    /** Replaces the file's contents by @p size bytes at @p data. */
    void write(const void *data, std::size_t size) const {
        FILE *f = std::fopen(path_.c_str(), "wb");
        if (!f || (size && std::fwrite(data, 1, size, f) != size) || std::fclose(f) != 0)
            std::abort();
    }

private:
    std::string path_;
};

#endif
