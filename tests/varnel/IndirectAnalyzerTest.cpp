// The pieces of the jump-table analysis that read the program: the table reader and its
// evaluation visitor, the reachable blocks, the PC thunks, the table-read instruction's width and
// extension, and the junk test of a table target. Hand-made graphs over real bytes.
#include "IndirectAnalyzer.h"
#include "JumpTableVisitors.h"
#include "support/CodeCfg.h"
#include "support/RegionCfg.h"
#include "support/TreeBuilders.h"

#include "InstructionDecoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <mutex>

using namespace Travex;
using namespace TreeBuilders;
using Testing::RegionCfg;
using Varnel::Block;
using Varnel::Function;

namespace {

// Each edge is a pair of target address and edge type, in the order the analysis appended it; the
// tests compare that order too.
typedef IndirectControlFlowAnalyzer::EdgeList EdgeList;

// The code spans 0x401000 to 0x4013ff and the table begins at 0x402000, so the two never touch. A
// target that falls inside the table is therefore data and has to be refused.
const Address kCode = 0x401000;
const Address kTable = 0x402000;
const std::size_t kCodeSize = 0x400;

// Writes the low byte first by shifting, so the bytes are little-endian whatever the host is. The
// caller must leave room for at + 4 bytes, because operator[] does not check: 0x8049010 is stored
// as 10 90 04 08.
void put32(std::vector<unsigned char> &v, std::size_t at, std::uint32_t x) {
    for (int k = 0; k < 4; ++k)
        v[at + k] = static_cast<unsigned char>(x >> (8 * k));
}
// The same layout for eight bytes; the vector must already hold at + 8 of them.
void put64(std::vector<unsigned char> &v, std::size_t at, std::uint64_t x) {
    for (int k = 0; k < 8; ++k)
        v[at + k] = static_cast<unsigned char>(x >> (8 * k));
}

// Names the index variable for the table reader. It has to be the register that Idx() puts into
// the expression, otherwise the index would count as an unknown variable and no entry could be
// evaluated.
AbsRegion regionOf(MachRegister r) { return AbsRegion(Absloc(r)); }

/** x86-64 code of returns (every address is a good target) with a few patches, a table region
 *  and one function with one block at the start of the code. */
struct TableProgram {
    explicit TableProgram(std::vector<unsigned char> table, Architecture arch = Arch_x86_64,
                          Address code = kCode, Address data = kTable)
        : g(arch) {
        // c3 is a whole ret by itself, so a decoder started at any offset finds a return at once,
        // except at the two bytes patched below.
        std::vector<unsigned char> text(kCodeSize, 0xc3);
        text[0x300] = 0x00; // 00 00 at code + 0x300: junk
        text[0x301] = 0x00;
        g.code(code, text);
        g.data(data, std::move(table));
        f = g.function(code);
        b = g.block(f, code, code + 1);
    }
    // Runs ReadTable with a fresh analyzer and an empty list, so no call sees the results of
    // another. The bound is a copy here, but ReadTable takes it by reference and may change it;
    // lastBound keeps what it left. The size is in bytes, while the widths inside the expression
    // are in bits.
    EdgeList read(AST::Ptr e, StridedInterval bound, int size, bool zext, std::set<Address> constants = {}) {
        IndirectControlFlowAnalyzer a(f, b);
        EdgeList out;
        a.ReadTable(e, regionOf(x86_64::rax), bound, size, zext, constants, out);
        lastBound = bound;
        return out;
    }
    RegionCfg g;
    Function *f;
    Block *b;
    StridedInterval lastBound;
};

// Keeps the order of the list instead of sorting it, so that comparing with a literal vector also
// checks that the targets come out ascending. A wrong edge type is reported without ending the
// test.
std::vector<Address> targetsOf(const EdgeList &out) {
    std::vector<Address> t;
    for (auto &p : out) {
        EXPECT_EQ(p.second, Varnel::INDIRECT);
        t.push_back(p.first);
    }
    return t;
}

// The symbolic index, which the visitor replaces by one number for each table entry.
AST::Ptr Idx() { return V(x86_64::rax); }
/** base + signed 32-bit entry at base + 4 * index (the position-independent table form). */
AST::Ptr relative32(Address base) {
    // The shift by 2 scales the index by 4. For index 3 and the table at 0x402000 the entry at
    // 0x40200c holds 0x401030 - 0x402000 = -0xfd0, stored as 0xfffff030; only with sign extension
    // does adding the base give 0x401030 again.
    return N(O::opAdd, {N(O::opDeref, {N(O::opAdd, {K(base), N(O::opShl, {Idx(), K(2)})})}, 32), K(base)});
}
/** The absolute 64-bit entry at base + 8 * index. */
AST::Ptr absolute64(Address base) {
    // The entry is the target itself, with no base added after the read.
    return N(O::opDeref, {N(O::opAdd, {K(base), N(O::opUMult, {Idx(), K(8)})})}, 64);
}

// Every row gets its own program built around its table, and all rows read with zero extension
// off. The four tables differ in where their bad entries lie, so the expected targets show exactly
// which entries were read and where the scan stopped.
TEST(ReadTable, Table) {
    std::vector<unsigned char> rel(0x40, 0);
    // Entries relative to the table: targets below it, one of them twice, and a bad fifth one.
    const Address relTargets[] = {kCode + 0x40, kCode + 0x20, kCode + 0x40, kCode + 0x30};
    // The difference is negative, since the code lies below the table; the cast keeps its low 32
    // bits, which is the form such an entry has in memory.
    for (int i = 0; i < 4; ++i)
        put32(rel, 4 * i, static_cast<std::uint32_t>(relTargets[i] - kTable));
    put32(rel, 16, 0x10); // kTable + 0x10 is data, not code

    // Entries 0, 4, 8 and 12 hold 0x401100, 0x401104, 0x401108 and 0x40110c. Those between hold
    // 0x10, which lies in no region, so a reader that ignored the stride would stop at entry 1 and
    // return a single target.
    std::vector<unsigned char> abs(8 * 13, 0);
    for (int i = 0; i < 13; ++i)
        put64(abs, 8 * i, i % 4 == 0 ? kCode + 0x100 + Address(i) : 0x10); // only multiples of 4 are good
    // Entry 2 points into the data. Entries 3 to 5 are good again (0x401040 to 0x401060), so they
    // would show up if the scan skipped a bad entry instead of ending there.
    std::vector<unsigned char> badThird(8 * 6, 0);
    for (int i = 0; i < 6; ++i)
        put64(badThird, 8 * i, i == 2 ? kTable : kCode + 0x10 * Address(i + 1));
    // Entry 1 is a valid code address but leads to the 00 00 bytes at 0x401300. The two entries
    // after it are good and must still be left out, because junk ends the scan just as a bad
    // address does.
    std::vector<unsigned char> junk(8 * 4, 0);
    const Address junkTargets[] = {kCode + 0x10, kCode + 0x300, kCode + 0x20, kCode + 0x30};
    for (int i = 0; i < 4; ++i)
        put64(junk, 8 * i, junkTargets[i]);

    // The bound gives stride, low and high of the index, with high included; a single number n
    // stands for stride 0 and low and high n. The wanted targets are listed ascending and without
    // duplicates, as ReadTable appends them.
    struct Row {
        const char *what;
        std::vector<unsigned char> table;
        AST::Ptr e;
        StridedInterval bound;
        int size;
        std::set<Address> constants;
        std::vector<Address> want;
    } rows[] = {
        {"{1,0,3}: four signed entries, ascending, the duplicate merged", rel, relative32(kTable),
         StridedInterval(1, 0, 3), 4, {}, {kCode + 0x20, kCode + 0x30, kCode + 0x40}},
        {"{1,0,5}: the bad fifth entry ends the scan", rel, relative32(kTable), StridedInterval(1, 0, 5), 4, {},
         {kCode + 0x20, kCode + 0x30, kCode + 0x40}},
        {"{4,0,12}: indices 0, 4, 8, 12 only", abs, absolute64(kTable), StridedInterval(4, 0, 12), 8, {},
         {kCode + 0x100, kCode + 0x104, kCode + 0x108, kCode + 0x10c}},
        {"a bad third entry keeps the first two", badThird, absolute64(kTable), StridedInterval(1, 0, 5), 8, {},
         {kCode + 0x10, kCode + 0x20}},
        {"a target running into 00 00 ends the scan", junk, absolute64(kTable), StridedInterval(1, 0, 3), 8, {},
         {kCode + 0x10}},
        {"the constant bound {0,2,2} reads entries 0 to 2", rel, relative32(kTable), StridedInterval(2), 4, {},
         {kCode + 0x20, kCode + 0x40}},
        {"the constant bound {0,0,0} reads entry 0", badThird, absolute64(kTable), StridedInterval(0), 8, {},
         {kCode + 0x10}},
        {"a low above 0 is read from 0", abs, absolute64(kTable), StridedInterval(4, 8, 12), 8, {},
         {kCode + 0x100, kCode + 0x104, kCode + 0x108, kCode + 0x10c}},
        {"an empty bound reads nothing", abs, absolute64(kTable), StridedInterval::bottom, 8, {}, {}},
        {"a negative high reads nothing", abs, absolute64(kTable), StridedInterval(1, -4, -1), 8, {}, {}},
        {"constant targets: the code one joins, the data one is dropped", abs, absolute64(kTable),
         StridedInterval(1, -4, -1), 8, {kCode + 0x80, kTable}, {kCode + 0x80}},
        {"constant targets merge with the table's", badThird, absolute64(kTable), StridedInterval(1, 0, 1), 8,
         {kCode + 0x20, kCode + 0x18}, {kCode + 0x10, kCode + 0x18, kCode + 0x20}},
        {"read size 0: every entry fails", abs, absolute64(kTable), StridedInterval(1, 0, 3), 0, {}, {}},
        {"no memory read: read size 0 does not matter", abs,
         N(O::opAdd, {K(kCode), N(O::opShl, {Idx(), K(2)})}), StridedInterval(1, 0, 2), 0, {},
         {kCode, kCode + 4, kCode + 8}},
        {"the index is 64-bit: stride 2^31 up to 2^32", abs,
         N(O::opAdd, {K(kCode), N(O::opShr, {Idx(), K(31)})}), StridedInterval(std::int64_t(1) << 31, 0,
                                                                                std::int64_t(1) << 32),
         0, {}, {kCode, kCode + 1, kCode + 2}},
    };
    // In the last row the indices are 0, 2^31 and 2^32, which the shift by 31 turns into 0, 1 and
    // 2. An index cut to 32 bits would make the third one 0 and lose the target kCode + 2.
    for (Row &row : rows) {
        TableProgram p(row.table);
        EXPECT_EQ(targetsOf(p.read(row.e, row.bound, row.size, false, row.constants)), row.want) << row.what;
    }
}

// The table is all zeros, so entry 0 gives address 0, which is no code, and the scan ends at once.
// What is appended can then only come from the constant targets.
TEST(ReadTable, MovesTheCallersLowToZeroAndAppends) {
    TableProgram p(std::vector<unsigned char>(16, 0));
    IndirectControlFlowAnalyzer a(p.f, p.b);
    // An edge that is already in the list, with an address outside the code and another type, so
    // that any filtering or rewriting of the caller's entries would be noticed.
    EdgeList out{{0x1234, Varnel::DIRECT}};
    StridedInterval bound(1, 3, 5);
    std::set<Address> constants{kCode + 8};
    a.ReadTable(absolute64(kTable), regionOf(x86_64::rax), bound, 8, false, constants, out);
    // Only the low end moves, from 3 to 0; stride and high stay as the caller set them. Callers
    // that need the old low must keep a copy.
    EXPECT_EQ(bound, StridedInterval(1, 0, 5));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], std::make_pair(Address(0x1234), Varnel::DIRECT));
    EXPECT_EQ(out[1], std::make_pair(kCode + 8, Varnel::INDIRECT));
}

