// Fuzz target of the path-name helpers: the input up to its first zero byte is a path or a
// program name, the rest a second text that serves as search list, second path component and
// HOME. The file-system queries go to the real file system, read-only.

#include "Check.h"
#include "omber/util/StringUtility.h"
#include "pathName.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const char *bytes = reinterpret_cast<const char *>(data);
    const char *zero = static_cast<const char *>(std::memchr(bytes, 0, size));
    std::string path(bytes, zero ? zero : bytes + size);
    std::string other = zero ? std::string(zero + 1, bytes + size) : std::string();

    (void)exists_executable(path);
    (void)extract_pathname_tail(path);
    (void)concat_pathname_components(path, other);

    // Every element of a search list is taken once; the cursor never stands still.
    const char *cursor = other.c_str();
    std::string element;
    std::size_t elements = 0;
    while (extractNextPathElem(cursor, element)) {
        check(element.find(':') == std::string::npos);
        check(++elements <= other.size());
    }

    if (setenv("HOME", other.c_str(), 1) == 0)
        (void)expand_tilde_pathname(path);
    unsetenv("HOME");
    (void)expand_tilde_pathname(path);

    std::string found;
    (void)executableFromArgv0AndPathAndCwd(found, path, other, "/nonexistent-cwd");
    (void)resolve_file_path(path);
    (void)resolve_file_path(path.c_str());
    (void)StringUtility::getAbsolutePathFromRelativePath(path, false);
    return 0;
}
