/*
 * Checks the mapping between addresses and loaded objects, from offset arithmetic on hand-made
 * objects up to running processes attached through ptrace. The middle tests feed the System V
 * translation crafted ELF files and program-header tables, so that damaged or short input can be
 * tried without a matching process. The last, parameterized test starts a child program, reads the
 * child's own report of its objects, attaches to it and compares the two views, with the auxiliary
 * vector and the memory map as further witnesses. A child has to finish its report before the
 * attach, since a stopped process prints nothing.
 */
#include "addrtranslate-sysv.h"
#include "parseauxv.h"

#include "FileCache.h"
#include "pathName.h"
#include "stringMatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <elf.h>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <map>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/auxv.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

using Travex::Address;
using Travex::AddressTranslate;
using Travex::AddressTranslateSysV;
using Travex::LoadedLib;
using Travex::ProcessReaderPtrace;

namespace {

// A process id that no process can have (above the kernel's limit).
const int noSuchProcess = INT_MAX;

// An object with a recorded dynamic address and regions, and a count of its destructions.
class FakeLib : public LoadedLib {
public:
    // Regions are pairs of start and size, so {0x5000, 0x1000} covers 0x5000 to 0x5fff. The
    // counter is optional, but when given it must outlive the object, because the destructor
    // writes to it.
    FakeLib(const std::string &name, Address dynamic, std::vector<std::pair<Address, Address>> regions,
            int *destroyed = nullptr)
        : LoadedLib(name, 0), destroyed(destroyed) {
        dynamic_addr = dynamic;
        for (auto &r : regions)
            add_mapped_region(r.first, r.second);
    }
    ~FakeLib() override {
        if (destroyed)
            ++*destroyed;
    }

private:
    int *destroyed;
};

// A translation whose object list is filled by hand; refresh leaves that list as it is. Objects
// passed to add or setExecutable are deleted along with the translation, so they must come from
// new and must not be deleted by the test.
class FakeTranslate : public AddressTranslate {
public:
    FakeTranslate() : AddressTranslate(1234, 5, "/bin/fake") {}
    bool refresh() override { return true; }
    void add(LoadedLib *lib) { libs.push_back(lib); }
    void setExecutable(LoadedLib *lib) { exec = lib; }
};

TEST(LoadedLibTest, OffsetsAndAddressesAreInverse) {
    const Address cases[][3] = {
        // load address, offset, address
        {0, 0x1234, 0x1234},
        {0x400000, 0x10, 0x400010},
        {0x7f0000000000, 0xfff, 0x7f0000000fff},
        {0xffffffffffff0000, 0x20000, 0x10000}, // wraps around
        {0x1000, 0xfffffffffffff000, 0},
    };
    for (auto &c : cases) {
        LoadedLib lib("/lib/x.so", c[0]);
        // The arithmetic is modulo 2^64: 0xffffffffffff0000 + 0x20000 gives 0x10000, and going
        // back, 0x10000 - 0xffffffffffff0000 gives 0x20000 again.
        EXPECT_EQ(lib.offToAddress(c[1]), c[2]);
        EXPECT_EQ(lib.addrToOffset(c[2]), c[1]);
        EXPECT_EQ(lib.addrToOffset(lib.offToAddress(c[1])), c[1]);
    }
}

TEST(LoadedLibTest, FieldsAndOutputs) {
    LoadedLib lib("/lib/libz.so", 0x5000);
    EXPECT_EQ(lib.getName(), "/lib/libz.so");
    EXPECT_EQ(lib.getCodeLoadAddr(), 0x5000u);
    EXPECT_EQ(lib.getDataLoadAddr(), 0u);
    EXPECT_EQ(lib.getDynamicAddr(), 0u);
    EXPECT_FALSE(lib.shouldClean());
    EXPECT_EQ(lib.getUpPtr(), nullptr);
    lib.setDataLoadAddr(0x9000);
    lib.setShouldClean(true);
    // Its address is all that is compared, so it needs no value.
    int marker;
    lib.setUpPtr(&marker);
    EXPECT_EQ(lib.getDataLoadAddr(), 0x9000u);
    EXPECT_TRUE(lib.shouldClean());
    EXPECT_EQ(lib.getUpPtr(), &marker);

    std::string name;
    // Starting from 1 tells an output that was set to 0 apart from one that was not written.
    Address code = 1, data = 1;
    lib.getOutputs(name, code, data);
    EXPECT_EQ(name, "/lib/libz.so");
    EXPECT_EQ(code, 0x5000u);
    EXPECT_EQ(data, 0u) << "outputs carry no data load address";
}

// The translation goes through the virtual accessor; the outputs read the field.
TEST(LoadedLibTest, SubclassLoadAddressChangesTranslationOnly) {
    class Shifted : public LoadedLib {
    public:
        Shifted() : LoadedLib("s", 0x1000) {}
        Address getCodeLoadAddr() const override { return 0x8000; }
    } lib;
    // The accessor gives 0x8000 + 0x10 = 0x8010; translating with the field would give 0x1010.
    EXPECT_EQ(lib.offToAddress(0x10), 0x8010u);
    EXPECT_EQ(lib.addrToOffset(0x8010), 0x10u);
    std::string name;
    Address code = 0, data = 0;
    lib.getOutputs(name, code, data);
    EXPECT_EQ(code, 0x1000u);
}

TEST(AddressTranslateTest, LibAtAddressAsksTheBracketingObjectsFirst) {
    FakeTranslate t;
    // Two objects cover 0x5800; the one whose dynamic address lies just below it is asked
    // first, although it comes later in the list.
    FakeLib *early = new FakeLib("early", 0x1000, {{0x5000, 0x1000}});
    // For 0x5800 both 0x1000 and 0x4000 lie below, and 0x4000 is the nearer, so this object wins
    // over the earlier entry with the same region.
    FakeLib *below = new FakeLib("below", 0x4000, {{0x5000, 0x1000}});
    FakeLib *far = new FakeLib("far", 0x100000, {{0x20000, 0x100}, {0x30000, 0x10}});
    FakeLib *none = new FakeLib("none", 0, {{0x40000, 0x1000}});
    FakeLib *equal = new FakeLib("equal", 0x50000, {{0x50000, 0x10}});
    for (LoadedLib *l : {static_cast<LoadedLib *>(early), static_cast<LoadedLib *>(below),
                         static_cast<LoadedLib *>(far), static_cast<LoadedLib *>(none),
                         static_cast<LoadedLib *>(equal)})
        t.add(l);

    // Region ends are exclusive: 0x5fff still belongs to an object while 0x6000 does not, and the
    // region of 0x10 bytes at 0x30000 covers 0x30008 but not 0x30010.
    struct Case {
        Address addr;
        LoadedLib *expected;
    } cases[] = {
        {0x5800, below},   {0x5000, below},  {0x5fff, below},
        {0x30008, far},    // far from its dynamic address, but inside its region
        {0x20000, far},    {0x40010, none},  // no dynamic address: asked with the rest
        {0x50000, equal},  // the dynamic address equals the address
        {0x6000, nullptr}, {0x300ff, nullptr}, {0x30010, nullptr}, {0, nullptr},
        {0x3000, nullptr}, // bracketed by dynamic addresses, covered by nothing
        {~Address(0), nullptr},
    };
    for (const Case &c : cases) {
        // A marker that is never dereferenced. A failed lookup has to leave the output as it was,
        // so the marker must still be there afterwards.
        LoadedLib *found = reinterpret_cast<LoadedLib *>(0x1);
        bool ok = t.getLibAtAddress(c.addr, found);
        EXPECT_EQ(ok, c.expected != nullptr) << std::hex << c.addr;
        EXPECT_EQ(found, c.expected ? c.expected : reinterpret_cast<LoadedLib *>(0x1))
            << std::hex << c.addr;
    }
}

TEST(AddressTranslateTest, LookupsAndLists) {
    FakeTranslate t;
    FakeLib *a = new FakeLib("/lib/a.so", 0, {});
    FakeLib *b = new FakeLib("/lib/b.so", 0, {});
    // Shares its name with the first object, so the lookup below shows that the earlier entry in
    // the list is returned. Names must match in full: "a.so" does not find "/lib/a.so".
    FakeLib *a2 = new FakeLib("/lib/a.so", 0, {});
    t.add(a);
    t.add(b);
    t.add(a2);
    EXPECT_EQ(t.getLoadedLib("/lib/a.so"), a);
    EXPECT_EQ(t.getLoadedLib("/lib/b.so"), b);
    EXPECT_EQ(t.getLoadedLib("a.so"), nullptr);
    EXPECT_EQ(t.getLoadedLib(""), nullptr);

    // The vector starts with an element in it, which shows that getLibs replaces the contents
    // instead of appending: three entries come out, not four.
    std::vector<LoadedLib *> out = {b};
    EXPECT_TRUE(t.getLibs(out));
    EXPECT_EQ(out, (std::vector<LoadedLib *>{a, b, a2}));
    EXPECT_TRUE(t.getArchLibs(out));
    EXPECT_EQ(out.size(), 3u) << "left unchanged";
    EXPECT_EQ(t.getPid(), 1234);
    EXPECT_EQ(t.getExecutable(), nullptr);
    EXPECT_EQ(t.getLibraryTrapAddrSysV(), 0u);
}

// The executable may be in the list as well as in its own field. It must be deleted once when it
// is in both, and must not be leaked when it is in the field alone, so the count is 2 either way.
TEST(AddressTranslateTest, DestructionDeletesEveryObjectOnce) {
    for (bool execInList : {true, false}) {
        // Declared outside the inner block, since the destructors that run at the end of that
        // block still write to it.
        int destroyed = 0;
        {
            FakeTranslate t;
            FakeLib *exe = new FakeLib("exe", 0, {}, &destroyed);
            t.add(new FakeLib("lib", 0, {}, &destroyed));
            if (execInList)
                t.add(exe);
            t.setExecutable(exe);
        }
        EXPECT_EQ(destroyed, 2) << (execInList ? "executable listed" : "executable apart");
    }
}

// The auxiliary vector of the test program itself, as the C library also reads it.
TEST(AuxvParserTest, ReadsTheVectorOfAProcess) {
    AuxvParser *parser = AuxvParser::createAuxvParser(getpid(), sizeof(void *));
    ASSERT_NE(parser, nullptr);
    EXPECT_EQ(parser->getProgramBase(), getauxval(AT_PHDR));
    EXPECT_EQ(parser->getProgramHeaderCount(), getauxval(AT_PHNUM));
    EXPECT_EQ(parser->getPageSize(), getauxval(AT_PAGESZ));
    EXPECT_EQ(parser->getInterpreterBase(), getauxval(AT_BASE));
    // getauxval returns 0 for an entry the vector lacks, so this comparison also holds on a system
    // that supplies no such page.
    EXPECT_EQ(parser->getVsyscallBase(), getauxval(AT_SYSINFO_EHDR));
    EXPECT_EQ(parser->parsedVsyscall(), getauxval(AT_SYSINFO_EHDR) != 0);
    if (parser->parsedVsyscall()) {
        EXPECT_GT(parser->getVsyscallEnd(), parser->getVsyscallBase());
    }
    // Gives back the reference taken above. If it were kept, the process would still be registered
    // when the next test asserts that it is not.
    parser->deleteAuxvParser();
}

// Derives from the parser to reach its inherited map of process ids. The check is static, so no
// Registry object is ever made.
class Registry : public AuxvParser {
public:
    static bool registered(int pid) { return pid_to_parser.count(pid) != 0; }
};

// Parsers are shared by process id and counted by reference: two creations return the same
// pointer, and it takes two deletions to remove the map entry. The second call's address size of 4
// has no effect on the parser already built with 8.
TEST(AuxvParserTest, OneSharedParserPerProcess) {
    ASSERT_FALSE(Registry::registered(getpid()));
    AuxvParser *first = AuxvParser::createAuxvParser(getpid(), 8);
    AuxvParser *second = AuxvParser::createAuxvParser(getpid(), 4); // the size of the first holds
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first->getProgramBase(), getauxval(AT_PHDR));
    first->deleteAuxvParser();
    EXPECT_TRUE(Registry::registered(getpid())) << "one reference is left";
    second->deleteAuxvParser();
    EXPECT_FALSE(Registry::registered(getpid()));
}