// The third entry would take bytes 8 to 11, but the data ends after byte 9. The bound allows
// indices up to 3, so it is the end of the data that stops the scan.
TEST(ReadTable, AnEntryStraddlingTheEndOfTheDataIsNotRead) {
    // Two whole 4-byte entries, then two bytes: the third entry is not all there.
    std::vector<unsigned char> t(10, 0);
    put32(t, 0, std::uint32_t(kCode + 0x10 - kTable));
    put32(t, 4, std::uint32_t(kCode + 0x20 - kTable));
    t[8] = 0x30;
    TableProgram p(t);
    EXPECT_EQ(targetsOf(p.read(relative32(kTable), StridedInterval(1, 0, 3), 4, false)),
              (std::vector<Address>{kCode + 0x10, kCode + 0x20}));
}

// Covers what differs for 32-bit code: targets are cut to 32 bits, and the junk test is left out.
// The width comes from the architecture of the program, not from the expression.
TEST(ReadTable, ThirtyTwoBitTargetsAreCutAndNotJunkChecked) {
    const Address code = 0x8049000, data = 0x804a000;
    std::vector<unsigned char> t(16, 0);
    put32(t, 0, code + 0x300); // 00 00 there: junk, but only x86-64 targets are checked
    put32(t, 4, code + 0x10);
    TableProgram p(t, Arch_x86, code, data);
    AST::Ptr e = N(O::opDeref, {N(O::opAdd, {K(data), N(O::opShl, {Idx(), K(2)})})}, 32);
    // Entry 0 is the larger address, 0x8049300, and entry 1 the smaller, 0x8049010; the result is
    // ordered by address, not by index.
    EXPECT_EQ(targetsOf(p.read(e, StridedInterval(1, 0, 1), 4, false)),
              (std::vector<Address>{code + 0x10, code + 0x300}));
    // A computed target above 4 GiB keeps its low 32 bits.
    AST::Ptr high = N(O::opAdd, {K((std::uint64_t(1) << 32) + code + 0x40), N(O::opShl, {Idx(), K(4)})});
    // The indices 0 and 1 give 0x108049040 and 0x108049050, whose low halves are the expected
    // targets. No memory is read, so the size of 0 does no harm.
    EXPECT_EQ(targetsOf(p.read(high, StridedInterval(1, 0, 1), 0, false)),
              (std::vector<Address>{code + 0x40, code + 0x50}));
}

