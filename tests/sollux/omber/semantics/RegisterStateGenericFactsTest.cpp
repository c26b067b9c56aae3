// Writers, read and write properties, merge and print of the generic register state.
#include "RegisterStateGenericSupport.h"
#include "RegisterTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace GenericStateTests;
using namespace BaseSemantics;

namespace {

RegisterStateGenericPtr newState() {
    return RegisterStateGeneric::instance(num(1, 0), testDictionary());
}

/** A row whose text is computed on a fresh state. */
struct StateCase {
    const char *what;
    std::function<std::string(RegisterStateGeneric &)> run;
    std::string expected;
};

void PrintTo(const StateCase &c, std::ostream *out) {
    *out << c.what;
}

class WriterTable : public ::testing::TestWithParam<StateCase> {};
class PropertyTable : public ::testing::TestWithParam<StateCase> {};

TEST_P(WriterTable, Answers) {
    RegisterStateGenericPtr state = newState();
    EXPECT_EQ(GetParam().run(*state), GetParam().expected);
}

TEST_P(PropertyTable, Answers) {
    RegisterStateGenericPtr state = newState();
    EXPECT_EQ(GetParam().run(*state), GetParam().expected);
}

// Rows concatenate these without a separator, so "nonoyes" reads no, no, yes.
std::string yes(bool b) {
    return b ? "yes" : "no";
}

// hasWritersAll of a width-0 register tells whether the area has a writers entry at all.
std::string writersEntry(RegisterStateGeneric &s, unsigned minor = 0) {
    // A width of 0 has no bit that could lack a writer, so the answer depends on the area's entry
    // alone: yes while it exists, no once it is dropped.
    return yes(s.hasWritersAll(reg(0, minor, 0, 0)));
}

std::string writers(RegisterStateGeneric &s, const RegisterDescriptor &r) {
    return propertiesText(s.getWritersUnion(r));
}

const StateCase writerCases[] = {
    {"no writers anywhere",
     [](RegisterStateGeneric &s) {
         // Four answers but three words: writers() adds an empty string between the second no and
         // the third.
         return yes(s.hasWritersAny(r0(0, 64))) + yes(s.hasWritersAll(r0(0, 64))) + writers(s, r0(0, 64)) + writersEntry(s);
     },
     "nonono"},
    {"insert keeps earlier writers and adds",
     [](RegisterStateGeneric &s) {
         // The first range is bits 0 to 15, the second 8 to 23. The overlap at 8 to 15 must hold
         // both addresses, the outer parts one each, and bits 24 to 31 none.
         s.insertWriters(r0(0, 16), addresses({1}));
         s.insertWriters(r0(8, 16), addresses({2}));
         return writers(s, r0(0, 8)) + "|" + writers(s, r0(8, 8)) + "|" + writers(s, r0(16, 8)) + "|" + writers(s, r0(24, 8));
     },
     "1|1 2|2|"},
    {"inserting nothing makes no entry",
     [](RegisterStateGeneric &s) {
         s.insertWriters(r0(0, 16), addresses({}));
         return writersEntry(s);
     },
     "no"},
    {"set replaces the writers of the register's bits only",
     [](RegisterStateGeneric &s) {
         // Bits 8 to 15 are cut out of the 32-bit range and get {3}; the pieces on both sides keep
         // {1, 2}.
         s.insertWriters(r0(0, 32), addresses({1, 2}));
         s.setWriters(r0(8, 8), addresses({3}));
         return writers(s, r0(0, 8)) + "|" + writers(s, r0(8, 8)) + "|" + writers(s, r0(16, 16));
     },
     "1 2|3|1 2"},
    {"set of nothing erases and drops the area",
     [](RegisterStateGeneric &s) {
         // An empty set is passed on to eraseWriters for the register, as the spy test below
         // shows, and the area's entry goes with its last bits.
         s.insertWriters(r0(0, 32), addresses({1}));
         s.setWriters(r0(0, 32), addresses({}));
         return yes(s.hasWritersAny(r0(0, 64))) + writersEntry(s);
     },
     "nono"},
    {"erase of some writers keeps the others",
     [](RegisterStateGeneric &s) {
         // Address 9 is not a writer of these bits and is ignored. Bits 0 to 15 lose 1 and keep 2;
         // bits 16 to 31 lie outside the register and keep both.
         s.insertWriters(r0(0, 32), addresses({1, 2}));
         s.eraseWriters(r0(0, 16), addresses({1, 9}));
         return writers(s, r0(0, 16)) + "|" + writers(s, r0(16, 16)) + "|" + writersEntry(s);
     },
     "2|1 2|yes"},
    {"erase of the last writers drops the area",
     [](RegisterStateGeneric &s) {
         s.insertWriters(r0(0, 32), addresses({1}));
         s.insertWriters(reg(0, 1, 0, 8), addresses({1}));
         s.eraseWriters(r0(0, 32), addresses({1}));
         return yes(s.hasWritersAny(r0(0, 64))) + writersEntry(s) + writersEntry(s, 1);
     },
     "nonoyes"},
    {"erase of a register's writers keeps the rest of the area",
     [](RegisterStateGeneric &s) {
         s.insertWriters(r0(0, 32), addresses({1}));
         s.eraseWriters(r0(8, 8));
         return writers(s, r0(0, 8)) + "|" + writers(s, r0(8, 8)) + "|" + writers(s, r0(16, 16)) + "|" +
                yes(s.hasWritersAll(r0(0, 32)));
     },
     "1||1|no"},
    {"erase of every writer of an area drops it",
     [](RegisterStateGeneric &s) {
         s.insertWriters(r0(0, 32), addresses({1}));
         s.eraseWriters(r0(0, 64));
         return writersEntry(s);
     },
     "no"},
    {"all bits covered by two touching nodes with different writers",
     [](RegisterStateGeneric &s) {
         // The two sets differ, so the bits cannot share one node; the test for all must carry on
         // from bit 7 to bit 8. Bit 16 has no writer, hence no for width 17.
         s.insertWriters(r0(0, 8), addresses({1}));
         s.insertWriters(r0(8, 8), addresses({2}));
         return yes(s.hasWritersAll(r0(0, 16))) + yes(s.hasWritersAll(r0(0, 17)));
     },
     "yesno"},
    {"a gap of one bit is not all",
     [](RegisterStateGeneric &s) {
         // Bit 8 is free between 0 to 7 and 9 to 15. The last query covers bits 7 and 8 and is yes
         // thanks to bit 7.
         s.insertWriters(r0(0, 8), addresses({1}));
         s.insertWriters(r0(9, 7), addresses({1}));
         return yes(s.hasWritersAll(r0(0, 16))) + yes(s.hasWritersAny(r0(8, 1))) + yes(s.hasWritersAny(r0(7, 2)));
     },
     "nonoyes"},
    {"width 0: any is no, all is yes once the area has writers",
     [](RegisterStateGeneric &s) {
         s.insertWriters(r0(0, 8), addresses({1}));
         return yes(s.hasWritersAny(r0(0, 0))) + yes(s.hasWritersAll(r0(4, 0))) + writers(s, r0(4, 0));
     },
     "noyes"},
    {"intersection of {a, b} and {b, c} is {b}",
     [](RegisterStateGeneric &s) {
         s.insertWriters(r0(0, 8), addresses({10, 11}));
         s.insertWriters(r0(8, 8), addresses({11, 12}));
         return propertiesText(s.getWritersIntersection(r0(0, 16))) + "|" + writers(s, r0(0, 16));
     },
     "11|10 11 12"},
    {"bits without writers do not empty the intersection",
     [](RegisterStateGeneric &s) {
         // Bits 8 to 63 have no node and are skipped, leaving {10}. Where no node overlaps at all,
         // the result is the empty set.
         s.insertWriters(r0(0, 8), addresses({10}));
         return propertiesText(s.getWritersIntersection(r0(0, 64))) + "|" +
                propertiesText(s.getWritersIntersection(r0(8, 8)));
     },
     "10|"},
    {"latest writer replaces, clearing erases",
     [](RegisterStateGeneric &s) {
         // set_latest_writer replaces {1, 2} by 0x400, which is 1024, in the low half alone, so
         // the union over 64 bits is 1, 2, 1024. Clearing the high half leaves 1024, and the last
         // call drops the area's entry.
         s.insertWriters(r0(0, 64), addresses({1, 2}));
         s.set_latest_writer(r0(0, 32), 0x400);
         std::string before;
         for (unsigned long va : s.get_latest_writers(r0(0, 64)))
             before += std::to_string(va) + " ";
         s.clear_latest_writer(r0(32, 32));
         std::string after = propertiesText(s.getWritersUnion(r0(0, 64)));
         s.clear_latest_writers();
         return before + "|" + after + "|" + writersEntry(s);
     },
     "1 2 1024 |1024|no"},
};

INSTANTIATE_TEST_SUITE_P(Cases, WriterTable, ::testing::ValuesIn(writerCases));

std::string props(RegisterStateGeneric &s, const RegisterDescriptor &r) {
    return propertiesText(s.getPropertiesUnion(r));
}

// The digits in the expected texts are property values: 0 is PropertyRead, 1 PropertyWrite, 2
// PropertyInitialized, 3 read-before-write, 4 read-after-write and 5 read while uninitialised.
// Rows that pass bare 0, 1 or 2 use them as plain set members.
const StateCase propertyCases[] = {
    {"reads without a write mark read-before-write and uninitialised",
     [](RegisterStateGeneric &s) {
         s.updateReadProperties(r0(0, 64));
         std::string once = props(s, r0(0, 64));
         s.updateReadProperties(r0(0, 64));
         return once + "|" + props(s, r0(0, 64));
     },
     "0 3 5|0 3 5"},
    {"a read after a write marks read-after-write; the next write clears it",
     [](RegisterStateGeneric &s) {
         // The read after the write adds 4 to {0, 1, 3, 5}, and the second write takes 4 out
         // again. 3 and 5 record what happened before the first write and stay.
         s.updateReadProperties(r0(0, 64));
         s.updateReadProperties(r0(0, 64));
         s.updateWriteProperties(r0(0, 64), PropertyWrite);
         s.updateReadProperties(r0(0, 64));
         std::string read = props(s, r0(0, 64));
         s.updateWriteProperties(r0(0, 64), PropertyWrite);
         return read + "|" + props(s, r0(0, 64));
     },
     "0 1 3 4 5|0 1 3 5"},
    {"a write before any read marks read-after-write only",
     [](RegisterStateGeneric &s) {
         s.updateWriteProperties(r0(0, 32), PropertyWrite);
         s.updateReadProperties(r0(0, 32));
         return props(s, r0(0, 32));
     },
     "0 1 4"},
    {"an initialised bit read before a write is not uninitialised",
     [](RegisterStateGeneric &s) {
         // Property 2 suppresses 5 but not 3: being initialised does not count as having been
         // written.
         s.insertProperties(r0(0, 64), properties({PropertyInitialized}));
         s.updateReadProperties(r0(0, 64));
         return props(s, r0(0, 64));
     },
     "0 2 3"},
    {"other properties do not clear read-after-write",
     [](RegisterStateGeneric &s) {
         // After the write and the read the set is {0, 1, 4}. Marking the bits initialised adds 2;
         // a second PropertyWrite would have removed 4 instead.
         s.updateWriteProperties(r0(0, 8), PropertyWrite);
         s.updateReadProperties(r0(0, 8));
         s.updateWriteProperties(r0(0, 8), PropertyInitialized);
         return props(s, r0(0, 8));
     },
     "0 1 2 4"},
    {"a read of part of a node leaves the other bits' sets",
     [](RegisterStateGeneric &s) {
         // The read spans bits 8 to 23, half of them written. Each piece is judged by its own set:
         // 8 to 15 is unwritten and gets 3, 16 to 23 is written and gets 4, and the bits on either
         // side keep {2}.
         s.insertProperties(r0(0, 64), properties({PropertyInitialized}));
         s.updateWriteProperties(r0(16, 8), PropertyWrite);
         s.updateReadProperties(r0(8, 16));
         return props(s, r0(0, 8)) + "|" + props(s, r0(8, 8)) + "|" + props(s, r0(16, 8)) + "|" + props(s, r0(24, 40));
     },
     "2|0 2 3|0 1 2 4|2"},
    {"any and all",
     [](RegisterStateGeneric &s) {
         s.insertProperties(r0(0, 8), properties({PropertyRead}));
         s.insertProperties(r0(8, 8), properties({PropertyRead, PropertyWrite}));
         return yes(s.hasPropertyAny(r0(0, 16), PropertyWrite)) + yes(s.hasPropertyAll(r0(0, 16), PropertyWrite)) +
                yes(s.hasPropertyAll(r0(0, 16), PropertyRead)) + yes(s.hasPropertyAny(r0(0, 8), PropertyWrite));
     },
     "yesnoyesno"},
    {"all is yes where no node overlaps, no for width 0 and for a missing area",
     [](RegisterStateGeneric &s) {
         // Unlike hasWritersAll, a range that no node overlaps counts as yes here, provided the
         // area exists, while width 0 gives no. The rule of one must not be carried over to the
         // other.
         s.insertProperties(r0(0, 8), properties({PropertyWrite}));
         return yes(s.hasPropertyAll(r0(32, 8), PropertyRead)) + yes(s.hasPropertyAll(r0(0, 0), PropertyWrite)) +
                yes(s.hasPropertyAll(reg(0, 1, 0, 8), PropertyRead)) + yes(s.hasPropertyAny(r0(32, 8), PropertyRead));
     },
     "yesnonono"},
    {"intersection over nodes, gaps not counted",
     [](RegisterStateGeneric &s) {
         // Bits 8 to 15 and 24 to 31 have no properties; counting them as empty sets would make
         // the intersection empty instead of {1}.
         s.insertProperties(r0(0, 8), properties({0, 1}));
         s.insertProperties(r0(16, 8), properties({1, 2}));
         return propertiesText(s.getPropertiesIntersection(r0(0, 32))) + "|" + props(s, r0(0, 32));
     },
     "1|0 1 2"},
    {"erase reports whether a bit lost a property",
     [](RegisterStateGeneric &s) {
         // The four answers cover a missing area, an empty set, a property not held, and one held
         // by part of the range: of bits 4 to 11, bits 4 to 7 hold property 1, which is enough for
         // yes.
         std::string answers = yes(s.eraseProperties(r0(0, 8), properties({0})));
         s.insertProperties(r0(0, 8), properties({0, 1}));
         answers += yes(s.eraseProperties(r0(0, 8), properties({})));
         answers += yes(s.eraseProperties(r0(0, 8), properties({2})));
         answers += yes(s.eraseProperties(r0(4, 8), properties({1, 2})));
         return answers + "|" + props(s, r0(0, 4)) + "|" + props(s, r0(4, 4));
     },
     "nononoyes|0 1|0"},
    {"set replaces, set of nothing erases",
     [](RegisterStateGeneric &s) {
         // The final query tells a dropped area from an empty one: had the area survived, bits 40
         // to 47, with no node over them, would answer yes.
         s.insertProperties(r0(0, 32), properties({0, 1}));
         s.setProperties(r0(0, 16), properties({2}));
         std::string replaced = props(s, r0(0, 16)) + "|" + props(s, r0(16, 16));
         s.setProperties(r0(0, 32), properties({}));
         return replaced + "|" + props(s, r0(0, 32)) + "|" + yes(s.hasPropertyAll(r0(40, 8), PropertyRead));
     },
     "2|0 1||no"},
    {"erase of a register's properties, then of all",
     [](RegisterStateGeneric &s) {
         s.insertProperties(r0(0, 32), properties({0}));
         s.insertProperties(reg(2, 0, 0, 64), properties({1}));
         s.eraseProperties(r0(0, 16));
         std::string one = props(s, r0(0, 16)) + "|" + props(s, r0(16, 16)) + "|" + props(s, reg(2, 0, 0, 64));
         s.eraseProperties();
         return one + "|" + props(s, reg(2, 0, 0, 64));
     },
     "|0|1|"},
};

INSTANTIATE_TEST_SUITE_P(Cases, PropertyTable, ::testing::ValuesIn(propertyCases));

// ---------------------------------------------------------------------------------------------
// Finding bit runs by property
// ---------------------------------------------------------------------------------------------

std::string found(const RegisterStateGeneric &s, std::initializer_list<int> required, std::initializer_list<int> prohibited) {
    // Each piece of the result is a run of bits whose nodes hold every required property and none
    // of the prohibited ones, written as {major,minor,offset,width}.
    return text(s.findProperties(properties(required), properties(prohibited)));
}

TEST(GenericStateFindProperties, RunsWithRequiredAndWithoutProhibitedProperties) {
    RegisterStateGenericPtr s = newState();
    EXPECT_EQ(found(*s, {}, {}), "");

    // A 64-bit register read, then its low half written.
    s->updateReadProperties(r0(0, 64));
    // Now bits 0 to 31 hold both read and write, and bits 32 to 63 hold read but not write, so the
    // queries below have two nodes to tell apart.
    s->updateWriteProperties(r0(0, 32), PropertyWrite);
    EXPECT_EQ(found(*s, {PropertyRead}, {PropertyWrite}), "{0,0,32,32}");
    EXPECT_EQ(found(*s, {PropertyRead, PropertyWrite}, {}), "{0,0,0,32}");
    // Touching runs with different sets join; an empty requirement admits every node.
    EXPECT_EQ(found(*s, {PropertyRead}, {}), "{0,0,0,64}");
    EXPECT_EQ(found(*s, {}, {}), "{0,0,0,64}");
    EXPECT_EQ(found(*s, {}, {PropertyRead}), "");

    // Areas in (major, minor) order, runs ascending.
    s->insertProperties(reg(2, 0, 8, 8), properties({PropertyRead}));
    s->insertProperties(reg(0, 1, 40, 8), properties({PropertyRead}));
    s->insertProperties(reg(0, 1, 0, 8), properties({PropertyRead}));
    EXPECT_EQ(found(*s, {PropertyRead}, {PropertyWrite}), "{0,0,32,32} {0,1,0,8} {0,1,40,8} {2,0,8,8}");
}

// ---------------------------------------------------------------------------------------------
// Calls through the virtual operations
// ---------------------------------------------------------------------------------------------

class FactsSpy : public RegisterStateGeneric {
public:
    // Mutable because const queries such as getWritersUnion are logged too.
    mutable std::vector<std::string> log;