// A creation that fails must also leave no entry in the map, both for a process that does not
// exist and for an address size of 0.
TEST(AuxvParserTest, UnreadableVectorGivesNoParser) {
    EXPECT_EQ(AuxvParser::createAuxvParser(noSuchProcess, 8), nullptr);
    EXPECT_FALSE(Registry::registered(noSuchProcess));
    EXPECT_EQ(AuxvParser::createAuxvParser(getpid(), 0), nullptr) << "no address size";
    EXPECT_FALSE(Registry::registered(getpid()));
}

// The System V translation with its fields in view.
class Probe : public AddressTranslateSysV {
public:
    // With an empty name the base class finds the executable from the process id; a given name is
    // used in its place, which lets a test point a live process at a crafted file.
    Probe(int pid, Travex::ProcessReader *reader, std::string exename = "")
        : AddressTranslateSysV(pid, reader, nullptr, 0, exename) {}
    using AddressTranslateSysV::address_size;
    using AddressTranslateSysV::interpreter;
    using AddressTranslateSysV::interpreter_base;
    using AddressTranslateSysV::page_size;
    using AddressTranslateSysV::phdr;
    using AddressTranslateSysV::phdr_count;
    using AddressTranslateSysV::set_interp_base;
};

TEST(AddressTranslateSysVTest, ProcessThatCannotBeRead) {
    ProcessReaderPtrace reader(noSuchProcess);
    EXPECT_FALSE(reader.start());
    Probe t(noSuchProcess, &reader);
    EXPECT_EQ(t.getExecName(), "");
    EXPECT_FALSE(t.setInterpreter());
    EXPECT_FALSE(t.setAddressSize());
    EXPECT_FALSE(t.setInterpreterBase());
    EXPECT_FALSE(t.set_interp_base);
    // The flag is set by success alone, so after a failure a second call tries again and does not
    // report a stale result.
    EXPECT_FALSE(t.setInterpreterBase()) << "a failed attempt is repeated";
    // The executable's object exists even when nothing could be read; its load address is then 0,
    // and later calls return the same pointer.
    LoadedLib *aout = t.getAOut();
    ASSERT_NE(aout, nullptr);
    EXPECT_EQ(aout->getCodeLoadAddr(), 0u);
    EXPECT_EQ(t.getAOut(), aout) << "made once";
    EXPECT_FALSE(t.refresh());
}

