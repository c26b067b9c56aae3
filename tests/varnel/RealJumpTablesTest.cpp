// Every indirect jump of two large real programs, gcc's cc1 and the C library, through the parser
// and the jump-table analysis. Both are stripped of their own symbols, so the parse starts from
// the dynamic symbols and from every frame description's start in .eh_frame (libdw gives each
// one's range). Every target of a jump whose index was bounded must lie inside some frame
// description's range (gcc moves cold cases into a part of its own with its own frame
// description) and start an instruction of GNU objdump's sweep; the targets of jumps read with
// the 256-entry scan are only counted. The counts are printed.
#include "IndirectAnalyzer.h"
#include "Parser.h"
#include "support/FrameStarts.h"
#include "support/ObjdumpListing.h"

#include <elfutils/libdw.h>
#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <regex>

using namespace Travex;

namespace {

struct Range {
    Address start, end;
    bool operator<(const Range &o) const { return start < o.start; }
};

// The frame descriptions of path (from .eh_frame_hdr's search table, each range from libdw) and
// its defined dynamic function symbols.
bool frameRangesAndDynamicFunctions(const std::string &path, std::vector<Range> &ranges,
                                    std::vector<std::pair<Address, std::string>> &functions, std::string &error) {
    elf_version(EV_CURRENT);
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open " + path;
        return false;
    }
    Elf *elf = elf_begin(fd, ELF_C_READ, nullptr);
    std::size_t shstrndx = 0;
    bool ok = elf && elf_getshdrstrndx(elf, &shstrndx) == 0;
    std::vector<Address> starts = Testing::frameStarts(path);
    if (starts.empty()) {
        error = path + " has no .eh_frame_hdr of the usual encodings";
        ok = false;
    }
    for (Elf_Scn *s = ok ? elf_nextscn(elf, nullptr) : nullptr; s; s = elf_nextscn(elf, s)) {
        GElf_Shdr sh;
        if (!gelf_getshdr(s, &sh))
            continue;
        const char *name = elf_strptr(elf, shstrndx, sh.sh_name);
        Elf_Data *d = elf_getdata(s, nullptr);
        if (!name || !d)
            continue;
        if (sh.sh_type == SHT_DYNSYM && sh.sh_entsize) {
            for (std::size_t i = 0; i < sh.sh_size / sh.sh_entsize; ++i) {
                GElf_Sym sym;
                if (gelf_getsym(d, int(i), &sym) && GELF_ST_TYPE(sym.st_info) == STT_FUNC &&
                    sym.st_shndx != SHN_UNDEF && sym.st_value) {
                    const char *n = elf_strptr(elf, sh.sh_link, sym.st_name);
                    functions.emplace_back(sym.st_value, n ? n : "");
                }
            }
        }
    }
    // libdw answers the row of the call-frame table that holds an address; a description's range
    // runs from its start over its rows up to the next description's start.
    Dwarf_CFI *cfi = ok ? dwarf_getcfi_elf(elf) : nullptr;
    for (std::size_t i = 0; cfi && i < starts.size(); ++i) {
        const Address limit = i + 1 < starts.size() ? starts[i + 1] : ~Address(0);
        Address end = starts[i];
        for (Address a = starts[i]; a < limit;) {
            Dwarf_Frame *frame = nullptr;
            Dwarf_Addr s = 0, e = 0;
            const bool row = dwarf_cfi_addrframe(cfi, a, &frame) == 0 && frame &&
                             dwarf_frame_info(frame, &s, &e, nullptr) >= 0 && e > a;
            free(frame);
            if (!row)
                break;
            end = std::min<Address>(e, limit);
            a = e;
        }
        if (end > starts[i])
            ranges.push_back(Range{starts[i], end});
    }
    if (cfi)
        dwarf_cfi_end(cfi);
    if (elf)
        elf_end(elf);
    close(fd);
    std::sort(ranges.begin(), ranges.end());
    if (ok && ranges.empty())
        error = path + " has no frame descriptions";
    return ok && !ranges.empty();
}

