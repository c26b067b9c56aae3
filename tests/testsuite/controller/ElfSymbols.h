// The symbols of a test target as the controller needs them, read with libelf: functions and
// objects of .symtab (variant a's also under their demangled names, without the parameter
// list), thread-local symbols with their offsets, and the program's TLS segment.
#ifndef TESTS_TESTSUITE_CONTROLLER_ELFSYMBOLS_H
#define TESTS_TESTSUITE_CONTROLLER_ELFSYMBOLS_H

#include <cstdint>
#include <map>
#include <string>

namespace TargetControl {

struct ElfSymbol {
    uint64_t value = 0; // an address, or for a thread-local symbol its offset in the segment
    uint64_t size = 0;
    bool tls = false;
    bool function = false;
};

class ElfSymbols {
public:
    explicit ElfSymbols(const std::string &path);

    bool ok() const { return error_.empty(); }
    const std::string &error() const { return error_; }
    /** By raw name or by demangled name without its parameters; null when absent. */
    const ElfSymbol *find(const std::string &name) const;
    /** The address of a symbol that must exist (0 when it does not). */
    uint64_t address(const std::string &name) const;

    uint64_t tlsMemSize() const { return tlsMemSize_; }
    uint64_t tlsAlign() const { return tlsAlign_; }
    /** The address of thread-local @p name in the thread whose fs base is @p fsBase (x86-64
     *  variant II: the block ends at the thread pointer). */
    uint64_t tlsAddress(const std::string &name, uint64_t fsBase) const;

private:
    std::map<std::string, ElfSymbol> symbols_;
    uint64_t tlsMemSize_ = 0;
    uint64_t tlsAlign_ = 1;
    std::string error_;
};

} // namespace TargetControl

#endif