TEST(AddressTranslateSysVTest, CallingProcessItself) {
    // The reader is null, yet the name, address size, interpreter and auxiliary vector are all
    // found. The load address stays 0 because finding it takes a read of the program headers in
    // memory.
    Probe t(getpid(), nullptr);
    EXPECT_EQ(t.getExecName(), resolve_file_path("/proc/self/exe"));
    EXPECT_TRUE(t.setAddressSize());
    EXPECT_EQ(t.address_size, sizeof(void *));
    ASSERT_TRUE(t.setInterpreter());
    ASSERT_NE(t.interpreter, nullptr) << "the test program is linked dynamically";
    EXPECT_TRUE(t.interpreter->isInterpreter());
    ASSERT_TRUE(t.setInterpreterBase());
    EXPECT_EQ(t.interpreter_base, getauxval(AT_BASE));
    EXPECT_EQ(t.phdr, getauxval(AT_PHDR));
    EXPECT_EQ(t.page_size, getauxval(AT_PAGESZ));
    EXPECT_EQ(t.getAOut()->getCodeLoadAddr(), 0u) << "without a reader nothing is read";
}

// An ELF file's bytes: a 64-bit file header, @p phnum program headers (one PT_INTERP among
// them when @p interp is given, with @p interpSize as its file size) and the interpreter text.
std::vector<unsigned char> elfImage(unsigned phnum, const char *interp, std::uint64_t interpSize) {
    Elf64_Ehdr eh = {};
    std::memcpy(eh.e_ident, ELFMAG, SELFMAG);
    eh.e_ident[EI_CLASS] = ELFCLASS64;
    eh.e_ident[EI_DATA] = ELFDATA2LSB;
    eh.e_ident[EI_VERSION] = EV_CURRENT;
    eh.e_type = ET_DYN;
    eh.e_machine = EM_X86_64;
    eh.e_phoff = sizeof eh;
    eh.e_phentsize = sizeof(Elf64_Phdr);
    eh.e_phnum = static_cast<Elf64_Half>(phnum);
    std::uint64_t interpOffset = sizeof eh + sizeof(Elf64_Phdr);
    std::vector<unsigned char> bytes(interp ? interpOffset + std::strlen(interp) + 1 : sizeof eh);
    std::memcpy(bytes.data(), &eh, sizeof eh);
    if (interp) {
        Elf64_Phdr ph = {};
        ph.p_type = PT_INTERP;
        ph.p_offset = interpOffset;
        ph.p_filesz = interpSize;
        std::memcpy(bytes.data() + sizeof eh, &ph, sizeof ph);
        std::memcpy(bytes.data() + interpOffset, interp, std::strlen(interp) + 1);
    }
    return bytes;
}