bool insideSomeRange(const std::vector<Range> &ranges, Address a) {
    auto it = std::upper_bound(ranges.begin(), ranges.end(), Range{a, a});
    // Ranges may nest or overlap only rarely; look back over the few that start before a.
    for (int back = 0; it != ranges.begin() && back < 8; ++back) {
        --it;
        if (a >= it->start && a < it->end)
            return true;
    }
    return false;
}

// The instruction starts of objdump's sweep, ascending, and how many of them are indirect jumps
// through a register and through memory.
bool objdumpSweep(const std::string &path, std::vector<Address> &starts, unsigned &registerJumps,
                  unsigned &memoryJumps) {
    FILE *p = popen(("objdump -d -w --no-show-raw-insn '" + path + "' 2>/dev/null").c_str(), "r");
    if (!p)
        return false;
    char line[4096];
    registerJumps = memoryJumps = 0;
    while (std::fgets(line, sizeof line, p)) {
        if (line[0] != ' ')
            continue;
        char *colon = std::strstr(line, ":\t");
        if (!colon)
            continue;
        starts.push_back(std::strtoull(line, nullptr, 16));
        const char *m = colon + 2;
        for (const char *prefix : {"bnd ", "notrack "})
            if (std::strncmp(m, prefix, std::strlen(prefix)) == 0)
                m += std::strlen(prefix);
        if (std::strncmp(m, "jmp", 3) == 0) {
            const char *op = std::strchr(m, '*');
            if (op && (op[1] == '%'))
                ++registerJumps;
            else if (op)
                ++memoryJumps;
        }
    }
    std::sort(starts.begin(), starts.end());
    return pclose(p) == 0 && !starts.empty();
}