    FactsSpy() : RegisterStateGeneric(num(1, 0), testDictionary()) { log.clear(); }

    // The overrides log first and then call the base with a qualified name. The qualified call
    // avoids recursion, and logging first puts a nested call after its caller, as in "setWriters ;
    // eraseWriters(reg)".
    void setWriters(const RegisterDescriptor &r, const AddressSet &w) override {
        log.push_back("setWriters " + propertiesText(w));
        RegisterStateGeneric::setWriters(r, w);
    }
    // Declaring this name here hides the base's eraseWriters that takes an address set when the
    // call is made on a FactsSpy; calls made inside the base class are not affected.
    void eraseWriters(const RegisterDescriptor &r) override {
        log.push_back("eraseWriters(reg)");
        RegisterStateGeneric::eraseWriters(r);
    }
    void eraseWriters() override {
        log.push_back("eraseWriters()");
        RegisterStateGeneric::eraseWriters();
    }
    AddressSet getWritersUnion(const RegisterDescriptor &r) const override {
        log.push_back("getWritersUnion");
        return RegisterStateGeneric::getWritersUnion(r);
    }
    void insertProperties(const RegisterDescriptor &r, const InputOutputPropertySet &p) override {
        log.push_back("insertProperties " + propertiesText(p));
        RegisterStateGeneric::insertProperties(r, p);
    }
    bool eraseProperties(const RegisterDescriptor &r, const InputOutputPropertySet &p) override {
        log.push_back("eraseProperties " + propertiesText(p));
        return RegisterStateGeneric::eraseProperties(r, p);
    }
    void eraseProperties(const RegisterDescriptor &r) override {
        log.push_back("eraseProperties(reg)");
        RegisterStateGeneric::eraseProperties(r);
    }
    InputOutputPropertySet getPropertiesUnion(const RegisterDescriptor &r) const override {
        log.push_back("getPropertiesUnion");
        return RegisterStateGeneric::getPropertiesUnion(r);
    }
    // No row expects this or the register read, write and listing below, so a log entry from one
    // of them would fail the row.
    bool is_partly_stored(const RegisterDescriptor &r) const override {
        log.push_back("is_partly_stored");
        return RegisterStateGeneric::is_partly_stored(r);
    }
    SValuePtr readRegister(const RegisterDescriptor &r, const SValuePtr &d, BaseSemantics::RiscOperators *o) override {
        log.push_back("readRegister");
        return RegisterStateGeneric::readRegister(r, d, o);
    }
    void writeRegister(const RegisterDescriptor &r, const SValuePtr &v, BaseSemantics::RiscOperators *o) override {
        log.push_back("writeRegister");
        RegisterStateGeneric::writeRegister(r, v, o);
    }
    RegPairs get_stored_registers() const override {
        log.push_back("get_stored_registers");
        return RegisterStateGeneric::get_stored_registers();
    }
};

TEST(GenericStateFactsVirtualCalls, OperationsCallOneAnotherThroughTheirSlots) {
    // Each row gives a label, an action and the expected log, its entries joined with "; ". A
    // changed log means that a subclass overriding one of these operations would see different
    // calls. updateReadProperties logs property 0 alone: the marks 3 and 5 that it also sets do
    // not pass through insertProperties.
    expectCalls<FactsSpy>({
        {"set_latest_writer", [](FactsSpy &s) { s.set_latest_writer(r0(0, 8), 7); }, "setWriters 7"},
        {"clear_latest_writer", [](FactsSpy &s) { s.clear_latest_writer(r0(0, 8)); }, "eraseWriters(reg)"},
        {"clear_latest_writers", [](FactsSpy &s) { s.clear_latest_writers(); }, "eraseWriters()"},
        {"setWriters of nothing", [](FactsSpy &s) { s.setWriters(r0(0, 8), addresses({})); },
         "setWriters ; eraseWriters(reg)"},
        {"get_latest_writers", [](FactsSpy &s) { s.get_latest_writers(r0(0, 8)); }, "getWritersUnion"},
        {"setProperties of nothing", [](FactsSpy &s) { s.setProperties(r0(0, 8), properties({})); }, "eraseProperties(reg)"},
        {"updateReadProperties", [](FactsSpy &s) { s.updateReadProperties(r0(0, 8)); }, "insertProperties 0"},
        {"updateWriteProperties with a write", [](FactsSpy &s) { s.updateWriteProperties(r0(0, 8), PropertyWrite); },
         "insertProperties 1; eraseProperties 4"},
        {"updateWriteProperties with another property",
         [](FactsSpy &s) { s.updateWriteProperties(r0(0, 8), PropertyInitialized); }, "insertProperties 2"},
        {"print",
         [](FactsSpy &s) {
             // Qualified, so that storing a value for print to show does not itself log
             // writeRegister.
             s.RegisterStateGeneric::writeRegister(r0(0, 8), num(8, 1), FailingOperators::instance().get());
             std::ostringstream out;
             Formatter fmt;
             s.print(out, fmt);
         },
         "getWritersUnion; getPropertiesUnion"},
    });
}

// ---------------------------------------------------------------------------------------------
// Merge
// ---------------------------------------------------------------------------------------------

class GenericStateMerge : public ::testing::Test {
protected:
    RegisterStateGenericPtr mine = newState();
    RegisterStateGenericPtr theirs = newState();
    FailingOperatorsPtr ops = FailingOperators::instance();
};

TEST_F(GenericStateMerge, FirstMergeSharesValuesAndASecondChangesNothing) {
    theirs->writeRegister(r0(0, 32), num(32, 0x11), ops.get());
    theirs->writeRegister(r0(32, 32), num(32, 0x22), ops.get());
    theirs->writeRegister(reg(2, 0, 0, 64), num(64, 0x1000), ops.get());
    theirs->set_latest_writer(reg(2, 0, 0, 64), 0x400);
    theirs->updateReadProperties(r0(0, 8));

    EXPECT_TRUE(mine->merge(theirs, ops.get()));
    EXPECT_EQ(snapshot(mine), snapshot(theirs)) << "the merged pieces do not share the other state's values";
    EXPECT_EQ(mine->get_latest_writers(reg(2, 0, 0, 64)), std::set<unsigned long>{0x400});
    EXPECT_EQ(propertiesText(mine->getPropertiesUnion(r0(0, 64))), "0 3 5");

    EXPECT_FALSE(mine->merge(theirs, ops.get()));
    EXPECT_EQ(areaText(mine), "0:0x11[32] 32:0x22[32]");
    // Merging a state into itself changes nothing either.
    EXPECT_FALSE(mine->merge(mine, ops.get()));
}

TEST_F(GenericStateMerge, AWidthZeroWriteStoresNothingSoMergesSettle) {
    // A merge-based fixpoint ends only when a merge of equal states reports no change.
    theirs->writeRegister(r0(0, 32), num(32, 0x11), ops.get());
    // One width-0 write falls inside a stored piece, the other in an area without any. Neither may
    // leave a piece behind, or a later merge could find something to add and report a change
    // again.
    theirs->writeRegister(r0(8, 0), num(0, 0), ops.get());
    theirs->writeRegister(reg(2, 0, 0, 0), num(0, 0), ops.get());
    EXPECT_EQ(areaText(theirs), "0:0x11[32]");
    EXPECT_EQ(areaText(theirs, 2, 0), "");
    EXPECT_TRUE(mine->merge(theirs, ops.get()));
    EXPECT_FALSE(mine->merge(theirs, ops.get()));
    EXPECT_FALSE(mine->merge(theirs, ops.get()));
    EXPECT_EQ(areaText(mine), "0:0x11[32]");

    // Nothing to store means nothing missing either.
    mine->accessCreatesLocations(false);
    // With creation of locations off, a missing register leads to RegisterNotPresent, as a later
    // merge test shows; a width of 0 must pass without it.
    mine->writeRegister(reg(3, 0, 0, 0), num(0, 0), ops.get());
    EXPECT_EQ(areaText(mine, 3, 0), "");
}

TEST_F(GenericStateMerge, DifferingValuesAreReplacedByTheirMerge) {
    mine->writeRegister(r0(0, 32), num(32, 1), ops.get());
    mine->writeRegister(reg(2, 0, 0, 64), num(64, 5), ops.get());
    theirs->writeRegister(r0(0, 32), num(32, 2), ops.get());
    theirs->writeRegister(reg(2, 0, 0, 64), num(64, 5), ops.get());
    // 1 and 2 differ, so their merge is bottom; the equal 5s in (2,0) stay as they are. The second
    // merge meets bottom with 2, gets bottom again, and so reports no change.
    EXPECT_TRUE(mine->merge(theirs, ops.get()));
    EXPECT_EQ(areaText(mine), "0:bottom[32]");
    EXPECT_EQ(areaText(mine, 2, 0), "0:0x5[64]");
    EXPECT_FALSE(mine->merge(theirs, ops.get())) << "bottom absorbs";
}

TEST_F(GenericStateMerge, WritersAndPropertiesAreUnitedNeverRemoved) {
    mine->insertWriters(r0(0, 16), addresses({1}));
    mine->insertProperties(r0(0, 16), properties({PropertyWrite}));
    // Overlaps mine at bits 8 to 15, so the three writer queries below see mine alone, both, and
    // theirs alone.
    theirs->insertWriters(r0(8, 16), addresses({2}));
    EXPECT_TRUE(mine->merge(theirs, ops.get()));
    EXPECT_EQ(propertiesText(mine->getWritersUnion(r0(0, 8))), "1");
    EXPECT_EQ(propertiesText(mine->getWritersUnion(r0(8, 8))), "1 2");
    EXPECT_EQ(propertiesText(mine->getWritersUnion(r0(16, 8))), "2");
    EXPECT_EQ(propertiesText(mine->getPropertiesUnion(r0(0, 16))), "1");

    theirs->insertProperties(r0(0, 8), properties({PropertyRead}));
    EXPECT_TRUE(mine->merge(theirs, ops.get()));
    EXPECT_EQ(propertiesText(mine->getPropertiesUnion(r0(0, 8))), "0 1");
    EXPECT_FALSE(mine->merge(theirs, ops.get()));
}

TEST_F(GenericStateMerge, NotPresentPassesToTheCallerAndEarlierPiecesStay) {
    mine->writeRegister(r0(0, 64), num(64, 1), ops.get());
    // Set after r0 is stored, so that r0 can still be merged while (2,0), which mine lacks, cannot
    // be created.
    mine->accessCreatesLocations(false);
    theirs->writeRegister(r0(0, 64), num(64, 2), ops.get());
    theirs->writeRegister(reg(2, 0, 0, 64), num(64, 3), ops.get());
    EXPECT_THROW(mine->merge(theirs, ops.get()), RegisterStateGeneric::RegisterNotPresent);
    // Area (0,0) was merged before the exception and is not rolled back: a caller that catches it
    // holds a partly merged state.
    EXPECT_EQ(areaText(mine), "0:bottom[64]");
    EXPECT_EQ(areaText(mine, 2, 0), "");
}

TEST(GenericStateMergeDeath, NullOperatorsOrAnotherKindOfState) {
    // The threadsafe style starts the test binary again for each death statement instead of
    // carrying on in a bare fork, which matters if other threads are running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    RegisterStateGenericPtr mine = newState();
    EXPECT_DEATH(mine->merge(newState(), nullptr), "null pointer: ops");
    FailingOperatorsPtr ops = FailingOperators::instance();
    // A state of another class is reported as a null other, with the same kind of message as the
    // missing operators, not as a wrong type.
    EXPECT_DEATH(mine->merge(ConcreteDomain::RegisterState::instance(num(1, 0)), ops.get()), "null pointer: other");
}

// ---------------------------------------------------------------------------------------------
// Print
// ---------------------------------------------------------------------------------------------

struct PrintCase {
    const char *what;
    std::function<void(RegisterStateGeneric &, Formatter &)> setup;
    std::string lines;
};

void PrintTo(const PrintCase &c, std::ostream *out) {
    *out << c.what;
}

class PrintTable : public ::testing::TestWithParam<PrintCase> {};

TEST_P(PrintTable, Lines) {
    RegisterStateGenericPtr state = newState();
    Formatter fmt;
    GetParam().setup(*state, fmt);
    std::ostringstream out;
    // Flags that change nothing printed here, to see that they come back.
    out << std::uppercase << std::right;
    // Taken after the two flags are set, so the check covers a caller's own settings, not just the
    // stream's defaults.
    const std::ios_base::fmtflags before = out.flags();
    state->print(out, fmt);
    EXPECT_EQ(out.str(), GetParam().lines);
    EXPECT_EQ(out.flags(), before) << "the stream's format flags were not restored";
}

void put(RegisterStateGeneric &s, const RegisterDescriptor &r, Bits value) {
    s.writeRegister(r, num(r.get_nbits(), value), FailingOperators::instance().get());
}

// A line is the name padded to a column of at least six characters, then the writers, the property
// word and the value, the middle two when there is something to show.
const PrintCase printCases[] = {
    {"nothing stored prints nothing", [](RegisterStateGeneric &, Formatter &) {}, ""},
    {"one writer and read-only",
     [](RegisterStateGeneric &s, Formatter &f) {
         put(s, reg(2, 0, 0, 64), 0x1234);
         s.set_latest_writer(reg(2, 0, 0, 64), 4096);
         s.insertProperties(reg(2, 0, 0, 64), properties({PropertyRead}));
         f.set_line_prefix("> ");
     },
     "> pc     [writer=0x00001000] read-only = 0x1234[64]\n"},
    {"two writers in ascending order, the wide one in 16 digits",
     [](RegisterStateGeneric &s, Formatter &) {
         // 0x100000000 needs nine hex digits and so is filled to 16, while 0x10 is filled to
         // eight. The write property sits on 8 of the 64 bits, yet the word applies to the whole
         // line, because it follows from the union over the piece.
         put(s, reg(2, 0, 0, 64), 1);
         s.insertWriters(reg(2, 0, 0, 64), addresses({0x100000000ul, 0x10}));
         s.insertProperties(reg(2, 0, 0, 8), properties({PropertyWrite}));
     },
     "pc     [writers={0x00000010, 0x0000000100000000}] write-only = 0x1[64]\n"},
    {"read-before-write wins; read and written shows no word",
     [](RegisterStateGeneric &s, Formatter &) {
         // r0 has {1, 3} and shows the stronger fact; r1 has {0, 1}, which is neither read-only
         // nor write-only, so the word is left out.
         put(s, r0(0, 64), 1);
         put(s, reg(0, 1, 0, 64), 2);
         s.insertProperties(r0(0, 64), properties({PropertyWrite, PropertyReadBeforeWrite}));
         s.insertProperties(reg(0, 1, 0, 64), properties({PropertyRead, PropertyWrite}));
     },
     "r0     read-before-write = 0x1[64]\nr1     = 0x2[64]\n"},
    {"pieces of an area by offset, areas in order, column as wide as the longest name",
     [](RegisterStateGeneric &s, Formatter &) {
         // Written in the reverse of the expected order. Bits 32 to 63 of (0,0) have no name in
         // the dictionary, so the text is built from major, minor and offset; REG0.0@32 has nine
         // characters and sets the column. An offset of 0 is left off, as in REG5.5.
         put(s, reg(5, 5, 0, 64), 3);
         put(s, r0(32, 32), 2);
         put(s, r0(8, 8), 1);
         put(s, r0(0, 8), 0);
     },
     "r0l       = 0x0[8]\nr0h       = 0x1[8]\nREG0.0@32 = 0x2[32]\nREG5.5    = 0x3[64]\n"},
    {"writers and properties hidden",
     [](RegisterStateGeneric &s, Formatter &f) {
         put(s, reg(2, 0, 0, 64), 1);
         s.set_latest_writer(reg(2, 0, 0, 64), 1);
         s.insertProperties(reg(2, 0, 0, 64), properties({PropertyRead}));
         f.set_show_writers(false);
         f.set_show_properties(false);
     },
     "pc     = 0x1[64]\n"},
    {"the formatter's dictionary names the registers",
     [](RegisterStateGeneric &s, Formatter &f) {
         // (3,0) is pc in the ARMv8 dictionary, while (2,0) at this width has no name there and
         // falls back to REG2.0.
         put(s, reg(3, 0, 0, 64), 1);
         put(s, reg(2, 0, 0, 64), 1);
         f.set_register_dictionary(RegisterDictionary::dictionary_armv8());
     },
     // (2, 0) is "pc" in the state's own dictionary
     "REG2.0 = 0x1[64]\npc     = 0x1[64]\n"},
    {"initial values hidden, and they do not widen the column",
     [](RegisterStateGeneric &s, Formatter &f) {
         // r0 is overwritten after the initial values are stored, so it no longer counts as
         // initial. The piece at (7,7) carries a comment made of its own name and "_0", which
         // marks it as initial; hiding it also keeps its nine characters from widening the column.
         s.initialize_large();
         put(s, r0(0, 64), 7);
         s.writeRegister(reg(7, 7, 16, 8), CommentedValue::instance(8, Value::NUMBER, 1, "REG7.7@16_0"),
                         FailingOperators::instance().get());
         f.set_hide_initial_values(true);
     },
     "r0     = 0x7[64]\n"},
    {"a hidden-looking comment of another name is shown",
     [](RegisterStateGeneric &s, Formatter &f) {
         // The comment has the form of an initial value's, but for r0; the piece is named
         // REG7.7@16, so it is treated as an ordinary value and shown.
         s.writeRegister(reg(7, 7, 16, 8), CommentedValue::instance(8, Value::NUMBER, 1, "r0_0"),
                         FailingOperators::instance().get());
         f.set_hide_initial_values(true);
     },
     "REG7.7@16 = 0x1[8]\n"},
};

INSTANTIATE_TEST_SUITE_P(Cases, PrintTable, ::testing::ValuesIn(printCases));

} // namespace
