// Memory-access descriptions: what each constructor and setter fills, comparison, and the point
// filter.
#include "Instrumenter.h"
#include "Quorin_memoryAccess.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// The expected values of one access, listed in the cases as load, store, prefetch, condition,
// non-temporal, start, count. The last two are each given as immediate, first register, second
// register and scale, so {16, 3, 4, 2} has immediate 16, registers 3 and 4 and scale 2.
struct Access {
    bool load, store;
    int prefetch, cond;
    bool nt;
    Quorin_addrSpec_NP start, count;
};

// Compares field by field rather than through equals, so that a failure names the value that
// differs and equals itself can be tested separately.
void expectAccess(const Quorin_memoryAccess &ma, int i, const Access &want) {
    SCOPED_TRACE("access " + std::to_string(i));
    EXPECT_EQ(ma.isALoad(i), want.load);
    EXPECT_EQ(ma.isAStore(i), want.store);
    EXPECT_EQ(ma.prefetchType_NP(i), want.prefetch);
    EXPECT_EQ(ma.conditionCode_NP(i), want.cond);
    EXPECT_EQ(ma.isNonTemporal_NP(i), want.nt);
    const Quorin_addrSpec_NP &s = *ma.getStartAddr(i), &c = *ma.getByteCount(i);
    EXPECT_EQ(s.getImm(), want.start.getImm());
    EXPECT_EQ(s.getReg(0), want.start.getReg(0));
    EXPECT_EQ(s.getReg(1), want.start.getReg(1));
    EXPECT_EQ(s.getScale(), want.start.getScale());
    EXPECT_EQ(c.getImm(), want.count.getImm());
    EXPECT_EQ(c.getReg(0), want.count.getReg(0));
    EXPECT_EQ(c.getReg(1), want.count.getReg(1));
    EXPECT_EQ(c.getScale(), want.count.getScale());
}

// What a fresh instruction holds in an access no constructor fills.
const Access kUnfilled{false, false, -1, -1, false, Quorin_addrSpec_NP(), Quorin_addrSpec_NP()};

// One constructor call and the state it must leave. make is a function because each case has to
// pick its own overload; the object is built only when the loop reaches the case, and the loop
// then owns it.
struct CtorCase {
    const char *name;
    std::function<Quorin_memoryAccess *()> make;
    unsigned count;
    Access first, second;
};

// The overloads differ in the number and types of their arguments, so the u suffixes and the cast
// to unsigned short matter. In the first case 8u is the byte count, which comes back as the count
// {8, -1, -1, 0}, while 16, 3, 4 and 2u become the start. A constructor that takes no scales
// leaves them 0.
TEST(MemoryAccessTest, EachConstructorFillsBothAccesses) {
    const std::vector<CtorCase> cases = {
        {"bytes, one access",
         [] { return new Quorin_memoryAccess(new internal_instruction, 0x10, true, false, 8u, 16, 3, 4, 2u, 7, true); },
         1, {true, false, -1, 7, true, {16, 3, 4, 2}, {8, -1, -1, 0}}, kUnfilled},
        {"start and count, one access",
         [] { return new Quorin_memoryAccess(new internal_instruction, 0x10, false, true, 32, 1, 2, 4u, 64, 5, 6, 8u,
                                             9, true, 3); },
         1, {false, true, 3, 9, true, {32, 1, 2, 4}, {64, 5, 6, 8}}, kUnfilled},
        {"prefetch",
         [] { return new Quorin_memoryAccess(new internal_instruction, 0x10, true, false, true, 12, 1, -1, 64, -1, -1,
                                             static_cast<unsigned short>(2)); },
         1, {true, false, 2, -1, false, {12, 1, -1, 0}, {64, -1, -1, 0}}, kUnfilled},
        {"start and count without scales",
         [] { return new Quorin_memoryAccess(new internal_instruction, 0x10, true, true, -8, 7, -1, 4, -1, -1); },
         1, {true, true, -1, -1, false, {-8, 7, -1, 0}, {4, -1, -1, 0}}, kUnfilled},
        {"bytes, two accesses",
         [] { return new Quorin_memoryAccess(new internal_instruction, 0x10, true, false, 4u, 100, 1, 2, 1u, false,
                                             true, 2u, 200, 3, -1, 8u); },
         2, {true, false, -1, -1, false, {100, 1, 2, 1}, {4, -1, -1, 0}},
         {false, true, -1, -1, false, {200, 3, -1, 8}, {2, -1, -1, 0}}},
        {"start and count, two accesses",
         [] { return new Quorin_memoryAccess(new internal_instruction, 0x10, true, false, 1, 2, 3, 4u, 5, 6, 7, 8u,
                                             false, true, 11, 12, 13, 14u, 15, 16, 17, 18u); },
         2, {true, false, -1, -1, false, {1, 2, 3, 4}, {5, 6, 7, 8}},
         {false, true, -1, -1, false, {11, 12, 13, 14}, {15, 16, 17, 18}}},
    };
    for (const CtorCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<Quorin_memoryAccess> ma(c.make());
        EXPECT_EQ(ma->getNumberOfAccesses(), c.count);
        EXPECT_EQ(ma->getAddress(), 0x10u);
        EXPECT_NE(ma->insn(), nullptr);
        EXPECT_EQ(ma->getParent(), nullptr);
        expectAccess(*ma, 0, c.first);
        // For a constructor of one access this is kUnfilled, which shows that the second slot is
        // set to defaults and not left uninitialised.
        expectAccess(*ma, 1, c.second);
    }
}