TEST(ReadTable, AHugeBoundEndsAfterAMillionAndOneEntries) {
    // Every index gives the code start until 2^20: the scan must end on its own count.
    TableProgram p(std::vector<unsigned char>(8, 0));
    AST::Ptr e = N(O::opAdd, {K(kCode), N(O::opShr, {Idx(), K(20)})});
    // Index 1,000,000 still shifts to 0, because 2^20 is 1,048,576. A scan that went as far as
    // that index would add kCode + 1, so the single target shows that the limit took effect before
    // it.
    EXPECT_EQ(targetsOf(p.read(e, StridedInterval(1, 0, std::numeric_limits<std::int64_t>::max()), 0, false)),
              (std::vector<Address>{kCode}));
}

// One index value through the visitor, over a data region at kTable.
struct Eval {
    // The target means something only if the evaluation was valid.
    bool valid;
    Address target;
};
// Evaluates the expression for one index. The region holds just four bytes, so kTable + 4 is the
// first address that cannot be read. Reads are one byte wide and sign-extended: the byte f0 at
// kTable comes back as -16.
Eval evaluate(AST::Ptr e, std::int64_t index, Architecture arch = Arch_x86_64) {
    Varnel::CodeSource cs(arch);
    cs.addRegion(".rodata", kTable, std::vector<unsigned char>{0xf0, 0xff, 0xff, 0xff}, false);
    JumpTableReadVisitor v(regionOf(x86_64::rax), index, &cs, nullptr, false, 1);
    e->accept(&v);
    return {v.evaluationValid, v.targetAddress};
}

// Rows that fail show that one part without a value is enough to spoil the whole expression, even
// when an operation that is handled stands above it. Rotations are evaluated as plain shifts, so
// the bits shifted out do not come back.
TEST(JumpTableReadVisitor, Evaluation) {
    // All ones is -1 in two's complement, so all - n reads as -(n + 1): all - 15 is -16, the
    // sign-extended f0, and all - 3 is -4, the result of shifting -16 right by 2. Shifting 3 left
    // by 65 uses 65 mod 64 = 1 and gives 6.
    const std::uint64_t all = ~std::uint64_t(0);
    struct {
        const char *what;
        AST::Ptr e;
        std::int64_t index;
        bool valid;
        Address target;
    } rows[] = {
        {"add", N(O::opAdd, {K(5), Idx()}), 3, true, 8},
        {"add wraps", N(O::opAdd, {K(all), K(2)}), 0, true, 1},
        {"invert", N(O::opInvert, {Idx()}), 3, true, ~Address(3)},
        {"and", N(O::opAnd, {Idx(), K(6)}), 3, true, 2},
        {"or", N(O::opOr, {Idx(), K(4)}), 3, true, 7},
        {"shl by y mod 64", N(O::opShl, {Idx(), K(65)}), 3, true, 6},
        {"rotL as shl", N(O::opRotL, {Idx(), K(4)}), 3, true, 0x30},
        {"shr fills with the sign", N(O::opShr, {K(all - 15), K(2)}), 0, true, all - 3},
        {"rotR as shr", N(O::opRotR, {K(0x40), K(2)}), 0, true, 0x10},
        {"uMult", N(O::opUMult, {Idx(), K(8)}), 3, true, 24},
        {"sMult keeps the low 64 bits", N(O::opSMult, {Idx(), K(all)}), 3, true, all - 2},
        {"an 8-bit constant is sign-extended", N(O::opAdd, {K(0xf0, 8), K(0)}), 0, true, all - 15},
        {"a 32-bit constant is sign-extended", N(O::opAdd, {K(0x80000000, 32), K(0)}), 0, true,
         0xffffffff80000000ull},
        {"a 1-bit constant is not", N(O::opAdd, {K(1, 1), K(0)}), 0, true, 1},
        {"a constant without width is not", N(O::opAdd, {K(0x80, 0), K(0)}), 0, true, 0x80},
        {"a table entry, sign-extended", N(O::opAdd, {N(O::opDeref, {K(kTable)}, 8), K(0)}), 0, true, all - 15},
        {"a table entry at a bad address", N(O::opDeref, {K(kTable + 4)}, 8), 0, false, 0},
        {"a variable other than the index", N(O::opAdd, {K(1), V(x86_64::rbx)}), 0, false, 0},
        {"an unhandled operation", N(O::opXor, {Idx(), K(1)}), 0, false, 0},
        {"an unhandled operation under an add ends it", N(O::opAdd, {N(O::opXor, {Idx(), K(1)}), K(1)}), 0, false, 0},
    };
    // The target is compared only in the valid rows; the 0 in the others is a filler.
    for (auto &row : rows) {
        Eval r = evaluate(row.e, row.index);
        EXPECT_EQ(r.valid, row.valid) << row.what;
        if (row.valid)
            EXPECT_EQ(r.target, row.target) << row.what;
    }
    // On 32-bit code every operation's value is cut to 32 bits.
    Eval cut = evaluate(N(O::opAdd, {K(0xffffffff), K(3)}), 0, Arch_x86);
    // The sum is 0x100000002, and cutting it to 32 bits leaves 2.
    EXPECT_TRUE(cut.valid);
    EXPECT_EQ(cut.target, 2u);
}

