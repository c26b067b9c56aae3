// Replays files (or every file of the directories given) through a fuzz target, for builds
// whose compiler has no fuzzing engine and for the seed test.

#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Feeds inputs from disk one by one to the linked fuzz target and counts the paths that could not
// be read. main hands each argument to replay, which passes a plain file, or the entries directly
// inside a directory, to replayFile. A trapping target ends the whole run, so no summary follows.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

int replayFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        fprintf(stderr, "%s: cannot read\n", path.c_str());
        return 1;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    return 0;
}

int replay(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        fprintf(stderr, "%s: no such file\n", path.c_str());
        return 1;
    }
    if (!S_ISDIR(st.st_mode))
        return replayFile(path);
    int failures = 0;
    DIR* dir = opendir(path.c_str());
    if (!dir)
        return 1;
    while (dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        if (name != "." && name != "..")
            failures += replayFile(path + "/" + name);
    }
    closedir(dir);
    return failures;
}

} // namespace

int main(int argc, char** argv) {
    int failures = 0;
    for (int i = 1; i < argc; ++i)
        failures += replay(argv[i]);
    printf("replayed %d argument(s), %d unreadable\n", argc - 1, failures);
    // The count is reduced to 0 or 1 because an exit status keeps just its low eight bits, where
    // 256 failures would look like success.
    return failures ? 1 : 0;
}