// Executables that are damaged or name odd interpreters: the file cache refuses what it cannot
// read, and the translation says so instead of reading past the file.
TEST(AddressTranslateSysVTest, InterpreterOfDamagedExecutables) {
    // A writable array, because mkdtemp replaces the X characters in place.
    char dir[] = "/tmp/addrtranslate-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string interp = "/lib64/ld-linux-x86-64.so.2";
    // The path has 27 characters, so its recorded size with the terminating zero is 28 and the
    // whole image is 120 + 28 = 148 bytes.
    std::vector<unsigned char> full = elfImage(1, interp.c_str(), interp.size() + 1);
    // The two flags differ where the file is sound but leads to no interpreter: a file that names
    // a missing one, or none at all, counts as success with a null node. Success with a node needs
    // the dynamic linker to exist at that path on the test machine.
    struct Case {
        const char *name;
        std::vector<unsigned char> bytes;
        bool found;         // setInterpreter
        bool interpreter;   // an interpreter node was found
    } cases[] = {
        {"text", {'#', '!', '/', 'b', 'i', 'n', '\n'}, false, false},
        {"magic-only", {0x7f, 'E', 'L', 'F', 2}, false, false},
        {"headers-missing", elfImage(3, nullptr, 0), false, false},
        {"interp-too-long", elfImage(1, interp.c_str(), 1 << 30), false, false},
        {"interp-missing", elfImage(1, "/nonexistent/ld.so", 19), true, false},
        {"interp-unterminated", elfImage(1, interp.c_str(), interp.size()), true, true},
        {"no-interp", elfImage(0, nullptr, 0), true, false},
        {"good", full, true, true},
    };
    for (const Case &c : cases) {
        std::string path = std::string(dir) + "/" + c.name;
        // The stream is a temporary, so it is closed and flushed at the end of this statement,
        // before the translation opens the file.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char *>(c.bytes.data()), c.bytes.size());
        Probe t(getpid(), nullptr, path);
        EXPECT_EQ(t.setInterpreter(), c.found) << c.name;
        Travex::FCNode *node = t.interpreter;
        EXPECT_EQ(node != nullptr, c.interpreter) << c.name;
        if (node) {
            EXPECT_TRUE(node->isInterpreter()) << c.name;
            EXPECT_EQ(node->getAddrSize(), 8u) << c.name;
        }
        // The directory must be empty for rmdir below. The checks in this loop do not abort the
        // test, so the removal is reached even when one fails.
        unlink(path.c_str());
    }
    rmdir(dir);
}