// The add has the same node as both operands, so the tree is really a graph. The visitor keeps its
// results in values by node pointer and can use the first one again: 0x10 + 0x10 = 0x20.
TEST(JumpTableReadVisitor, ASharedNodeIsEvaluatedOnce) {
    AST::Ptr read = N(O::opDeref, {K(kTable)}, 8);
    Varnel::CodeSource cs(Arch_x86_64);
    cs.addRegion(".rodata", kTable, std::vector<unsigned char>{0x10}, false);
    JumpTableReadVisitor v(regionOf(x86_64::rax), 0, &cs, nullptr, false, 1);
    N(O::opAdd, {read, read})->accept(&v);
    EXPECT_TRUE(v.evaluationValid);
    EXPECT_EQ(v.targetAddress, 0x20u);
    EXPECT_EQ(v.values.count(read.get()), 1u);
}

// Calls the read directly, so neither the index nor an expression plays a part. Sizes 1, 2, 4 and
// 8 are accepted, and every byte of the entry has to lie in the region: four bytes at kTable + 2
// fail because only two are left. For 32-bit code a negative entry is extended to 32 bits and the
// upper half stays zero, so f0 becomes 0xfffffff0.
TEST(JumpTableReadVisitor, PerformMemoryRead) {
    struct {
        const char *what;
        Architecture arch;
        bool bigEndian;
        std::vector<unsigned char> bytes;
        int size;
        bool zext;
        Address at;
        bool ok;
        std::uint64_t want;
    } rows[] = {
        {"1 byte, zero-extended", Arch_x86_64, false, {0xf0}, 1, true, kTable, true, 240},
        {"1 byte, sign-extended on 64-bit code", Arch_x86_64, false, {0xf0}, 1, false, kTable, true,
         ~std::uint64_t(15)},
        {"1 byte, sign-extended to 32 bits on 32-bit code", Arch_x86, false, {0xf0}, 1, false, kTable, true,
         0xfffffff0u},
        {"1 byte without its top bit", Arch_x86_64, false, {0x70}, 1, false, kTable, true, 0x70},
        {"2 bytes 0x8000, sign-extended on 32-bit code", Arch_x86, false, {0x00, 0x80}, 2, false, kTable, true,
         0xffff8000u},
        {"2 bytes 0x8000, sign-extended on 64-bit code", Arch_x86_64, false, {0x00, 0x80}, 2, false, kTable, true,
         0xffffffffffff8000ull},
        {"2 bytes 0x8000, zero-extended", Arch_x86_64, false, {0x00, 0x80}, 2, true, kTable, true, 0x8000},
        {"4 bytes, sign-extended on 64-bit code", Arch_x86_64, false, {0, 0, 0, 0x80}, 4, false, kTable, true,
         0xffffffff80000000ull},
        {"4 bytes stay 32-bit on 32-bit code", Arch_x86, false, {0, 0, 0, 0x80}, 4, false, kTable, true, 0x80000000u},
        {"4 bytes, zero-extended", Arch_x86_64, false, {0, 0, 0, 0x80}, 4, true, kTable, true, 0x80000000u},
        {"8 bytes, little-endian", Arch_x86_64, false, {1, 2, 3, 4, 5, 6, 7, 8}, 8, false, kTable, true,
         0x0807060504030201ull},
        {"4 bytes of a big-endian source", Arch_x86_64, true, {0x12, 0x34, 0x56, 0x78}, 4, false, kTable, true,
         0x12345678u},
        {"2 bytes of a big-endian source, sign-extended", Arch_x86_64, true, {0x80, 0x00}, 2, false, kTable, true,
         0xffffffffffff8000ull},
        {"size 3", Arch_x86_64, false, {1, 2, 3, 4}, 3, false, kTable, false, 0},
        {"size 0", Arch_x86_64, false, {1, 2, 3, 4}, 0, false, kTable, false, 0},
        {"an entry running past the data", Arch_x86_64, false, {1, 2, 3, 4}, 4, false, kTable + 2, false, 0},
        {"an address of no region", Arch_x86_64, false, {1, 2, 3, 4}, 1, false, kTable + 4, false, 0},
        {"32-bit code reads at the low 32 bits of the address", Arch_x86, false, {0x42}, 1, false,
         (Address(1) << 32) + kTable, true, 0x42},
    };
    for (auto &row : rows) {
        Varnel::CodeSource cs(row.arch, row.bigEndian);
        cs.addRegion(".rodata", kTable, row.bytes, false);
        JumpTableReadVisitor v(regionOf(x86_64::rax), 0, &cs, nullptr, row.zext, row.size);
        // Starts from a value that no row expects, so a read that reports success without storing
        // anything is caught.
        std::int64_t out = 0x5555;
        EXPECT_EQ(v.PerformMemoryRead(row.at, out), row.ok) << row.what;
        if (row.ok)
            EXPECT_EQ(static_cast<std::uint64_t>(out), row.want) << row.what;
    }
}