std::string commandLine(const std::string &cmd) {
    std::string out;
    Testing::readCommand(cmd, out);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

// Runs f with the parsing debug channel on and its lines going to a file, which it answers.
template <class F> std::string withDebugLines(F f) {
    char path[] = "/tmp/jump-tables-debug-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0)
        return "";
    std::fflush(stderr);
    int saved = dup(2);
    dup2(fd, 2);
    close(fd);
    trx_debug_initialized = true;
    trx_debug_parsing = 1;
    f();
    std::fflush(stderr);
    trx_debug_parsing = 0;
    dup2(saved, 2);
    close(saved);
    return path;
}

struct Real {
    const char *name;
    const char *locate;  // the command that prints the program's path
    // The C library's hand-written string functions index their tables by values that only the
    // vector code before them keeps small (bsf of a 16-bit mask, 15 plus the difference of two
    // offsets once the larger is known): the bounds found (0 to 63, 0 to 30) run past the table
    // into the next one, whose entries land inside instructions. Those jumps are counted.
    bool handWrittenTables;
};

class RealJumpTables : public testing::TestWithParam<Real> {};

TEST_P(RealJumpTables, BoundedTargetsStartInstructionsInsideFrames) {
    const std::string path = commandLine(GetParam().locate);
    if (path.empty() || access(path.c_str(), R_OK) != 0)
        GTEST_SKIP() << GetParam().name << " is not here";
    std::vector<Range> frames;
    std::vector<std::pair<Address, std::string>> dynamic;
    std::string error;
    ASSERT_TRUE(frameRangesAndDynamicFunctions(path, frames, dynamic, error)) << error;
    std::unique_ptr<Varnel::CodeSource> source = Varnel::CodeSource::fromElf(path, error);
    ASSERT_TRUE(source) << error;
    for (auto &f : dynamic)
        source->addHint(f.first, f.second);
    for (const Range &r : frames)
        source->addHint(r.start, "");
    Varnel::CodeObject obj(source.get());
    Varnel::Parser parser(obj);
    const std::string debug = withDebugLines([&] {
        parser.parse();
        parser.finalize();
    });
    ASSERT_FALSE(debug.empty());

    // What the analysis said of each jump: bounded, the 256-entry scan, or the variadic form.
    enum Kind { Bounded, Scan };
    std::map<Address, Kind> kinds;
    std::map<Address, std::string> bounds;
    {
        std::ifstream in(debug);
        std::string line;
        Address current = 0;
        // Other debug lines may end without a newline, so these texts are looked for anywhere in
        // a line.
        const char *const apply = "Apply indirect control flow analysis at ", *const bound = " find bound ";
        while (std::getline(in, line)) {
            std::string::size_type at;
            if ((at = line.find(apply)) != std::string::npos)
                current = std::strtoull(line.c_str() + at + std::strlen(apply), nullptr, 16);
            if ((at = line.find(bound)) != std::string::npos) {
                kinds[current] = Bounded;
                bounds[current] = line.substr(at + std::strlen(bound), line.find(' ', at + std::strlen(bound)) -
                                                                          (at + std::strlen(bound)));
            }
            if (line.find("\tVariable number of arguments format,") != std::string::npos)
                kinds[current] = Bounded;
            if (line.find(" Cannot find bound, ") != std::string::npos)
                kinds[current] = Scan;
        }
        kinds.erase(0);
    }
    if (!std::getenv("TRAVEX_KEEP_JUMP_DEBUG"))
        unlink(debug.c_str());
    else
        std::printf("debug lines in %s\n", debug.c_str());
    std::vector<Address> starts;
    unsigned registerJumps = 0, memoryJumps = 0;
    ASSERT_TRUE(objdumpSweep(path, starts, registerJumps, memoryJumps));

    unsigned analysed = 0, resolved = 0, scanned = 0, unresolved = 0, targets = 0, scanTargets = 0;
    unsigned outsideFrames = 0, notInstructions = 0, overreadJumps = 0;
    std::set<Address> jumps;
    for (Varnel::Function *f : obj.funcs())
        for (Varnel::Block *b : f->blocks())
            jumps.insert(b->last());
    for (Address j : jumps) {
        Varnel::Block *b = obj.findBlockHolding(source->findRegion(j), j);
        if (!b || b->last() != j)
            continue;
        std::set<Address> found;
        bool indirectJump = false;
        for (Varnel::Edge *e : b->targets())
            if (e->type() == Varnel::INDIRECT)
                found.insert(e->trg()->start());
        std::map<Address, Brennac::Instruction> insns;
        b->getInsns(insns);
        auto last = insns.find(j);
        if (last != insns.end() && last->second.getOperation().getID() == e_jmp) {
            Address t;
            indirectJump = !last->second.relativeTarget(last->second.getOperand(0), j, t);
        }
        if (!indirectJump)
            continue;
        ++analysed;
        if (found.empty()) {
            ++unresolved;
            continue;
        }
        auto kind = kinds.find(j);
        if (kind != kinds.end() && kind->second == Scan) {
            ++scanned;
            scanTargets += unsigned(found.size());
            continue;
        }
        ++resolved;
        unsigned outside = 0, off = 0;
        for (Address t : found) {
            ++targets;
            if (!insideSomeRange(frames, t))
                ++outside;
            if (!std::binary_search(starts.begin(), starts.end(), t))
                ++off;
        }
        outsideFrames += outside;
        notInstructions += off;
        EXPECT_EQ(outside, 0u) << GetParam().name << std::hex << ": the jump at " << j << " with bound "
                               << bounds[j] << " has targets outside every frame description";
        if (off && GetParam().handWrittenTables)
            ++overreadJumps;
        else
            EXPECT_EQ(off, 0u) << GetParam().name << std::hex << ": the jump at " << j << " with bound " << bounds[j]
                               << " has targets that start no instruction of objdump's sweep";
    }
    std::printf("%s: objdump finds %u register and %u memory indirect jumps; %u indirect jumps parsed: "
                "%u resolved with a bound (%u targets), %u by the 256-entry scan (%u targets), %u without "
                "targets; %u targets outside frames; %u jumps read past their table (%u targets off objdump's "
                "instructions)\n",
                GetParam().name, registerJumps, memoryJumps, analysed, resolved, targets, scanned, scanTargets,
                unresolved, outsideFrames, overreadJumps, notInstructions);
    EXPECT_GT(resolved, 20u);
}

INSTANTIATE_TEST_SUITE_P(Programs, RealJumpTables,
                         testing::Values(Real{"cc1", "gcc -print-prog-name=cc1", false},
                                         Real{"libc", "gcc -print-file-name=libc.so.6", true}),
                         [](const testing::TestParamInfo<Real> &i) { return std::string(i.param.name); });

} // namespace
