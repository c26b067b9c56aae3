/*
 * Checks which stack accesses getAccesses derives for a single x86 instruction when the stack
 * heights around it are already known. The main test is a table: each row's facts go into a
 * StackAnalysis table that is attached to the function, the row's bytes are decoded, and
 * getAccesses combines the two. Its accesses, excluded addresses, answer and debug output are then
 * compared with the row. The attached table is a local of the loop, so it is detached again before
 * it goes away. Smaller tests cover other architectures, operand sizes and the comparison of
 * heights.
 */
#include "CFG.h"
#include "InstructionDecoder.h"
#include "StackAccess.h"
#include "StackmodsCapture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <tuple>
#include <vector>

using namespace Travex;
using Brennac::Instruction;
using Brennac::InstructionDecoder;
typedef StackAnalysis::Height Height;

namespace {

// No row uses a negative definition address, so -1 can't be mistaken for one. The loop turns it
// into an empty Definition.
constexpr long noDef = -1;

// One entry of the height table at the tested instruction: the location, the address of the
// instruction that last set it, and the height it holds. Two facts with the same location mean
// that two definitions reach the instruction.
struct Fact {
    Absloc loc;
    long def; // noDef: a height the function starts with
    Height h;
};

// Offsets use the same scale as heights: a register at Height(-40) points to slot(-40).
Absloc slot(std::int32_t off) { return Absloc(off, 0, nullptr); }

// A plain copy of a StackAccess that can be compared by value. readHeight is regHeight plus disp,
// for example -8 + -20 = -28.
struct Expected {
    MachRegister reg;
    std::int64_t regHeight, readHeight, disp;
    int type;
    // Serves only to sort both lists the same way; the order itself has no meaning.
    bool operator<(const Expected &o) const {
        return std::tie(reg, regHeight, readHeight, disp, type) <
               std::tie(o.reg, o.regHeight, o.readHeight, o.disp, o.type);
    }
    bool operator==(const Expected &o) const {
        return reg == o.reg && regHeight == o.regHeight && readHeight == o.readHeight &&
               disp == o.disp && type == o.type;
    }
};

// Lets gtest print a readable list when a row fails, instead of raw bytes.
std::ostream &operator<<(std::ostream &os, const Expected &e) {
    return os << e.reg.name() << " at " << e.regHeight << " -> " << e.readHeight << " disp "
              << e.disp << " type " << e.type;
}

Instruction decodeOne(const std::vector<unsigned char> &bytes, Architecture arch) {
    InstructionDecoder d(bytes.data(), bytes.size(), arch);
    return d.decode();
}

// The facts are entered for this address and getAccesses is asked about it; the two must agree or
// the facts wouldn't be found. The definitions in the rows lie at lower addresses.
constexpr Address at = 0x1000;
const Absloc rsp(x86_64::rsp), rbp(x86_64::rbp), rdi(x86_64::rdi), esp(x86::esp), ebp(x86::ebp);
constexpr int R = StackAccess::READ, W = StackAccess::WRITE, RW = StackAccess::READWRITE,
              S = StackAccess::SAVED, D = 8;

} // namespace