// --- Reachable blocks -------------------------------------------------------------------------

TEST(GetAllReachableBlock, FollowsIntraproceduralEdgesOnly) {
    // The walk starts at the jump and goes backwards along incoming edges, so the result is the
    // set of blocks from which the jump can be reached, with the jump's own block in it.
    RegionCfg g;
    g.code(kCode, std::vector<unsigned char>(0x100, 0x90));
    Function *f = g.function(kCode);
    // Every block is 16 bytes long and begins at the given offset from kCode, so blocks at
    // neighbouring multiples of 0x10 touch but do not overlap.
    auto at = [&](Address off) { return g.block(f, kCode + off, kCode + off + 0x10); };
    Block *entry = at(0), *loop = at(0x10), *jump = at(0x20), *other = at(0x30), *caller = at(0x40),
          *ret = at(0x50), *tail = at(0x60), *ft = at(0x70), *beyond = at(0x80);
    g.edge(entry, loop, Varnel::FALLTHROUGH);
    g.edge(loop, jump, Varnel::COND_TAKEN);
    g.edge(jump, loop, Varnel::DIRECT); // a loop back over the jump's block
    g.edge(other, loop, Varnel::COND_NOT_TAKEN);
    // The call, the return and the tail jump must not be followed. The last argument marks an edge
    // as leaving the function; the return edge does not carry it and is left out by its type
    // alone.
    g.edge(caller, jump, Varnel::CALL, true);
    g.edge(ret, jump, Varnel::RET);
    // This edge has the same type as the loop's back edge above, which is followed; only the
    // interprocedural flag tells the two apart.
    g.edge(tail, jump, Varnel::DIRECT, true);
    g.edge(ft, jump, Varnel::CALL_FT);
    // Reached only through the call fallthrough edge, so it shows that the walk goes on behind
    // such an edge and does not just collect its source.
    g.edge(beyond, ft, Varnel::FALLTHROUGH);
    IndirectControlFlowAnalyzer a(f, jump);
    a.reachableBlocks.insert(caller); // refilled, not added to
    a.GetAllReachableBlock();
    EXPECT_EQ(a.reachableBlocks, (std::set<Block *>{entry, loop, jump, other, ft, beyond}));
}

TEST(GetAllReachableBlock, AnEdgeWithoutSourceIsReportedAndSkipped) {
    RegionCfg g;
    g.code(kCode, std::vector<unsigned char>(0x40, 0x90));
    Function *f = g.function(kCode);
    Block *jump = g.block(f, kCode + 0x10, kCode + 0x20);
    // A null source stands for an edge whose origin is not known. It has to be skipped before
    // anything is read from the source block.
    g.edge(nullptr, jump, Varnel::COND_TAKEN);
    IndirectControlFlowAnalyzer a(f, jump);
    // The capture has to begin before the walk, since the message is written during it.
    testing::internal::CaptureStderr();
    a.GetAllReachableBlock();
    // The whole text is compared, with the numeric edge type, the hexadecimal bounds without a 0x
    // prefix and the newline. A change to the message's wording breaks this test.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "edge type = 1, target block [401010, 401020)\n");
    EXPECT_EQ(a.reachableBlocks, std::set<Block *>{jump});
}

// --- PC thunks ----------------------------------------------------------------------------------

// i686: at 0x8049000 a block calling the thunk at 0x8049100 (mov (%esp),%ebx; ret), then what
// follows the call, then jmp *%eax.
struct ThunkProgram {
    // Lays out the call at offset 0, the given bytes at offset 5, the jump right behind them and
    // the thunk at offset 0x100. The call's displacement counts from the next instruction:
    // 0x8049005 + 0xfb = 0x8049100. The given bytes must end well before offset 0x100, or the
    // thunk would overwrite them.
    explicit ThunkProgram(std::vector<unsigned char> after) : g(Arch_x86) {
        std::vector<unsigned char> text(0x200, 0x90);
        const unsigned char call[] = {0xe8, 0xfb, 0x00, 0x00, 0x00}; // call 0x8049100
        std::memcpy(&text[0], call, sizeof call);
        std::copy(after.begin(), after.end(), text.begin() + 5);
        text[5 + after.size()] = 0xff; // jmp *%eax
        text[6 + after.size()] = 0xe0;
        const unsigned char thunk[] = {0x8b, 0x1c, 0x24, 0xc3};
        std::memcpy(&text[0x100], thunk, sizeof thunk);
        g.code(0x8049000, text);
        f = g.function(0x8049000);
        // The block ends behind the jump: 5 bytes of call, the given bytes and 2 bytes of jmp.
        b = g.block(f, 0x8049000, 0x8049000 + 7 + after.size());
    }
    // The reachable blocks have to be collected first, because the thunk search goes through that
    // set alone and would find nothing in an empty one. The result is returned as a copy, since
    // the analyzer ends with this call.
    ThunkData find() {
        IndirectControlFlowAnalyzer a(f, b);
        a.GetAllReachableBlock();
        a.FindAllThunks();
        return a.thunks;
    }
    RegionCfg g;
    Function *f;
    Block *b;
};

// The thunk loads its return address, 0x8049005, into ebx. An add of a constant to that same
// register right after the call is folded in, giving 0x804b005 or 0x8049015; an add to ecx leaves
// the value as it was.
TEST(FindAllThunks, ValueIsTheReturnAddressPlusAFollowingAdd) {
    struct {
        const char *what;
        std::vector<unsigned char> after;
        Address value;
    } rows[] = {
        {"add $imm32,%ebx", {0x81, 0xc3, 0x00, 0x20, 0x00, 0x00}, 0x8049005 + 0x2000},
        {"add $imm8,%ebx", {0x83, 0xc3, 0x10}, 0x8049005 + 0x10},
        {"no add", {0x89, 0xd8}, 0x8049005},
        {"an add to another register", {0x81, 0xc1, 0x00, 0x20, 0x00, 0x00}, 0x8049005},
    };
    for (auto &row : rows) {
        ThunkProgram p(row.after);
        ThunkData t = p.find();
        // Both of these are assertions that end the test, because begin() of an empty map must not
        // be dereferenced.
        ASSERT_EQ(t.size(), 1u) << row.what;
        ASSERT_EQ(t.begin()->first, 0x8049000u) << row.what;
        EXPECT_EQ(t.begin()->second.reg, x86::ebx) << row.what;
        EXPECT_EQ(t.begin()->second.value, row.value) << row.what;
        EXPECT_EQ(t.begin()->second.block, p.b) << row.what;
    }
}

