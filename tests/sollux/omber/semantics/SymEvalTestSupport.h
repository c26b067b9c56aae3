// Shared pieces of the symbolic-evaluation tests: short names, tree text of values, and objects
// of another semantic domain for the promotion checks (death-test patterns come with the
// register tests' support).
#ifndef TESTS_SYM_EVAL_TEST_SUPPORT_H
#define TESTS_SYM_EVAL_TEST_SUPPORT_H

#include "RegisterTestSupport.h"

#include "omber/semantics/SymEvalSemantics.h"

#include <functional>
#include <ostream>
#include <string>

namespace BS = omber::BinaryAnalysis::InstructionSemantics2::BaseSemantics;
namespace SE = omber::BinaryAnalysis::InstructionSemantics2::SymEvalSemantics;

/** The tree a value of the domain holds. */
inline Travex::AST::Ptr treeOf(const BS::SValuePtr &value) {
    return SE::SValue::promote(value)->get_expression();
}

/** The text of the tree a value holds. */
inline std::string textOf(const BS::SValuePtr &value) { return treeOf(value)->format(); }

/** One row of a table of violated preconditions: what it does and what it writes before the
 *  process stops (a regular expression over standard error). */
struct DeathCase {
    const char *what;
    std::function<void()> run;
    std::string expected;
};

inline void PrintTo(const DeathCase &c, std::ostream *out) { *out << c.what; }

/** The report of a check of kind "assertion failed" whose condition forbids a message. */
inline std::string forbidden(const std::string &message) {
    return literally("assertion failed: forbidden: \"" + message + "\"");
}

/** The report of a check of kind "not implemented yet" with a note. */
inline std::string notImplemented(const std::string &note) {
    return literally("not implemented yet (" + note + ")");
}

/** The C assertion's report of a condition that is a negated message. */
inline std::string cAssertion(const std::string &message) {
    return literally("Assertion `!\"" + message + "\"' failed");
}

/** A value of another domain: promoting it must fail. */
class ForeignValue : public BS::SValue {
public:
    ForeignValue() : BS::SValue(8) {}
    static BS::SValuePtr instance() { return BS::SValuePtr(new ForeignValue); }
    BS::SValuePtr undefined_(std::size_t) const override { return instance(); }
    BS::SValuePtr unspecified_(std::size_t) const override { return instance(); }
    BS::SValuePtr bottom_(std::size_t) const override { return instance(); }
    BS::SValuePtr number_(std::size_t, std::uint64_t) const override { return instance(); }
    BS::SValuePtr copy(std::size_t) const override { return instance(); }
    Tindle::Optional<BS::SValuePtr> createOptionalMerge(const BS::SValuePtr &,
                                                        const BS::MergerPtr &,
                                                        omber::BinaryAnalysis::SMTSolver *) const override {
        return Tindle::Optional<BS::SValuePtr>();
    }
    bool isBottom() const override { return false; }
    bool is_number() const override { return false; }
    std::uint64_t get_number() const override { return 0; }
    void print(std::ostream &, BS::Formatter &) const override {}
};

/** A register state of another kind. */
class ForeignRegisters : public BS::RegisterState {
public:
    explicit ForeignRegisters(const BS::SValuePtr &protoval) : BS::RegisterState(protoval, nullptr) {}
    BS::RegisterStatePtr create(const BS::SValuePtr &p, const RegisterDictionary *) const override {
        return BS::RegisterStatePtr(new ForeignRegisters(p));
    }
    BS::RegisterStatePtr clone() const override { return create(protoval_, nullptr); }
    void clear() override {}
    void zero() override {}
    bool merge(const BS::RegisterStatePtr &, BS::RiscOperators *) override { return false; }
    BS::SValuePtr readRegister(const RegisterDescriptor &, const BS::SValuePtr &dflt,
                               BS::RiscOperators *) override {
        return dflt;
    }
    void writeRegister(const RegisterDescriptor &, const BS::SValuePtr &,
                       BS::RiscOperators *) override {}
    void print(std::ostream &, BS::Formatter &) const override {}
};

/** A memory state of another kind. */
class ForeignMemory : public BS::MemoryState {
public:
    explicit ForeignMemory(const BS::SValuePtr &protoval) : BS::MemoryState(protoval, protoval) {}
    BS::MemoryStatePtr create(const BS::SValuePtr &a, const BS::SValuePtr &) const override {
        return BS::MemoryStatePtr(new ForeignMemory(a));
    }
    BS::MemoryStatePtr clone() const override { return create(addrProtoval, valProtoval); }
    void clear() override {}
    bool merge(const BS::MemoryStatePtr &, BS::RiscOperators *, BS::RiscOperators *) override {
        return false;
    }
    BS::SValuePtr readMemory(const BS::SValuePtr &, const BS::SValuePtr &dflt, BS::RiscOperators *,
                             BS::RiscOperators *) override {
        return dflt;
    }
    void writeMemory(const BS::SValuePtr &, const BS::SValuePtr &, BS::RiscOperators *,
                     BS::RiscOperators *) override {}
    void print(std::ostream &, BS::Formatter &) const override {}
};

#endif
