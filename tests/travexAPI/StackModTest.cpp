/*
 * Pins the printed texts, field values and lookup rules of stack modifications, stack accesses,
 * stack locations and the offset vector that maps height ranges to locations. The objects are
 * built by hand from small heights, so no binary has to be parsed. The locations belong to the
 * tests and enter the vector as pointers, and a lookup is right only if it gives back the same
 * pointer. The debug listing is read through captureStackmods, which switches the channel on for
 * one call and off again.
 */
#include "OffsetVector.h"
#include "StackAccess.h"
#include "StackLocation.h"
#include "StackMod.h"
#include "StackmodsCapture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

using namespace Travex;
typedef StackAnalysis::Height Height;


// The text leaves out the order: the NORMAL and CLEANUP rows of Insert and Remove expect the same
// string, so type and order need checks of their own. The Canary built over a function and the
// seeded Randomize likewise print as their plain forms do.
TEST(StackMod, KindsPrintTheirRangesAndKeepTheirOrderAndType) {
    struct Row {
        std::unique_ptr<StackMod> mod;
        StackMod::MType type;
        StackMod::MOrder order;
        const char *text;
    };
    // This stays a plain array because each row owns a unique_ptr; filling a std::vector from a
    // braced list would have to copy the rows, which does not compile.
    Row rows[] = {
        {std::make_unique<Insert>(-8, 0), StackMod::INSERT, StackMod::NORMAL, "INSERT [-8, 0)"},
        {std::make_unique<Insert>(StackMod::CLEANUP, -8, 0), StackMod::INSERT, StackMod::CLEANUP,
         "INSERT [-8, 0)"},
        {std::make_unique<Remove>(-24, -16), StackMod::REMOVE, StackMod::NORMAL, "REMOVE [-24, -16)"},
        {std::make_unique<Remove>(StackMod::CLEANUP, -24, -16), StackMod::REMOVE, StackMod::CLEANUP,
         "REMOVE [-24, -16)"},
        {std::make_unique<Move>(-16, -8, -32), StackMod::MOVE, StackMod::NORMAL,
         "MOVE [-16, -8) to [-32, -24)"},
        {std::make_unique<Canary>(), StackMod::CANARY, StackMod::NORMAL, "CANARY"},
        {std::make_unique<Canary>(reinterpret_cast<Quorin_function *>(0x1000)), StackMod::CANARY,
         StackMod::NORMAL, "CANARY"},
        {std::make_unique<Randomize>(), StackMod::RANDOMIZE, StackMod::NORMAL, "RANDOMIZE"},
        {std::make_unique<Randomize>(7), StackMod::RANDOMIZE, StackMod::NORMAL, "RANDOMIZE"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(r.mod->format(), r.text);
        EXPECT_EQ(r.mod->type(), r.type);
        EXPECT_EQ(r.mod->order(), r.order);
    }
}

TEST(StackMod, FieldsOfTheKinds) {
    Move m(-16, -8, -32);
    // The destination is as long as the source: -32 + (-8 - -16) = -24.
    EXPECT_EQ(m.destHigh(), -24);
    // The destination end wraps in 32 bits instead of overflowing.
    Move far(0, 16, 0x7ffffff8);
    // 0x7ffffff8 + 16 is 0x80000008, which reads as -2147483640 in a 32-bit int.
    EXPECT_EQ(far.destHigh(), static_cast<int>(0x80000008u));
    Canary c;
    EXPECT_EQ(c.failFunc(), nullptr);
    c.init(-16, -8);
    // Giving the canary a range does not change its text, unlike Insert, Remove and Move.
    EXPECT_EQ(c.format(), "CANARY");
    EXPECT_FALSE(Randomize().isSeeded());
    // A negative seed shows that being seeded does not depend on the sign of the value.
    Randomize seeded(-3);
    EXPECT_TRUE(seeded.isSeeded());
    EXPECT_EQ(seeded.seed(), -3);
}

TEST(StackAccess, TextsOfKindsHeightsAndAccesses) {
    // The index is the numeric value of the access type, so reordering the enumerators breaks this
    // table. Values 8 and 10 have no text of their own and get the fallback; 9 lies between them
    // and does have one.
    const char *names[] = {"DEBUGINFO_LOCAL", "DEBUGINFO_PARAM", "SAVED", "WRITE", "UNKNOWN",
                           "READ", "READWRITE", "REGHEIGHT", "NOT RECOGNIZED ACCESS TYPE",
                           "MISUNDERSTOOD", "NOT RECOGNIZED ACCESS TYPE"};
    for (int t = 0; t <= 10; ++t) {
        auto type = static_cast<StackAccess::StackAccessType>(t);
        EXPECT_EQ(StackAccess::printStackAccessType(type), names[t]) << t;
        // Just the first two values, the DEBUGINFO ones, count as debug types.
        EXPECT_EQ(isDebugType(type), t < 2) << t;
    }
    EXPECT_EQ(Height::top().format(), "TOP");
    EXPECT_EQ(Height::bottom().format(), "BOTTOM");
    EXPECT_EQ(Height(-28).format(), "-28");

    // The fields are set by hand but agree with each other: rbp stands at -16 and the displacement
    // is -20, which gives the accessed height -36. The text shows all three numbers.
    StackAccess a;
    a.reg = x86_64::rbp;
    a.regHeight = Height(-16);
    a.regDef = StackAnalysis::Definition(0x401126);
    a.readHeight = Height(-36);
    a.type = StackAccess::WRITE;
    a.disp = -20;
    EXPECT_EQ(a.format(), "Access to -36 from x86_64::rbp (at -16, defined: 0x401126), insn disp "
                          "= -20, is WRITE");
}

TEST(StackLocation, Texts) {
    IntervalTree<unsigned long, int> tree;
    // The later range goes in first, so the ascending output shows that the text follows the
    // tree's order and not the order of insertion. Bounds are printed in decimal (0x10 to 0x18 is
    // [16, 24]), and the mapped values 1 and 2 do not appear.
    tree.insert(0x20, 0x30, 1);
    tree.insert(0x10, 0x18, 2);
    EXPECT_EQ(printRanges(nullptr), "(WHOLE FUNCTION)");
    EXPECT_EQ(printRanges(&tree), "([16, 24][32, 48])");

    StackLocation slot(Height(-16), 8, StackAccess::SAVED);
    EXPECT_EQ(slot.format(), "[-16, size 8, is SAVED, valid = (WHOLE FUNCTION)]");
    StackLocation topSlot(Height::top(), 4, StackAccess::READ, false, &tree);
    EXPECT_EQ(topSlot.format(), "[TOP, size 4, is READ, valid = ([16, 24][32, 48])]");
    // A register location prints the register's name where a memory slot prints its height, so -16
    // is absent from the text. No size is passed here, yet 8 is reported for rbp.
    StackLocation reg(x86_64::rbp, Height(-16), StackAccess::REGHEIGHT);
    EXPECT_EQ(reg.format(), "[x86_64::rbp, size 8, is REGHEIGHT, valid = (WHOLE FUNCTION)]");
    EXPECT_EQ(StackLocation().format(), "[NULL]");
}

// Ranges are half-open: -9 still belongs to [-16, -8), while -8 belongs to the next range and 0 to
// none. Both forms of find must agree on each row; the longer one also returns the bounds of the
// range that was hit.
TEST(OffsetVector, LookupByHeight) {
    StackLocation low(Height(-16), 8, StackAccess::READ), high(Height(-8), 8, StackAccess::SAVED);
    OffsetVector v;
    StackLocation *found = nullptr;
    EXPECT_FALSE(v.find(Height(-16), found)); // empty index
    v.insert(Height(-16), Height(-8), &low, false);
    v.insert(Height(-8), Height(0), &high, false);
    struct Row {
        Height h;
        StackLocation *loc; // null: nothing found
        std::int64_t start, end;
    } rows[] = {
        {Height(-17), nullptr, 0, 0},
        {Height(-16), &low, -16, -8},
        {Height(-9), &low, -16, -8},
        {Height(-8), &high, -8, 0},
        {Height(-1), &high, -8, 0},
        {Height(0), nullptr, 0, 0},
        // The start of the second range, but of another kind: only the preceding range can
        // hold it, and it ends at -8.
        {Height(-8, Height::TOP_KIND), nullptr, 0, 0},
        // At the first range's start with another kind: nothing precedes it.
        {Height(-16, Height::BOTTOM_KIND), nullptr, 0, 0},
        {Height::top(), nullptr, 0, 0},
        {Height::bottom(), nullptr, 0, 0},
    };
    for (const Row &r : rows) {
        // The kind is added to the trace because some rows share a height value and differ in kind
        // alone.
        SCOPED_TRACE(r.h.format() + " kind " + std::to_string(r.h.kind()));
        // Cleared before each lookup, so that a pointer left from an earlier hit cannot pass for a
        // result; after a miss it must still be null.
        found = nullptr;
        EXPECT_EQ(v.find(r.h, found), r.loc != nullptr);
        EXPECT_EQ(found, r.loc);
        Height s, e;
        found = nullptr;
        EXPECT_EQ(v.find(r.h, s, e, found), r.loc != nullptr);
        EXPECT_EQ(found, r.loc);
        if (r.loc) {
            EXPECT_EQ(s, Height(r.start));
            EXPECT_EQ(e, Height(r.end));
        }
    }
}

// Runs as one sequence in which each step relies on the state left by the one before, so the steps
// cannot be reordered freely.
TEST(OffsetVector, OverwriteUpdateEraseAndRegisterIndexes) {
    StackLocation a(Height(-16), 8, StackAccess::READ), b(Height(-16), 4, StackAccess::WRITE);
    StackLocation rbpAt16(x86_64::rbp, Height(-16), StackAccess::REGHEIGHT);
    OffsetVector v;
    StackLocation *found = nullptr;
    v.insert(Height(-16), Height(-8), &a, false);
    v.insert(Height(-16), Height(-12), &b, false); // same start: replaced
    // -10 lay in the old range [-16, -8) but is outside [-16, -12), so the replacement took over
    // the end as well as the location.
    EXPECT_FALSE(v.find(Height(-10), found));
    ASSERT_TRUE(v.find(Height(-13), found));
    EXPECT_EQ(found, &b);

    // One update form moves the end of the range that starts at the given height, the other swaps
    // its location. Together they turn [-16, -12) with b into [-16, 0) with a, which is why -1 is
    // found below.
    v.update(Height(-16), Height(0));
    v.update(Height(-16), &a);
    v.update(Height(-40), Height(0)); // no range starts there: nothing happens
    ASSERT_TRUE(v.find(Height(-1), found));
    EXPECT_EQ(found, &a);
    // Still one entry: the update at -40 did not create a range.
    EXPECT_EQ(v.stack().size(), 1u);

    // The register index is apart from stack memory and per register.
    v.insert(Height(-16), Height(-8), &rbpAt16, true);
    ASSERT_TRUE(v.find(Height(-12), x86_64::rbp, found));
    EXPECT_EQ(found, &rbpAt16);
    EXPECT_FALSE(v.find(Height(-12), x86_64::rsp, found));
    // erase reports whether it removed something. Nothing was stored for rsp, so this fails and
    // leaves the rbp entry for the next line to remove.
    EXPECT_FALSE(v.erase(x86_64::rsp, &rbpAt16));
    EXPECT_TRUE(v.erase(x86_64::rbp, &rbpAt16));
    EXPECT_FALSE(v.find(Height(-12), x86_64::rbp, found));

    EXPECT_TRUE(v.erase(Height(-16), true));
    EXPECT_FALSE(v.find(Height(-1), found));
}

// The vector is empty, so it is the false flag alone that ends the process, not a missing entry.
// The pattern looks for the flag's name in the failure message.
TEST(OffsetVectorDeathTest, EraseOfStackMemoryRequiresTheStackFlag) {
    OffsetVector v;
    EXPECT_DEATH(v.erase(Height(-16), false), "isStack");
}

// A skip is matched on register, height and block exactly, but on the instruction as a lower
// bound: recorded at 0x1008, it also covers 0x1010 in the same block and not 0x1004.
TEST(OffsetVector, Skips) {
    OffsetVector v;
    EXPECT_FALSE(v.isSkip(x86_64::rbp, Height(-16), 0x1000, 0x1010)); // never given
    v.addSkip(x86_64::rbp, Height(-16), 0x1000, 0x1008);
    struct Row {
        MachRegister reg;
        std::int64_t h;
        Address block, insn;
        bool skip;
    } rows[] = {
        {x86_64::rbp, -16, 0x1000, 0x1008, true},
        {x86_64::rbp, -16, 0x1000, 0x1010, true},
        {x86_64::rbp, -16, 0x1000, 0x1004, false}, // before the recorded instruction
        {x86_64::rbp, -16, 0x2000, 0x2010, false}, // another block
        {x86_64::rbp, -8, 0x1000, 0x1010, false},  // another height
        {x86_64::rsp, -16, 0x1000, 0x1010, false}, // another register
    };
    for (const Row &r : rows)
        EXPECT_EQ(v.isSkip(r.reg, Height(r.h), r.block, r.insn), r.skip)
            << r.reg.name() << " " << r.h << " " << std::hex << r.block << " " << r.insn;
}

TEST(OffsetVector, DebugListing) {
    StackLocation slot(Height(-16), 8, StackAccess::SAVED);
    StackLocation rbpAt16(x86_64::rbp, Height(-16), StackAccess::REGHEIGHT);
    OffsetVector v;
    // An empty vector prints no headings either. Each capture has a buffer of its own, so the
    // comparison further down sees just the second print.
    EXPECT_EQ(captureStackmods([&] { v.print(); }), "");
    v.insert(Height(-16), Height(-8), &slot, false);
    // The register listing shows only the start of a range, so the end -15 does not appear,
    // whereas stack memory is listed with both bounds. The expected text also fixes the order of
    // the sections: registers, skips, stack memory.
    v.insert(Height(-16), Height(-15), &rbpAt16, true);
    v.addSkip(x86_64::rbp, Height(-16), 0x1000, 0x1008);
    EXPECT_EQ(captureStackmods([&] { v.print(); }),
              "\t Register heights:\n"
              "\t\t -16: [x86_64::rbp, size 8, is REGHEIGHT, valid = (WHOLE FUNCTION)]\n"
              "SKIP: x86_64::rbp @ -16 @ block 0x1000, addr 0x1008\n"
              "\t Stack memory:\n"
              "\t\t [-16, -8): [-16, size 8, is SAVED, valid = (WHOLE FUNCTION)]\n");
    // Silent while the channel is off.
    trx_stackmods_stream = nullptr;
    // captureStackmods has already set trx_debug_stackmods back to 0, so both switches are off
    // here; stderr is watched for stray output.
    testing::internal::CaptureStderr();
    v.print();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}