TEST(FindAllThunks, TheInstructionAfterTheCallIsReadOnlyFromTheBytesThereAre) {
    // The thunk, then a block of the call and the first 3 bytes of add $imm32,%ebx, where the
    // code ends: the block is 8 bytes long, but only 3 follow the call.
    RegionCfg g(Arch_x86);
    // The thunk comes first here, so the call at 0x8049004 goes backwards: 0x8049009 - 9 =
    // 0x8049000. The region ends at 0x804900c, in the middle of the add's six bytes.
    g.code(0x8049000, {0x8b, 0x1c, 0x24, 0xc3, 0xe8, 0xf7, 0xff, 0xff, 0xff, 0x81, 0xc3, 0x10});
    Function *f = g.function(0x8049004);
    Block *b = g.block(f, 0x8049004, 0x804900c);
    IndirectControlFlowAnalyzer a(f, b);
    a.GetAllReachableBlock();
    a.FindAllThunks();
    ASSERT_EQ(a.thunks.size(), 1u);
    EXPECT_EQ(a.thunks.begin()->second.reg, x86::ebx);
    // The plain return address: the cut add is not decoded, and its one immediate byte, 0x10, is
    // not added.
    EXPECT_EQ(a.thunks.begin()->second.value, 0x8049009u);
}

TEST(FindAllThunks, AnEntryAlreadyThereStaysAndABlockWithoutBytesEndsTheSearch) {
    ThunkProgram p({0x83, 0xc3, 0x10});
    IndirectControlFlowAnalyzer a(p.f, p.b);
    a.GetAllReachableBlock();
    // Placed at the address of the call, with a register and a value the search would not produce
    // itself; it would find ebx and 0x8049015. An entry that is overwritten therefore shows.
    a.thunks[0x8049000] = ThunkInfo{x86::ecx, 7, nullptr};
    a.FindAllThunks();
    EXPECT_EQ(a.thunks[0x8049000].value, 7u);

    // A block without bytes stops the search there; what was found before it stays.
    Block *nowhere = p.g.factory._mkblock(p.f, nullptr, 0x100);
    nowhere->setInsns({0x100}, 0x110);
    IndirectControlFlowAnalyzer b(p.f, p.b);
    // Set by hand instead of by the backward walk, since no edge joins the block without bytes to
    // the jump.
    b.reachableBlocks = {nowhere, p.b};
    b.FindAllThunks();
    // The set is ordered by pointer, so which block comes first depends on where they were
    // allocated. If p.b is first its thunk is found before the search stops; if not, nothing is
    // found. The expected count follows the actual order, which keeps the test stable between
    // runs.
    EXPECT_EQ(b.thunks.size(), *b.reachableBlocks.begin() == p.b ? 1u : 0u);
}

// --- The table read's instruction -----------------------------------------------------------------

Assignment::Ptr assignmentOf(std::vector<unsigned char> bytes, Architecture arch = Arch_x86_64) {
    // The decoder reads from the vector, so decoding has to finish while it is still there; the
    // assignment then holds the decoded instruction. Function, block, inputs and output stay empty
    // because the size and extension tests look at the instruction only.
    Brennac::InstructionDecoder dec(bytes.data(), bytes.size(), arch);
    Assignment::InstructionPtr insn(new Brennac::Instruction(dec.decode()));
    return Assignment::Ptr(new Assignment(insn, kCode, nullptr, nullptr, {}, AbsRegion()));
}

// The size is that of the memory operand, not of the destination: movslq fills 8 bytes but reads
// 4. Zero extension holds only for movzbl and movzwl here; a load of full width counts as not
// extended, and an instruction that reads no memory has size 0.
TEST(TableReadInstruction, SizeAndZeroExtension) {
    struct {
        const char *what;
        std::vector<unsigned char> bytes;
        int size;
        bool zext;
    } rows[] = {
        {"movslq (%rdx,%rax,4),%rax", {0x48, 0x63, 0x04, 0x82}, 4, false},
        {"movzbl (%rax),%eax", {0x0f, 0xb6, 0x00}, 1, true},
        {"movzwl (%rax,%rdi,2),%eax", {0x0f, 0xb7, 0x04, 0x78}, 2, true},
        {"movsbl (%rax),%eax", {0x0f, 0xbe, 0x00}, 1, false},
        {"mov (%rax,%rdi,8),%rax", {0x48, 0x8b, 0x04, 0xf8}, 8, false},
        {"jmp *0x402000(,%rax,8)", {0xff, 0x24, 0xc5, 0x00, 0x20, 0x40, 0x00}, 8, false},
        {"mov %rdi,%rax reads no memory", {0x48, 0x89, 0xf8}, 0, false},
    };
    // One analyzer without function or block serves all rows, which works as long as both methods
    // use nothing but their argument.
    IndirectControlFlowAnalyzer a(nullptr, nullptr);
    for (auto &row : rows) {
        Assignment::Ptr m = assignmentOf(row.bytes);
        EXPECT_EQ(a.GetMemoryReadSize(m), row.size) << row.what;
        EXPECT_EQ(a.IsZeroExtend(m), row.zext) << row.what << ": " << m->insn()->format(0);
    }
    // A null assignment, and below it one without an instruction, must give the same harmless
    // answer as an instruction that reads no memory.
    EXPECT_EQ(a.GetMemoryReadSize(Assignment::Ptr()), 0);
    EXPECT_FALSE(a.IsZeroExtend(Assignment::Ptr()));
    Assignment::Ptr bare(new Assignment(Assignment::InstructionPtr(), kCode, nullptr, nullptr, {}, AbsRegion()));
    EXPECT_EQ(a.GetMemoryReadSize(bare), 0);
    EXPECT_FALSE(a.IsZeroExtend(bare));
}

