/*
 * Checks a map of address extents with its allocators, its conversions to and from closed
 * intervals, and the text it prints. Most tests walk a table of cases and compare results as text,
 * a failed case not stopping the ones after it. Many cases reach MAX, the last address, where an
 * exclusive end and the size of the whole range are 2^64 and become 0 in 64 bits. The last test
 * applies random inserts and allocations both to a map and to an array of segment flags, and
 * compares the two after each step.
 */
#include "omber/ExtentMap.h"

#include "RangeText.h"
#include "util/SegmentModel.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <new>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace SegmentModel;
using Tindle::Container::Interval;
using Tindle::Container::IntervalSet;

namespace {

typedef Interval<unsigned long> I;

// Being no template, this overload wins for a map over the template that the using-declaration
// brings in beside it.
std::vector<std::string> show(const ExtentMap &m) { return RangeText::show(m); }
using RangeText::show;

// The map type occurs only in the template's return type and cannot be deduced, so it is fixed
// here; callers can then pass a braced list of extents.
ExtentMap mapOf(const std::vector<Range<unsigned long> > &ranges) { return RangeText::mapOf<ExtentMap>(ranges); }

// Both ends belong to the extent. This is the form that can name every address, inin(0, MAX),
// since a start with a 64-bit size stops one address short.
Extent inin(unsigned long first, unsigned long last) { return Extent::inin(first, last); }

TEST(ExtentMap, Category) {
    struct Case {
        Extent a, b;
        char expected;
    };
    // The empty Extent(4, 0) ends at 4, not past the start of [4,9], so it is L, while Extent(6,
    // 0) lies between the ends and is I. For [MAX-1,MAX] against [0,3] a 64-bit exclusive end
    // would be 0 and look smaller than every start, giving L where R is right.
    const std::vector<Case> cases = {
        {inin(0, 9), inin(0, 9), 'C'},
        {inin(0, 4), inin(5, 9), 'L'},   // touching counts as before
        {inin(0, 3), inin(5, 9), 'L'},
        {inin(5, 9), inin(0, 4), 'R'},
        {inin(0, 9), inin(2, 5), 'O'},
        {inin(0, 9), inin(0, 5), 'O'},
        {inin(2, 5), inin(0, 9), 'I'},
        {inin(5, 9), inin(0, 9), 'I'},
        {inin(0, 5), inin(3, 9), 'B'},
        {inin(3, 9), inin(0, 5), 'E'},
        {Extent(4, 0), Extent(4, 0), 'C'},
        {Extent(4, 0), inin(4, 9), 'L'}, // empty extents take part through their positions
        {Extent(6, 0), inin(4, 9), 'I'},
        {inin(4, 9), Extent(6, 0), 'O'},
        // Extents that end at the last address: their ends do not wrap to 0.
        {inin(MAX - 1, MAX), inin(0, 3), 'R'},
        {inin(0, 3), inin(MAX - 1, MAX), 'L'},
        {inin(0, MAX), inin(5, 9), 'O'},
        {inin(5, 9), inin(0, MAX), 'I'},
        {inin(MAX, MAX), inin(MAX - 1, MAX), 'I'},
        {inin(MAX - 9, MAX), inin(MAX - 5, MAX), 'O'},
        {inin(MAX - 9, MAX - 2), inin(MAX - 5, MAX), 'B'},
        {inin(MAX - 5, MAX), inin(MAX - 9, MAX - 2), 'E'},
        {inin(0, MAX), inin(0, MAX), 'C'},
        // Both of 64-bit size 0 at the same position, yet not the same; the empty extent at 0
        // ends where every extent starts.
        {inin(0, MAX), Extent(0, 0), 'R'},
        {Extent(MAX, 0), inin(0, MAX), 'I'},
    };
    for (const Case &c: cases)
        EXPECT_EQ(ExtentMap::category(c.a, c.b), c.expected) << show(c.a) << " vs " << show(c.b);
}

// Both allocators cut the request from the low end of the extent they choose, return it and leave
// the rest in the map. First fit chooses the lowest address that is large enough, best fit the
// smallest size that is large enough.
TEST(ExtentMap, Allocation) {
    // The sizes are 16, 8 and 8, so best fit meets a tie between the last two and has to take the
    // one at the lower address.
    const std::vector<Extent> three = {inin(0, 15), inin(32, 39), inin(64, 71)};
    enum Kind { FIRST, BEST };
    struct Case {
        std::vector<Extent> extents;
        Kind kind;
        unsigned long size;
        // Text of the returned extent. For a request of 0 it is "empty@" with the start of the
        // chosen extent, which still shows the choice.
        std::string taken;
        // What the map holds afterwards, in address order; an extent used up completely
        // disappears.
        std::vector<std::string> left;
    };
    // With sizes 16, 4, 3 and 3, a best fit of 2 takes [64,65] from the first extent of size 3 and
    // leaves [66,66]. With sizes 10, 3 and 2 the exact match [30,31] wins although [20,22] comes
    // earlier. The extent [MAX-3,MAX] must give all its 4 addresses even though its exclusive end
    // does not fit in 64 bits.
    const std::vector<Case> cases = {
        {three, BEST, 8, "[32,39]", {"[0,15]", "[64,71]"}},
        {three, BEST, 4, "[32,35]", {"[0,15]", "[36,39]", "[64,71]"}},
        {three, FIRST, 4, "[0,3]", {"[4,15]", "[32,39]", "[64,71]"}},
        {three, BEST, 16, "[0,15]", {"[32,39]", "[64,71]"}},
        {three, FIRST, 9, "[0,8]", {"[9,15]", "[32,39]", "[64,71]"}},
        {three, FIRST, 0, "empty@0", {"[0,15]", "[32,39]", "[64,71]"}},
        {three, BEST, 0, "empty@32", {"[0,15]", "[32,39]", "[64,71]"}}, // the first of the smallest
        {{inin(0, 15), inin(32, 35), inin(64, 66), inin(80, 82)}, BEST, 2, "[64,65]",
         {"[0,15]", "[32,35]", "[66,66]", "[80,82]"}},
        {{inin(0, 9), inin(20, 22), inin(30, 31)}, BEST, 2, "[30,31]", {"[0,9]", "[20,22]"}},
        {{inin(MAX - 3, MAX)}, FIRST, 4, "[" + std::to_string(MAX - 3) + "," + std::to_string(MAX) + "]", {}},
        // Every address: 64-bit size 0, so only a request of 0 fits.
        {{inin(0, MAX)}, FIRST, 0, "empty@0", {"[0," + std::to_string(MAX) + "]"}},
        {{inin(0, MAX)}, BEST, 0, "empty@0", {"[0," + std::to_string(MAX) + "]"}},
    };
    for (const Case &c: cases) {
        // Allocation changes the map, so each case builds its own.
        ExtentMap m = mapOf(c.extents);
        const Extent taken = FIRST == c.kind ? m.allocate_first_fit(c.size) : m.allocate_best_fit(c.size);
        EXPECT_EQ(show(taken), c.taken) << (FIRST == c.kind ? "first" : "best") << " fit of " << c.size;
        EXPECT_EQ(show(m), c.left) << (FIRST == c.kind ? "first" : "best") << " fit of " << c.size;
    }
}

// A request that no single extent can hold throws and must not take anything on the way.
TEST(ExtentMap, AllocationFailureLeavesMapUnchanged) {
    struct Case {
        std::vector<Extent> extents;
        unsigned long size;
    };
    // An empty map fails even a request of 0, as there is no extent to place it in. Sizes 16 and 8
    // add up to 24, yet 17 fails because separate extents are not combined. The extent of every
    // address has 64-bit size 0 and therefore fails a request of 1.
    const std::vector<Case> cases = {
        {{}, 0}, {{}, 1}, {{inin(0, 15), inin(32, 39)}, 17}, {{inin(0, MAX)}, 1}, {{inin(0, MAX)}, MAX},
    };
    for (const Case &c: cases) {
        ExtentMap m = mapOf(c.extents);
        // One snapshot serves both calls: the second allocator runs on the map that the first one
        // left.
        const std::vector<std::string> before = show(m);
        EXPECT_THROW(m.allocate_first_fit(c.size), std::bad_alloc) << c.size;
        EXPECT_THROW(m.allocate_best_fit(c.size), std::bad_alloc) << c.size;
        EXPECT_EQ(show(m), before);
    }
}

// Placed allocation removes exactly the addresses asked for, splitting or dropping extents as
// needed. In return subtract_from tells which parts of its argument the map does not hold, and
// this is the test that allocate_at makes of its request.
TEST(ExtentMap, AllocateAtAndSubtractFrom) {
    ExtentMap m = mapOf({inin(0, 15)});
    m.allocate_at(inin(4, 7));
    EXPECT_EQ(show(m), (std::vector<std::string>{"[0,3]", "[8,15]"}));
    // Address 100 is not held, but an empty request asks for no address, so it passes and changes
    // nothing.
    m.allocate_at(Extent(100, 0));
    EXPECT_EQ(show(m), (std::vector<std::string>{"[0,3]", "[8,15]"}));
    m.allocate_at(inin(0, 3));
    EXPECT_EQ(show(m), (std::vector<std::string>{"[8,15]"}));
    // With only [8,15] left, [0,20] lacks [0,7] and [16,20]; the next request, [9,10], is held
    // completely and lacks nothing.
    EXPECT_EQ(show(m.subtract_from(inin(0, 20))), (std::vector<std::string>{"[0,7]", "[16,20]"}));
    EXPECT_EQ(m.subtract_from(inin(9, 10)).size(), 0u);

    // The request for every address has size 0 in 64 bits but must not be taken for an empty one:
    // the whole map has to go.
    ExtentMap all = mapOf({inin(0, MAX)});
    all.allocate_at(inin(0, MAX));
    EXPECT_TRUE(all.empty());
}

TEST(ExtentMapDeath, AllocateAtOfAddressesNotHeld) {
    ExtentMap m = mapOf({inin(0, 15)});
    // Only address 16 is missing, which is enough to fail. The expected text is the asserted
    // condition as spelled in the source, so rewording that condition breaks this check.
    EXPECT_DEATH(m.allocate_at(inin(10, 16)), testing::HasSubstr("subtract_from(request).size()==0"));
    // The addresses missing from an empty map are all 2^64, whose 64-bit sum is 0 too.
    ExtentMap none;
    // Any failed assertion will do here, as the text names no condition.
    EXPECT_DEATH(none.allocate_at(inin(0, MAX)), testing::HasSubstr("Assertion"));
}

// Intervals and extents both include their two ends, so converting needs no end + 1 and [0,MAX]
// survives both ways. An empty interval has no position: it becomes the empty extent at 0, and
// Extent(7, 0) loses its 7.
TEST(ExtentMap, Conversions) {
    EXPECT_EQ(show(toExtent(I())), "empty@0");
    EXPECT_EQ(toExtent(I()), Extent());
    EXPECT_EQ(show(toExtent(I(3, 9))), "[3,9]");
    EXPECT_EQ(show(toExtent(I(0, MAX))), "[0," + std::to_string(MAX) + "]");
    EXPECT_EQ(toAddressInterval(Extent(7, 0)), I());
    EXPECT_EQ(toAddressInterval(inin(3, 9)), I(3, 9));
    EXPECT_EQ(toAddressInterval(inin(0, MAX)), I(0, MAX));

    IntervalSet<I> set;
    set.insert(I(1, 3));
    set.insert(I(7, 9));
    EXPECT_EQ(show(toExtentMap(set)), (std::vector<std::string>{"[1,3]", "[7,9]"}));
    EXPECT_TRUE(toExtentMap(IntervalSet<I>()).empty());

    // [1,3] and [4,9] touch, so they come back as the one interval [1,9].
    const IntervalSet<I> back = toAddressIntervalSet(mapOf({inin(1, 3), inin(4, 9)}));
    EXPECT_EQ(std::vector<I>(back.begin(), back.end()), (std::vector<I>{I(1, 9)}));
    // MAX and 0 are neighbours only in wrapping arithmetic; they must stay two intervals.
    const IntervalSet<I> ends = toAddressIntervalSet(mapOf({inin(0, 0), inin(MAX, MAX)}));
    EXPECT_EQ(std::vector<I>(ends.begin(), ends.end()), (std::vector<I>{I(0), I(MAX)}));
}

// Addresses have at least 8 hexadecimal digits, and 16 once they need more than 32 bits, so one
// interval can show both widths. A single address is printed without brackets.
TEST(ExtentMap, PrintedIntervalsAndSets) {
    struct Case {
        I interval;
        std::string printed;
    };
    const std::vector<Case> cases = {
        {I(), "empty"},
        {I(7), "0x00000007"},
        {I(1, 3), "[0x00000001,0x00000003]"},
        {I(0xfff, 0x100000000), "[0x00000fff,0x0000000100000000]"},
        {I(0, MAX), "[0x00000000,0xffffffffffffffff]"},
    };
    for (const Case &c: cases) {
        std::ostringstream o;
        o << c.interval;
        EXPECT_EQ(o.str(), c.printed);
    }

    // Each member of a set is followed by a space, which leaves "{ }" for the empty set.
    IntervalSet<I> set;
    std::ostringstream empty;
    empty << set;
    EXPECT_EQ(empty.str(), "{ }");
    set.insert(I(1, 3));
    set.insert(I(7, 7));
    std::ostringstream two;
    two << set;
    EXPECT_EQ(two.str(), "{ [0x00000001,0x00000003] 0x00000007 }");
}

std::string dumpToStream(const ExtentMap &m, const std::string &prefix, const std::string &label) {
    std::ostringstream o;
    m.dump_extents(o, prefix, label);
    return o.str();
}

// Runs the C stream form of the dump on a temporary file and reads the text back. Prefix and label
// are handed on as they are, null included. If no file can be opened, the returned message makes
// the caller's comparison fail with the reason in view.
std::string dumpToFile(const ExtentMap &m, const char *prefix, const char *label, bool pad) {
    FILE *f = std::tmpfile();
    if (!f)
        return "no temporary file";
    m.dump_extents(f, prefix, label, pad);
    std::string text;
    // C requires a repositioning between writing and reading on one update stream; this one also
    // goes back to the first byte.
    std::rewind(f);
    // An int keeps EOF distinct from every byte value, which a char could not do.
    for (int c = std::fgetc(f); c != EOF; c = std::fgetc(f))
        text += static_cast<char>(c);
    std::fclose(f);
    return text;
}

// The stream form writes 16 hexadecimal digits with the decimal value in angle brackets, left out
// for 0 and 1 here. An empty label is replaced by "Extent". The end is one past the last address,
// so [0x1000,0x1fff] ends at 0x2000.
TEST(ExtentMap, DumpToStream) {
    EXPECT_EQ(dumpToStream(ExtentMap(), "", ""), "");
    EXPECT_EQ(dumpToStream(mapOf({inin(0x1000, 0x1fff), inin(0x3000, 0x3000)}), "  ", ""),
              "  Extent[0] = offset 0x0000000000001000<4096> for 0x0000000000001000<4096> bytes"
              " ending at 0x0000000000002000<8192>\n"
              "  Extent[1] = offset 0x0000000000003000<12288> for 0x0000000000000001 byte"
              " ending at 0x0000000000003001<12289>\n");
    // The end is 2^64 here, one more than 64 bits hold, and must appear with 17 digits instead of
    // as 0.
    EXPECT_EQ(dumpToStream(mapOf({inin(MAX - 0xff, MAX)}), "", "free"),
              "free[0] = offset 0xffffffffffffff00<18446744073709551360> for 0x0000000000000100<256> bytes"
              " ending at 0x10000000000000000<18446744073709551616>\n");
    // For every address both the size and the end are 2^64.
    EXPECT_EQ(dumpToStream(mapOf({inin(0, MAX)}), "", ""),
              "Extent[0] = offset 0x0000000000000000 for 0x10000000000000000<18446744073709551616> bytes"
              " ending at 0x10000000000000000<18446744073709551616>\n");
}

// The C form uses at least 8 digits and always adds the decimal value in parentheses. A null label
// gives "Extent"; null pointers are accepted for the prefix too, at least with an empty map, which
// writes nothing.
TEST(ExtentMap, DumpToFile) {
    EXPECT_EQ(dumpToFile(ExtentMap(), nullptr, nullptr, false), "");
    EXPECT_EQ(dumpToFile(mapOf({inin(0x1000, 0x1fff)}), "", nullptr, false),
              "Extent[0]  = offset 0x00001000 (4096), for 0x00001000 (4096) bytes, ending at 0x00002000 (8192)\n");
    // 0x100000000 takes nine digits: the width of 8 is a minimum, and larger numbers are not
    // filled up to 16.
    EXPECT_EQ(dumpToFile(mapOf({inin(5, 5), inin(0x100000000, 0x100000001)}), ">", "x", false),
              ">x[0]  = offset 0x00000005 (5), for 0x00000001 (1) byte, ending at 0x00000006 (6)\n"
              ">x[1]  = offset 0x100000000 (4294967296), for 0x00000002 (2) bytes,"
              " ending at 0x100000002 (4294967298)\n");
    EXPECT_EQ(dumpToFile(mapOf({inin(MAX, MAX)}), "", "top", false),
              "top[0]  = offset 0xffffffffffffffff (18446744073709551615), for 0x00000001 (1) byte,"
              " ending at 0x10000000000000000 (18446744073709551616)\n");
    EXPECT_EQ(dumpToFile(mapOf({inin(0, MAX)}), "", nullptr, false),
              "Extent[0]  = offset 0x00000000 (0), for 0x10000000000000000 (18446744073709551616) bytes,"
              " ending at 0x10000000000000000 (18446744073709551616)\n");
}

TEST(ExtentMap, DumpToFilePadsAndTruncatesNames) {
    // With pad, " = offset" starts in column 65 for names shorter than 64 characters.
    const std::string padded = dumpToFile(mapOf({inin(1, 2), inin(4, 5)}), "pre:", "lbl", true);
    std::istringstream lines(padded);
    std::string line;
    int n = 0;
    for (/*void*/; std::getline(lines, line); ++n)
        EXPECT_EQ(line.find(" = offset"), 64u) << line;
    // Without this count an empty dump would pass, since the loop would have no line to check.
    EXPECT_EQ(n, 2);
    EXPECT_EQ(padded.substr(0, 10), "pre:lbl[0]");

    // A name that fills 63 characters or more is followed by one space.
    const std::string long63(60, 'a');
    EXPECT_EQ(dumpToFile(mapOf({inin(1, 1)}), long63.c_str(), "", true).substr(0, 73), long63 + "[0]  = offset");
    const std::string long70(70, 'b');
    EXPECT_EQ(dumpToFile(mapOf({inin(1, 1)}), long70.c_str(), "", true).substr(0, 83), long70 + "[0]  = offset");

    // Names longer than the formatting buffer are cut, and the rest of the line is still written.
    const std::string huge(5000, 'c');
    // The first 4095 characters of the name remain, so the label and "[0]" after the prefix are
    // lost as well.
    const std::string text = dumpToFile(mapOf({inin(1, 1)}), huge.c_str(), "label", false);
    EXPECT_EQ(text, std::string(4095, 'c') + "  = offset 0x00000001 (1), for 0x00000001 (1) byte, ending at 0x00000002 (2)\n");
}

// First fit and best fit against a linear scan of the model's extents, and placed allocation of a
// random part of a held extent.
TEST(ExtentMapModel, AllocationAgainstLinearScan) {
    // The model has one flag per segment, and each run of set flags stands for one extent of the
    // map.
    auto present = [](int v) { return v != 0; };
    for (unsigned seed = 1; seed <= 8; ++seed) {
        // The seeds are fixed, so the seed and step in a failure message are enough to repeat it,
        // as long as the order of the draws stays the same.
        std::mt19937_64 rng(seed * 32452843);
        ExtentMap m;
        std::vector<int> model(nSegments(), 0);
        for (int step = 0; step < 1000; ++step) {
            const Span span = randomSpan(rng);
            // Taken before the operation changes anything. The references and the pointer below
            // refer into this vector, so it has to live through the step.
            const std::vector<Node<int> > extents = runs(model, present);
            // 0 to 2 insert, 3 and 4 are first fit, 5 is best fit, 6 and 7 place an allocation.
            // With no extent held the step always inserts, since the other branches pick one by a
            // remainder of the extent count.
            const unsigned op = rng() % 8;
            std::ostringstream what;
            if (op < 3 || extents.empty()) {
                what << "insert " << span.first << ".." << span.last;
                if (!span.empty())
                    m.insert(Extent::inin(span.least(), span.greatest()));
                for (size_t seg = 0; seg < nSegments(); ++seg)
                    model[seg] = span.has(seg) ? 1 : model[seg];
            } else if (op < 6) {
                // Sizes near the extents' own, 0 and 1, and sizes that fit nothing.
                const Node<int> &some = extents[rng() % extents.size()];
                // For a run [10,14] this offers 5, 4 and 6: the exact size and one to either side.
                // For a run of every address hi - lo + 1 wraps to 0.
                const unsigned long sizes[] = {0, 1, 2, some.hi - some.lo + 1, some.hi - some.lo, some.hi - some.lo + 2, MAX};
                const unsigned long size = sizes[rng() % 7];
                const bool best = op == 5;
                what << (best ? "best" : "first") << " fit of " << size;

                // The linear scan over the model's extents, with their 64-bit sizes.
                const Node<int> *chosen = nullptr;
                // First fit stops at the first run that is large enough. Best fit stops at an
                // exact size and otherwise replaces its choice only by a strictly smaller one, so
                // the lower address wins a tie: with sizes 8, 6, 6 and a request of 4 it ends on
                // the first 6.
                for (const Node<int> &e: extents) {
                    const unsigned long n = e.hi - e.lo + 1;
                    if (!best && n >= size) {
                        chosen = &e;
                        break;
                    }
                    if (best && n == size) {
                        chosen = &e;
                        break;
                    }
                    if (best && n > size && (!chosen || n < chosen->hi - chosen->lo + 1))
                        chosen = &e;
                }
                // The trace with seed and step is set up only after the branches, so the
                // assertions in here need their own.
                SCOPED_TRACE(what.str());
                if (!chosen) {
                    ASSERT_THROW(best ? m.allocate_best_fit(size) : m.allocate_first_fit(size), std::bad_alloc);
                } else {
                    const Extent taken = best ? m.allocate_best_fit(size) : m.allocate_first_fit(size);
                    ASSERT_EQ(show(taken), show(Extent(chosen->lo, size)));
                    ExtentMap expected;
                    for (const Node<int> &e: extents)
                        expected.insert(Extent::inin(e.lo, e.hi));
                    // The expected map is rebuilt from the runs and loses the same part, which
                    // checks that nothing else was touched.
                    expected.erase(taken);
                    ASSERT_EQ(show(m), show(expected));
                    // The model holds whole segments only, and the taken part may end inside one:
                    // give it back, so that the map matches the model again.
                    m.insert(taken);
                }
            } else {
                const Node<int> &e = extents[rng() % extents.size()];
                // a is drawn from the run's segments and b from a up to the run's end, so the
                // request is fully held, as allocate_at demands. For segments 3 to 6 and a = 5, b
                // is 5 or 6. Whole segments also let the flags describe what is left.
                const size_t from = segmentOf(e.lo), to = segmentOf(e.hi);
                const size_t a = from + rng() % (to - from + 1), b = a + rng() % (to - a + 1);
                what << "allocate_at segments " << a << ".." << b;
                m.allocate_at(Extent::inin(segmentLeast(a), segmentGreatest(b)));
                for (size_t seg = a; seg <= b; ++seg)
                    model[seg] = 0;
            }
            SCOPED_TRACE("seed " + std::to_string(seed) + " step " + std::to_string(step) + ": " + what.str());

            const std::vector<std::string> expected = RangeText::expectedRanges(model);
            ASSERT_EQ(show(m), expected);

            // A second, independent span asks which addresses are missing, so subtract_from is
            // compared with the unset flags after each step, also for an empty request.
            const Span limits = randomSpan(rng);
            const std::vector<std::string> expectedGaps = RangeText::expectedGaps(model, limits);
            const Extent request = limits.empty() ? Extent() : Extent::inin(limits.least(), limits.greatest());
            ASSERT_EQ(show(m.subtract_from(request)), expectedGaps);
        }
    }
}

} // namespace
