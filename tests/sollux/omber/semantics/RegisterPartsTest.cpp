// Register-bit sets: set algebra, extraction of named registers, and a model of (area, bit).
#include "omber/semantics/RegisterParts.h"

#include "RegisterTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <set>
#include <tuple>

namespace {

using omber::BinaryAnalysis::RegisterParts;
typedef std::vector<RegisterDescriptor> Descriptors;

// Inserts the descriptors one at a time in list order, so rows built from touching, overlapping or
// unordered pieces exercise insert as well. A descriptor of width 0 would stop the process here,
// as the death tests at the end show.
RegisterParts partsOf(const Descriptors &regs) {
    RegisterParts parts;
    for (const RegisterDescriptor &reg : regs)
        parts.insert(reg);
    return parts;
}

// Every bit held, as maximal ranges area by area.
std::string bits(const RegisterParts &parts) { return text(parts.listAll(nullptr)); }

const RegisterDictionary *armv8() { return RegisterDictionary::dictionary_armv8(); }

class RegisterPartsCases : public ::testing::TestWithParam<TextCase> {};

TEST_P(RegisterPartsCases, GivesTheExpectedText) {
    EXPECT_EQ(GetParam().run(), GetParam().expected) << GetParam().what;
}

// A holds {0,0,0,64}; B holds {0,0,0,32} and {1,0,0,8}.
const Descriptors A = {{0, 0, 0, 64}};
// Shares bits 0 to 31 of area (0,0) with A and adds an area that A lacks, so the two differences
// come out different, while union and intersection must not depend on the order of the operands.
const Descriptors B = {{0, 0, 0, 32}, {1, 0, 0, 8}};

const TextCase registerPartsCases[] = {
    // Adding and removing.
    {"touching and overlapping ranges join",
     [] { return bits(partsOf({{0, 0, 0, 8}, {0, 0, 8, 8}, {0, 0, 12, 8}, {0, 0, 30, 2}})); },
     "{0,0,0,20} {0,0,30,2}"},
    {"areas stay apart and are listed in order",
     [] { return bits(partsOf({{1, 0, 0, 8}, {0, 1, 0, 8}, {0, 0, 0, 8}})); },
     "{0,0,0,8} {0,1,0,8} {1,0,0,8}"},
    {"erase from an absent area changes nothing, even when invalid",
     [] {
         // Area (0,0) is the sole one held. The first descriptor has width 0, which stops the
         // process for an area that is present; the second is valid but names another absent area.
         RegisterParts parts = partsOf({{0, 0, 0, 8}});
         parts.erase(RegisterDescriptor(0, 1, 0, 0));
         parts.erase(RegisterDescriptor(5, 0, 0, 8));
         return bits(parts);
     },
     "{0,0,0,8}"},
    {"erase of the last bits removes the area",
     [] {
         RegisterParts parts = partsOf({{0, 3, 0, 32}});
         parts.erase(RegisterDescriptor(0, 3, 0, 32));
         // The area is gone, so even an invalid descriptor for it is now ignored.
         parts.erase(RegisterDescriptor(0, 3, 0, 0));
         // Brackets make an empty listing show as "[]", so the row does not expect a bare empty
         // string.
         return "[" + bits(parts) + "]";
     },
     "[]"},
    {"erase of a wider register removes the area",
     [] {
         RegisterParts parts = partsOf({{0, 3, 0, 32}});
         parts.erase(RegisterDescriptor(0, 3, 0, 64));
         return "[" + bits(parts) + "]";
     },
     "[]"},
    {"erase from the middle splits",
     [] {
         // Bits 8 to 23 go, leaving 0 to 7 (8 bits) and 24 to 63 (40 bits) as two ranges of the
         // same area.
         RegisterParts parts = partsOf({{0, 0, 0, 64}});
         parts.erase(RegisterDescriptor(0, 0, 8, 16));
         return bits(parts);
     },
     "{0,0,0,8} {0,0,24,40}"},
    {"bit range of a descriptor",
     [] {
         // Both ends are inclusive: offset 64 and width 64 end at 64 + 64 - 1 = 127.
         const RegisterParts::BitRange r = RegisterParts::bitRange(RegisterDescriptor(1, 3, 64, 64));
         return std::to_string(r.least()) + ".." + std::to_string(r.greatest());
     },
     "64..127"},

    // Set algebra.
    {"A - B", [] { return bits(partsOf(A) - partsOf(B)); }, "{0,0,32,32}"},
    {"B - A", [] { return bits(partsOf(B) - partsOf(A)); }, "{1,0,0,8}"},
    {"A & B is the intersection", [] { return bits(partsOf(A) & partsOf(B)); }, "{0,0,0,32}"},
    {"B & A is the intersection", [] { return bits(partsOf(B) & partsOf(A)); }, "{0,0,0,32}"},
    {"A | B", [] { return bits(partsOf(A) | partsOf(B)); }, "{0,0,0,64} {1,0,0,8}"},
    {"B | A", [] { return bits(partsOf(B) | partsOf(A)); }, "{0,0,0,64} {1,0,0,8}"},
    {"intersection of several pieces",
     [] {
         // In area (0,0), bits 0 to 9 and 20 to 29 meet bits 5 to 24, which gives 5 to 9 and 20 to
         // 24. The ranges with major 2 differ in minor, so nothing of them survives.
         return bits(partsOf({{0, 0, 0, 10}, {0, 0, 20, 10}, {2, 0, 0, 4}}) &
                     partsOf({{0, 0, 5, 20}, {2, 1, 0, 4}}));
     },
     "{0,0,5,5} {0,0,20,5}"},
    {"intersection that leaves nothing",
     [] { return "[" + bits(partsOf({{0, 0, 0, 8}}) & partsOf({{0, 0, 8, 8}})) + "]"; }, "[]"},
    {"assignments return the object",
     [] {
         // The difference leaves {0,0,32,32}; the union then puts bits 0 to 31 back, which join
         // the upper half, and adds {1,0,0,8}.
         RegisterParts a = partsOf(A), b = partsOf(B);
         return bits((a -= b) |= b);
     },
     "{0,0,0,64} {1,0,0,8}"},
    {"a set minus itself is empty",
     [] {
         // Both operands are the same object, so the right side shrinks while it is being
         // subtracted; an implementation that walks the other set's ranges has to allow for that.
         RegisterParts a = partsOf(B);
         a -= a;
         return "[" + bits(a) + "]";
     },
     "[]"},
    {"a set with itself is itself",
     [] {
         RegisterParts a = partsOf(B), b = partsOf(B);
         a &= a;
         b |= b;
         return bits(a) + " | " + bits(b);
     },
     "{0,0,0,32} {1,0,0,8} | {0,0,0,32} {1,0,0,8}"},

    // Extraction.
    {"extract of an empty set, all, no dictionary",
     [] { return "[" + text(RegisterParts().extract(nullptr, true)) + "]"; }, "[]"},
    {"extract of an empty set, named only, with a dictionary",
     [] { return "[" + text(RegisterParts().extract(armv8(), false)) + "]"; }, "[]"},
    {"named only without a dictionary lists every range",
     [] { return text(partsOf({{0, 0, 0, 40}, {1, 2, 8, 8}}).listNamed(nullptr)); },
     "{0,0,0,40} {1,2,8,8}"},
    {"named registers of bits 0 to 39", [] { return text(partsOf({{0, 0, 0, 40}}).listNamed(armv8())); },
     "{0,0,0,32}"},
    {"all registers of bits 0 to 39", [] { return text(partsOf({{0, 0, 0, 40}}).listAll(armv8())); },
     "{0,0,0,32} {0,0,32,8}"},
    {"extract leaves the bits no named register covers",
     [] {
         // The first 32 bits fill a named register, but the next 8 are just part of the 64-bit
         // one, and a register is taken whole or not at all. What extract returns it also removes,
         // so those 8 bits remain.
         RegisterParts parts = partsOf({{0, 0, 0, 40}});
         const Descriptors named = parts.extract(armv8(), false);
         return text(named) + " leaves " + bits(parts);
     },
     "{0,0,0,32} leaves {0,0,32,8}"},
    {"extract of all empties the set",
     [] {
         RegisterParts parts = partsOf({{0, 0, 0, 40}});
         parts.extract(armv8(), true);
         return "[" + bits(parts) + "]";
     },
     "[]"},
    {"listing leaves the set as it was",
     [] {
         const RegisterParts parts = partsOf({{0, 0, 0, 40}});
         parts.listAll(armv8());
         parts.listNamed(armv8());
         return bits(parts);
     },
     "{0,0,0,40}"},
    {"a named register partly taken by a wider one is not reported",
     [] { return text(partsOf({{1, 4, 0, 128}}).listNamed(armv8())); }, "{1,4,0,128}"},
    {"the upper half of a SIMD register is named",
     [] { return text(partsOf({{1, 4, 64, 64}, {1, 4, 0, 8}}).listNamed(armv8())); },
     "{1,4,64,64} {1,4,0,8}"},
    {"flags come out as named bits, equal widths in name order (c, n, z)",
     [] { return text(partsOf({{2, 0, 29, 3}}).listAll(armv8())); },
     "{2,0,29,1} {2,0,31,1} {2,0,30,1}"},
};

INSTANTIATE_TEST_SUITE_P(RegisterParts, RegisterPartsCases, ::testing::ValuesIn(registerPartsCases));

TEST(RegisterParts, AllPartsOfTheArmv8Dictionary) {
    const RegisterParts all = armv8()->getAllParts();

    const Descriptors expected = armv8Areas();
    EXPECT_EQ(bits(all), text(expected));

    // Named: the 128-bit q registers first, then the 64-bit x registers, pc and sp, then pstate.
    const Descriptors named = all.listNamed(armv8());
    // 32 q registers, 31 x registers, pc, sp and pstate make 66. The loop below turns the expected
    // order into widths: indexes 0 to 31 are 128 bits, 32 to 64 are 64 bits, and 65 is 32 bits.
    ASSERT_EQ(named.size(), 66u);
    for (std::size_t i = 0; i < named.size(); ++i) {
        const std::uint32_t width = i < 32 ? 128 : i < 65 ? 64 : 32;
        EXPECT_EQ(named[i].get_nbits(), width) << i;
    }
    // Compared as a set, which leaves the order among registers of equal width open. Since 66
    // registers must give 66 different names, a register listed twice would still be noticed.
    std::set<std::string> names;
    for (const RegisterDescriptor &reg : named)
        names.insert(armv8()->lookup(reg));
    std::set<std::string> expectedNames = {"pc", "sp", "pstate"};
    for (unsigned i = 0; i <= 31; ++i)
        expectedNames.insert("q" + std::to_string(i));
    // Stops at 30, one short of the q registers: number 31 is the stack pointer, which is listed
    // as sp.
    for (unsigned i = 0; i <= 30; ++i)
        expectedNames.insert("x" + std::to_string(i));
    EXPECT_EQ(names, expectedNames);
}

TEST(RegisterParts, AllPartsOfThePowerpcDictionaryNameEveryArea) {
    const RegisterDictionary *ppc = RegisterDictionary::dictionary_powerpc();
    const Descriptors all = ppc->getAllParts().listAll(nullptr);
    // 32 + 32 numbered registers, the condition, status, machine state, version and address
    // registers, and 1024 areas each of special-purpose and time-base registers.
    EXPECT_EQ(all.size(), 32u + 32u + 5u + 1024u + 1024u);
    const Descriptors named = ppc->getAllParts().listNamed(ppc);
    // One named register per range means that each area comes out whole. The condition register is
    // the telling one: its fields are named too, and most sit at other offsets, so the offset
    // check below would catch them being reported instead of cr.
    EXPECT_EQ(named.size(), all.size());
    for (const RegisterDescriptor &reg : named)
        EXPECT_EQ(reg.get_offset(), 0u) << reg;
}

// ---------------------------------------------------------------------------------------------
// Model: a set of (major, minor, bit).
// ---------------------------------------------------------------------------------------------

typedef std::tuple<std::uint32_t, std::uint32_t, std::uint32_t> Bit;
// The set's order is major, then minor, then bit; runs() relies on it to see neighbouring bits one
// after another.
typedef std::set<Bit> Model;

void addBits(Model &model, const RegisterDescriptor &reg) {
    for (std::uint32_t i = 0; i < reg.get_nbits(); ++i)
        model.insert(Bit(reg.get_major(), reg.get_minor(), reg.get_offset() + i));
}

void removeBits(Model &model, const RegisterDescriptor &reg) {
    for (std::uint32_t i = 0; i < reg.get_nbits(); ++i)
        model.erase(Bit(reg.get_major(), reg.get_minor(), reg.get_offset() + i));
}

// The maximal runs of the model, area by area: what listAll(nullptr) must give.
std::string runs(const Model &model) {
    // Bits 3, 4 and 9 of one area give a run at 3 of width 2 and a run at 9 of width 1: bit 4
    // equals 3 + 1 and extends the last run, while 9 is past its end at 5 and starts a new one.
    Descriptors result;
    for (const Bit &b : model) {
        if (!result.empty()) {
            RegisterDescriptor &last = result.back();
            if (last.get_major() == std::get<0>(b) && last.get_minor() == std::get<1>(b) &&
                last.get_offset() + last.get_nbits() == std::get<2>(b)) {
                last = RegisterDescriptor(last.get_major(), last.get_minor(), last.get_offset(),
                                          last.get_nbits() + 1);
                // Without this the bit just absorbed would also be pushed as a run of its own.
                continue;
            }
        }
        result.push_back(RegisterDescriptor(std::get<0>(b), std::get<1>(b), std::get<2>(b), 1));
    }
    return text(result);
}

// Width is 1 to 20, since 0 would stop the process. Two majors, three minors and offsets below 48
// crowd everything into six areas of at most 67 bits, so that random registers often overlap or
// touch.
RegisterDescriptor randomRegister(std::mt19937 &rng) {
    return RegisterDescriptor(rng() % 2, rng() % 3, rng() % 48, 1 + rng() % 20);
}

TEST(RegisterParts, AgreesWithABitSetModel) {
    std::mt19937 rng(1221);
    // A small dictionary whose names overlap in several ways.
    RegisterDictionary dict("model");
    // For major 0, low is the lower half of wide and mid the upper half of low, so the widest name
    // that fits must win. For major 1 just bits 8 to 15 have a name, so its other bits come out
    // unnamed.
    for (unsigned minor = 0; minor < 3; ++minor) {
        dict.insert("wide" + std::to_string(minor), 0, minor, 0, 64);
        dict.insert("low" + std::to_string(minor), 0, minor, 0, 32);
        dict.insert("mid" + std::to_string(minor), 0, minor, 16, 16);
        dict.insert("byte" + std::to_string(minor), 1, minor, 8, 8);
    }

    for (int round = 0; round < 60; ++round) {
        RegisterParts a, b;
        Model ma, mb;
        for (int step = 0; step < 40; ++step) {
            const unsigned op = rng() % 9;
            const RegisterDescriptor reg = randomRegister(rng);
            SCOPED_TRACE("round " + std::to_string(round) + " step " + std::to_string(step) +
                         " op " + std::to_string(op) + " " + text(reg));
            switch (op) {
            case 0: case 1:
                a.insert(reg);
                addBits(ma, reg);
                break;
            case 2:
                b.insert(reg);
                addBits(mb, reg);
                break;
            case 3:
                a.erase(reg);
                removeBits(ma, reg);
                break;
            case 4: {
                a -= b;
                for (const Bit &bit : mb)
                    ma.erase(bit);
                break;
            }
            case 5: {
                a &= b;
                // Collected apart from ma, since erasing the current bit from a std::set inside a
                // range-for over it would invalidate the loop's iterator.
                Model kept;
                for (const Bit &bit : ma)
                    if (mb.count(bit))
                        kept.insert(bit);
                ma = kept;
                break;
            }
            case 6:
                a |= b;
                ma.insert(mb.begin(), mb.end());
                break;
            case 7: {
                // The binary forms leave both operands alone.
                const std::string before = bits(b);
                RegisterParts sum = a | b, diff = b - a, both = b & a;
                Model msum = ma, mdiff, mboth;
                msum.insert(mb.begin(), mb.end());
                for (const Bit &bit : mb)
                    (ma.count(bit) ? mboth : mdiff).insert(bit);
                EXPECT_EQ(bits(sum), runs(msum));
                EXPECT_EQ(bits(diff), runs(mdiff));
                EXPECT_EQ(bits(both), runs(mboth));
                EXPECT_EQ(bits(b), before);
                break;
            }
            case 8: {
                // Named registers are whole, disjoint, widest first; with the rest, every bit
                // comes out exactly once.
                const Descriptors named = a.listNamed(&dict);
                Model seen;
                for (std::size_t i = 0; i < named.size(); ++i) {
                    EXPECT_FALSE(dict.lookup(named[i]).empty()) << named[i];
                    if (i > 0) {
                        EXPECT_GE(named[i - 1].get_nbits(), named[i].get_nbits());
                    }
                    addBits(seen, named[i]);
                }
                const Descriptors all = a.listAll(&dict);
                // Fatal, because std::equal below reads named.size() elements from all.
                ASSERT_GE(all.size(), named.size());
                EXPECT_TRUE(std::equal(named.begin(), named.end(), all.begin()));
                Model every;
                std::size_t count = 0;
                for (const RegisterDescriptor &reg : all) {
                    addBits(every, reg);
                    // A set would hide a bit reported twice. Once the set of listed bits matches
                    // ma, the summed widths equal ma.size() just when no two listed registers
                    // overlap.
                    count += reg.get_nbits();
                }
                EXPECT_EQ(every, ma);
                EXPECT_EQ(count, ma.size());
                for (const Bit &bit : seen)
                    EXPECT_TRUE(ma.count(bit));
                break;
            }
            }
            // Checked after each step, so the trace names the operation that first went wrong.
            // Comparing maximal runs also shows that touching ranges are kept joined, not merely
            // that the right bits are held.
            ASSERT_EQ(bits(a), runs(ma));
            ASSERT_EQ(bits(b), runs(mb));
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Invalid descriptors stop the process.
// ---------------------------------------------------------------------------------------------

TEST(RegisterPartsDeathTest, InvalidDescriptors) {
    // EXPECT_DEATH takes a regular expression, hence the escaped parentheses.
    const char *const condition = "required: reg.is_valid\\(\\)";
    EXPECT_DEATH(RegisterParts::bitRange(RegisterDescriptor(0, 0, 4, 0)), condition);
    EXPECT_DEATH(RegisterParts().insert(RegisterDescriptor(1, 0, 0, 0)), condition);
    // The set needs area (1,0) first; for an absent area the same invalid descriptor would be
    // ignored.
    EXPECT_DEATH(
        {
            RegisterParts parts = partsOf({{1, 0, 0, 8}});
            parts.erase(RegisterDescriptor(1, 0, 0, 0));
        },
        condition);
    EXPECT_DEATH(
        {
            RegisterDictionary dict("d");
            dict.insert("a", 1, 0, 0, 8);
            dict.insert("none", 1, 0, 0, 0);
            dict.getAllParts();
        },
        condition);
}

} // namespace