// --- Junk at a table target ---------------------------------------------------------------------

TEST(FindJunkInstruction, Table) {
    // Decoding goes forward from the target until the first transfer of control, which settles
    // that it is real code; in the second row the 00 00 behind the jump is never looked at.
    // Reaching the end of the bytes before such an instruction counts as junk, even if everything
    // up to there decoded, as the row of nops shows.
    struct {
        const char *what;
        std::vector<unsigned char> bytes;
        bool junk;
    } rows[] = {
        {"ret", {0xc3}, false},
        {"a jump first", {0xeb, 0xfe, 0x00, 0x00}, false},
        {"nops, then a call", {0x90, 0x90, 0xe8, 0x00, 0x00, 0x00, 0x00}, false},
        {"mov, then a conditional jump", {0x48, 0x89, 0xf8, 0x74, 0x00}, false},
        {"00 00", {0x00, 0x00, 0xc3}, true},
        {"a nop, then 00 00", {0x90, 0x00, 0x00, 0xc3}, true},
        {"ff ff", {0xff, 0xff, 0xc3}, true},
        {"06 in 64-bit code", {0x06, 0xc3}, true},
        {"a lone 62", {0x62}, true},
        {"an instruction without identity (rdpkru)", {0x0f, 0x01, 0xee, 0xc3}, true},
        {"nops to the end of the region", {0x90, 0x90, 0x90}, true},
        {"an instruction cut by the end of the region", {0x48, 0x8b}, true},
    };
    for (auto &row : rows) {
        RegionCfg g;
        // The target sits at the end of the code, so the region ends where its bytes end.
        std::vector<unsigned char> text(0x10, 0xc3);
        // Puts the bytes behind 16 returns, so the tested address is kCode + 0x10 in every row.
        text.insert(text.end(), row.bytes.begin(), row.bytes.end());
        g.code(kCode, text);
        Function *f = g.function(kCode);
        Block *b = g.block(f, kCode, kCode + 1);
        IndirectControlFlowAnalyzer a(f, b);
        EXPECT_EQ(a.FindJunkInstruction(kCode + 0x10), row.junk) << row.what;
    }
}

TEST(FindJunkInstruction, AnAddressWithoutBytesIsJunk) {
    RegionCfg g;
    g.code(kCode, std::vector<unsigned char>(0x10, 0xc3));
    Function *f = g.function(kCode);
    Block *b = g.block(f, kCode, kCode + 1);
    IndirectControlFlowAnalyzer a(f, b);
    // One past the last byte of the region, then an address in no region at all, and last the
    // final byte itself, which is a complete ret and so no junk.
    EXPECT_TRUE(a.FindJunkInstruction(kCode + 0x10));
    EXPECT_TRUE(a.FindJunkInstruction(0x10));
    EXPECT_FALSE(a.FindJunkInstruction(kCode + 0xf));
}

// --- The whole analysis over hand-written machine code -------------------------------------------