// The fifth argument, false, is the prefetch flag that this overload insists on; the message of
// the dying process has to contain its name.
TEST(MemoryAccessDeathTest, PrefetchConstructorRequiresPrefetch) {
    EXPECT_DEATH(Quorin_memoryAccess(nullptr, 0, true, false, false, 0, -1, -1, 8, -1, -1,
                                     static_cast<unsigned short>(1)),
                 "_isPrefetch");
}

TEST(MemoryAccessTest, Set1stRewritesAccessZeroInBothForms) {
    Quorin_memoryAccess ma(nullptr, 0, true, false, 4u, 0, -1, -1, 0u, 1, true);
    // Raises the count to 2, so that the check after set1st shows the count going back to 1.
    ma.set2nd(true, true, 2u, 8, -1, -1);
    // This form gives start and count a scale each: 10, 1, 2, 4 and 20, 3, 4, 8. Then come
    // prefetch 5, condition 6 and the non-temporal flag.
    ma.set1st(false, true, 10, 1, 2, 4, 20, 3, 4, 8u, 5, 6, true);
    EXPECT_EQ(ma.getNumberOfAccesses(), 1u);
    expectAccess(ma, 0, {false, true, 5, 6, true, {10, 1, 2, 4}, {20, 3, 4, 8}});

    // This form has a single scale, 2u, placed after both triples. It belongs to the start, and
    // the count's scale must become 0 instead of keeping the 8 set before.
    ma.set1st(true, false, 30, 5, 6, 40, 7, 8, 2u, 9, 10, false);
    EXPECT_EQ(ma.getNumberOfAccesses(), 1u);
    expectAccess(ma, 0, {true, false, 9, 10, false, {30, 5, 6, 2}, {40, 7, 8, 0}});
}

TEST(MemoryAccessTest, Set2ndFillsOnlyASecondAccess) {
    Quorin_memoryAccess one(nullptr, 0, true, false, 4u, 0, -1, -1, 0u, 3, true);
    // The form with a byte count: 8u bytes at immediate 64 with registers 1 and 2 and scale 4. It
    // takes no condition or non-temporal flag, so access 1 gets -1 and false even though access 0
    // has 3 and true.
    one.set2nd(false, true, 8u, 64, 1, 2, 4u);
    EXPECT_EQ(one.getNumberOfAccesses(), 2u);
    expectAccess(one, 1, {false, true, -1, -1, false, {64, 1, 2, 4}, {8, -1, -1, 0}});

    // The longer form needs a fresh object, because a second access is accepted only once.
    Quorin_memoryAccess other(nullptr, 0, true, false, 4u, 0, -1, -1, 0u, 3, true);
    other.set2nd(true, true, 1, 2, 3, 4u, 5, 6, 7, 8u, 9, true);
    EXPECT_EQ(other.getNumberOfAccesses(), 2u);
    expectAccess(other, 1, {true, true, -1, 9, true, {1, 2, 3, 4}, {5, 6, 7, 8}});

    // A second call on either form leaves the two accesses as they were.
    one.set2nd(true, true, 1, 2, 3, 4u, 5, 6, 7, 8u, 9, true);
    one.set2nd(true, true, 99u, 99, 9, 9, 9u);
    expectAccess(one, 1, {false, true, -1, -1, false, {64, 1, 2, 4}, {8, -1, -1, 0}});
    EXPECT_EQ(one.getNumberOfAccesses(), 2u);
}

TEST(MemoryAccessTest, EqualsSeesEveryPerAccessValue) {
    // Builds descriptions that are alike except for the condition of access 1, the value furthest
    // from the start of the comparison; an equals that looked only at access 0 would take a and c
    // for equal.
    auto make = [](int cond2) {
        auto *ma = new Quorin_memoryAccess(nullptr, 0, true, false, 1, 2, 3, 4u, 5, 6, 7, 8u, 1, false);
        ma->set2nd(false, true, 10, 11, 12, 1u, 8, -1, -1, 0u, cond2, false);
        return std::unique_ptr<Quorin_memoryAccess>(ma);
    };
    auto a = make(4), b = make(4), c = make(5);
    EXPECT_TRUE(a->equals(*b));
    // The same comparison through the pointer overload, which also has to answer false for null in
    // the checks below.
    EXPECT_TRUE(a->equals(b.get()));
    EXPECT_FALSE(a->equals(*c));  // only access 1's condition differs
    EXPECT_FALSE(a->equals(nullptr));
    EXPECT_FALSE(a->equals(Quorin_memoryAccess::none));

    // Made with the same arguments as access 0 of a, so only the lack of a second access sets it
    // apart.
    Quorin_memoryAccess single(nullptr, 0, true, false, 1, 2, 3, 4u, 5, 6, 7, 8u, 1, false);
    EXPECT_FALSE(a->equals(single));  // a different number of accesses
}

