#include "omber/util/LibraryInit.h"

#include "omber/util/Message.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>
#include <stdexcept>

namespace Tindle {

namespace {
// The start-up check and the name generator are meant for one thread at a time, but nothing
// stops two threads from calling them at once; the once-flag and the atomic counter keep that
// sound without changing what one thread sees.
std::once_flag initialized;
std::atomic<std::uint64_t> ncalls(0);
}

bool initializeLibrary(std::uint64_t major, std::uint64_t minor, std::uint64_t patch,
                       bool withThreads) {
    if (major != 0 || minor != 1 || patch != 0)
        throw std::runtime_error("inconsistent compiling/linking with libtindle: version number mismatch");
    if (withThreads)
        throw std::runtime_error("inconsistent compiling/linking with libtindle: thread support mismatch");
    std::call_once(initialized, [] { Message::initializeLibrary(); });
    return true;
}

long long strtoll(const char *str, char **endptr, int base) {
    return std::strtoll(str, endptr, base);
}

unsigned long long strtoull(const char *str, char **endptr, int base) {
    return std::strtoull(str, endptr, base);
}

FILE *popen(const std::string &command, const char *mode) {
    return ::popen(command.c_str(), mode);
}

int pclose(FILE *stream) {
    return ::pclose(stream);
}

std::string generateSequentialName(std::uint64_t length) {
    std::uint64_t k = ncalls.fetch_add(1, std::memory_order_relaxed);
    std::string name(length, 'a');
    for (std::uint64_t i = length; i > 0 && k != 0; --i) {
        name[i - 1] = static_cast<char>('a' + k % 26);
        k /= 26;
    }
    return name;
}

std::string readOneLine(FILE *stream) {
    std::string line;
    int c;
    try {
        while ((c = std::fgetc(stream)) != EOF) {
            line += static_cast<char>(c);
            if (c == '\n')
                break;
        }
    } catch (const std::bad_alloc &) {
        // A line that outgrows memory (a device such as /dev/zero) ends where it could not
        // grow, as a read error ends it.
    } catch (const std::length_error &) {
    }
    return line;
}

} // namespace Tindle