// A process memory of one block, holding a program-header table.
class BlockReader : public Travex::ProcessReader {
public:
    BlockReader(Address base, std::vector<unsigned char> bytes) : base(base), bytes(bytes) {}
    bool start() override { return true; }
    bool ReadMem(Address addr, void *buffer, unsigned size) override {
        // The remaining length is compared with the size, instead of adding the size to the
        // address, so a large address cannot wrap past the check. In a block of 56 bytes, reading
        // 56 more at base + 56 fails because 0 bytes remain.
        if (addr < base || addr - base > bytes.size() || bytes.size() - (addr - base) < size)
            return false;
        std::memcpy(buffer, bytes.data() + (addr - base), size);
        return true;
    }
    bool GetReg(const Travex::MachRegister &, Travex::MachRegisterVal &) override { return false; }
    bool done() override { return true; }

private:
    Address base;
    std::vector<unsigned char> bytes;
};

struct Header {
    std::uint32_t type;
    Address vaddr;
};

// Copies the headers byte for byte in the layout of the given type. The 32-bit and 64-bit forms
// differ in field order and size (32 and 56 bytes), so the table must match the address size set
// on the translation.
template <class Phdr> std::vector<unsigned char> headerTable(const std::vector<Header> &headers) {
    std::vector<unsigned char> bytes;
    for (const Header &h : headers) {
        Phdr ph = {};
        ph.p_type = h.type;
        ph.p_vaddr = h.vaddr;
        const unsigned char *p = reinterpret_cast<const unsigned char *>(&ph);
        bytes.insert(bytes.end(), p, p + sizeof ph);
    }
    return bytes;
}

