// Register descriptors, dictionaries, register names and the non-overlapping filter.
#include "omber/semantics/Registers.h"

#include "RegisterTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <set>
#include <sstream>
#include <tuple>

namespace {

typedef RegisterDictionary::RegisterDescriptors Descriptors;
// SortBySize decides which register the filter tries first, and the sense is easy to get
// backwards. The filter takes registers from the end of the order, so ASCENDING tries the widest
// first and DESCENDING the narrowest first. Most of the filter cases below depend on this.
typedef RegisterDictionary::SortBySize SortBySize;

// Gives the shared built-in object itself, not a copy. Cases that insert or resize must work on
// copyOf(...) instead, or their changes would show up in later cases run by the same process.
const RegisterDictionary &armv8() { return *RegisterDictionary::dictionary_armv8(); }
const RegisterDictionary &powerpc() { return *RegisterDictionary::dictionary_powerpc(); }

// Builds an independent, modifiable dictionary by inserting all names of the original into an
// empty one. The names arrive in name order rather than in their first insertion order, so where
// several names share a descriptor the copy may print a different one: the PowerPC original gives
// "lr" for {5,8,0,32}, its copy "spr8".
RegisterDictionary copyOf(const RegisterDictionary &original) {
    RegisterDictionary copy("copy");
    copy.insert(original);
    return copy;
}

// ---------------------------------------------------------------------------------------------
// Descriptors
// ---------------------------------------------------------------------------------------------

TEST(RegisterDescriptor, DefaultIsTheInvalidAllZeroDescriptor) {
    // Validity hangs on the width alone. {0,0,0,1} is valid although its other fields are zero,
    // and {7,3,9,0} is invalid although its other fields are set.
    RegisterDescriptor none;
    EXPECT_FALSE(none.is_valid());
    EXPECT_EQ(none, RegisterDescriptor(0, 0, 0, 0));
    EXPECT_TRUE(RegisterDescriptor(0, 0, 0, 1).is_valid());
    EXPECT_FALSE(RegisterDescriptor(7, 3, 9, 0).is_valid());
}

// The largest 32-bit value is included because a signed conversion would print it as -1.
TEST(RegisterDescriptor, PrintsItsFourFieldsInDecimal) {
    EXPECT_EQ(text(RegisterDescriptor(1, 0, 0, 8)), "{1,0,0,8}");
    EXPECT_EQ(text(RegisterDescriptor(4294967295u, 12, 100, 64)), "{4294967295,12,100,64}");
}

// The earliest differing field decides, in the order major, minor, offset, width, which is why the
// smaller side of the first rows has larger values in its later fields. The rows with 0x80000000
// and 0xffffffff would come out reversed if a field were compared as a signed number.
TEST(RegisterDescriptor, OrdersLexicographicallyAndUnsigned) {
    // Each pair: a strictly before b.
    const std::vector<std::pair<RegisterDescriptor, RegisterDescriptor>> ordered = {
        {{0, 9, 9, 9}, {1, 0, 0, 0}},
        {{1, 0, 9, 9}, {1, 1, 0, 0}},
        {{1, 1, 0, 9}, {1, 1, 1, 0}},
        {{1, 1, 1, 0}, {1, 1, 1, 1}},
        {{1, 0, 0, 0}, {0x80000000u, 0, 0, 0}},
        {{0, 1, 0, 0}, {0, 0xffffffffu, 0, 0}},
        {{0, 0, 0, 1}, {0, 0, 0, 0x80000000u}},
    };
    for (const auto &pair : ordered) {
        SCOPED_TRACE(text(pair.first) + " < " + text(pair.second));
        EXPECT_TRUE(pair.first < pair.second);
        EXPECT_FALSE(pair.second < pair.first);
        EXPECT_NE(pair.first, pair.second);
    }
    // Equal descriptors must compare as not less. std::sort, std::set and std::multiset, all used
    // on descriptors further down, need such a strict ordering.
    RegisterDescriptor same(3, 4, 5, 6);
    EXPECT_FALSE(same < RegisterDescriptor(3, 4, 5, 6));
    EXPECT_EQ(same, RegisterDescriptor(3, 4, 5, 6));
}

// Major, minor, offset and width are shifted left by 24, 16, 8 and 0 bits and combined in 32 bits.
// Distinct descriptors can therefore collide: width 256 and offset 1 both give 0x100. Minor 512
// reaches into the major's bits, so {5,512,0,32} gives 0x07000020, the value that {7,0,0,32} has
// too. Minor 0x10000 is shifted out entirely and leaves 0.
TEST(RegisterDictionary, HashDropsBitsShiftedPastBit31) {
    const std::vector<std::pair<RegisterDescriptor, std::uint32_t>> cases = {
        {{1, 0, 0, 8}, 0x01000008u},
        {{0, 3, 0, 64}, 0x00030040u},
        {{0, 0, 0, 256}, 0x00000100u},
        {{0, 0, 1, 0}, 0x00000100u},
        {{2, 0, 31, 1}, 0x02001f01u},
        {{0x1ff, 0, 0, 0}, 0xff000000u},
        {{5, 512, 0, 32}, 0x07000020u},
        {{0, 0x10000, 0, 0}, 0u},
    };
    for (const auto &c : cases)
        EXPECT_EQ(RegisterDictionary::hash(c.first), c.second) << text(c.first);
}

// ---------------------------------------------------------------------------------------------
// One table of behaviours, each case computing a text that is compared with the expected text.
// ---------------------------------------------------------------------------------------------

class DictionaryCases : public ::testing::TestWithParam<TextCase> {};

// The text is computed here, when the test runs, and not while the table is being initialized. A
// case that stops the process is thus reported under its own test.
TEST_P(DictionaryCases, GivesTheExpectedText) {
    EXPECT_EQ(GetParam().run(), GetParam().expected) << GetParam().what;
}

// Lookup works in two directions with different results for a miss. By name it gives a pointer,
// which text() renders as "null" when absent; by descriptor it gives a name, which is the empty
// string when absent. Where several names share one descriptor, the name inserted last is the one
// returned.
const TextCase dictionaryCases[] = {
    // Names and descriptors both ways.
    {"armv8 has no x31", [] { return text(armv8().lookup("x31")); }, "null"},
    {"armv8 has no xzr", [] { return text(armv8().lookup("xzr")); }, "null"},
    {"armv8 w5", [] { return text(armv8().lookup("w5")); }, "{0,5,0,32}"},
    {"armv8 upper half of q3", [] { return armv8().lookup(RegisterDescriptor(1, 3, 64, 64)); },
     "hq3"},
    {"armv8 hq31", [] { return text(armv8().lookup("hq31")); }, "{1,31,64,64}"},
    {"armv8 flag v", [] { return text(armv8().lookup("v")); }, "{2,0,28,1}"},
    {"armv8 unnamed area 31", [] { return armv8().lookup(RegisterDescriptor(0, 31, 0, 64)); },
     ""},
    {"powerpc later alias wins", [] { return powerpc().lookup(RegisterDescriptor(5, 8, 0, 32)); },
     "lr"},
    {"powerpc spr8 by name", [] { return text(powerpc().lookup("spr8")); }, "{5,8,0,32}"},
    {"powerpc tbl wins over tbr268",
     [] { return powerpc().lookup(RegisterDescriptor(6, 268, 0, 32)); }, "tbl"},
    {"powerpc msr among colliding hashes",
     [] { return powerpc().lookup(RegisterDescriptor(7, 0, 0, 32)); }, "msr"},
    {"powerpc spr512 among colliding hashes",
     [] { return powerpc().lookup(RegisterDescriptor(5, 512, 0, 32)); }, "spr512"},
    {"powerpc tbr256 among colliding hashes",
     [] { return powerpc().lookup(RegisterDescriptor(6, 256, 0, 32)); }, "tbr256"},
    {"powerpc fpscr shares its hash with spr256 and tbr512",
     [] {
         // The three hashes meet because the shifted fields are combined by exclusive or. Minor
         // 256 flips bit 24 and minor 512 flips bit 25, so majors 5 and 6 both become 4: 5 xor 1 =
         // 4 and 6 xor 2 = 4. Each lookup must still pick the name whose whole descriptor matches.
         return powerpc().lookup(RegisterDescriptor(4, 0, 0, 32)) + " " +
                powerpc().lookup(RegisterDescriptor(5, 256, 0, 32)) + " " +
                powerpc().lookup(RegisterDescriptor(6, 512, 0, 32));
     },
     "fpscr spr256 tbr512"},
    {"powerpc condition bit", [] { return text(powerpc().lookup("cr2*4+eq")); }, "{3,0,10,1}"},
    {"powerpc last condition bit", [] { return text(powerpc().lookup("cr7*4+so")); },
     "{3,0,31,1}"},
    {"powerpc condition field", [] { return text(powerpc().lookup("cr7")); }, "{3,0,28,4}"},
    {"powerpc condition field by descriptor",
     [] { return powerpc().lookup(RegisterDescriptor(3, 0, 8, 4)); }, "cr2"},
    {"powerpc has no r32", [] { return text(powerpc().lookup("r32")); }, "null"},
    {"powerpc has no spr1024", [] { return text(powerpc().lookup("spr1024")); }, "null"},
    {"powerpc has no sr0", [] { return text(powerpc().lookup("sr0")); }, "null"},
    {"powerpc descriptor with colliding hash but no name",
     [] { return powerpc().lookup(RegisterDescriptor(7, 0, 0, 16)); }, ""},

    // Copies and re-insertion.
    {"copy inserts in name order, so spr8 comes after lr",
     [] { return copyOf(powerpc()).lookup(RegisterDescriptor(5, 8, 0, 32)); }, "spr8"},
    {"copy through a null pointer changes nothing",
     [] {
         RegisterDictionary d("d");
         // The cast gives the null pointer the type that selects the pointer overload of insert.
         d.insert(static_cast<const RegisterDictionary *>(nullptr));
         return text(d);
     },
     "RegisterDictionary \"d\" contains 0 entries\n"},
    {"copy through a pointer",
     [] {
         RegisterDictionary d("d");
         d.insert(RegisterDictionary::dictionary_armv8());
         return d.lookup(RegisterDescriptor(2, 0, 31, 1));
     },
     "n"},
    {"inserting a dictionary into itself re-inserts its names in name order",
     [] {
         RegisterDictionary d("d");
         d.insert("spr8", 5, 8, 0, 32);
         d.insert("lr", 5, 8, 0, 32);
         const std::string before = d.lookup(RegisterDescriptor(5, 8, 0, 32));
         // Before this call the list for the descriptor is "spr8 lr", so "lr" wins. Re-insertion
         // goes through the names in name order and moves each to the end: "lr" stays last, then
         // "spr8" passes it, leaving "lr spr8". No name is added, so the count stays 2.
         d.insert(d);
         return before + " " + d.lookup(RegisterDescriptor(5, 8, 0, 32)) + " " +
                std::to_string(d.get_registers().size());
     },
     "lr spr8 2"},
    {"re-inserted x0 no longer names the 64-bit register",
     [] {
         RegisterDictionary d = copyOf(armv8());
         // A name holds one descriptor at a time, so giving x0 a new one takes it off the list of
         // the old one. No other armv8 name has {0,0,0,64}, hence the empty result between the
         // brackets.
         d.insert("x0", RegisterDescriptor(0, 0, 0, 32));
         return "[" + d.lookup(RegisterDescriptor(0, 0, 0, 64)) + "]";
     },
     "[]"},
    {"re-inserted x0 names the 32-bit register, after w0",
     [] {
         RegisterDictionary d = copyOf(armv8());
         // w0 already names {0,0,0,32}. x0 is appended behind it and, being last, is the name
         // returned.
         d.insert("x0", 0, 0, 0, 32);
         return d.lookup(RegisterDescriptor(0, 0, 0, 32));
     },
     "x0"},
    {"re-inserting the same descriptor moves the name to the end of its list",
     [] {
         RegisterDictionary d("d");
         d.insert("first", 1, 0, 0, 8);
         d.insert("second", 1, 0, 0, 8);
         const std::string before = d.lookup(RegisterDescriptor(1, 0, 0, 8));
         // The descriptor is unchanged, but the call is not without effect: the list goes from
         // "first second" to "second first", and the last name wins.
         d.insert("first", 1, 0, 0, 8);
         return before + " " + d.lookup(RegisterDescriptor(1, 0, 0, 8));
     },
     "second first"},
    {"the emptied list stays and prints with its hash alone",
     [] {
         RegisterDictionary d("d");
         d.insert("x0", 0, 0, 0, 64);
         // x0 moves from the list under hash 0x40 to a new one under 0x20. The old list becomes
         // empty but is not erased, so the printed text ends with a hash that has no name after
         // it.
         d.insert("x0", 0, 0, 0, 32);
         return text(d);
     },
     "RegisterDictionary \"d\" contains 1 entry\n"
     "  \"x0\" 0x00000020 {0,0,0,32}\n"
     "  0x00000020 x0\n"
     "  0x00000040\n"},
    {"descriptors with one hash are each found under their own name",
     [] {
         // Both descriptors hash to 0x100, one through width 256 and the other through offset 1
         // shifted by 8. They share a list, so the hash alone cannot tell which name belongs to
         // which.
         RegisterDictionary d("d");
         d.insert("wide", 0, 0, 0, 256);
         d.insert("empty", 0, 0, 1, 0);
         return d.lookup(RegisterDescriptor(0, 0, 0, 256)) + " " +
                d.lookup(RegisterDescriptor(0, 0, 1, 0)) + " " + text(d.lookup("wide")) + " " +
                text(d.lookup("empty"));
     },
     "wide empty {0,0,0,256} {0,0,1,0}"},
    {"a name given a descriptor with another hash leaves the old one's other names",
     [] {
         RegisterDictionary d("d");
         d.insert("a", 1, 0, 0, 8);
         d.insert("b", 1, 0, 0, 8);
         // Only "b" leaves the list under 0x01000008 for the one under 0x01000010. "a" remains and
         // becomes the last, and so the returned, name of the 8-bit descriptor.
         d.insert("b", 1, 0, 0, 16);
         return d.lookup(RegisterDescriptor(1, 0, 0, 8)) + " " +
                d.lookup(RegisterDescriptor(1, 0, 0, 16));
     },
     "a b"},
    {"resize keeps area and offset",
     [] {
         RegisterDictionary d = copyOf(armv8());
         // Resizing must update both directions. The new descriptor {0,3,0,16} finds w3, and the
         // old {0,3,0,32} finds nothing, since w3 was its only name.
         d.resize("w3", 16);
         return text(d.lookup("w3")) + " " + d.lookup(RegisterDescriptor(0, 3, 0, 16)) + " [" +
                d.lookup(RegisterDescriptor(0, 3, 0, 32)) + "]";
     },
     "{0,3,0,16} w3 []"},
    {"resize of an offset register",
     [] {
         RegisterDictionary d = copyOf(armv8());
         // hq2 starts at bit 64 with width 64. Only the width changes, so the result is bits 64 to
         // 71.
         d.resize("hq2", 8);
         return text(d.lookup("hq2"));
     },
     "{1,2,64,8}"},

    // findLargestRegister.
    {"largest of x3's area within 32 bits",
     [] { return text(armv8().findLargestRegister(0, 3, 32)); }, "{0,3,0,32}"},
    {"largest of x3's area", [] { return text(armv8().findLargestRegister(0, 3)); },
     "{0,3,0,64}"},
    {"largest of an unnamed area", [] { return text(armv8().findLargestRegister(0, 31)); },
     "{0,0,0,0}"},
    {"largest of the state area, any width", [] { return text(armv8().findLargestRegister(2, 0, 0)); },
     "{2,0,0,32}"},
    {"nothing narrow enough", [] { return text(armv8().findLargestRegister(3, 0, 63)); },
     "{0,0,0,0}"},
    {"largest SIMD register", [] { return text(armv8().findLargestRegister(1, 0)); },
     "{1,0,0,128}"},
    {"first of two 64-bit names in name order (d0 before hq0)",
     [] {
         // d0 is {1,0,0,64} and hq0 is {1,0,64,64}. Both are exactly 64 bits wide, the limit
         // passed as third argument, and the tie goes to the name that sorts first. The omitted or
         // zero limit in the cases above means any width.
         const RegisterDescriptor reg = armv8().findLargestRegister(1, 0, 64);
         return text(reg) + " " + armv8().lookup(reg);
     },
     "{1,0,0,64} d0"},
    {"among width-0 names the first in name order wins",
     [] {
         // A width of 0 is never greater than that of an empty starting result, so a search that
         // only compared widths would find nothing here. The first name met has to be accepted
         // regardless; in name order that is "a", although "b" was inserted earlier.
         RegisterDictionary d("d");
         d.insert("b", 7, 1, 5, 0);
         d.insert("a", 7, 1, 3, 0);
         d.insert("c", 7, 1, 9, 0);
         return text(d.findLargestRegister(7, 1));
     },
     "{7,1,3,0}"},
    {"a wider name later in name order replaces a narrower one; ties keep the first",
     [] {
         // Traced in name order: "a" gives 8 bits, "b" replaces it with 16, "c" is just as wide
         // and changes nothing. "d" has 32 bits but lies in minor 2, outside the area asked for.
         RegisterDictionary d("d");
         d.insert("a", 7, 1, 0, 8);
         d.insert("b", 7, 1, 0, 16);
         d.insert("c", 7, 1, 16, 16);
         d.insert("d", 7, 2, 0, 32);
         return text(d.findLargestRegister(7, 1));
     },
     "{7,1,0,16}"},
    {"powerpc condition register", [] { return text(powerpc().findLargestRegister(3, 0)); },
     "{3,0,0,32}"},
    {"powerpc first 4-bit condition name is cr0",
     [] { return text(powerpc().findLargestRegister(3, 0, 4)); }, "{3,0,0,4}"},
    {"powerpc 1-bit condition names: cr0*4+eq is first in name order",
     [] { return text(powerpc().findLargestRegister(3, 0, 1)); }, "{3,0,2,1}"},

    // Register names.
    {"invalid descriptor", [] { return RegisterNames()(RegisterDescriptor()); }, "REG_NONE"},
    {"invalid descriptor, empty prefix",
     [] {
         // With an empty prefix the underscore goes too, so the result is "NONE" and not "_NONE".
         RegisterNames names;
         names.prefix = "";
         return names(RegisterDescriptor(3, 3, 3, 0));
     },
     "NONE"},
    {"invalid descriptor ignores the dictionary",
     [] {
         RegisterDictionary d("d");
         // The dictionary does hold a name for the all-zero descriptor, yet it is not used: an
         // invalid descriptor gets its fixed text whatever the dictionary says.
         d.insert("zero", 0, 0, 0, 0);
         return RegisterNames(&d)(RegisterDescriptor());
     },
     "REG_NONE"},
    {"unnamed, offset 0", [] { return RegisterNames()(RegisterDescriptor(5, 3, 0, 32)); },
     "REG5.3"},
    {"unnamed, offset 8", [] { return RegisterNames()(RegisterDescriptor(5, 3, 8, 8)); },
     "REG5.3@8"},
    {"unnamed, offset always shown",
     [] {
         RegisterNames names;
         // 1 shows the offset even when it is 0, and 0 hides it even when it is not. Left at its
         // default, as in the two cases before, the field shows only an offset other than 0.
         names.show_offset = 1;
         return names(RegisterDescriptor(5, 3, 0, 32));
     },
     "REG5.3@0"},
    {"unnamed, offset never shown",
     [] {
         RegisterNames names;
         names.show_offset = 0;
         return names(RegisterDescriptor(5, 3, 8, 8));
     },
     "REG5.3"},
    {"unnamed, every decoration",
     [] {
         // Every part is given its own mark so that the expected text reveals the order: prefix
         // "R", major and minor "5.3", offset "+8)", size "/8b", and the suffix "!" last, after
         // the size.
         RegisterNames names;
         names.prefix = "R";
         names.suffix = "!";
         names.offset_prefix = "+";
         names.offset_suffix = ")";
         names.show_size = true;
         names.size_prefix = "/";
         names.size_suffix = "b";
         return names(RegisterDescriptor(5, 3, 8, 8));
     },
     "R5.3+8)/8b!"},
    {"named through the formatter's dictionary",
     [] { return RegisterNames(RegisterDictionary::dictionary_armv8())(RegisterDescriptor(0, 5, 0, 32)); },
     "w5"},
    {"the call's dictionary comes before the formatter's",
     [] {
         return RegisterNames(RegisterDictionary::dictionary_armv8())(
             RegisterDescriptor(5, 8, 0, 32), RegisterDictionary::dictionary_powerpc());
     },
     "lr"},
    {"named in the dictionary but none given",
     [] { return RegisterNames()(RegisterDescriptor(0, 5, 0, 32)); }, "REG0.5"},
    {"a dictionary that lacks the descriptor",
     [] { return RegisterNames(RegisterDictionary::dictionary_armv8())(RegisterDescriptor(0, 5, 8, 8)); },
     "REG0.5@8"},

    // Printing.
    {"one name", [] {
         RegisterDictionary d("one");
         d.insert("b0", 1, 0, 0, 8);
         return text(d);
     },
     "RegisterDictionary \"one\" contains 1 entry\n"
     "  \"b0\" 0x01000008 {1,0,0,8}\n"
     "  0x01000008 b0\n"},
    {"no names", [] { return text(RegisterDictionary("")); },
     "RegisterDictionary \"\" contains 0 entries\n"},
    {"names in name order, lists in hash order, names of a list in insertion order",
     [] {
         // The insertion order differs from the name order on purpose, to tell the two parts of
         // the output apart. The upper part is sorted by name. The lower one is sorted by hash,
         // but within the list of 0x100 "zeta" stays before "alpha" because it was inserted first.
         RegisterDictionary d("mix");
         d.insert("zeta", 0, 0, 1, 0);
         d.insert("alpha", 0, 0, 0, 256);
         d.insert("mid", 2, 0, 31, 1);
         return text(d);
     },
     "RegisterDictionary \"mix\" contains 3 entries\n"
     "  \"alpha\" 0x00000100 {0,0,0,256}\n"
     "  \"mid\" 0x02001f01 {2,0,31,1}\n"
     "  \"zeta\" 0x00000100 {0,0,1,0}\n"
     "  0x00000100 zeta alpha\n"
     "  0x02001f01 mid\n"},
    {"armv8 header", [] { return text(armv8()).substr(0, text(armv8()).find('\n')); },
     "RegisterDictionary \"armv8\" contains 262 entries"},
    {"powerpc header", [] { return text(powerpc()).substr(0, text(powerpc()).find('\n')); },
     "RegisterDictionary \"powerpc\" contains 2165 entries"},
    {"armv8 line of b0",
     [] {
         const std::string all = text(armv8());
         // The leading blanks and both quotes tie the match to the start of the line for exactly
         // this name. The text up to the next line break is then cut out.
         const std::size_t at = all.find("  \"b0\" ");
         return all.substr(at, all.find('\n', at) - at);
     },
     "  \"b0\" 0x01000008 {1,0,0,8}"},
    {"powerpc list of three colliding names",
     [] {
         const std::string all = text(powerpc());
         // Starting the pattern with a line break finds the line that begins with the hash, and
         // not a name's line, where the hash follows the name. Adding 1 leaves that line break out
         // of the result.
         const std::size_t at = all.find("\n  0x07000020 ") + 1;
         return all.substr(at, all.find('\n', at) - at);
     },
     "  0x07000020 msr spr512 tbr256"},

    // The filter.
    {"ascending, no reconsidering: the overlapped one is dropped",
     [] {
         // Ascending order tries the 64-bit register first. Bits 16 to 47 are then taken already,
         // so the 32-bit one cannot be kept.
         return text(RegisterDictionary::filter_nonoverlapping(
             {{0, 0, 0, 64}, {0, 0, 16, 32}}, SortBySize(SortBySize::ASCENDING), false));
     },
     "{0,0,0,64}"},
    {"ascending, reconsidering: nothing of the inner one is left",
     [] {
         // The inner register comes first in the input this time, but the width decides and not
         // the input position. Once bits 0 to 63 are kept, cutting them out of bits 16 to 47
         // leaves no piece to reconsider.
         return text(RegisterDictionary::filter_nonoverlapping(
             {{0, 0, 16, 32}, {0, 0, 0, 64}}, SortBySize(SortBySize::ASCENDING), true));
     },
     "{0,0,0,64}"},
    {"descending, reconsidering: the outer one splits around the inner one",
     [] {
         // The narrower register, bits 16 to 47, is kept first. Cutting it out of bits 0 to 63
         // leaves 0 to 15 and 48 to 63, two pieces of 16 bits that go back into consideration and
         // are kept after it.
         return text(RegisterDictionary::filter_nonoverlapping(
             {{0, 0, 0, 64}, {0, 0, 16, 32}}, SortBySize(SortBySize::DESCENDING), true));
     },
     "{0,0,16,32} {0,0,0,16} {0,0,48,16}"},
    {"descending, no reconsidering: the outer one is dropped",
     [] {
         return text(RegisterDictionary::filter_nonoverlapping(
             {{0, 0, 0, 64}, {0, 0, 16, 32}}, SortBySize(SortBySize::DESCENDING), false));
     },
     "{0,0,16,32}"},
    {"partial overlap, reconsidering",
     [] {
         // The ranges are bits 0 to 15 and bits 8 to 19. The second has 12 bits against 16 and is
         // kept first; of the first only bits 0 to 7 are left, a single piece this time.
         return text(RegisterDictionary::filter_nonoverlapping(
             {{1, 2, 0, 16}, {1, 2, 8, 12}}, SortBySize(SortBySize::DESCENDING), true));
     },
     "{1,2,8,12} {1,2,0,8}"},
    {"other areas do not interact",
     [] {
         Descriptors result = RegisterDictionary::filter_nonoverlapping(
             {{0, 0, 0, 64}, {0, 1, 0, 64}, {1, 0, 0, 64}}, SortBySize(SortBySize::ASCENDING),
             false);
         // All three widths are equal, so the order by size does not settle which comes first.
         // Sorting makes the expected text independent of that.
         std::sort(result.begin(), result.end());
         return text(result);
     },
     "{0,0,0,64} {0,1,0,64} {1,0,0,64}"},
    {"empty input",
     [] {
         return text(RegisterDictionary::filter_nonoverlapping({}, SortBySize(), true));
     },
     ""},
    {"width 0 is always kept",
     [] {
         // An empty range cannot overlap anything. Both copies of {0,0,0,0} therefore survive, and
         // so does the one at offset 4, which lies inside the kept bits 0 to 7.
         Descriptors result = RegisterDictionary::filter_nonoverlapping(
             {{0, 0, 0, 0}, {0, 0, 0, 8}, {0, 0, 0, 0}, {0, 0, 4, 0}},
             SortBySize(SortBySize::DESCENDING), false);
         std::sort(result.begin(), result.end());
         return text(result);
     },
     "{0,0,0,0} {0,0,0,0} {0,0,0,8} {0,0,4,0}"},
    {"a top bit range does not wrap",
     [] {
         // The second range ends at bit 0xfffffffe, directly below the start of the first, so they
         // touch without overlapping. The end of the first, 0xffffffff + 0xffffffff, does not fit
         // in 32 bits; computed there it would wrap to 0xfffffffe, below its own start, and spoil
         // the overlap check.
         Descriptors result = RegisterDictionary::filter_nonoverlapping(
             {{0, 0, 0xffffffffu, 0xffffffffu}, {0, 0, 0, 0xffffffffu}},
             SortBySize(SortBySize::ASCENDING), true);
         std::sort(result.begin(), result.end());
         return text(result);
     },
     "{0,0,0,4294967295} {0,0,4294967295,4294967295}"},
};

// Each row becomes a separate test, numbered by its position in the table. Adding a row in the
// middle therefore shifts the numbers of those after it, which matters to anyone running a single
// case through a filter.
INSTANTIATE_TEST_SUITE_P(Registers, DictionaryCases, ::testing::ValuesIn(dictionaryCases));

TEST(RegisterDictionary, LookupByDescriptorStaysValidWhileTheDictionaryGrows) {
    RegisterDictionary d("d");
    d.insert("a", 1, 0, 0, 8);
    // Keeps the returned reference rather than a copy of the string. The check after the loop
    // reads through it, so the name it refers to must not be moved or freed while other names are
    // inserted.
    const std::string &name = d.lookup(RegisterDescriptor(1, 0, 0, 8));
    // Many more names under the same hash list and elsewhere move list storage around.
    for (unsigned i = 0; i < 2000; ++i) {
        // Every third name gets the descriptor {1,0,0,8} and joins the very list that "a" is on,
        // 667 names in all, forcing that list to grow repeatedly. A new lookup of the descriptor
        // would now give the last of them, x1998, but the old reference must still read "a".
        d.insert("x" + std::to_string(i), 1, 0, 0, 8 + (i % 3 == 0 ? 0 : 0x1000000));
        d.insert("y" + std::to_string(i), 2, i, 0, 32);
    }
    EXPECT_EQ(name, "a");
    EXPECT_EQ(d.lookup(RegisterDescriptor(2, 7, 0, 32)), "y7");
}

TEST(RegisterDictionary, GetDescriptorsListsEveryNameInNameOrder) {
    RegisterDictionary d("d");
    d.insert("b", 1, 0, 0, 8);
    d.insert("a", 2, 0, 0, 8);
    d.insert("c", 1, 0, 0, 8);
    // "a" comes first although it was inserted second. "b" and "c" share a descriptor, which is
    // listed once for each name and not merged.
    EXPECT_EQ(text(d.get_descriptors()), "{2,0,0,8} {1,0,0,8} {1,0,0,8}");
    EXPECT_EQ(d.get_registers().size(), 3u);
    EXPECT_EQ(d.get_name(), "d");
}

// ---------------------------------------------------------------------------------------------
// The built-in dictionaries as a whole.
// ---------------------------------------------------------------------------------------------

TEST(BuiltInDictionaries, NamesAndDistinctDescriptors) {
    // What one built-in dictionary should contain. A hashes value of 0 means the number of
    // distinct hashes is not checked. For PowerPC, 2165 names less the eight second names give
    // 2157 descriptors.
    struct Expect {
        const RegisterDictionary *dict;
        const char *name;
        std::size_t names, descriptors, hashes;
    };
    // armv8: every descriptor has one name and its own hash; powerpc: eight second names, and
    // minors of 256 and more collide with other majors.
    const Expect expects[] = {
        {RegisterDictionary::dictionary_armv8(), "armv8", 262, 262, 262},
        {RegisterDictionary::dictionary_powerpc(), "powerpc", 2165, 2157, 0},
    };
    for (const Expect &e : expects) {
        SCOPED_TRACE(e.name);
        EXPECT_EQ(e.dict->get_name(), e.name);
        EXPECT_EQ(e.dict->get_registers().size(), e.names);
        // Sets, so that names sharing a descriptor, or descriptors sharing a hash, count once.
        std::set<RegisterDescriptor> distinct;
        std::set<std::uint32_t> hashes;
        for (const auto &entry : e.dict->get_registers()) {
            distinct.insert(entry.second);
            hashes.insert(RegisterDictionary::hash(entry.second));
            // Every descriptor prints by a name that has exactly that descriptor.
            const std::string &printed = e.dict->lookup(entry.second);
            // The printed name need not be the entry's own: "spr8" prints as "lr". What must hold
            // is that the printed name leads back to the same descriptor. The assertion ends the
            // test on a null result, before the next line dereferences it.
            ASSERT_NE(e.dict->lookup(printed), nullptr) << entry.first;
            EXPECT_EQ(*e.dict->lookup(printed), entry.second) << entry.first;
        }
        EXPECT_EQ(distinct.size(), e.descriptors);
        if (e.hashes) {
            EXPECT_EQ(hashes.size(), e.hashes);
        }
    }
}

TEST(BuiltInDictionaries, PowerpcSecondNamesWinOverNumberedNames) {
    // Pairs of second name and numbered name. These are the eight extra names that separate the
    // PowerPC name count from its descriptor count.
    const std::vector<std::tuple<const char *, const char *>> aliases = {
        {"lr", "spr8"},     {"xer", "spr1"}, {"ctr", "spr9"},  {"dsisr", "spr18"},
        {"dar", "spr19"},   {"dec", "spr22"}, {"tbl", "tbr268"}, {"tbu", "tbr269"},
    };
    for (const auto &alias : aliases) {
        const RegisterDescriptor *second = powerpc().lookup(std::get<0>(alias));
        const RegisterDescriptor *numbered = powerpc().lookup(std::get<1>(alias));
        // Both pointers are dereferenced below, so a missing name has to end the test here.
        ASSERT_TRUE(second && numbered) << std::get<0>(alias);
        EXPECT_EQ(*second, *numbered) << std::get<0>(alias);
        // The descriptor is the same for both names, and only insertion order makes the second
        // name the one printed. Inserting the numbered names last would break this.
        EXPECT_EQ(powerpc().lookup(*second), std::get<0>(alias));
    }
}

TEST(BuiltInDictionaries, Armv8LargestRegisters) {
    const Descriptors expected = armv8Areas();

    // The order is checked before the sort destroys it; the contents are compared afterwards as
    // texts, which makes a difference readable. Each area should be covered by one whole register:
    // 31 general, 32 SIMD and three single areas, 66 in all.
    Descriptors largest = armv8().get_largest_registers();
    // Widest first, since the queue hands out what the ascending order places last.
    for (std::size_t i = 1; i < largest.size(); ++i)
        EXPECT_GE(largest[i - 1].get_nbits(), largest[i].get_nbits());
    std::sort(largest.begin(), largest.end());
    EXPECT_EQ(text(largest), text(expected));
}

// The pieces must cover each area fully and without overlap. Narrow names are kept whole, and
// wider ones shrink to the bits the narrow ones leave: the 32-bit w register takes bits 0 to 31,
// so only bits 32 to 63 remain of the 64-bit x register.
TEST(BuiltInDictionaries, Armv8SmallestRegisters) {
    Descriptors expected;
    for (unsigned i = 0; i <= 30; ++i) {
        expected.push_back(RegisterDescriptor(0, i, 0, 32));
        expected.push_back(RegisterDescriptor(0, i, 32, 32));
    }
    for (unsigned i = 0; i <= 31; ++i) {
        // Offset and width of each piece of a 128-bit area. Each piece starts where the one before
        // ends, and 8 + 8 + 16 + 32 + 64 = 128.
        for (const auto &piece : {std::make_pair(0u, 8u), std::make_pair(8u, 8u),
                                  std::make_pair(16u, 16u), std::make_pair(32u, 32u),
                                  std::make_pair(64u, 64u)})
            expected.push_back(RegisterDescriptor(1, i, piece.first, piece.second));
    }
    // The four single-bit flags take bits 28 to 31, so the 32-bit state register is reduced to its
    // lower 28 bits.
    expected.push_back(RegisterDescriptor(2, 0, 0, 28));
    for (unsigned bit = 28; bit <= 31; ++bit)
        expected.push_back(RegisterDescriptor(2, 0, bit, 1));
    // Major 3 stays in one piece because it has no name narrower than 64 bits, whereas major 4 is
    // divided at bit 32.
    expected.push_back(RegisterDescriptor(3, 0, 0, 64));
    expected.push_back(RegisterDescriptor(4, 0, 0, 32));
    expected.push_back(RegisterDescriptor(4, 0, 32, 32));

    Descriptors smallest = armv8().get_smallest_registers();
    std::sort(smallest.begin(), smallest.end());
    EXPECT_EQ(text(smallest), text(expected));
}

// Addresses are compared, not contents, so a function that built an equal dictionary anew on every
// call would fail.
TEST(BuiltInDictionaries, EveryCallGivesTheSameDictionary) {
    EXPECT_EQ(RegisterDictionary::dictionary_armv8(), RegisterDictionary::dictionary_armv8());
    EXPECT_EQ(RegisterDictionary::dictionary_powerpc(), RegisterDictionary::dictionary_powerpc());
    EXPECT_NE(static_cast<const void *>(RegisterDictionary::dictionary_armv8()),
              static_cast<const void *>(RegisterDictionary::dictionary_powerpc()));
}

// ---------------------------------------------------------------------------------------------
// The non-overlapping filter on random descriptor sets.
// ---------------------------------------------------------------------------------------------

typedef std::tuple<std::uint32_t, std::uint32_t, std::uint32_t> Bit; // major, minor, bit

// Expands descriptors into single bits, so that filter results can be judged without repeating the
// filter's own range arithmetic. {0,1,4,2} becomes (0,1,4) and (0,1,5). A multiset keeps a bit
// once per register that covers it, which makes overlaps visible; a width of 0 adds nothing. The
// work grows with the width, so this suits only small registers.
std::multiset<Bit> bitsOf(const Descriptors &regs) {
    std::multiset<Bit> bits;
    for (const RegisterDescriptor &reg : regs)
        for (std::uint32_t i = 0; i < reg.get_nbits(); ++i)
            bits.insert(Bit(reg.get_major(), reg.get_minor(), reg.get_offset() + i));
    return bits;
}

// Counts the registers that bitsOf cannot show, since they have no bits.
std::size_t widthZeroCount(const Descriptors &regs) {
    return std::count_if(regs.begin(), regs.end(),
                         [](const RegisterDescriptor &r) { return r.get_nbits() == 0; });
}

TEST(FilterNonoverlapping, RandomDescriptorSets) {
    // The seed is fixed, so a failing round comes back when the same program is run again.
    std::mt19937 rng(20261221);
    for (int round = 0; round < 400; ++round) {
        Descriptors input;
        // Gives 0 to 11 registers, so the empty input occurs as well.
        const int n = rng() % 12;
        for (int i = 0; i < n; ++i) {
            // About one register in five has width 0, the others 1 to 24 bits. With only four
            // areas and offsets below 40, overlaps and duplicates are frequent.
            const std::uint32_t nbits = rng() % 5 == 0 ? 0 : 1 + rng() % 24;
            input.push_back(RegisterDescriptor(rng() % 2, rng() % 2, rng() % 40, nbits));
        }
        // Bits covered by several inputs collapse to one here, since the filter may return each
        // bit only once.
        std::set<Bit> inputBits;
        for (const Bit &b : bitsOf(input))
            inputBits.insert(b);

        for (const auto direction : {SortBySize::ASCENDING, SortBySize::DESCENDING}) {
            for (const bool reconsider : {false, true}) {
                // The whole input is put into the trace, so a failing set can be copied into a
                // case of its own.
                SCOPED_TRACE("round " + std::to_string(round) + " input " + text(input) +
                             " direction " + std::to_string(direction) + " reconsider " +
                             std::to_string(reconsider));
                const Descriptors result = RegisterDictionary::filter_nonoverlapping(
                    input, SortBySize(direction), reconsider);
                const std::multiset<Bit> resultBits = bitsOf(result);

                // No bit twice, no bit that the input lacks, width-0 entries all kept.
                EXPECT_EQ(std::set<Bit>(resultBits.begin(), resultBits.end()).size(),
                          resultBits.size());
                for (const Bit &b : resultBits)
                    EXPECT_TRUE(inputBits.count(b));
                EXPECT_EQ(widthZeroCount(result), widthZeroCount(input));

                // The checks above showed that the result repeats no bit and has none from outside
                // the input. Equal counts then prove that the two sets of bits are the same, so
                // reconsidering loses nothing.
                if (reconsider) {
                    EXPECT_EQ(resultBits.size(), inputBits.size()) << "every input bit once";
                } else {
                    // A multiset, because the input may hold equal descriptors. Each kept register
                    // uses up one copy, so returning a register more often than it was given
                    // fails, and what is left at the end are the dropped ones.
                    std::multiset<RegisterDescriptor> pool(input.begin(), input.end());
                    for (const RegisterDescriptor &reg : result) {
                        auto found = pool.find(reg);
                        ASSERT_NE(found, pool.end()) << "kept " << reg << " is an input";
                        // Erasing through the iterator removes one copy; erasing by value would
                        // remove all equal ones. The assertion before it matters too, as the end
                        // iterator must not be erased.
                        pool.erase(found);
                    }
                    // Kept in the queue's order. (With reconsidering, pieces break this: a piece
                    // may be narrower than what was kept after the register it came from.)
                    for (std::size_t i = 1; i < result.size(); ++i) {
                        // Neighbours of which one has width 0 are passed over, so nothing is
                        // demanded about where those entries stand.
                        if (result[i - 1].get_nbits() && result[i].get_nbits()) {
                            // The queue hands out its last element first, so an earlier result
                            // must never sort before a later one. With ASCENDING that means widths
                            // that do not grow, with DESCENDING widths that do not shrink.
                            EXPECT_FALSE(SortBySize(direction)(result[i - 1], result[i]));
                        }
                    }
                    // Every dropped descriptor shares a bit with a kept one.
                    for (const RegisterDescriptor &dropped : pool) {
                        // Has at least one bit if the width-0 check held, since then no empty
                        // register was dropped. Otherwise the search below finds nothing and the
                        // test fails.
                        const std::multiset<Bit> own = bitsOf({dropped});
                        EXPECT_TRUE(std::any_of(own.begin(), own.end(), [&](const Bit &b) {
                            return resultBits.count(b) != 0;
                        })) << "dropped " << dropped;
                    }
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Broken invariants and misuse stop the process.
// ---------------------------------------------------------------------------------------------

TEST(RegisterDictionaryDeathTest, ResizeOfAnAbsentName) {
    // A copy is needed because resize changes the dictionary. Unlike a lookup, which answers null
    // for an unknown name, resize treats it as misuse and stops the process.
    RegisterDictionary d = copyOf(armv8());
    EXPECT_DEATH(d.resize("x31", 32), "required: old_desc!=NULL");
}

TEST(RegisterDictionaryDeathTest, NamesChangedBehindTheReverseIndex) {
    // get_registers() gives direct access to the names, so "ghost" is entered without being put on
    // any list of the reverse index. Giving it another width must first take it off the list of
    // its old descriptor, and no such list exists. The parentheses in the expected text are
    // escaped because it is a regular expression.
    EXPECT_DEATH(
        {
            RegisterDictionary d("d");
            d.get_registers()["ghost"] = RegisterDescriptor(1, 2, 3, 4);
            d.insert("ghost", 1, 2, 3, 5);
        },
        "required: ri!=reverse.end\\(\\)");
    // Here the list does exist, because "a" has the same descriptor and was inserted properly. "b"
    // was added behind the index, so the search for it within that list fails, one step later than
    // in the block before.
    EXPECT_DEATH(
        {
            RegisterDictionary d("d");
            d.insert("a", 1, 0, 0, 8);
            d.get_registers()["b"] = RegisterDescriptor(1, 0, 0, 8);
            d.insert("b", 1, 0, 0, 16);
        },
        "required: vi!=ri->second.end\\(\\)");
    // The opposite damage: the list still holds "a" but the name is gone. Looking up by descriptor
    // goes through the names on the list and fetches each one's descriptor to compare it, which
    // fails for a name that no longer exists.
    EXPECT_DEATH(
        {
            RegisterDictionary d("d");
            d.insert("a", 1, 0, 0, 8);
            d.get_registers().erase("a");
            d.lookup(RegisterDescriptor(1, 0, 0, 8));
        },
        "required: fi!=forward.end\\(\\)");
}

} // namespace