TEST(StackAccess, AccessesOfDecodedInstructions) {
    struct Row {
        const char *what;
        std::vector<unsigned char> bytes;
        Architecture arch;
        bool analyzeDefinition;
        // A register without a fact has no known height, so in 0x8(%rsp,%rbx,4) only rsp counts:
        // -64 + 8 = -56. BOTTOM on a base register makes the analysis fail, while TOP just means
        // the access isn't to the frame.
        std::vector<Fact> facts;
        // push reports the height after the stack pointer has moved: 0 becomes -8 on x86-64 and -4
        // on x86. An lea touches no memory and is listed only when analysed as a definition. With
        // rsp at 0, an access at 0x5000 = 20480 is kept, and one at 20481 is dropped without
        // failing the row.
        std::vector<Expected> accesses;
        // Addresses of definitions that must not be changed. Two definitions with different
        // heights put both here; with equal heights neither is. For the call with rsp at -48, the
        // definition of rdi, the slot it points to and the slots at -48 and -1 are caught, while
        // those at -100 and 8 are not. With no known stack pointer, the slot holding a real height
        // is caught and the TOP one isn't.
        std::set<Address> exclude;
        // False means the instruction can't be handled. That covers differing heights or a call
        // argument where a definition has no address to exclude, and storing a stack height
        // through a pointer of unknown height; the same store of rcx, which holds no height, is
        // accepted.
        bool answer;
        const char *message; // a line the debug channel must carry, or null
    } rows[] = {
        {"push %rbp", {0x55}, Arch_x86_64, false, {{rsp, noDef, Height(0)}},
         {{x86_64::rsp, -8, -8, 0, S}}, {}, true, nullptr},
        {"push %ebp (x86)", {0x55}, Arch_x86, false, {{esp, noDef, Height(0)}},
         {{x86::esp, -4, -4, 0, S}}, {}, true, nullptr},
        {"pop %rbp", {0x5d}, Arch_x86_64, false, {{rsp, 0x0ff0, Height(-8)}}, {}, {}, true, nullptr},
        {"mov %edi,-0x14(%rbp)", {0x89, 0x7d, 0xec}, Arch_x86_64, false, {{rbp, 0x0ff4, Height(-8)}},
         {{x86_64::rbp, -8, -28, -20, W}}, {}, true, nullptr},
        {"mov -0x14(%rbp),%eax", {0x8b, 0x45, 0xec}, Arch_x86_64, false, {{rbp, 0x0ff4, Height(-8)}},
         {{x86_64::rbp, -8, -28, -20, R}}, {}, true, nullptr},
        {"add %eax,-0x14(%rbp)", {0x01, 0x45, 0xec}, Arch_x86_64, false, {{rbp, 0x0ff4, Height(-8)}},
         {{x86_64::rbp, -8, -28, -20, RW}}, {}, true, nullptr},
        {"mov %rax,0x8(%rsp,%rbx,4): the index holds no height", {0x48, 0x89, 0x44, 0x9c, 0x08},
         Arch_x86_64, false, {{rsp, 0x0ff0, Height(-64)}}, {{x86_64::rsp, -64, -56, 8, W}}, {}, true,
         nullptr},
        {"lea -0x20(%rbp),%rax analysed as a definition", {0x48, 0x8d, 0x45, 0xe0}, Arch_x86_64,
         true, {{rbp, 0x0ff4, Height(-8)}}, {{x86_64::rbp, -8, -40, -32, D}}, {}, true, nullptr},
        {"lea -0x20(%rbp),%rax reads no memory", {0x48, 0x8d, 0x45, 0xe0}, Arch_x86_64, false,
         {{rbp, 0x0ff4, Height(-8)}}, {}, {}, true, nullptr},
        {"ret", {0xc3}, Arch_x86_64, false, {{rsp, noDef, Height(0)}}, {}, {}, true, nullptr},
        {"ret $0x10", {0xc2, 0x10, 0x00}, Arch_x86_64, false, {{rsp, noDef, Height(0)}}, {}, {}, true,
         nullptr},
        {"a BOTTOM base", {0x8b, 0x45, 0xec}, Arch_x86_64, false, {{rbp, 0x0ff4, Height::bottom()}},
         {}, {}, false, "INVALID: Found access based on register we don't understand"},
        {"a TOP base is no frame access", {0x8b, 0x45, 0xec}, Arch_x86_64, false,
         {{rbp, 0x0ff4, Height::top()}}, {}, {}, true, nullptr},
        {"0x5000(%rsp) is kept", {0x8b, 0x84, 0x24, 0x00, 0x50, 0x00, 0x00}, Arch_x86_64, false,
         {{rsp, noDef, Height(0)}}, {{x86_64::rsp, 0, 20480, 20480, R}}, {}, true, nullptr},
        {"0x5001(%rsp) is bogus", {0x8b, 0x84, 0x24, 0x01, 0x50, 0x00, 0x00}, Arch_x86_64, false,
         {{rsp, noDef, Height(0)}}, {}, {}, true, "Found bogus Access to 20481"},
        {"two definitions of one height", {0x8b, 0x45, 0xec}, Arch_x86_64, false,
         {{rbp, 0x0f00, Height(-16)}, {rbp, 0x0f10, Height(-16)}},
         {{x86_64::rbp, -16, -36, -20, R}, {x86_64::rbp, -16, -36, -20, R}}, {}, true,
         "All definitions have same height"},
        {"two definitions of different heights", {0x8b, 0x45, 0xec}, Arch_x86_64, false,
         {{rbp, 0x0f00, Height(-16)}, {rbp, 0x0f10, Height(-24)}},
         {{x86_64::rbp, -16, -36, -20, R}, {x86_64::rbp, -24, -44, -20, R}}, {0x0f00, 0x0f10}, true,
         "Multiple access locs possible!"},
        {"different heights, one without a definition", {0x8b, 0x45, 0xec}, Arch_x86_64, false,
         {{rbp, noDef, Height(-16)}, {rbp, 0x0f10, Height(-24)}},
         {}, {}, false, "INVALID: Multiple accesses possible"},
        {"call with rdi set up at 0xf00", {0xe8, 0x00, 0x00, 0x00, 0x00}, Arch_x86_64, false,
         {{rsp, 0x0ef0, Height(-48)},
          {rdi, 0x0f00, Height(-40)},
          {slot(-48), 0x0f10, Height::top()}, // an outgoing argument slot
          {slot(-1), 0x0f14, Height(4)},      // the last byte below h + 56
          {slot(8), 0x0f20, Height(5)},       // h + 56: the caller's own
          {slot(-40), 0x0f30, Height(6)},     // what rdi points to
          {slot(-100), 0x0f40, Height(7)}},
         {}, {0x0f00, 0x0f10, 0x0f14, 0x0f30}, true, nullptr},
        {"call with an argument register of no address", {0xe8, 0x00, 0x00, 0x00, 0x00},
         Arch_x86_64, false, {{rsp, 0x0ef0, Height(-48)}, {rdi, noDef, Height(-40)}}, {}, {}, false,
         nullptr},
        {"call with an unknown stack pointer", {0xe8, 0x00, 0x00, 0x00, 0x00}, Arch_x86_64, false,
         {{slot(-200), 0x0f10, Height(3)}, {slot(-208), 0x0f18, Height::top()}}, {}, {0x0f10}, true,
         nullptr},
        {"mov -0x8(%ebp),%eax (x86)", {0x8b, 0x45, 0xf8}, Arch_x86, false, {{ebp, 0x0ff4, Height(-4)}},
         {{x86::ebp, -4, -12, -8, R}}, {}, true, nullptr},
        {"mov 0xfffffff8(%ebp),%eax (x86, disp32)", {0x8b, 0x85, 0xf8, 0xff, 0xff, 0xff}, Arch_x86,
         false, {{ebp, 0x0ff4, Height(-4)}}, {{x86::ebp, -4, -12, -8, R}}, {}, true, nullptr},
        {"xchg %rax,(%rsp)", {0x48, 0x87, 0x04, 0x24}, Arch_x86_64, false,
         {{rsp, 0x0ff0, Height(-16)}}, {{x86_64::rsp, -16, -16, 0, RW}}, {}, false, nullptr},
        {"mov %rbp,(%rax): a stack height into an unknown place", {0x48, 0x89, 0x28}, Arch_x86_64,
         false, {{rbp, 0x0ff4, Height(-8)}}, {}, {}, false,
         "INVALID: Writing stack height to topped location"},
        {"mov %rcx,(%rax): no stack height leaves", {0x48, 0x89, 0x08}, Arch_x86_64, false,
         {{rbp, 0x0ff4, Height(-8)}}, {}, {}, true, nullptr},
    };
    // One function and block serve all rows; only the attached table changes between them.
    Varnel::Function func(0x0f00, "f", nullptr, nullptr, nullptr);
    Varnel::Block block(nullptr, nullptr, 0x0f00, &func);
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        // A new table for each row keeps the facts of one row from reaching the next.
        StackAnalysis::Table table;
        for (const Fact &f : r.facts)
            table.set(at, f.loc, f.def == noDef ? StackAnalysis::Definition()
                                                : StackAnalysis::Definition(f.def), f.h);
        StackAnalysis::useTable(&func, &table);
        Instruction insn = decodeOne(r.bytes, r.arch);
        ASSERT_TRUE(insn.isValid());
        Accesses accesses;
        std::set<Address> exclude;
        bool answer = false;
        // Runs the call while collecting the stackmods debug output, which is searched for the
        // row's message and also shown when a check fails.
        std::string log = captureStackmods([&] {
            answer = getAccesses(&func, &block, at, insn, &accesses, exclude, r.analyzeDefinition);
        });
        // The table dies at the end of this iteration, so the function must not keep pointing to
        // it.
        StackAnalysis::useTable(&func, nullptr);
        EXPECT_EQ(answer, r.answer) << log;
        if (r.message) {
            EXPECT_NE(log.find(r.message), std::string::npos) << log;
        }
        std::vector<Expected> got;
        for (auto &e : accesses)
            for (StackAccess *a : e.second) {
                // The accesses are grouped by register, and each one must agree with the key it is
                // filed under.
                EXPECT_EQ(a->reg, e.first);
                got.push_back({a->reg, a->regHeight.height(), a->readHeight.height(), a->disp,
                               static_cast<int>(a->type)});
                // The accesses are handed over to the caller, so the test frees them once their
                // values are copied.
                delete a;
            }
        std::vector<Expected> want = r.accesses;
        // The order of the accesses isn't part of the check, but their number is: two definitions
        // of one height must give two equal entries.
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
        // After a false answer the accesses aren't compared, so the one listed in the xchg row
        // goes unchecked. The excluded addresses are compared either way.
        if (r.answer) {
            EXPECT_EQ(got, want);
        }
        EXPECT_EQ(exclude, r.exclude);
    }
}

