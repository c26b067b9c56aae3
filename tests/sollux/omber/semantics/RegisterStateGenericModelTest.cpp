// Random reads, writes and erases of random bit ranges of a few storage areas, under every
// combination of the two access flags and with operator failures injected, checked after every
// step against a plain per-bit model of what the state holds.
#include "RegisterStateGenericSupport.h"
#include "RegisterTestSupport.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace GenericStateTests;

namespace {

// Drives a register state and a BitModel side by side: both get the same starting writes, then one
// random operation per step. The model changes only once the state's call has returned, so after
// an exception it still describes the earlier contents, which the state must also still hold.
// After each step the stored pieces are compared with the model in both directions, and the query
// methods are compared on a separately drawn register. The access flags and the operators' failure
// setting outlive a step, so each step sets or restores them.
struct Area {
    unsigned major, minor, width;
};
// The widths bound every random offset and size. randomBits joins two 64-bit draws, so an area
// wider than 128 bits would need more random input.
const std::vector<Area> areas = {{0, 0, 64}, {0, 1, 40}, {3, 2, 128}};

/** Per area and bit: -1 where the state holds nothing, else the bit's value. */
class BitModel {
public:
    // The first index is the position in areas, not a major or minor number; areaIndex translates
    // from a descriptor.
    std::vector<std::vector<int>> bits;

    BitModel() {
        for (const Area &a : areas)
            bits.push_back(std::vector<int>(a.width, -1));
    }

