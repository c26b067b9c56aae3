// The generic register state's storage: reads, writes and erases over partial overlaps under both
// flags, the operator calls they make, missing registers, initialisers, copies, queries,
// traversal, calls through the virtual operations and violated preconditions.
#include "RecordingOperators.h"
#include "RegisterStateGenericSupport.h"
#include "RegisterTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

using namespace GenericStateTests;

namespace {

/** A state over the test dictionary with recording operators. */
struct StateAndOps {
    // The prototype value is a one-bit zero. A state made this way has no areas yet and both flags
    // on, so the first access to a register finds nothing stored.
    RegisterStateGenericPtr state = RegisterStateGeneric::instance(num(1, 0), testDictionary());
    RecordingOperatorsPtr ops = RecordingOperators::instance(testDictionary());

    // The default is built as wide as the register, because readRegister requires equal widths. A
    // test that cares which object is stored calls readRegister itself, since the default made
    // here is lost to the caller.
    SValuePtr read(const RegisterDescriptor &r, Bits dflt = 0) {
        return state->readRegister(r, num(r.get_nbits(), dflt), ops.get());
    }
    // As in read, the value takes the register's width, which writeRegister insists on.
    void write(const RegisterDescriptor &r, Bits value) { state->writeRegister(r, num(r.get_nbits(), value), ops.get()); }
    void erase(const RegisterDescriptor &r) { state->erase_register(r, ops.get()); }
    /** The operator calls since the last look. */
    std::string calls() {
        // The calls are joined before they are forgotten, so a second look straight afterwards
        // gives an empty text. A test that wants the calls of one access must therefore look once
        // before it, to drop what the setup asked for.
        std::string result = join(ops->calls);
        ops->forget();
        return result;
    }
};

// Inheriting the state and its operators lets the test bodies use state, ops, read and write
// directly. The framework builds a new fixture object for each test, so nothing stored by one test
// reaches the next.
class GenericState : public ::testing::Test, public StateAndOps {};

// ---------------------------------------------------------------------------------------------
// Reads, writes and erases: stored pieces and operator calls
// ---------------------------------------------------------------------------------------------

struct AccessCase {
    const char *what;
    // The value given to accessModifiesExistingLocations after the setup. True lets an access cut,
    // join and reorder stored pieces; false keeps the boundaries of the pieces already there.
    bool coalesce;
    std::function<void(StateAndOps &)> setup; // runs with both flags on, then its calls are forgotten
    std::function<std::string(StateAndOps &)> access; // the text to compare
    // Writes and erases have no answer, so their rows expect an empty text here.
    std::string result;
    std::string pieces; // of area (0, 0) afterwards, in stored order
    std::string calls;  // the operators asked for by the access
};

// The framework finds this function by the argument's type and prints the description when a row
// fails, in place of the raw bytes of the structure.
void PrintTo(const AccessCase &c, std::ostream *out) {
    *out << c.what;
}

class AccessTable : public ::testing::TestWithParam<AccessCase> {};

// The access runs first, inside the comparison of its answer. The pieces and the recorded calls
// are looked at afterwards, so the order of these three expectations matters.
TEST_P(AccessTable, PiecesResultAndOperatorCalls) {
    const AccessCase &c = GetParam();
    StateAndOps s;
    // A row with a null setup starts without any area, which is how the first read of an area is
    // reached. Calling an empty std::function would throw, hence the test.
    if (c.setup)
        c.setup(s);
    // Looking at the calls and ignoring the answer drops what the setup recorded; otherwise it
    // would appear in front of the calls of the access.
    s.calls();
    s.state->accessModifiesExistingLocations(c.coalesce);
    EXPECT_EQ(c.access(s), c.result);
    EXPECT_EQ(areaText(s.state), c.pieces);
    EXPECT_EQ(s.calls(), c.calls);
}

// Gives the answer as value and width, for example 0x77[8], so a wrong width fails the comparison
// as well as a wrong value.
std::string readText(StateAndOps &s, const RegisterDescriptor &r, Bits dflt) {
    return valueText(s.read(r, dflt));
}

// The empty text lets a write stand in the same column as a read. What the write did is judged by
// the pieces and the calls.
std::string writeText(StateAndOps &s, const RegisterDescriptor &r, Bits value) {
    s.write(r, value);
    return "";
}

// Bytes at bits 0, 16, 32 and 48 of area (0, 0), in that order.
void fourBytes(StateAndOps &s) {
    // The arguments of r0 are the offset and the width in area (0, 0). Eight unstored bits lie
    // between one byte and the next, so an access to one byte overlaps no other piece and a change
    // of order is easy to see.
    s.write(r0(0, 8), 1);
    s.write(r0(16, 8), 2);
    s.write(r0(32, 8), 3);
    s.write(r0(48, 8), 4);
}

// Pieces read as offset:value[width]. The two numbers after an extract are the first bit and one
// past the last, so bits 8 to 15 are "8 16". Bits below the accessed register come from
// unsignedExtend to a smaller width, the others from extract. Reading bits 8 to 15 of
// 0x1122334455667788 takes 0x88 from below, 0x77 as the answer and 0x112233445566 from above. The
// calls are compared in order, so a correct result reached by other calls still fails.
const AccessCase accessCases[] = {
    {"first read of an area stores the default", true, nullptr,
     [](StateAndOps &s) { return readText(s, r0(0, 64), 0x55); }, "0x55[64]", "0:0x55[64]", ""},
    {"read of an erased area extracts the default", true,
     [](StateAndOps &s) {
         // The erase removes the bits but leaves the area in place. The read that follows is then
         // no first read: it treats all 16 bits as a gap and extracts them from the default, where
         // a first read asks the operators for nothing.
         s.write(r0(0, 64), 1);
         s.erase(r0(0, 64));
     },
     [](StateAndOps &s) { return readText(s, r0(0, 16), 0x1234); }, "0x1234[16]", "0:0x1234[16]",
     "extract 0x1234[16] 0 16"},
    {"read of one exactly stored piece is still an extract", true,
     [](StateAndOps &s) { s.write(r0(0, 64), 0x77); },
     [](StateAndOps &s) { return readText(s, r0(0, 64), 0); }, "0x77[64]", "0:0x77[64]",
     "extract 0x77[64] 0 64"},
    {"write of the low half keeps the high half before the new piece", true,
     [](StateAndOps &s) { s.write(r0(0, 64), 0x1122334455667788); },
     [](StateAndOps &s) { return writeText(s, r0(0, 32), 0xaabbccdd); }, "",
     "32:0x11223344[32] 0:0xaabbccdd[32]", "extract 0x1122334455667788[64] 0 32; extract 0x1122334455667788[64] 32 64"},
    {"coalescing read joins two halves, low half first", true,
     [](StateAndOps &s) {
         // The second write puts the remaining high half in front of the new low half. The read
         // therefore extracts the high half first, in stored order, yet must join by offset:
         // 0xaabbccdd goes below 0x11223344.
         s.write(r0(0, 64), 0x1122334455667788);
         s.write(r0(0, 32), 0xaabbccdd);
     },
     [](StateAndOps &s) { return readText(s, r0(0, 64), 0); }, "0x11223344aabbccdd[64]",
     "0:0x11223344aabbccdd[64]",
     "extract 0x11223344[32] 0 32; extract 0xaabbccdd[32] 0 32; concat 0xaabbccdd[32] 0x11223344[32]"},
    {"coalescing read of a middle byte leaves low, high, then the byte read", true,
     [](StateAndOps &s) { s.write(r0(0, 64), 0x1122334455667788); },
     [](StateAndOps &s) { return readText(s, r0(8, 8), 0); }, "0x77[8]",
     "0:0x88[8] 16:0x112233445566[48] 8:0x77[8]",
     "unsignedExtend 0x1122334455667788[64] 8; extract 0x1122334455667788[64] 8 16; "
     "extract 0x1122334455667788[64] 16 64"},
    {"coalescing read over a gap takes the default's bits for it", true,
     [](StateAndOps &s) {
         // Bits 8 to 15 stay unstored. The read fills them with 0xff from the default and joins
         // upwards from bit 0: 0x11, then 0xff11, then 0x3333ff11. With coalescing on, that single
         // value replaces both pieces.
         s.write(r0(0, 8), 0x11);
         s.write(r0(16, 16), 0x3333);
     },
     [](StateAndOps &s) { return readText(s, r0(0, 32), 0xffffffff); }, "0x3333ff11[32]",
     "0:0x3333ff11[32]",
     "extract 0x11[8] 0 8; extract 0x3333[16] 0 16; extract 0xffffffff[32] 8 16; "
     "concat 0x11[8] 0xff[8]; concat 0xff11[16] 0x3333[16]"},
    {"read without coalescing adds one piece for the gap only", false,
     [](StateAndOps &s) {
         // The same pieces as in the coalescing row above give the same answer through the same
         // calls. The difference is in the storage: both pieces stay as they are and 0xff for bits
         // 8 to 15 is added behind them.
         s.write(r0(0, 8), 0x11);
         s.write(r0(16, 16), 0x3333);
     },
     [](StateAndOps &s) { return readText(s, r0(0, 32), 0xffffffff); }, "0x3333ff11[32]",
     "0:0x11[8] 16:0x3333[16] 8:0xff[8]",
     "extract 0x11[8] 0 8; extract 0x3333[16] 0 16; extract 0xffffffff[32] 8 16; "
     "concat 0x11[8] 0xff[8]; concat 0xff11[16] 0x3333[16]"},
    {"read without coalescing of a piece's middle changes no piece", false,
     [](StateAndOps &s) { s.write(r0(0, 64), 0x1122334455667788); },
     [](StateAndOps &s) { return readText(s, r0(8, 8), 0); }, "0x77[8]", "0:0x1122334455667788[64]",
     "unsignedExtend 0x1122334455667788[64] 8; extract 0x1122334455667788[64] 8 16; "
     "extract 0x1122334455667788[64] 16 64"},
    {"write without coalescing into a piece's middle rebuilds it in place", false,
     [](StateAndOps &s) { s.write(r0(0, 64), 0x1122334455667788); },
     [](StateAndOps &s) { return writeText(s, r0(8, 8), 0xee); }, "", "0:0x112233445566ee88[64]",
     // the scan first, then the piece's new value: below, the written slice, above
     "unsignedExtend 0x1122334455667788[64] 8; extract 0x1122334455667788[64] 8 16; "
     "extract 0x1122334455667788[64] 16 64; unsignedExtend 0x1122334455667788[64] 8; extract 0xee[8] 0 8; "
     "concat 0x88[8] 0xee[8]; extract 0x1122334455667788[64] 16 64; concat 0xee88[16] 0x112233445566[48]"},
    {"write without coalescing over two pieces and a gap", false,
     [](StateAndOps &s) {
         // The write covers bits 4 to 19 with 0xabcd. The first piece keeps its low 0x1 and takes
         // 0xd, giving 0xd1. The second takes 0xa at the bottom and keeps 0x333, giving 0x333a.
         // The gap at bits 8 to 15 gets 0xbc, the value's bits 4 to 11, as a new piece at the end.
         s.write(r0(0, 8), 0x11);
         s.write(r0(16, 16), 0x3333);
     },
     [](StateAndOps &s) { return writeText(s, r0(4, 16), 0xabcd); }, "", "0:0xd1[8] 16:0x333a[16] 8:0xbc[8]",
     "unsignedExtend 0x11[8] 4; extract 0x11[8] 4 8; extract 0x3333[16] 0 4; extract 0x3333[16] 4 16; "
     "unsignedExtend 0x11[8] 4; extract 0xabcd[16] 0 4; concat 0x1[4] 0xd[4]; "
     "extract 0xabcd[16] 12 16; extract 0x3333[16] 4 16; concat 0xa[4] 0x333[12]; extract 0xabcd[16] 4 12"},
    {"coalescing write over two pieces keeps their outer bits", true,
     [](StateAndOps &s) {
         // With coalescing the same write cuts both pieces instead of rebuilding them. Bits 0 to 3
         // and 20 to 31 survive as pieces of their own, and 0xabcd is stored whole behind them.
         s.write(r0(0, 8), 0x11);
         s.write(r0(16, 16), 0x3333);
     },
     [](StateAndOps &s) { return writeText(s, r0(4, 16), 0xabcd); }, "", "0:0x1[4] 20:0x333[12] 4:0xabcd[16]",
     "unsignedExtend 0x11[8] 4; extract 0x11[8] 4 8; extract 0x3333[16] 0 4; extract 0x3333[16] 4 16"},
    {"erase keeps the bits below and above", true,
     [](StateAndOps &s) {
         // Erasing bits 8 to 15 of 0xaabbccdd drops 0xcc and leaves 0xdd at bit 0 and 0xaabb at
         // bit 16. The second piece is untouched and comes first in the result, because the
         // remains of a cut piece are stored after the pieces that did not overlap.
         s.write(r0(0, 32), 0xaabbccdd);
         s.write(r0(40, 8), 0x99);
     },
     [](StateAndOps &s) {
         // An erase has no answer, so the lambda supplies the empty text that the result column
         // expects.
         s.erase(r0(8, 8));
         return std::string();
     },
     "", "40:0x99[8] 0:0xdd[8] 16:0xaabb[16]", "unsignedExtend 0xaabbccdd[32] 8; extract 0xaabbccdd[32] 16 32"},
    {"erase keeps the other pieces in their order", true,
     fourBytes,
     [](StateAndOps &s) {
         // The erased register matches one piece exactly. Nothing remains below or above it, so
         // the operators are not asked for anything.
         s.erase(r0(16, 8));
         return std::string();
     },
     "", "0:0x1[8] 32:0x3[8] 48:0x4[8]", ""},
    {"coalescing write keeps the other pieces in their order", true,
     fourBytes,
     [](StateAndOps &s) { return writeText(s, r0(16, 8), 9); }, "", "0:0x1[8] 32:0x3[8] 48:0x4[8] 16:0x9[8]",
     "extract 0x2[8] 0 8"},
    {"coalescing read of one exact piece moves it after the others", true, fourBytes,
     [](StateAndOps &s) { return readText(s, r0(16, 8), 0); }, "0x2[8]", "0:0x1[8] 32:0x3[8] 48:0x4[8] 16:0x2[8]",
     "extract 0x2[8] 0 8"},
    {"read of one exact piece with boundaries kept moves nothing", false, fourBytes,
     [](StateAndOps &s) { return readText(s, r0(32, 8), 0); }, "0x3[8]", "0:0x1[8] 16:0x2[8] 32:0x3[8] 48:0x4[8]",
     "extract 0x3[8] 0 8"},
    {"write of one exact piece with boundaries kept stays in place", false, fourBytes,
     [](StateAndOps &s) { return writeText(s, r0(32, 8), 7); }, "", "0:0x1[8] 16:0x2[8] 32:0x7[8] 48:0x4[8]",
     "extract 0x3[8] 0 8; extract 0x7[8] 0 8"},
    {"erase of every bit leaves an empty area", true, [](StateAndOps &s) { s.write(r0(0, 16), 0xffff); },
     [](StateAndOps &s) {
         // The erase is wider than what is stored. Bits 16 to 63 were never written, which is no
         // error, and an area without pieces gives an empty text.
         s.erase(r0(0, 64));
         return std::string();
     },
     "", "", ""},
};

INSTANTIATE_TEST_SUITE_P(Cases, AccessTable, ::testing::ValuesIn(accessCases));

// ---------------------------------------------------------------------------------------------
// Stored objects and comments
// ---------------------------------------------------------------------------------------------

TEST_F(GenericState, FirstReadStoresANamedCopyOfTheDefault) {
    // The default is kept in a variable so that its identity and its comment can be compared with
    // the stored object after the read.
    SValuePtr dflt = num(64, 7);
    SValuePtr got = state->readRegister(r0(0, 64), dflt, ops.get());
    EXPECT_NE(getRawPointer(got), getRawPointer(dflt)) << "the caller's default was stored";
    ASSERT_EQ(areaPieces(state, 0, 0).size(), 1u);
    // The read hands out the stored object itself, so a comment set on one is seen through the
    // other.
    EXPECT_EQ(getRawPointer(areaPieces(state, 0, 0)[0].value), getRawPointer(got)) << "the answer is not the stored value";
    EXPECT_EQ(got->get_comment(), "r0_0");
    // The name goes on the stored copy. Were it set on the caller's object, a default used for
    // several reads would carry the name of the first register.
    EXPECT_EQ(dflt->get_comment(), "");

    // No name for these bits: no comment. A default that has a comment keeps it.
    EXPECT_EQ(read(reg(0, 1, 8, 8))->get_comment(), "");
    // This default already has a comment, so the first read of the area keeps "mine" instead of
    // setting a name.
    EXPECT_EQ(state->readRegister(reg(2, 0, 0, 64), CommentedValue::instance(64, Value::NUMBER, 0, "mine"), ops.get())
                  ->get_comment(),
              "mine");
}

TEST_F(GenericState, ReadOfAnExistingEmptyAreaSetsNoComment) {
    write(r0(0, 64), 1);
    // The erase removes the values but not the area. Names are given on the first read of an area,
    // so the read below returns a value without a comment.
    state->erase_register(r0(0, 64), ops.get());
    EXPECT_EQ(read(r0(0, 64))->get_comment(), "");
}

TEST_F(GenericState, ReadsWritesAndErasesChangeNoWritersOrProperties) {
    // Writers and properties are recorded before any value exists, which shows that they are kept
    // apart from the stored pieces. The write, the read that cuts the value and the erase must all
    // leave them alone.
    state->insertWriters(r0(0, 8), addresses({4}));
    state->updateReadProperties(r0(0, 8));
    write(r0(0, 64), 5);
    read(r0(0, 32));
    erase(r0(0, 64));
    // Asked for 64 bits, the state answers with the writers of all the bits among them. The single
    // address recorded for bits 0 to 7 is therefore still the whole answer.
    EXPECT_EQ(state->get_latest_writers(r0(0, 64)), std::set<unsigned long>{4});
    EXPECT_EQ(propertiesText(state->getPropertiesUnion(r0(0, 64))), "0 3 5");
}

TEST_F(GenericState, WriteOfANewAreaStoresTheCallersValue) {
    SValuePtr value = num(64, 9);
    state->writeRegister(reg(2, 0, 0, 64), value, ops.get());
    ASSERT_EQ(areaPieces(state, 2, 0).size(), 1u);
    // Unlike a first read, which stores a copy of its default, a write to a new area stores the
    // very object it was given.
    EXPECT_EQ(getRawPointer(areaPieces(state, 2, 0)[0].value), getRawPointer(value));

    // With coalescing, the whole-register write also stores the caller's object.
    SValuePtr second = num(32, 3);
    state->writeRegister(reg(2, 0, 0, 32), second, ops.get());
    // A coalescing write puts the new piece behind what is left of the old one, so the object to
    // compare is the last in the area.
    EXPECT_EQ(getRawPointer(areaPieces(state, 2, 0).back().value), getRawPointer(second));
}

// ---------------------------------------------------------------------------------------------
// Missing registers when the state may not create locations
// ---------------------------------------------------------------------------------------------

struct MissingCase {
    const char *what;
    // The register to access. Its place relative to the pieces stored by the test decides what
    // present must say.
    RegisterDescriptor reg;
    bool present; // wholly stored after the setup below
};

void PrintTo(const MissingCase &c, std::ostream *out) {
    *out << c.what;
}

// GenericState already brings in the framework's test class, so the parameter comes from
// WithParamInterface; TestWithParam would bring in that class a second time.
class MissingTable : public GenericState, public ::testing::WithParamInterface<MissingCase> {};

// Stored: bits 0..15 and 32..63 of area (0, 0); area (0, 1) is empty after an erase; nothing else.
TEST_P(MissingTable, NotPresentLeavesTheStateAsItWas) {
    const MissingCase &c = GetParam();
    for (bool coalesce : {true, false}) {
        SCOPED_TRACE(coalesce ? "coalescing" : "keeping boundaries");
        // A new state is needed for each flag value, because the end of the previous round left
        // the creating flag off and may have changed the pieces.
        state = RegisterStateGeneric::instance(num(1, 0), testDictionary());
        write(r0(0, 16), 0xabcd);
        write(r0(32, 32), 0x12345678);
        // Writing a byte and erasing it again leaves an area that exists without pieces. This has
        // to happen while the state may still create locations.
        write(reg(0, 1, 0, 8), 1);
        state->erase_register(reg(0, 1, 0, 8), ops.get());
        state->accessCreatesLocations(false);
        state->accessModifiesExistingLocations(coalesce);
        // The text is taken after both flags are set, so the comparisons below show changes made
        // by the failed accesses and not by the setup.
        const std::string before = snapshot(state);

        if (c.present) {
            // Being wholly stored is enough; the register need not match a piece. Bits 40 to 47
            // lie inside the piece at 32 to 63 and can be read and written with the creating flag
            // off.
            EXPECT_NO_THROW(read(c.reg));
            EXPECT_NO_THROW(write(c.reg, 0));
        } else {
            // The check for missing bits must come before any change. For bits 8 to 23 the lower
            // half is stored and the upper half is not, and a coalescing read that cut the piece
            // first would be caught by the snapshot.
            EXPECT_THROW(read(c.reg), RegisterStateGeneric::RegisterNotPresent);
            EXPECT_EQ(snapshot(state), before);
            EXPECT_THROW(write(c.reg, 0), RegisterStateGeneric::RegisterNotPresent);
            EXPECT_EQ(snapshot(state), before);
            // The missing area was not created: a read that may create it names the value.
            state->accessCreatesLocations(true);
            if (c.reg.get_major() == 2) {
                // A name is set on the first read of an area. Had one of the failed accesses left
                // an empty area behind, this comment would be empty.
                EXPECT_EQ(read(c.reg)->get_comment(), "pc_0");
            }
        }
        // Erasing is not affected by the flag.
        state->accessCreatesLocations(false);
        EXPECT_NO_THROW(state->erase_register(c.reg, ops.get()));
    }
}

// Presence is judged bit by bit. The register r0(0, 64) lacks bits 16 to 31, and r0(8, 16) has
// bits 8 to 15 but lacks 16 to 23.
const MissingCase missingCases[] = {
    {"area that does not exist", reg(2, 0, 0, 64), false},
    {"area that exists but is empty", reg(0, 1, 0, 8), false},
    {"register over a gap", r0(0, 64), false},
    {"register partly in a piece", r0(8, 16), false},
    {"register inside one piece", r0(40, 8), true},
    {"register over two pieces", r0(0, 16), true},
};

INSTANTIATE_TEST_SUITE_P(Cases, MissingTable, ::testing::ValuesIn(missingCases));

TEST_F(GenericState, NotPresentMessage) {
    state->accessCreatesLocations(false);
    // Catching std::runtime_error shows that callers who don't know the nested exception type can
    // still handle it and read its message.
    try {
        read(r0(0, 8));
        FAIL() << "no exception";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "accessed register is not available in register state");
    }
}