// The null function and block play no part: the assertion on the architecture has to fire first,
// and its text is what the pattern matches.
TEST(StackAccessDeathTest, OnlyX86InstructionsAreClassified) {
    Instruction insn(Brennac::Operation(1, "add", Arch_aarch64), 4, nullptr, Arch_aarch64);
    Accesses accesses;
    std::set<Address> exclude;
    EXPECT_DEATH(getAccesses(nullptr, nullptr, at, insn, &accesses, exclude), "Arch_x86");
}

TEST(StackAccess, AccessSizeAndSameHeights) {
    // mov %eax,0x8(%rsp): a 4-byte register and a 4-byte memory operand over 8-byte addresses.
    EXPECT_EQ(getAccessSize(decodeOne({0x89, 0x44, 0x24, 0x08}, Arch_x86_64)), 4);
    // movslq %eax,%rax: 4-byte source, 8-byte destination.
    EXPECT_EQ(getAccessSize(decodeOne({0x48, 0x63, 0xc0}, Arch_x86_64)), 4);
    // The same store with a REX.W prefix: register and memory operand are now both 8 bytes wide.
    EXPECT_EQ(getAccessSize(decodeOne({0x48, 0x89, 0x44, 0x24, 0x08}, Arch_x86_64)), 8);

    StackAnalysis::DefHeightSet defs;
    // With no definitions there is nothing to disagree, so an empty set counts as equal.
    EXPECT_TRUE(defsSameHeights(defs));
    defs.insert({StackAnalysis::Definition(0x10), Height(-16)});
    // The definition differs from the first, so the set keeps both entries, and only their heights
    // are compared.
    defs.insert({StackAnalysis::Definition(0x20), Height(-16)});
    EXPECT_TRUE(defsSameHeights(defs));
    defs.insert({StackAnalysis::Definition(0x30), Height(-16, Height::TOP_KIND)});
    EXPECT_FALSE(defsSameHeights(defs)); // same offset, another kind
}