TEST(AddressTranslateSysVTest, ExecutableLoadAddressFromTheProgramHeaders) {
    // The table's address in memory less the address in its PT_PHDR entry is the load address:
    // 0x555555554040 - 0x40 = 0x555555554000. In the "not pie" row that difference would be
    // 0x555555154000, but the expected result is 0, because the nonzero link addresses mark a
    // fixed position.
    const Address table = 0x555555554040;
    struct Case {
        const char *what;
        std::vector<Header> headers;
        unsigned count; // as the auxiliary vector gives it
        Address expected;
    } cases[] = {
        {"pie", {{PT_PHDR, 0x40}, {PT_INTERP, 0x318}, {PT_LOAD, 0}, {PT_LOAD, 0x1000}}, 4,
         0x555555554000},
        {"pie, load first", {{PT_LOAD, 0}, {PT_NOTE, 0}, {PT_PHDR, 0x40}}, 3, 0x555555554000},
        {"not pie", {{PT_PHDR, 0x400040}, {PT_LOAD, 0x400000}}, 2, 0},
        {"no load", {{PT_PHDR, 0x40}, {PT_NOTE, 0}}, 2, 0},
        // the scan ends at a type above PT_TLS before both headers are known
        {"stopped", {{PT_LOAD, 0}, {PT_GNU_STACK, 0}, {PT_PHDR, 0x40}}, 3, 0},
        // the header count bounds the scan
        {"bounded", {{PT_NOTE, 0}, {PT_LOAD, 0}, {PT_PHDR, 0x40}}, 2, 0},
        {"no count", {{PT_PHDR, 0x40}, {PT_LOAD, 0}}, 0, 0},
        // a read that fails ends the scan
        {"short table", {{PT_LOAD, 0}}, 40, 0},
    };
    for (unsigned size : {8u, 4u}) {
        for (const Case &c : cases) {
            BlockReader reader(table, size == 8 ? headerTable<Elf64_Phdr>(c.headers)
                                                : headerTable<Elf32_Phdr>(c.headers));
            // The process does not exist, so the header table can come from the block reader
            // alone.
            Probe t(noSuchProcess, &reader);
            t.address_size = size;
            t.phdr = table;
            t.phdr_count = c.count;
            // Marks the auxiliary vector as already read, so the table address and count planted
            // above are used and no lookup is tried for the missing process.
            t.set_interp_base = true;
            EXPECT_EQ(t.getAOut()->getCodeLoadAddr(), c.expected) << c.what << ", " << size;
        }
    }
}

TEST(AddressTranslateSysVDeathTest, PtraceReaderOffersNoRegisters) {
    ProcessReaderPtrace reader(getpid());
    EXPECT_FALSE(reader.isAsync());
    alignas(16) char storage[64] = {};
    Travex::MachRegisterVal value = 0;
    // The call runs in a child process that gtest makes for it, so its abnormal end leaves the
    // test program running.
    EXPECT_DEATH(reader.GetReg(*reinterpret_cast<const Travex::MachRegister *>(storage), value),
                 "0");
}

// One started child program, with what it reported of its own loaded objects.
struct Child {
    // The initial -1 means not started. The destructor tests for a positive value, since kill with
    // -1 would signal every process this user may signal.
    pid_t pid = -1;
    int input = -1; // closing it lets the child end
    std::vector<std::pair<Address, std::string>> objects;

    // Starts the program with pipes as its standard input and output and reads its report. Returns
    // true once the closing "end" line has arrived; the child is then blocked on its input and
    // stays alive.
    bool launch(const std::string &path) {
        int in[2], out[2];
        // Close-on-exec drops the original pipe ends in the child, while the copies dup2 makes on
        // 0 and 1 survive. Otherwise the child would hold the write end of its own input and never
        // see it close.
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            return false;
        pid = fork();
        if (pid < 0)
            return false;
        if (pid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            execl(path.c_str(), path.c_str(), static_cast<char *>(nullptr));
            // Ends the forked copy without running the parent's exit handlers or flushing its
            // buffers a second time. The parent then sees end of file without the closing line,
            // and launch fails.
            _exit(127);
        }
        close(in[0]);
        // As long as the parent held this write end, a child that died early would never cause an
        // end of file below.
        close(out[1]);
        input = in[1];
        std::string text;
        char buf[4096];
        ssize_t n;
        // Waiting for end of file would hang, because the child keeps its output open until its
        // input closes. A read interrupted by a signal is repeated.
        while (text.find("end\n") == std::string::npos &&
               ((n = read(out[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)))
            if (n > 0)
                text.append(buf, static_cast<size_t>(n));
        close(out[0]);
        std::istringstream lines(text);
        std::string line;
        while (std::getline(lines, line)) {
            if (line.compare(0, 7, "object\t") != 0)
                continue;
            // The address starts after the 7 characters of "object" and its tab. For an address of
            // 12 digits the second tab is at 19, so 12 characters are parsed as hexadecimal and
            // the rest, possibly empty, is the name.
            std::string::size_type tab = line.find('\t', 7);
            if (tab == std::string::npos)
                return false;
            objects.emplace_back(std::stoul(line.substr(7, tab - 7), nullptr, 16),
                                 line.substr(tab + 1));
        }
        return text.find("end\n") != std::string::npos;
    }

    // Kills the child whatever state it is in, including stopped under ptrace, then waits for it
    // so that no zombie remains.
    ~Child() {
        if (input >= 0)
            close(input);
        if (pid > 0) {
            kill(pid, SIGKILL);
            int status;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
    }
};

// The state letter of /proc/<pid>/stat ('t' for a traced process that is stopped).
char processState(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name stands in parentheses and may itself contain spaces or parentheses, so the
    // last one is sought. In "12 (a) b) t 1" the state is two characters after it. An unreadable
    // file gives '?'.
    std::string::size_type close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() ? text[close + 2] : '?';
}

TEST(ProcessReaderPtraceTest, StartAttachesAndStops) {
    // A child that keeps signalling itself: whatever signal it stops with first, start
    // passes the others back and returns once the process is attached and stopped.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Without a handler the first signal would end the child.
        signal(SIGUSR1, [](int) {});
        for (;;)
            kill(getpid(), SIGUSR1);
    }
    ProcessReaderPtrace reader(pid);
    bool started = reader.start();
    // Saved at once, since the later system calls may overwrite errno.
    int attachError = errno;
    if (started) {
        EXPECT_EQ(processState(pid), 't');
        EXPECT_TRUE(reader.done());
    }
    // The child loops forever, so it is killed and reaped before the skip below, which returns
    // from the test.
    kill(pid, SIGKILL);
    int status;
    waitpid(pid, &status, 0);
    if (!started && attachError == EPERM)
        GTEST_SKIP() << "ptrace refused: cannot attach to a child process here";
    EXPECT_TRUE(started);
}

TEST(ProcessReaderPtraceTest, StartFailsOnAProcessThatHasEnded) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0)
        _exit(0);
    siginfo_t info;
    // WNOWAIT leaves the ended child as a zombie, so its id cannot pass to another process before
    // start is tried. The waitpid at the end reaps it.
    ASSERT_EQ(waitid(P_PID, pid, &info, WEXITED | WNOWAIT), 0); // ended, not yet reaped
    ProcessReaderPtrace reader(pid);
    EXPECT_FALSE(reader.start());
    int status;
    waitpid(pid, &status, 0);
}

