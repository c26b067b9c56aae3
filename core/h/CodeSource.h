// Stand-in for the parser core's view of the bytes it parses: instruction sources, code
// regions and code sources, over an ELF file (read through libelf) or over bytes in memory.
//
// A code source holds regions, each a stretch of loaded bytes at an address that is either code
// (an executable section) or data (read-only data, relocated read-only data, the offset table,
// writable data). Every read is bounded: instructionBytes answers null outside the bytes a
// region holds, and bytesAvailable tells how many bytes may be read from an address.
#ifndef TRAVEX_CORE_CODESOURCE_H
#define TRAVEX_CORE_CODESOURCE_H

#include "Address.h"
#include "Architecture.h"

#include <atomic>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Travex {

/** Where the parser and its analyses read instruction and table bytes. */
class InstructionSource {
public:
    virtual ~InstructionSource();
    /** The bytes at a, or null when a holds none. */
    virtual const unsigned char *instructionBytes(Address a) const = 0;
    /** How many bytes may be read from a (0 when a holds none). */
    virtual std::size_t bytesAvailable(Address a) const = 0;
    virtual bool isCodeAddress(Address a) const = 0;
    virtual bool isDataAddress(Address a) const = 0;
    /** Whether a lies in the loaded bytes (code or data). */
    virtual bool holdsAddress(Address a) const = 0;
    virtual Architecture codeArchitecture() const = 0;
    /** 4 or 8. */
    virtual unsigned addressBytes() const = 0;
    /** The byte order of the file: true when most significant bytes come first. */
    virtual bool isBigEndian() const = 0;
};

namespace Varnel {

/** One stretch of loaded bytes. */
class CodeRegion : public InstructionSource {
public:
    CodeRegion(std::string name, Address start, std::vector<unsigned char> bytes, bool code,
               Architecture arch, bool bigEndian);

    const std::string &name() const { return m_Name; }
    Address low() const { return m_Start; }
    Address high() const { return m_Start + m_Bytes.size(); }
    Address codeOffset() const { return m_Start; }
    Address codeLength() const { return m_Bytes.size(); }
    bool holdsAddress(Address a) const override { return a >= low() && a - low() < m_Bytes.size(); }
    bool isCode() const { return m_Code; }

    const unsigned char *instructionBytes(Address a) const override;
    std::size_t bytesAvailable(Address a) const override;
    bool isCodeAddress(Address a) const override { return m_Code && holdsAddress(a); }
    bool isDataAddress(Address a) const override { return !m_Code && holdsAddress(a); }
    Architecture codeArchitecture() const override { return m_Arch; }
    unsigned addressBytes() const override { return m_Arch == Arch_x86 || m_Arch == Arch_ppc32 ? 4 : 8; }
    bool isBigEndian() const override { return m_BigEndian; }

private:
    std::string m_Name;
    Address m_Start;
    std::vector<unsigned char> m_Bytes;
    bool m_Code;
    Architecture m_Arch;
    bool m_BigEndian;
};

/** All regions of one program, the function names it declares and the parse statistics. */
class CodeSource : public InstructionSource {
public:
    /** A named function start that parsing begins from. */
    struct Hint {
        Address addr;
        std::string name;
        CodeRegion *region;
    };

    CodeSource(Architecture arch, bool bigEndian = false);
    ~CodeSource() override;
    CodeSource(const CodeSource &) = delete;
    CodeSource &operator=(const CodeSource &) = delete;

    /** Reads the executable and data sections and the function symbols of an x86 or x86-64
     *  ELF file. Null on failure, with what is wrong in error. */
    static std::unique_ptr<CodeSource> fromElf(const std::string &path, std::string &error);

    /** Adds a region (regions must not overlap) and answers it. */
    CodeRegion *addRegion(const std::string &name, Address start, std::vector<unsigned char> bytes, bool code);
    /** Declares a function start inside a code region; ignored outside code. */
    void addHint(Address a, const std::string &name);
    /** Names a linkage stub that calls the function name. */
    void addStubName(Address stub, const std::string &name) { m_StubNames[stub] = name; }

    const std::vector<CodeRegion *> &regions() const { return m_RegionList; }
    const std::vector<Hint> &hints() const { return m_Hints; }
    /** The region holding a, or null. */
    CodeRegion *findRegion(Address a) const;
    /** The name of the function that the stub at a calls, or empty. */
    std::string stubName(Address a) const;

    const unsigned char *instructionBytes(Address a) const override;
    std::size_t bytesAvailable(Address a) const override;
    bool isCodeAddress(Address a) const override;
    bool isDataAddress(Address a) const override;
    bool holdsAddress(Address a) const override { return findRegion(a) != nullptr; }
    Architecture codeArchitecture() const override { return m_Arch; }
    unsigned addressBytes() const override { return m_Arch == Arch_x86 || m_Arch == Arch_ppc32 ? 4 : 8; }
    bool isBigEndian() const override { return m_BigEndian; }

    /** Named statistics counters; safe to increase from several parsing threads. */
    void incrementCounter(const std::string &name);
    long getCounter(const std::string &name) const;

private:
    Architecture m_Arch;
    bool m_BigEndian;
    std::vector<std::unique_ptr<CodeRegion>> m_Regions;
    std::vector<CodeRegion *> m_RegionList;
    std::map<Address, CodeRegion *> m_ByStart;
    std::vector<Hint> m_Hints;
    std::map<Address, std::string> m_StubNames;
    mutable std::mutex m_CounterLock;
    std::map<std::string, long> m_Counters;
};

// Counter names of the parse statistics.
extern const char *const PARSE_TAILCALL_COUNT;
extern const char *const PARSE_TAILCALL_FAIL;

} // namespace Varnel
} // namespace Travex

#endif
