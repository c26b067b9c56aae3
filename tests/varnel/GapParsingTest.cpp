// The two gap-parsing drivers: the gap search on small byte fixtures, a gcc -O0 program whose
// functions are reached only through a table of pointers, and the system C library against the
// function symbols of its detached debug file.
#include "Parser-speculative.h"

#include "CFGFactory.h"
#include "Parser.h"
#include "ProbabilisticParser.h"
#include "support/ByteProgram.h"
#include "support/ElfSymbols.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <set>

using namespace Travex;
using namespace Travex::Varnel;

namespace {

std::string repeat(const char *byte, unsigned n) {
    std::string s;
    for (unsigned k = 0; k < n; ++k)
        s += std::string(" ") + byte;
    return s;
}

enum Driver { prologue, probability };
const char *driverName(Driver d) { return d == prologue ? "prologue driver" : "probability driver"; }

struct Program : Testing::ByteProgram {
    Program(Architecture arch, const std::string &bytes, std::vector<Address> entries, Address at = 0x1000)
        : ByteProgram(arch, bytes, entries, at) {}

    void run(Driver d) {
        if (d == prologue)
            parser.parse_gap_heuristic(region);
        else
            parser.probabilistic_gap_parsing(region);
    }

    std::set<Address> entries() const {
        std::set<Address> out;
        for (Function *f : obj.funcs())
            out.insert(f->addr());
        return out;
    }
};

// A ret at 0x1000, then a gap of the given size that starts with a frame set-up, then a ret.
TEST(GapDrivers, GapsBelowTheMinimumSizeAreNotScanned) {
    const char *frame = "55 48 89 e5 5d c3"; // push %rbp; mov %rsp,%rbp; pop %rbp; ret
    struct Case {
        Driver driver;
        unsigned gap;
        bool scanned;
    } cases[] = {
        {prologue, 5, false}, {prologue, 6, true}, {probability, 15, false}, {probability, 16, true},
    };
    for (const Case &c : cases) {
        const std::string gap = c.gap < 6 ? "55 48 89 e5 5d" : frame + repeat("cc", c.gap - 6);
        Program p(Arch_x86_64, "c3 " + gap + " c3", {0x1000, 0x1001 + c.gap});
        p.run(c.driver);
        std::set<Address> expected = {0x1000, 0x1001 + c.gap};
        if (c.scanned)
            expected.insert(0x1001);
        EXPECT_EQ(p.entries(), expected) << driverName(c.driver) << ", gap of " << c.gap;
        EXPECT_EQ(p.parser.parse_state(), Parser::FINALIZED);
        if (Function *f = p.parser.findFuncByEntry(p.region, 0x1001)) {
            EXPECT_EQ(f->src(), GAP);
        }
    }
}

TEST(GapDrivers, ANegativeGapIsNeverScannedAndBlockStartsAreNotParsed) {
    // 0x1000 jmp 0x1014 (the function goes on there), a frame set-up at 0x1005 that only the
    // negative gap between the two functions holds, a function at 0x100a, and the function's
    // second block at 0x1014, a frame set-up too, inside the gap after 0x100a.
    const std::string bytes = "e9 0f 00 00 00  55 48 89 e5 c3  c3" + repeat("cc", 9) + " 55 48 89 e5 5d c3" +
                              repeat("cc", 20);
    Program p(Arch_x86_64, bytes, {0x1000, 0x100a});
    p.parser.parse();
    Function *f = p.parser.findFuncByEntry(p.region, 0x1000);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(hd::calc_end(f), 0x101au);
    p.run(probability);
    EXPECT_EQ(p.entries(), (std::set<Address>{0x1000, 0x100a}));
    EXPECT_NE(p.obj.findBlockByEntry(p.region, 0x1014), nullptr);
}

TEST(GapDrivers, AFunctionWithoutExtentsEndsOneByteAfterItsEntry) {
    Program p(Arch_x86_64, "c3", {});
    Function bare(0x1234, "bare", &p.obj, p.region, &p.source);
    EXPECT_EQ(hd::calc_end(&bare), 0x1235u);
}

TEST(GapDrivers, TheLeadingGapAndTheEmptySet) {
    struct Case {
        Driver driver;
        std::string bytes;
        std::vector<Address> known;
        Address at;
        std::set<Address> expected;
    } cases[] = {
        // No function yet: the whole region is one gap.
        {prologue, "cc cc 55 48 89 e5 5d c3 cc", {}, 0x1000, {0x1002}},
        {probability, "cc cc 55 48 89 e5 5d c3 cc", {}, 0x1000, {0x1002}},
        // An 8-byte gap before the first function is scanned by both.
        {prologue, "55 48 89 e5 5d c3 cc cc c3", {0x1008}, 0x1000, {0x1000, 0x1008}},
        {probability, "55 48 89 e5 5d c3 cc cc c3", {0x1008}, 0x1000, {0x1000, 0x1008}},
        // After a find in the leading gap the prologue driver goes on behind the function that
        // was first before it; it returns to the start of the set only when that was empty.
        {prologue, "55 48 89 e5 5d c3 cc cc 55 48 89 e5 5d c3 cc cc c3", {0x1010}, 0x1000, {0x1000, 0x1010}},
        {prologue, "55 48 89 e5 5d c3 cc cc 55 48 89 e5 5d c3 cc cc c3", {}, 0x1000, {0x1000, 0x1008}},
        // The probability driver's gaps start above the address it searches from, 0 first.
        {probability, "55 48 89 e5 5d c3" + repeat("cc", 10) + " 55 48 89 e5 5d c3", {}, 0, {0x10}},
        // The prologue driver's leading gap starts at the region's start.
        {prologue, "55 48 89 e5 5d c3 cc cc", {}, 0, {0}},
    };
    for (const Case &c : cases) {
        Program p(Arch_x86_64, c.bytes, c.known, c.at);
        p.run(c.driver);
        EXPECT_EQ(p.entries(), c.expected) << driverName(c.driver) << " over " << c.bytes;
    }
}

TEST(GapDrivers, TheAddressWidthChoosesTheModel) {
    // push %ebp; mov %esp,%ebp is a frame set-up of the 32-bit model; in 64-bit code the same
    // bytes move only the low halves and match no idiom.
    for (Architecture arch : {Arch_x86, Arch_x86_64}) {
        Program p(arch, "cc 55 89 e5 5d c3 cc cc", {});
        p.run(probability);
        EXPECT_EQ(p.entries().count(0x1001), arch == Arch_x86 ? 1u : 0u) << p.source.addressBytes();
    }
}

TEST(GapDrivers, ANopAboveTheThresholdIsNotParsed) {
    // 32-bit: call; nop; lea -0x70(%edi),%edi (ending in 90, a nop of its own) before a
    // nopl (%eax): the prefix idioms "call; *; lea(edi,edi)" and "nop" outweigh the nop's own
    // forward idiom.
    Program p(Arch_x86, "e8 00 00 00 00 90 8d 7f 90 0f 1f 00 c3 cc cc cc", {});
    hd::ProbabilityCalculator calc(p.region, &p.source, &p.parser, "32-bit");
    calc.calcProbByMatchingIdioms(0x1009);
    ASSERT_TRUE(calc.isFEP(0x1009)) << calc.getFEPProb(0x1009);
    EXPECT_TRUE(hd::IsNop(&p.obj, p.region, 0x1009));
    p.run(probability);
    // The scan goes on to the ret after the nop, which nops precede.
    EXPECT_EQ(p.entries(), std::set<Address>{0x100c});
}

TEST(GapDrivers, SingleAddressTests) {
    Program p(Arch_x86_64, "55 48 89 e5 90 0f 1f 00 55 89 e5", {});
    EXPECT_TRUE(hd::gap_heuristic_GCC(&p.obj, p.region, 0x1000));
    EXPECT_TRUE(hd::gap_heuristic_MSVS(&p.obj, p.region, 0x1000));
    EXPECT_TRUE(hd::gap_heuristics(&p.obj, p.region, 0x1000));
    EXPECT_FALSE(hd::gap_heuristic_GCC(&p.obj, p.region, 0x1001));
    EXPECT_FALSE(hd::gap_heuristic_GCC(&p.obj, p.region, 0x1008)); // a 32-bit frame move
    EXPECT_FALSE(hd::gap_heuristic_GCC(&p.obj, p.region, 0x2000)); // no bytes
    EXPECT_TRUE(hd::IsNop(&p.obj, p.region, 0x1004));
    EXPECT_TRUE(hd::IsNop(&p.obj, p.region, 0x1005));
    EXPECT_FALSE(hd::IsNop(&p.obj, p.region, 0x1000));
    EXPECT_FALSE(hd::IsNop(&p.obj, p.region, 0x0fff));
}

TEST(GapDriversDeathTest, AFunctionAtAPrologueInAGapStops) {
    // A gap holds no function entry while the ordered set and the entry lookup agree; here a
    // function is known to the lookup only.
    Program p(Arch_x86_64, "c3" + repeat("cc", 9) + " 55 48 89 e5 5d c3" + repeat("cc", 4), {0x1000});
    p.parser.parse();
    p.parser.finalize();
    Function *f = p.obj.fact()->_mkfunc(0x100a, GAP, "f", &p.obj, p.region, &p.source);
    p.obj.addFunc(f);
    p.parser.sorted_funcs().erase(f);
    EXPECT_DEATH(p.run(prologue), "!findFuncByEntry\\(cr,curAddr\\)");
}

// ---------------------------------------------------------------------------------------------
// A gcc -O0 program whose 200 functions (and main) only a table of pointers names.

struct Symbols {
    std::set<Address> starts;  // of the fixture's own functions
    Address low = ~Address(0), high = 0;
};

Symbols fixtureFunctions(const Testing::ElfFacts &facts) {
    Symbols s;
    for (const Testing::ElfFunction &f : facts.symtab)
        if ((f.name[0] == 'f' && f.name.size() <= 4 && std::isdigit(static_cast<unsigned char>(f.name[1]))) ||
            f.name == "main") {
            s.starts.insert(f.start);
            s.low = std::min(s.low, f.start);
            s.high = std::max(s.high, f.start + f.size);
        }
    return s;
}

TEST(GapDriversEndToEnd, FunctionsReachedOnlyThroughATableOfPointers) {
    const std::string dir = TRAVEX_VARNEL_FIXTURES;
    Testing::ElfFacts full, stripped;
    ASSERT_TRUE(Testing::readElfFacts(dir + "/gap-fixture", full));
    ASSERT_TRUE(Testing::readElfFacts(dir + "/gap-fixture-stripped", stripped));
    ASSERT_TRUE(stripped.symtab.empty());
    const Symbols own = fixtureFunctions(full);
    ASSERT_EQ(own.starts.size(), 201u);
    for (Driver d : {prologue, probability}) {
        std::string error;
        std::unique_ptr<CodeSource> source = CodeSource::fromElf(dir + "/gap-fixture-stripped", error);
        ASSERT_TRUE(source) << error;
        ASSERT_TRUE(source->hints().empty());
        source->addHint(stripped.entry, "_start");
        CodeRegion *text = source->findRegion(stripped.entry);
        ASSERT_NE(text, nullptr);
        CodeObject obj(source.get());
        Parser parser(obj);
        parser.parse();
        parser.finalize();
        for (Address a : own.starts)
            ASSERT_EQ(obj.findFuncByEntry(text, a), nullptr);
        if (d == prologue)
            parser.parse_gap_heuristic(text);
        else
            parser.probabilistic_gap_parsing(text);

        // Exact over the program's own code: every start found, and nothing else.
        std::set<Address> inside, others;
        std::set<Address> symbolStarts;
        for (const Testing::ElfFunction &f : full.symtab)
            symbolStarts.insert(f.start);
        for (Function *f : obj.funcs())
            if (f->src() == GAP)
                (f->addr() >= own.low && f->addr() < own.high ? inside : others).insert(f->addr());
        EXPECT_EQ(inside, own.starts) << driverName(d);
        std::printf("%s: %zu of the program's %zu functions; outside them %zu more:", driverName(d), inside.size(),
                    own.starts.size(), others.size());
        for (Address a : others)
            std::printf(" %#llx%s", static_cast<unsigned long long>(a), symbolStarts.count(a) ? "" : " (no symbol)");
        std::printf("\n");
    }
}

// ---------------------------------------------------------------------------------------------
// The system C library, parsed from the functions its dynamic symbol table names.

TEST(GapDriversEndToEnd, TheCLibraryAgainstItsDebugFile) {
    const std::string lib = "/lib/x86_64-linux-gnu/libc.so.6";
    Testing::ElfFacts facts, debug;
    if (!Testing::readElfFacts(lib, facts) || facts.buildId.size() < 3)
        GTEST_SKIP() << lib << " is not readable or has no build id";
    const std::string debugPath =
        "/usr/lib/debug/.build-id/" + facts.buildId.substr(0, 2) + "/" + facts.buildId.substr(2) + ".debug";
    if (!Testing::readElfFacts(debugPath, debug) || debug.symtab.empty())
        GTEST_SKIP() << "no debug file " << debugPath << " for the C library's build id (libc6-dbg installs it)";

    std::string error;
    std::unique_ptr<CodeSource> source = CodeSource::fromElf(lib, error);
    ASSERT_TRUE(source) << error;
    CodeRegion *text = nullptr;
    for (CodeRegion *r : source->regions())
        if (r->name() == ".text")
            text = r;
    ASSERT_NE(text, nullptr);
    for (const Testing::ElfFunction &f : facts.dynsym)
        source->addHint(f.start, f.name);
    CodeObject obj(source.get());
    Parser parser(obj);
    parser.parse();
    parser.finalize();
    std::set<Address> known;
    for (Function *f : obj.funcs())
        known.insert(f->addr());

    parser.probabilistic_gap_parsing(text);

    std::set<Address> starts, hidden;
    std::size_t sized = 0;
    for (const Testing::ElfFunction &f : debug.symtab)
        if (f.size) {
            ++sized;
            starts.insert(f.start);
            if (text->holdsAddress(f.start) && !known.count(f.start))
                hidden.insert(f.start);
        }
    std::set<Address> found;
    for (Function *f : obj.funcs())
        if (f->src() == GAP && !known.count(f->addr()))
            found.insert(f->addr());
    std::size_t right = 0, recalled = 0;
    for (Address a : found)
        right += starts.count(a);
    for (Address a : hidden)
        recalled += found.count(a);
    ASSERT_FALSE(found.empty());
    ASSERT_FALSE(hidden.empty());
    const double precision = double(right) / double(found.size()), recall = double(recalled) / double(hidden.size());
    std::printf("C library: %zu sized function symbols at %zu distinct starts; %zu .dynsym functions, %zu functions "
                "parsed before gap parsing; %zu starts in .text left to find\n",
                sized, starts.size(), facts.dynsym.size(), known.size(), hidden.size());
    std::printf("probability driver: %zu finds, %zu at a symbol's start: precision %.3f, recall %.3f\n", found.size(),
                right, precision, recall);
    RecordProperty("precision", std::to_string(precision));
    RecordProperty("recall", std::to_string(recall));
    // Every find starts a function the parser could parse, inside .text.
    for (Address a : found)
        EXPECT_TRUE(text->holdsAddress(a)) << std::hex << a;
}

} // namespace