    // An empty range would count as wholly held, while partly answers false for it; the test only
    // asks about ranges of at least one bit.
    bool wholly(std::size_t area, unsigned offset, unsigned nbits) const {
        for (unsigned i = offset; i < offset + nbits; ++i) {
            if (bits[area][i] < 0)
                return false;
        }
        return true;
    }
    bool partly(std::size_t area, unsigned offset, unsigned nbits) const {
        for (unsigned i = offset; i < offset + nbits; ++i) {
            if (bits[area][i] >= 0)
                return true;
        }
        return false;
    }
    /** What a read answers: the held bits, the default's elsewhere. */
    Bits read(std::size_t area, unsigned offset, unsigned nbits, Bits dflt) const {
        Bits result = 0;
        for (unsigned i = 0; i < nbits; ++i) {
            int b = bits[area][offset + i];
            // Bit i of the default counts from the start of the range, not of the area. With bits
            // 8 and 9 held as 1 and 10 and 11 missing, reading 4 bits at offset 8 with default
            // 0b0100 gives 0b0111.
            Bits bit = b < 0 ? (dflt >> i) & 1 : Bits(b);
            result |= bit << i;
        }
        return result;
    }
    void store(std::size_t area, unsigned offset, unsigned nbits, Bits value) {
        for (unsigned i = 0; i < nbits; ++i)
            bits[area][offset + i] = int((value >> i) & 1);
    }
    void erase(std::size_t area, unsigned offset, unsigned nbits) {
        for (unsigned i = offset; i < offset + nbits; ++i)
            bits[area][i] = -1;
    }
    /** The maximal runs of held bits within the range, as "first+size" texts. */
    std::string runs(std::size_t area, unsigned offset, unsigned nbits) const {
        std::string result;
        unsigned i = offset;
        // Runs are clipped to the range. With bits 0 to 5 and 9 to 15 held, offset 4 and size 8
        // give "4+2 9+3 ", including the trailing blank that checkQueries also writes.
        while (i < offset + nbits) {
            if (bits[area][i] < 0) {
                ++i;
                continue;
            }
            unsigned first = i;
            while (i < offset + nbits && bits[area][i] >= 0)
                ++i;
            result += std::to_string(first) + "+" + std::to_string(i - first) + " ";
        }
        return result;
    }
};

std::size_t areaIndex(const RegisterDescriptor &desc) {
    for (std::size_t i = 0; i < areas.size(); ++i) {
        if (areas[i].major == desc.get_major() && areas[i].minor == desc.get_minor())
            return i;
    }
    // One past the last index marks an unknown area; callers must test for it before indexing.
    return areas.size();
}

/** Every piece lies in a known area, has a number of its descriptor's width, shares no bit
 *  with another piece, and holds the model's bits; every bit the model holds is stored. */
void checkAgainstModel(const RegisterStateGenericPtr &state, const BitModel &model) {
    std::vector<std::vector<bool>> covered;
    for (const Area &a : areas)
        covered.push_back(std::vector<bool>(a.width, false));
    for (const RegPair &pair : state->get_stored_registers()) {
        std::size_t area = areaIndex(pair.desc);
        // The fatal assertions come first because later lines index by area and bit and read the
        // value as a number. They return from this function only, so the caller has to check for
        // fatal failures itself.
        ASSERT_LT(area, areas.size()) << pair.desc;
        ASSERT_TRUE(pair.value) << pair.desc;
        ASSERT_EQ(pair.value->get_width(), pair.desc.get_nbits()) << pair.desc;
        ASSERT_GT(pair.desc.get_nbits(), 0u) << pair.desc;
        ASSERT_LE(pair.desc.get_offset() + pair.desc.get_nbits(), areas[area].width) << pair.desc;
        ASSERT_TRUE(pair.value->is_number()) << pair.desc;
        Bits value = bits(pair.value);
        for (unsigned i = 0; i < pair.desc.get_nbits(); ++i) {
            unsigned bit = pair.desc.get_offset() + i;
            ASSERT_FALSE(covered[area][bit]) << "two pieces hold bit " << bit << " of " << pair.desc;
            covered[area][bit] = true;
            // A bit the model lacks is -1 and equals neither 0 nor 1, so this also catches stored
            // bits that should be absent.
            ASSERT_EQ(model.bits[area][bit], int((value >> i) & 1)) << "bit " << bit << " of " << pair.desc;
        }
    }
    // The loop above sees only what is stored; this pass finds bits the model holds that no piece
    // covers.
    for (std::size_t area = 0; area < areas.size(); ++area) {
        for (unsigned bit = 0; bit < areas[area].width; ++bit)
            ASSERT_EQ(model.bits[area][bit] >= 0, covered[area][bit]) << "area " << area << " bit " << bit;
    }
}

/** The queries agree with the model on one register. */
void checkQueries(const RegisterStateGenericPtr &state, const BitModel &model, std::size_t area,
                  const RegisterDescriptor &q) {
    EXPECT_EQ(state->is_partly_stored(q), model.partly(area, q.get_offset(), q.get_nbits())) << q;
    EXPECT_EQ(state->is_wholly_stored(q), model.wholly(area, q.get_offset(), q.get_nbits())) << q;
    std::string parts;
    // The model's runs ignore piece boundaries, so neighbouring pieces 0+8 and 8+8 must come back
    // as the single interval "0+16 ", and intervals must come in ascending order.
    for (const auto &node : state->stored_parts(q))
        parts += std::to_string(node.first.first()) + "+" + std::to_string(node.first.size()) + " ";
    EXPECT_EQ(parts, model.runs(area, q.get_offset(), q.get_nbits())) << q;
    std::size_t overlapping = 0;
    for (const RegPair &pair : state->overlappingRegisters(q)) {
        // Both ranges are half-open, so touching is not overlapping: a piece of 8 bits at offset 8
        // does not overlap a query starting at 16.
        EXPECT_TRUE(pair.desc.get_offset() < q.get_offset() + q.get_nbits() &&
                    q.get_offset() < pair.desc.get_offset() + pair.desc.get_nbits())
            << pair.desc << " listed as overlapping " << q;
        ++overlapping;
    }
    EXPECT_EQ(overlapping > 0, model.partly(area, q.get_offset(), q.get_nbits())) << q;
}

struct Flags {
    bool coalesce;
    bool create;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it must stay
// in the namespace of Flags.
void PrintTo(const Flags &f, std::ostream *out) {
    *out << (f.coalesce ? "coalescing" : "keeping boundaries") << ", " << (f.create ? "creating" : "not creating");
}

class GenericStateModel : public ::testing::TestWithParam<Flags> {};

// The order must match the names array in the test, which is indexed by these values.
enum Operation { READ, WRITE, ERASE, REFILL };

TEST_P(GenericStateModel, AgreesWithPerBitModelAfterEveryStep) {
    const Flags flags = GetParam();
    for (unsigned seed = 1; seed <= 12; ++seed) {
        // A fixed seed per round makes a failure repeatable from the seed and step in the trace.
        // Adding or removing a draw changes everything drawn after it.
        std::mt19937_64 rng(seed);
        auto below = [&rng](unsigned n) { return unsigned(rng() % n); };
        auto randomBits = [&rng](unsigned nbits) { return ((Bits(rng()) << 64) | Bits(rng())) & maskOf(nbits); };
        auto randomRegister = [&](std::size_t area) {
            unsigned offset = below(areas[area].width);
            // The offset is below the width, so at least one bit remains. In the 40-bit area,
            // offset 30 allows sizes 1 to 10 and offset 39 only size 1.
            unsigned nbits = 1 + below(areas[area].width - offset);
            return reg(areas[area].major, areas[area].minor, offset, nbits);
        };

        RegisterStateGenericPtr state = RegisterStateGeneric::instance(CommentedValue::number(1, 0), testDictionary());
        FailingOperatorsPtr ops = FailingOperators::instance();
        BitModel model;

        // Some stored bits to start from, so that a state that may not create locations has
        // something to access.
        for (int i = 0; i < 6; ++i) {
            std::size_t area = below(areas.size());
            RegisterDescriptor r = randomRegister(area);
            Bits value = randomBits(r.get_nbits());
            state->writeRegister(r, CommentedValue::number(r.get_nbits(), value), ops.get());
            model.store(area, r.get_offset(), r.get_nbits(), value);
        }
        // Set only after the starting writes, which have to create locations even in the runs
        // where creating is then switched off.
        state->accessModifiesExistingLocations(flags.coalesce);
        state->accessCreatesLocations(flags.create);

        for (int step = 0; step < 300; ++step) {
            std::size_t area = below(areas.size());
            RegisterDescriptor r = randomRegister(area);
            unsigned pick = below(20);
            // Of 20 picks, 8 read, 8 write, 3 erase and 1 refills. Without refills, a state that
            // may not create locations would only lose bits to the erases.
            Operation op = pick < 8 ? READ : pick < 16 ? WRITE : pick < 19 ? ERASE : REFILL;
            if (op == REFILL)
                r = reg(areas[area].major, areas[area].minor, 0, areas[area].width);
            // Serves as the default for a read and as the data for a write or refill.
            Bits value = randomBits(r.get_nbits());
            bool inject = below(5) == 0;
            // The failure starts at the first to fourth operator call. An access that makes fewer
            // calls completes normally, so an injected step is allowed, but not required, to
            // throw.
            ops->failFrom(inject ? 1 + below(4) : 0);

            static const char *const names[] = {"read", "write", "erase", "refill"};
            SCOPED_TRACE("seed " + std::to_string(seed) + " step " + std::to_string(step) + ": " + names[op] +
                         " " + text(r) + (inject ? " failing from call " + std::to_string(ops->failAt) : ""));

            const std::string before = snapshot(state);
            // Takes the pieces of the whole area, not just those under r, so that boundaries
            // outside the accessed range are checked too.
            const RegPairs oldPieces = areaPieces(state, r.get_major(), r.get_minor());
            // Must be worked out before the model changes. Refill is left out because it switches
            // creating on for its write, and erase because missing bits are no error for it.
            const bool notPresent = !flags.create && (op == READ || op == WRITE) &&
                                    !model.wholly(area, r.get_offset(), r.get_nbits());
            const Bits expectedRead = model.read(area, r.get_offset(), r.get_nbits(), value);
            bool done = false;
            try {
                switch (op) {
                    case READ: {
                        SValuePtr got = state->readRegister(r, CommentedValue::number(r.get_nbits(), value), ops.get());
                        ASSERT_EQ(got->get_width(), r.get_nbits());
                        ASSERT_TRUE(got->is_number());
                        EXPECT_TRUE(bits(got) == expectedRead) << toHex(bits(got)) << " instead of " << toHex(expectedRead);
                        // A read stores what it answered: missing bits take the default and are
                        // held from then on. Where creating is off, only wholly held registers get
                        // here, so this changes nothing.
                        model.store(area, r.get_offset(), r.get_nbits(), expectedRead);
                        break;
                    }
                    case WRITE:
                        state->writeRegister(r, CommentedValue::number(r.get_nbits(), value), ops.get());
                        model.store(area, r.get_offset(), r.get_nbits(), value);
                        break;
                    case ERASE:
                        state->erase_register(r, ops.get());
                        model.erase(area, r.get_offset(), r.get_nbits());
                        break;
                    case REFILL:
                        // If the write throws, the line that puts the flag back is skipped; the
                        // std::runtime_error handler restores it instead.
                        state->accessCreatesLocations(true);
                        state->writeRegister(r, CommentedValue::number(r.get_nbits(), value), ops.get());
                        state->accessCreatesLocations(flags.create);
                        model.store(area, r.get_offset(), r.get_nbits(), value);
                        break;
                }
                done = true;
                EXPECT_FALSE(notPresent) << "missing bits were accessed without an error";
            } catch (const RegisterStateGeneric::RegisterNotPresent &e) {
                EXPECT_TRUE(notPresent) << "wholly stored register reported missing";
                EXPECT_STREQ(e.what(), "accessed register is not available in register state");
                // The snapshot includes the addresses of the value objects, so even replacing a
                // value by an equal one counts as a change.
                EXPECT_EQ(snapshot(state), before);
            } catch (const std::runtime_error &e) {
                // The only other error accepted is the one the operators were told to throw, and
                // only in a step that asked for it.
                EXPECT_TRUE(inject) << e.what();
                EXPECT_STREQ(e.what(), "injected");
                EXPECT_EQ(snapshot(state), before) << "a failed access changed the state";
                state->accessCreatesLocations(flags.create);
            }
            ops->failFrom(0);

            // Stops the test here if the helper hit a fatal assertion, which by itself would only
            // have ended the helper.
            ASSERT_NO_FATAL_FAILURE(checkAgainstModel(state, model));
            // An access that threw left the old pieces in place, so neither layout rule applies to
            // it.
            if (done && (op == READ || op == WRITE)) {
                // With pieces 0+16 and 16+16, accessing 16 bits at offset 8 must leave a single
                // piece 8+16 when coalescing; otherwise both old pieces must still be stored
                // exactly.
                if (flags.coalesce) {
                    EXPECT_TRUE(state->is_exactly_stored(r)) << "no single piece for the accessed register";
                } else {
                    // Without coalescing, no boundary of an earlier piece moves.
                    for (const RegPair &old : oldPieces)
                        EXPECT_TRUE(state->is_exactly_stored(old.desc)) << old.desc << " lost its boundaries";
                }
            }
            // Drawn independently of the accessed register, so areas the step did not touch are
            // queried as well.
            std::size_t queried = below(areas.size());
            checkQueries(state, model, queried, randomRegister(queried));
            // EXPECT failures do not stop the test, so this ends it, remaining seeds included, at
            // the first step that disagrees.
            if (::testing::Test::HasFailure())
                return;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(AllFlags, GenericStateModel,
                         ::testing::Values(Flags{true, true}, Flags{true, false}, Flags{false, true},
                                           Flags{false, false}),
                         [](const ::testing::TestParamInfo<Flags> &info) {
                             // Test names must be unique and may not contain blanks, so the
                             // PrintTo text cannot serve here. Flags{false, true} becomes
                             // KeepingBoundariesCreating.
                             return std::string(info.param.coalesce ? "Coalescing" : "KeepingBoundaries") +
                                    (info.param.create ? "Creating" : "NotCreating");
                         });

} // namespace