// The end address is exclusive, and the path is empty for an anonymous mapping.
struct MapsLine {
    Address start, end;
    std::string path;
};

std::vector<MapsLine> readMaps(pid_t pid) {
    std::vector<MapsLine> lines;
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::string line;
    while (std::getline(maps, line)) {
        MapsLine m;
        char path[PATH_MAX] = "";
        unsigned long lo, hi;
        // Permissions, offset, device and inode are skipped. Two conversions are enough, because
        // an anonymous mapping has no path and leaves the buffer empty. The width of 4095 leaves
        // room for the terminator, and a path with a space is cut there.
        if (sscanf(line.c_str(), "%lx-%lx %*s %*s %*s %*s %4095s", &lo, &hi, path) >= 2) {
            m.start = lo;
            m.end = hi;
            m.path = path;
            lines.push_back(m);
        }
    }
    return lines;
}

struct ChildForm {
    const char *name;
    const char *path;
    bool interpreted; // started by a program interpreter
    bool linkerList;  // keeps a dynamic linker's list of objects (all but plain static ones)
};

// gtest finds this through the type's namespace and uses it in messages, where it would otherwise
// print the raw bytes of the struct.
void PrintTo(const ChildForm &form, std::ostream *os) {
    *os << form.name;
}

class RealProcess : public ::testing::TestWithParam<ChildForm> {};

