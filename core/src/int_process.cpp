// The process-control core's process object and services, as far as the process mixins use
// them. The platform hooks' default bodies are not here: they belong to the mixins' unit.
#include "int_process.h"

#include <sstream>
#include <thread>

bool travex_debug_kettrin = false;
FILE *kett_err_out = stderr;

int_process::int_process(int pid, std::string, std::vector<std::string>, std::vector<std::string>,
                         std::map<int, int>)
    : pid_(pid) {}

int_process::int_process(int pid, int_process *) : pid_(pid) {}

int_process::~int_process() = default;

int newResponseID() {
    static std::atomic<int> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}

const char *thrdName() {
    // The core names threads by what they do; here every thread is named by its id.
    thread_local std::string name = [] {
        std::ostringstream os;
        os << "T" << std::this_thread::get_id();
        return os.str();
    }();
    return name.c_str();
}