// ---------------------------------------------------------------------------------------------
// A failing operator leaves the state as it was
// ---------------------------------------------------------------------------------------------

TEST(GenericStateFailures, EveryOperatorFailureLeavesTheStateAsItWas) {
    typedef std::function<void(RegisterStateGeneric &, FailingOperators *)> Access;
    // Bits 4 to 43 are chosen to meet several situations at once: they cut the piece at 0 to 15,
    // cover the one at 24 to 39 wholly, and include unstored bits at 16 to 23 and 40 to 43.
    const std::vector<std::pair<const char *, Access>> accesses = {
        {"read", [](RegisterStateGeneric &s, FailingOperators *o) { s.readRegister(r0(4, 40), num(40, 0xff), o); }},
        {"write", [](RegisterStateGeneric &s, FailingOperators *o) { s.writeRegister(r0(4, 40), num(40, 0xff), o); }},
        {"erase", [](RegisterStateGeneric &s, FailingOperators *o) { s.erase_register(r0(4, 40), o); }},
    };
    for (bool coalesce : {true, false}) {
        for (const auto &access : accesses) {
            // The loop has no bound because the number of calls depends on the access and the
            // flag. An erase, for example, needs one call here, for the low four bits of the first
            // piece: failAt 1 fails and failAt 2 completes.
            for (std::size_t failAt = 1;; ++failAt) {
                SCOPED_TRACE(std::string(access.first) + (coalesce ? " coalescing" : " keeping boundaries") +
                             ", failing at call " + std::to_string(failAt));
                // State and operators are made anew for each failing point, so a change left by
                // one failure can't hide or cause another.
                FailingOperatorsPtr ops = FailingOperators::instance();
                RegisterStateGenericPtr state = RegisterStateGeneric::instance(num(1, 0), testDictionary());
                state->writeRegister(r0(0, 16), num(16, 0x1234), ops.get());
                state->writeRegister(r0(24, 16), num(16, 0x5678), ops.get());
                state->accessModifiesExistingLocations(coalesce);
                const std::string before = snapshot(state);
                // Failures are switched on after the setup and the snapshot, so the two writes
                // above succeed.
                ops->failFrom(failAt);
                try {
                    access.second(*state, ops.get());
                } catch (const std::runtime_error &e) {
                    // The message tells the injected failure from other exceptions of the same
                    // base type, such as the one for a missing register.
                    EXPECT_STREQ(e.what(), "injected");
                    EXPECT_EQ(snapshot(state), before);
                    continue;
                }
                // An access that completes at failAt 1 met no failure because it made no call, and
                // the loop would then have proved nothing.
                EXPECT_GT(failAt, 1u) << "the access asked the operators for nothing";
                break; // the access made fewer calls than failAt: every failing point was tried
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Initialisers, clear, clone
// ---------------------------------------------------------------------------------------------

/** "name=value/comment" of each piece in stored order. */
std::string namedPieces(const RegisterStateGenericPtr &state) {
    // The names come from the test dictionary and not from the state, so the helper also works for
    // a state that has no dictionary.
    RegisterNames names(testDictionary());
    std::string result;
    for (const RegPair &pair : state->get_stored_registers())
        result += names(pair.desc) + "=" + valueText(pair.value) + "/" + pair.value->get_comment() + " ";
    return result;
}

TEST_F(GenericState, InitialisersFollowTheDictionaryLists) {
    write(reg(5, 5, 0, 8), 1); // a register outside the dictionary goes away with the clear
    state->zero();
    // The expected order is that of the areas. The empty text after each slash shows that zero
    // gives its values no comment.
    EXPECT_EQ(namedPieces(state), "r0=0x0[64]/ r1=0x0[64]/ flags=0x0[32]/ pc=0x0[64]/ ");

    state->initialize_large();
    // The same registers as after zero, now undefined and named. No zero value remains, because
    // this initialiser also begins with a clear.
    EXPECT_EQ(namedPieces(state),
              "r0=undefined[64]/r0_0 r1=undefined[64]/r1_0 flags=undefined[32]/flags_0 pc=undefined[64]/pc_0 ");

    // The narrowest registers, per area in the dictionary's order; names only where the
    // dictionary has one.
    state->initialize_small();
    std::vector<RegisterDescriptor> smallest = testDictionary()->get_smallest_registers();
    // The state lists its pieces area by area. A stable sort by area brings the dictionary's list
    // into that form while registers of one area keep their relative order; an unstable sort could
    // swap them and fail the comparison.
    std::stable_sort(smallest.begin(), smallest.end(), [](const RegisterDescriptor &a, const RegisterDescriptor &b) {
        return RegisterStateGeneric::RegStore(a) < RegisterStateGeneric::RegStore(b);
    });
    std::string expected;
    for (const RegisterDescriptor &r : smallest) {
        // An empty name means that the dictionary has none for these bits. The expected comment is
        // then empty as well, rather than a bare "_0".
        const std::string &name = testDictionary()->lookup(r);
        expected += RegisterNames(testDictionary())(r) + "=undefined[" + std::to_string(r.get_nbits()) + "]/" +
                    (name.empty() ? "" : name + "_0") + " ";
    }
    EXPECT_EQ(namedPieces(state), expected);
    // The expected text was derived from the dictionary itself. These literal entries make sure
    // that it really contains named narrow registers, down to a single bit for cf.
    EXPECT_NE(expected.find("r0l=undefined[8]/r0l_0 r0h=undefined[8]/r0h_0"), std::string::npos) << expected;
    EXPECT_NE(expected.find("cf=undefined[1]/cf_0"), std::string::npos) << expected;
}

TEST_F(GenericState, ClearKeepsPropertiesAndDropsWriters) {
    write(r0(0, 64), 1);
    // Writers and properties are both recorded so that the clear can be seen to treat them
    // differently.
    state->set_latest_writer(r0(0, 64), 0x1000);
    state->updateReadProperties(r0(0, 64));
    state->clear();
    EXPECT_TRUE(state->get_stored_registers().empty());
    EXPECT_FALSE(state->hasWritersAny(r0(0, 64)));
    // Properties describe what has been done with a register rather than what it holds, and they
    // survive the clear. A caller that wants a state without history can't rely on clear alone.
    EXPECT_TRUE(state->getPropertiesUnion(r0(0, 64)).contains(BaseSemantics::PropertyRead));
    // The area went with the values: the next read is a first read again.
    EXPECT_EQ(read(r0(0, 64))->get_comment(), "r0_0");
}

TEST_F(GenericState, CloneCopiesValuesAndStartsWithBothFlagsOn) {
    BaseSemantics::MergerPtr merger(new BaseSemantics::Merger);
    // The merger, the two flags, the writers and the properties are all given values other than
    // those of a new state, so that a clone which forgot to copy one of them, or copied the flags,
    // would be noticed.
    state->set_merger(merger);
    write(r0(0, 64), 0x1234);
    state->set_latest_writer(r0(0, 64), 0x400);
    state->updateReadProperties(r0(0, 8));
    state->accessModifiesExistingLocations(false);
    state->accessCreatesLocations(false);

    // The clone comes back as a pointer to the base class. The cast also proves that the copy has
    // the same kind as its source.
    RegisterStateGenericPtr copy = boost::dynamic_pointer_cast<RegisterStateGeneric>(state->clone());
    ASSERT_TRUE(copy);
    // The merger and the prototype are shared between the copy and its source; the stored values
    // further down are not.
    EXPECT_EQ(getRawPointer(copy->get_merger()), getRawPointer(merger));
    EXPECT_EQ(getRawPointer(copy->get_protoval()), getRawPointer(state->get_protoval()));
    EXPECT_EQ(copy->get_register_dictionary(), testDictionary());
    EXPECT_TRUE(copy->get_coalesceOnRead());
    EXPECT_FALSE(state->get_coalesceOnRead());
    EXPECT_EQ(areaText(copy), areaText(state));
    // The text of the values is equal but the objects differ, so changing a value object in one
    // state does not show in the other.
    EXPECT_NE(getRawPointer(areaPieces(copy, 0, 0)[0].value), getRawPointer(areaPieces(state, 0, 0)[0].value));
    EXPECT_EQ(copy->get_latest_writers(r0(0, 64)), std::set<unsigned long>{0x400});
    EXPECT_TRUE(copy->hasPropertyAll(r0(0, 8), BaseSemantics::PropertyRead));

    // The copy may create locations and coalesce; the source still may not.
    EXPECT_NO_THROW(copy->readRegister(reg(2, 0, 0, 64), num(64, 0), ops.get()));
    EXPECT_THROW(state->readRegister(reg(2, 0, 0, 64), num(64, 0), ops.get()), RegisterStateGeneric::RegisterNotPresent);
    // The write splits 0x1234 in the copy: 0x34 stays at bits 0 to 7, the zeros at 16 to 63 stay,
    // and 0xff follows at bit 8. The source keeps its single 64-bit piece, so the two share no
    // list of pieces.
    copy->writeRegister(r0(8, 8), num(8, 0xff), ops.get());
    EXPECT_EQ(areaText(copy), "0:0x34[8] 16:0x0[48] 8:0xff[8]");
    EXPECT_EQ(areaText(state), "0:0x1234[64]");
}

TEST_F(GenericState, CreateMakesAnEmptyStateOfTheSameKind) {
    write(r0(0, 64), 1);
    // The creating flag is turned off in the source to show that a created state does not inherit
    // it: the write to the new state below succeeds.
    state->accessCreatesLocations(false);
    SValuePtr proto = num(8, 0);
    BaseSemantics::RegisterStatePtr made = state->create(proto, nullptr);
    RegisterStateGenericPtr fresh = boost::dynamic_pointer_cast<RegisterStateGeneric>(made);
    ASSERT_TRUE(fresh);
    EXPECT_TRUE(fresh->get_stored_registers().empty());
    // The dictionary is the one passed to create, here none, and is not taken from the source. A
    // write needs no names and so works without it.
    EXPECT_EQ(fresh->get_register_dictionary(), nullptr);
    EXPECT_EQ(getRawPointer(fresh->get_protoval()), getRawPointer(proto));
    EXPECT_NO_THROW(fresh->writeRegister(r0(0, 8), num(8, 1), ops.get()));
    // shared_from_this needs an object that a shared pointer already owns, which shows that create
    // returns a properly owned state.
    EXPECT_EQ(made->shared_from_this(), made);
}

// ---------------------------------------------------------------------------------------------
// Queries
// ---------------------------------------------------------------------------------------------

// Stored in area (0, 0): bits 0..7, 8..15 and 20..23, in that order; area (0, 1) does not exist.
class GenericStateQueries : public GenericState {
protected:
    // The first two bytes touch but remain two pieces, and bits 16 to 19 stay free. The queries
    // can thus be tried on an exact piece, on neighbouring pieces and over a gap.
    void SetUp() override {
        write(r0(0, 8), 1);
        write(r0(8, 8), 2);
        write(r0(20, 4), 3);
    }
};

TEST_F(GenericStateQueries, StoredTable) {
    struct Row {
        RegisterDescriptor reg;
        // Partly means at least one stored bit, wholly means no bit missing, exactly means one
        // piece with the same offset and width. Width 0 has no bit that could be missing, so it
        // counts as wholly but not partly stored.
        bool partly, wholly, exactly;
        // The stored bits within the register as offset+width, cut to its limits and with
        // neighbours joined. For r0(4, 20), bits 4 to 23, the two bytes give 4+12 and the last
        // piece gives 20+4.
        std::string parts;
    };
    const Row rows[] = {
        {r0(0, 8), true, true, true, "0+8"},
        {r0(0, 16), true, true, false, "0+16"},
        {r0(4, 20), true, false, false, "4+12 20+4"},
        {r0(16, 4), false, false, false, ""},
        {r0(23, 10), true, false, false, "23+1"},
        {r0(24, 40), false, false, false, ""},
        {reg(0, 1, 0, 8), false, false, false, ""},
        {reg(0, 1, 0, 0), false, true, false, ""},
        {r0(8, 0), false, true, false, ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(text(row.reg));
        EXPECT_EQ(state->is_partly_stored(row.reg), row.partly);
        EXPECT_EQ(state->is_wholly_stored(row.reg), row.wholly);
        EXPECT_EQ(state->is_exactly_stored(row.reg), row.exactly);
        std::string parts;
        // The key of each entry is an interval of bit positions in the area, not positions
        // relative to the register: for r0(23, 10) it starts at 23.
        for (const auto &node : state->stored_parts(row.reg))
            parts += (parts.empty() ? "" : " ") + std::to_string(node.first.first()) + "+" + std::to_string(node.first.size());
        EXPECT_EQ(parts, row.parts);
    }
    // The queries made no area: the first read of (0, 1) is still a first read.
    EXPECT_EQ(read(reg(0, 1, 0, 64))->get_comment(), "r1_0");
}

TEST_F(GenericStateQueries, OverlappingRegistersAndStoredRegistersKeepTheStoredOrder) {
    // The area with the highest number is written first on purpose. The full list further down
    // still has it last, so areas follow their own order while the pieces within one follow the
    // order in which they were stored.
    write(reg(2, 0, 0, 64), 9);
    write(reg(0, 1, 0, 32), 8);
    write(r0(40, 8), 4);
    // The pieces come back whole and are not cut to the register. Bits 4 to 43 touch the byte at 0
    // and the one at 40 only in part, yet both are listed with all 8 bits.
    EXPECT_EQ(piecesText(state->overlappingRegisters(r0(4, 40))), "0:0x1[8] 8:0x2[8] 20:0x3[4] 40:0x4[8]");
    EXPECT_EQ(piecesText(state->overlappingRegisters(r0(12, 8))), "8:0x2[8]");
    // Asking about an area that does not exist is allowed and gives an empty list.
    EXPECT_EQ(piecesText(state->overlappingRegisters(reg(3, 0, 0, 8))), "");

    std::string all;
    for (const RegPair &pair : state->get_stored_registers())
        all += text(pair.desc) + " ";
    EXPECT_EQ(all, "{0,0,0,8} {0,0,8,8} {0,0,20,4} {0,0,40,8} {0,1,0,32} {2,0,0,64} ");

    // The lists are copies: changing them changes nothing stored.
    RegPairs copy = state->get_stored_registers();
    // The element of the copied list is pointed at another value. This replaces a pointer in the
    // copy and leaves the stored pieces as they were.
    copy[0].value = num(8, 0xee);
    EXPECT_EQ(areaText(state), "0:0x1[8] 8:0x2[8] 20:0x3[4] 40:0x4[8]");
}

TEST_F(GenericStateQueries, TraverseVisitsInOrderAndReplacesWithNonNullAnswers) {
    write(reg(2, 0, 0, 64), 9);
    struct Doubler : RegisterStateGeneric::Visitor {
        std::string seen;
        SValuePtr operator()(const RegisterDescriptor &r, const SValuePtr &v) override {
            seen += text(r) + " ";
            // A null answer means that the piece keeps its value, so a visitor that just looks can
            // return null throughout.
            if (r.get_offset() == 8)
                return SValuePtr(); // leave it
            // An answer replaces the stored value and must keep the width of the piece, which
            // traverse checks.
            return num(r.get_nbits(), bits(v) * 2);
        }
    } visitor;
    state->traverse(visitor);
    EXPECT_EQ(visitor.seen, "{0,0,0,8} {0,0,8,8} {0,0,20,4} {2,0,0,64} ");
    // The values 1 and 3 are doubled to 2 and 6. The 2 at bit 8 is unchanged, because the visitor
    // gave no answer for it.
    EXPECT_EQ(areaText(state), "0:0x2[8] 8:0x2[8] 20:0x6[4]");
    EXPECT_EQ(areaText(state, 2, 0), "0:0x12[64]");
}

// ---------------------------------------------------------------------------------------------
// Flags and calls through the virtual operations
// ---------------------------------------------------------------------------------------------

TEST_F(GenericState, CoalescingFlagAccessors) {
    EXPECT_TRUE(state->get_coalesceOnRead());
    // The setter returns the flag's former value, not the new one, so a caller can restore it
    // later. Here it answers true while setting false.
    EXPECT_TRUE(state->set_coalesceOnRead(false));
    EXPECT_FALSE(state->get_coalesceOnRead());
    EXPECT_FALSE(state->set_coalesceOnRead(true));
    // Clearing the flag also returns what it was before, which is true after the preceding call.
    EXPECT_TRUE(state->clear_coalescOnRead());
    EXPECT_FALSE(state->get_coalesceOnRead());
    state->coalesceOnRead(true);
    EXPECT_TRUE(state->get_coalesceOnRead());
}

// Records which virtual operations the others reach.
class SpyState : public RegisterStateGeneric {
public:
    mutable std::vector<std::string> log;

    // While the base constructor runs, virtual calls do not reach the overrides of this class, so
    // the log holds nothing from the construction of the state.
    SpyState() : RegisterStateGeneric(num(1, 0), testDictionary()) { log.clear(); }

    // Each override notes the call and then passes it on. Without the forwarding the operation
    // would have no effect, and calls made further inside would never be reached or logged.
    void accessModifiesExistingLocations(bool b) override {
        log.push_back(std::string("accessModifiesExistingLocations ") + (b ? "1" : "0"));
        RegisterStateGeneric::accessModifiesExistingLocations(b);
    }
    void clear() override {
        log.push_back("clear");
        RegisterStateGeneric::clear();
    }
    void eraseWriters() override {
        log.push_back("eraseWriters");
        RegisterStateGeneric::eraseWriters();
    }
};

// Derived classes may replace these operations, so the others must call them virtually. A call
// bound directly to the base version would do the same work but be missing from the log. Since an
// override logs before it forwards, "clear; eraseWriters" means that the writers are erased from
// within clear, and zero reaches both by calling clear.
TEST(GenericStateVirtualCalls, OperationsCallOneAnotherThroughTheirSlots) {
    expectCalls<SpyState>({
        {"coalesceOnRead", [](SpyState &s) { s.coalesceOnRead(false); }, "accessModifiesExistingLocations 0"},
        {"set_coalesceOnRead", [](SpyState &s) { s.set_coalesceOnRead(true); }, "accessModifiesExistingLocations 1"},
        {"clear_coalescOnRead", [](SpyState &s) { s.clear_coalescOnRead(); }, "accessModifiesExistingLocations 0"},
        {"clear", [](SpyState &s) { s.clear(); }, "clear; eraseWriters"},
        {"zero", [](SpyState &s) { s.zero(); }, "clear; eraseWriters"},
        {"initialize_large", [](SpyState &s) { s.initialize_large(); }, "clear; eraseWriters"},
        {"initialize_small", [](SpyState &s) { s.initialize_small(); }, "clear; eraseWriters"},
        {"clear_latest_writers", [](SpyState &s) { s.clear_latest_writers(); }, "eraseWriters"},
    });
}

// ---------------------------------------------------------------------------------------------
// Violated preconditions
// ---------------------------------------------------------------------------------------------

struct DeathCase {
    const char *what;
    // Contains the whole scenario, including the making of the state, so that it runs in the child
    // process and leaves nothing behind in the parent.
    std::function<void()> run;
    // The text expected in the error output. Naming the failed condition tells an intended stop
    // from a crash for another reason.
    std::string report;
};

void PrintTo(const DeathCase &c, std::ostream *out) {
    *out << c.what;
}

class Preconditions : public ::testing::TestWithParam<DeathCase> {};

TEST_P(Preconditions, AreReported) {
    // This style starts the test program again for the child instead of continuing from a plain
    // fork, which is more dependable when other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // EXPECT_DEATH treats its second argument as a pattern. The reports contain brackets and dots,
    // so they are passed through literally to be matched as plain text.
    EXPECT_DEATH(GetParam().run(), literally(GetParam().report));
}

// Passing nullptr gives a state without a dictionary, for the rows that need the missing names to
// be reported.
RegisterStateGenericPtr someState(const RegisterDictionary *dict = testDictionary()) {
    return RegisterStateGeneric::instance(num(1, 0), dict);
}

// The rows call get() on the returned pointer at once. The temporary lives until the end of the
// full expression, so the operators exist for the whole of the access.
RecordingOperatorsPtr someOps() {
    return RecordingOperators::instance();
}

// Rows try to break one condition at a time, so that the report is not decided by the order of the
// checks. The read of width 0, for instance, has a default of width 0, so the widths agree and the
// register itself is at fault. A first read needs the dictionary for the name it sets, whereas a
// write to a new area does not.
const DeathCase deathCases[] = {
    {"null prototype", [] { RegisterStateGeneric::instance(SValuePtr(), testDictionary()); }, "null pointer: protoval_"},
    {"read of width 0", [] { someState()->readRegister(r0(0, 0), num(0, 0), someOps().get()); },
     "assertion failed: required: reg.is_valid()"},
    {"read without default", [] { someState()->readRegister(r0(0, 8), SValuePtr(), someOps().get()); },
     "null pointer: dflt"},
    {"read with a default of another width", [] { someState()->readRegister(r0(0, 8), num(16, 0), someOps().get()); },
     "assertion failed: required: reg.get_nbits() == dflt->get_width()"},
    {"read without operators", [] { someState()->readRegister(r0(0, 8), num(8, 0), nullptr); }, "null pointer: ops"},
    {"write without value", [] { someState()->writeRegister(r0(0, 8), SValuePtr(), someOps().get()); },
     "null pointer: value"},
    {"write of another width", [] { someState()->writeRegister(r0(0, 8), num(16, 0), someOps().get()); },
     "assertion failed: required: reg.get_nbits()==value->get_width() (value written to register must be the same "
     "width as the register)"},
    {"write without operators", [] { someState()->writeRegister(r0(0, 8), num(8, 0), nullptr); }, "null pointer: ops"},
    {"erase of width 0", [] { someState()->erase_register(r0(0, 0), someOps().get()); },
     "assertion failed: required: reg.is_valid()"},
    {"erase without operators", [] { someState()->erase_register(r0(0, 8), nullptr); }, "null pointer: ops"},
    {"overlapping registers of width 0", [] { someState()->overlappingRegisters(r0(0, 0)); },
     "assertion failed: required: needle.is_valid()"},
    {"traverse answer of another width",
     [] {
         RegisterStateGenericPtr s = someState();
         // Without a stored piece the visitor would never be called and the check on its answer
         // never reached.
         s->writeRegister(r0(0, 8), num(8, 0), someOps().get());
         struct Wrong : RegisterStateGeneric::Visitor {
             // The answer is nine bits wide for a piece of eight.
             SValuePtr operator()(const RegisterDescriptor &, const SValuePtr &) override { return num(9, 0); }
         } wrong;
         s->traverse(wrong);
     },
     "assertion failed: required: newval->get_width() == pair.desc.get_nbits()"},
    {"zero without dictionary", [] { someState(nullptr)->zero(); }, "null pointer: regdict"},
    {"initialize_large without dictionary", [] { someState(nullptr)->initialize_large(); }, "null pointer: regdict"},
    {"initialize_small without dictionary", [] { someState(nullptr)->initialize_small(); }, "null pointer: regdict"},
    {"first read without dictionary", [] { someState(nullptr)->readRegister(r0(0, 8), num(8, 0), someOps().get()); },
     "null pointer: regdict"},
    {"operator answering null",
     [] {
         RegisterStateGenericPtr s = someState();
         FailingOperatorsPtr ops = FailingOperators::instance();
         // The 16-bit piece makes the later read of 8 bits ask for an extract. A first read of an
         // area would ask for nothing, and the null answer would not be met.
         s->writeRegister(r0(0, 16), num(16, 0), ops.get());
         // Set after the write, so that the read is the access that receives the null answer.
         ops->answerNull = true;
         s->readRegister(r0(0, 8), num(8, 0), ops.get());
     },
     "null pointer: operatorResult"},
};

INSTANTIATE_TEST_SUITE_P(Cases, Preconditions, ::testing::ValuesIn(deathCases));

} // namespace