TEST_P(RealProcess, ObjectsAndLoadAddressesMatchTheProcess) {
    const ChildForm &form = GetParam();
    Child child;
    ASSERT_TRUE(child.launch(form.path)) << form.path;
    ASSERT_FALSE(child.objects.empty());

    // Declared after the child, so it is destroyed first, while the process still exists.
    ProcessReaderPtrace reader(child.pid);
    if (!reader.start())
        GTEST_SKIP() << "ptrace refused: cannot attach to a child process here ("
                     << std::strerror(errno) << ")";
    Probe t(child.pid, &reader);
    ASSERT_TRUE(t.refresh());

    // The executable: its path, and the load bias its own dynamic linker reports (0 unless
    // position-independent).
    LoadedLib *aout = t.getAOut();
    EXPECT_EQ(aout->getName(), resolve_file_path(form.path));
    // dl_iterate_phdr reports the main program first and with an empty name, so entry 0 is the
    // executable and the comparison of the other objects starts at 1.
    EXPECT_EQ(child.objects[0].second, "");
    EXPECT_EQ(aout->getCodeLoadAddr(), child.objects[0].first);
    EXPECT_EQ(t.address_size, 8u);

    std::vector<LoadedLib *> libs;
    ASSERT_TRUE(t.getLibs(libs));
    ASSERT_FALSE(libs.empty());
    EXPECT_EQ(libs[0], aout);

    // Every other object, with its load address, in the dynamic linker's order.
    std::vector<std::pair<Address, std::string>> found, expected;
    for (size_t i = 1; i < libs.size(); ++i)
        found.emplace_back(libs[i]->getCodeLoadAddr(), libs[i]->getName());
    std::string vdso = "linux-vdso.so.1";
    Address vdsoAddr = 0;
    for (size_t i = 1; i < child.objects.size(); ++i) {
        if (child.objects[i].second == vdso)
            vdsoAddr = child.objects[i].first;
        // A plain static program reports the system-call page itself, but has no linker list for
        // the translation to find it in, so it is not expected there. Its address is still kept
        // for the check against the auxiliary vector.
        if (form.linkerList || child.objects[i].second != vdso)
            expected.push_back(child.objects[i]);
    }
    EXPECT_EQ(found, expected);

    // The interpreter and the system-call page, from the auxiliary vector.
    AuxvParser *parser = AuxvParser::createAuxvParser(child.pid, 8);
    ASSERT_NE(parser, nullptr);
    EXPECT_EQ(parser->getVsyscallBase(), vdsoAddr);
    parser->deleteAuxvParser();
    if (form.interpreted) {
        ASSERT_NE(t.interpreter, nullptr);
        EXPECT_TRUE(t.interpreter->isInterpreter());
        Address ldAddr = 0;
        for (auto &o : child.objects)
            if (suffixed_by(o.second, "/ld-linux-x86-64.so.2"))
                ldAddr = o.first;
        EXPECT_NE(ldAddr, 0u);
        EXPECT_EQ(t.interpreter_base, ldAddr);
    } else {
        // Static PIE also takes this branch: it keeps a linker's list but is started without an
        // interpreter.
        EXPECT_EQ(t.interpreter, nullptr);
        EXPECT_EQ(t.interpreter_base, 0u);
    }

    // Each object's file is mapped where its regions begin, and its mappings map back to it.
    std::vector<MapsLine> maps = readMaps(child.pid);
    ASSERT_FALSE(maps.empty());
    for (LoadedLib *lib : libs) {
        std::string file = resolve_file_path(lib->getName());
        if (file.empty())
            continue; // the system-call page has no file
        // The highest address means that no mapping was seen; the same start value serves the
        // search over the regions below.
        Address lowest = ~Address(0);
        for (const MapsLine &m : maps)
            if (m.path == file && m.start < lowest)
                lowest = m.start;
        ASSERT_NE(lowest, ~Address(0)) << file << " is not mapped";
        LoadedLib::Regions *regions = lib->getMappedRegions();
        ASSERT_NE(regions, nullptr) << file;
        Address first = ~Address(0);
        for (auto &r : *regions)
            first = std::min(first, r.first);
        // A segment may begin in the middle of a page while the kernel maps whole pages, so the
        // region start is rounded down to 4096 first: 0x401e10 becomes 0x401000.
        EXPECT_EQ(first & ~Address(0xfff), lowest) << file;
        LoadedLib *owner = nullptr;
        EXPECT_TRUE(t.getLibAtAddress(lowest, owner)) << file;
        EXPECT_EQ(owner, lib) << file;
    }
    for (const MapsLine &m : maps) {
        // The stack belongs to no loaded object, so a lookup there has to fail.
        if (m.path == "[stack]") {
            LoadedLib *owner = nullptr;
            EXPECT_FALSE(t.getLibAtAddress(m.start, owner));
        }
    }
    EXPECT_TRUE(reader.done());
}

// The paths are macros that the build must define, one for each way of linking the child program.
const ChildForm childForms[] = {
    {"pie", ADDRTRANSLATE_CHILD_PIE, true, true},
    {"nopie", ADDRTRANSLATE_CHILD_NOPIE, true, true},
    {"static", ADDRTRANSLATE_CHILD_STATIC, false, false},
    {"staticpie", ADDRTRANSLATE_CHILD_STATIC_PIE, false, true},
};

INSTANTIATE_TEST_SUITE_P(Forms, RealProcess, ::testing::ValuesIn(childForms),
                         [](const ::testing::TestParamInfo<ChildForm> &info) {
                             // The name becomes part of the test's name, where gtest does not
                             // accept characters such as hyphens or spaces, hence "staticpie" in
                             // one word.
                             return std::string(info.param.name);
                         });

} // namespace