// The number given to filterPoints is a minimum: 1 also keeps the points with two accesses, while
// 2 drops the point with one. A point without a description is dropped for either number.
TEST(MemoryAccessTest, FilterPointsKeepsTwoAccessPointsInOrder) {
    Quorin_memoryAccess two1(nullptr, 0, true, false, 4u, 0, -1, -1, 0u, true, false, 4u, 8, -1, -1, 0u);
    Quorin_memoryAccess one(nullptr, 0, true, false, 4u, 0, -1, -1, 0u, -1, false);
    Quorin_memoryAccess two2(nullptr, 0, false, true, 1, -1, -1, 0u, 2, -1, -1, 0u, true, true, 3, -1, -1, 0u, 4,
                             -1, -1, 0u);
    // The points refer to the descriptions above by address; those are declared first and so
    // outlive them.
    std::vector<Quorin_point> pts(4, Quorin_point(nullptr, nullptr, nullptr, nullptr, nullptr));
    pts[0].memacc = &two2;
    pts[1].memacc = &one;
    pts[2].memacc = nullptr;  // no access at this point
    pts[3].memacc = &two1;
    // These are pointers to elements of pts, which must not grow from here on, or they would
    // dangle.
    std::vector<Quorin_point *> in = {&pts[0], &pts[1], &pts[2], &pts[3]};

    // The returned list is the caller's to delete, hence the unique_ptr; the points in it are the
    // same objects as in the given list.
    std::unique_ptr<std::vector<Quorin_point *>> kept(Quorin_memoryAccess::filterPoints(in, 2));
    EXPECT_EQ(*kept, (std::vector<Quorin_point *>{&pts[0], &pts[3]}));
    std::unique_ptr<std::vector<Quorin_point *>> all(Quorin_memoryAccess::filterPoints(in, 1));
    EXPECT_EQ(*all, (std::vector<Quorin_point *>{&pts[0], &pts[1], &pts[3]}));
    EXPECT_EQ(in.size(), 4u);  // the given list is left alone
}

TEST(MemoryAccessTest, NpCopiesMatchTheDescriptionsAndStandApart) {
    Quorin_memoryAccess ma(nullptr, 0, true, false, 1, 2, 3, 4u, 5, 6, 7, 8u, -1, false);
    // The _NP getters return by value, while getStartAddr and getByteCount return pointers into
    // the description.
    Quorin_addrSpec_NP s = ma.getStartAddr_NP(0);
    Quorin_countSpec_NP c = ma.getByteCount_NP(0);
    EXPECT_TRUE(s.equals(*ma.getStartAddr(0)));
    EXPECT_TRUE(c.equals(*ma.getByteCount(0)));
    // Overwrites access 0 after the copies were taken; if they shared storage with ma, they would
    // now show 50 and 60.
    ma.set1st(true, false, 50, -1, -1, 0, 60, -1, -1, 0u, -1, -1, false);
    EXPECT_EQ(s.getImm(), 1);  // the copy kept the old value
    EXPECT_EQ(c.getImm(), 5);
    EXPECT_EQ(ma.getStartAddr(0)->getImm(), 50);
}

TEST(MemoryAccessTest, TablesNeedNoSetUp) {
    EXPECT_FALSE(Quorin_memoryAccess::init_tables());
    EXPECT_EQ(Quorin_memoryAccess::none, nullptr);
}

TEST(AddrSpecTest, DefaultIsZeroAndEqualsSeesEachField) {
    // Registers default to 0 here, unlike the -1 that the constructors of a memory access put into
    // a plain byte count.
    Quorin_addrSpec_NP z;
    EXPECT_EQ(z.getImm(), 0);
    EXPECT_EQ(z.getScale(), 0);
    EXPECT_EQ(z.getReg(0), 0);
    EXPECT_EQ(z.getReg(1), 0);

    // The immediate is 2 to the 36th, so storing it in 32 bits would turn it into 0.
    Quorin_addrSpec_NP base(0x1000000000LL, 1, 2, 4);
    EXPECT_EQ(base.getImm(), 0x1000000000LL);
    EXPECT_TRUE(base.equals(Quorin_addrSpec_NP(0x1000000000LL, 1, 2, 4)));
    // Each variant changes one field (immediate, first register, second register, scale), so an
    // equals that skipped a field would fail on its variant.
    for (const Quorin_addrSpec_NP &d : {Quorin_addrSpec_NP(0x1000000001LL, 1, 2, 4),
                                        Quorin_addrSpec_NP(0x1000000000LL, 9, 2, 4),
                                        Quorin_addrSpec_NP(0x1000000000LL, 1, 9, 4),
                                        Quorin_addrSpec_NP(0x1000000000LL, 1, 2, 8)})
        EXPECT_FALSE(base.equals(d));
}

} // namespace