namespace whole {

typedef Testing::CodeCfg::Bytes Bytes;
typedef std::vector<Testing::CodeCfg::BlockCode> Code;

// Each return is an instruction of its own, so a block made of n of them has n addresses at which
// a target may begin.
std::vector<Bytes> rets(unsigned n) { return std::vector<Bytes>(n, Bytes{0xc3}); }

// B0 0x1000: cmp $3,%edi; ja B3. B1 0x1010: mov %edi,%edi; jmp *0x3000(,%rdi,8).
// B2 0x1040: three returns (the targets). B3 0x1070: ret. The table at 0x3000 names
// 0x1042, 0x1040, 0x1042, 0x1041 and then an entry of code that is no target.
struct Table : Testing::CodeCfg {
    // Static, so that it can be passed to the base class before the object exists, and so that the
    // test without a compare can use the same bytes. The last entry is valid code on purpose: only
    // the bound 0 to 3 from the compare keeps it out.
    static Bytes table() {
        Bytes t(8 * 5, 0);
        const Address e[] = {0x1042, 0x1040, 0x1042, 0x1041, 0x1070};
        for (int i = 0; i < 5; ++i)
            put64(t, 8 * i, e[i]);
        return t;
    }
    // The ja ends at 0x1005, and 0x1005 + 0x6b = 0x1070 is the last block. It is taken for values
    // above 3, so the table jump sees 0 to 3. The jump gets no outgoing edges, since finding them
    // is the task of the analysis.
    Table()
        : CodeCfg(Code{{0x1000, {{0x83, 0xff, 0x03}, {0x77, 0x6b}}},
                       {0x1010, {{0x89, 0xff}, {0xff, 0x24, 0xfd, 0x00, 0x30, 0x00, 0x00}}},
                       {0x1040, rets(3)},
                       {0x1070, {{0xc3}}}},
                  Arch_x86_64, 0x3000, table()) {
        edge(0, 3, Varnel::COND_TAKEN);
        edge(0, 1, Varnel::COND_NOT_TAKEN);
    }
};

TEST(NewJumpTableAnalysis, AppendsTheTableTargetsAscendingOnceEach) {
    Table cfg;
    IndirectControlFlowAnalyzer a(cfg.func, cfg.blocks[1]);
    // The second edge equals one the table will give. It stays, and the found one is still added,
    // so targets are merged among themselves but not with what the caller had.
    EdgeList out{{0x9999, Varnel::CALL}, {0x1040, Varnel::INDIRECT}};
    ASSERT_TRUE(a.NewJumpTableAnalysis(out));
    EXPECT_EQ(out, (EdgeList{{0x9999, Varnel::CALL},
                             {0x1040, Varnel::INDIRECT},
                             {0x1040, Varnel::INDIRECT},
                             {0x1041, Varnel::INDIRECT},
                             {0x1042, Varnel::INDIRECT}}));
    // The blocks of the targets and the default block are missing because the jump cannot be
    // reached from them.
    EXPECT_EQ(a.reachableBlocks, (std::set<Block *>{cfg.blocks[0], cfg.blocks[1]}));
}

TEST(NewJumpTableAnalysis, RunsWhileTheCallerHoldsTheFunctionAndBlockLocks) {
    Table cfg;
    // The mutexes are recursive, so the analysis can take them again on this thread without
    // blocking itself. The guards are declared after the graph and are therefore released before
    // it is destroyed.
    std::lock_guard<boost::recursive_mutex> f(cfg.func->lockable());
    std::lock_guard<boost::recursive_mutex> b(cfg.blocks[1]->lockable());
    std::lock_guard<boost::recursive_mutex> p(cfg.blocks[0]->lockable());
    IndirectControlFlowAnalyzer a(cfg.func, cfg.blocks[1]);
    EdgeList out;
    EXPECT_TRUE(a.NewJumpTableAnalysis(out));
    EXPECT_EQ(out.size(), 3u);
}

TEST(NewJumpTableAnalysis, WithoutABoundTheTableIsScannedToItsFirstBadEntry) {
    // The same jump reached without the compare: 256 entries at most, and the scan stops where
    // the table's data ends (after the fifth entry).
    Testing::CodeCfg cfg(Code{{0x1000, {{0x90}}},
                              {0x1010, {{0x89, 0xff}, {0xff, 0x24, 0xfd, 0x00, 0x30, 0x00, 0x00}}},
                              {0x1040, rets(3)},
                              {0x1070, {{0xc3}}}},
                         Arch_x86_64, 0x3000, Table::table());
    // A plain fallthrough with no comparison on the way, so nothing limits the index.
    cfg.edge(0, 1, Varnel::FALLTHROUGH);
    IndirectControlFlowAnalyzer a(cfg.func, cfg.blocks[1]);
    EdgeList out;
    ASSERT_TRUE(a.NewJumpTableAnalysis(out));
    // Unlike the run with the compare, entry 4 is read and 0x1070 is among the targets. Entry 5
    // would begin at byte 40, just behind the data.
    EXPECT_EQ(targetsOf(out), (std::vector<Address>{0x1040, 0x1041, 0x1042, 0x1070}));
}

TEST(NewJumpTableAnalysis, NoTableLeavesTheVectorAlone) {
    // mov %rsi,%rax; jmp *%rax: a computed jump through no table, outside the entry block.
    Testing::CodeCfg cfg(Code{{0x1000, {{0x90}}}, {0x1010, {{0x48, 0x89, 0xf0}, {0xff, 0xe0}}}});
    // Makes the nop the entry block, because a computed jump in the entry block could be taken for
    // the dispatch of a variadic prologue.
    cfg.edge(0, 1, Varnel::FALLTHROUGH);
    IndirectControlFlowAnalyzer a(cfg.func, cfg.blocks[1]);
    EdgeList out{{0x1234, Varnel::DIRECT}};
    EXPECT_FALSE(a.NewJumpTableAnalysis(out));
    EXPECT_EQ(out, (EdgeList{{0x1234, Varnel::DIRECT}}));
}

TEST(NewJumpTableAnalysis, NoBytesForTheJumpIsFalse) {
    Table cfg;
    // The address 0x8000 lies outside the code and the table, so there is no jump instruction to
    // decode.
    Block *nowhere = cfg.factory._mkblock(cfg.func, nullptr, 0x8000);
    nowhere->setInsns({0x8000}, 0x8002);
    IndirectControlFlowAnalyzer a(cfg.func, nowhere);
    EdgeList out;
    EXPECT_FALSE(a.NewJumpTableAnalysis(out));
    EXPECT_TRUE(out.empty());
}

// The computed jump of a variadic prologue: in the entry block, lea C(,%rax,4),%rcx; jmp *%rcx
// (plus), or mov $C,%ecx; shl $2,%rax; sub %rax,%rcx; jmp *%rcx (minus). Code of returns lies
// around C, so only the bound {1, 0, 8} limits what is read.
TEST(NewJumpTableAnalysis, VariableArgumentDispatchReadsNineEntries) {
    // The register counts from 0 to 8. Adding gives 0x1100 to 0x1100 + 32 = 0x1120, subtracting
    // gives 0x1100 down to 0x10e0, again listed ascending.
    struct {
        const char *what;
        std::vector<Bytes> jump;
        bool entry;
        std::vector<Address> want;
    } rows[] = {
        {"constant plus the register times 4", {{0x48, 0x8d, 0x0c, 0x85, 0x00, 0x11, 0x00, 0x00}, {0xff, 0xe1}}, true,
         {0x1100, 0x1104, 0x1108, 0x110c, 0x1110, 0x1114, 0x1118, 0x111c, 0x1120}},
        {"constant minus the register times 4",
         {{0xb9, 0x00, 0x11, 0x00, 0x00}, {0x48, 0xc1, 0xe0, 0x02}, {0x48, 0x29, 0xc1}, {0xff, 0xe1}}, true,
         {0x10e0, 0x10e4, 0x10e8, 0x10ec, 0x10f0, 0x10f4, 0x10f8, 0x10fc, 0x1100}},
        {"the same jump outside the entry block", {{0x48, 0x8d, 0x0c, 0x85, 0x00, 0x11, 0x00, 0x00}, {0xff, 0xe1}},
         false, {}},
    };
    for (auto &row : rows) {
        Code code;
        // An extra block in front becomes the entry, which moves the jump to index 1; its bytes
        // are the same as in the first row, so only its position can change the result.
        if (!row.entry)
            code.push_back({0x0f00, {{0x90}}});
        code.push_back({0x1000, row.jump});
        // The returns cover 0x10c0 to 0x113f, so a tenth entry, 0x1124 or 0x10dc, would be
        // accepted as well if the bound let it through.
        code.push_back({0x10c0, rets(0x80)});
        Testing::CodeCfg cfg(code);
        Block *jump = cfg.blocks[row.entry ? 0 : 1];
        if (!row.entry)
            cfg.edge(0, 1, Varnel::FALLTHROUGH);
        IndirectControlFlowAnalyzer a(cfg.func, jump);
        EdgeList out;
        // The analysis must report success exactly when targets are expected; a refused jump also
        // leaves the list empty.
        EXPECT_EQ(a.NewJumpTableAnalysis(out), !row.want.empty()) << row.what;
        EXPECT_EQ(targetsOf(out), row.want) << row.what;
    }
}

} // namespace whole

} // namespace
