// An operator set of the concrete domain that records every value operation it is asked for,
// in order, before computing it. Tests of derived operations (comparisons, floating-point
// predicates, dispatchers) check which operations they call, with which widths, in which order.
#ifndef TESTS_RECORDING_OPERATORS_H
#define TESTS_RECORDING_OPERATORS_H

#include "ConcreteDomain.h"

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace ConcreteDomain {

// Notes operations of the concrete domain as lines of text on their way to the base class, whose
// results are returned unchanged. An override first records its name and arguments, then calls the
// base version with the same arguments. Since the overrides are virtual, an operation that the
// base class carries out by calling others on the same object leaves its own entry first and
// theirs after it. A test creates a recorder through the factory, runs code on it and compares the
// list, clearing it when setup calls would get in the way.
class RecordingOperators;
typedef boost::shared_ptr<RecordingOperators> RecordingOperatorsPtr;

/** Each call is recorded as its name followed by its arguments in order, values as the
 *  concrete domain prints them and other numbers in decimal: "extract 0x1fe[9] 8 9" asks for
 *  bit 8 of the 9-bit value 0x1fe. Register descriptors are recorded by their width. */
class RecordingOperators : public RiscOperators {
public:
    // Oldest call first, since construction or the last forget(). Nested calls are not marked:
    // they are plain entries that follow the one of their caller.
    std::vector<std::string> calls;
    /** Also write each call to standard error as it is made ("call extract 9 8 9"), so that a
     *  death test can see what ran before the process ended. */
    bool echo = false;

protected:
    explicit RecordingOperators(const BaseSemantics::StatePtr &state) : RiscOperators(state) {}

    // The value's own printing includes its width, so equal numbers of different widths give
    // different entries. The pointer is dereferenced and must not be null.
    static std::string text(const SValuePtr &a) {
        std::ostringstream out;
        out << *a;
        return out.str();
    }
    static std::string text(std::size_t n) { return std::to_string(n); }

    // Needs a text() overload, or a conversion to std::size_t, for each argument type. The comma
    // fold appends from left to right, so the arguments keep their order: a name "extract" with a
    // value, 8 and 9 ends in " 8 9".
    template <class... Args> void note(const char *name, const Args &...args) {
        std::string call = name;
        ((call += " " + text(args)), ...);
        // The line is written and flushed before the base class computes anything, so it survives
        // an operation that ends the process, while the list in memory is lost.
        if (echo) {
            std::fprintf(stderr, "call %s\n", call.c_str());
            std::fflush(stderr);
        }
        calls.push_back(call);
    }

public:
    // Each recorder gets its own empty list and its own emptyState() result; a null regdict is
    // handed on as it is.
    static RecordingOperatorsPtr instance(const RegisterDictionary *regdict = nullptr) {
        return RecordingOperatorsPtr(new RecordingOperators(emptyState(regdict)));
    }

    using RiscOperators::readRegister;

    /** Forgets what was recorded. */
    void forget() { calls.clear(); }

    // The overrides below share this order: note first, compute second, so even an operation that
    // throws has left its entry.
    SValuePtr undefined_(std::size_t nbits) override {
        note("undefined_", nbits);
        // The qualified name switches off virtual dispatch; a plain undefined_(nbits) would call
        // this override again without end.
        return RiscOperators::undefined_(nbits);
    }
    SValuePtr unspecified_(std::size_t nbits) override {
        note("unspecified_", nbits);
        return RiscOperators::unspecified_(nbits);
    }
    // The value is noted as passed, so bits beyond nbits still show: number_(4, 511) leaves
    // "number_ 4 511".
    SValuePtr number_(std::size_t nbits, std::uint64_t value) override {
        note("number_", nbits, std::size_t(value));
        return RiscOperators::number_(nbits, value);
    }
    // Noted as 1 or 0 without a width, as in "boolean_ 1".
    SValuePtr boolean_(bool value) override {
        note("boolean_", std::size_t(value));
        return RiscOperators::boolean_(value);
    }
    SValuePtr bottom_(std::size_t nbits) override {
        note("bottom_", nbits);
        return RiscOperators::bottom_(nbits);
    }
    SValuePtr and_(const SValuePtr &a, const SValuePtr &b) override {
        note("and_", a, b);
        return RiscOperators::and_(a, b);
    }
    SValuePtr or_(const SValuePtr &a, const SValuePtr &b) override {
        note("or_", a, b);
        return RiscOperators::or_(a, b);
    }
    SValuePtr xor_(const SValuePtr &a, const SValuePtr &b) override {
        note("xor_", a, b);
        return RiscOperators::xor_(a, b);
    }
    SValuePtr invert(const SValuePtr &a) override {
        note("invert", a);
        return RiscOperators::invert(a);
    }
    // The end is one past the last bit, so taking the low byte of a value is noted with 0 and 8.
    SValuePtr extract(const SValuePtr &a, std::size_t begin, std::size_t end) override {
        note("extract", a, begin, end);
        return RiscOperators::extract(a, begin, end);
    }
    SValuePtr concat(const SValuePtr &a, const SValuePtr &b) override {
        note("concat", a, b);
        return RiscOperators::concat(a, b);
    }
    SValuePtr leastSignificantSetBit(const SValuePtr &a) override {
        note("leastSignificantSetBit", a);
        return RiscOperators::leastSignificantSetBit(a);
    }
    SValuePtr mostSignificantSetBit(const SValuePtr &a) override {
        note("mostSignificantSetBit", a);
        return RiscOperators::mostSignificantSetBit(a);
    }
    // The amount sa is itself a value with a width, so here and in the shifts below it prints like
    // one, not in plain decimal.
    SValuePtr rotateLeft(const SValuePtr &a, const SValuePtr &sa) override {
        note("rotateLeft", a, sa);
        return RiscOperators::rotateLeft(a, sa);
    }
    SValuePtr rotateRight(const SValuePtr &a, const SValuePtr &sa) override {
        note("rotateRight", a, sa);
        return RiscOperators::rotateRight(a, sa);
    }
    SValuePtr shiftLeft(const SValuePtr &a, const SValuePtr &sa) override {
        note("shiftLeft", a, sa);
        return RiscOperators::shiftLeft(a, sa);
    }
    SValuePtr shiftRight(const SValuePtr &a, const SValuePtr &sa) override {
        note("shiftRight", a, sa);
        return RiscOperators::shiftRight(a, sa);
    }
    SValuePtr shiftRightArithmetic(const SValuePtr &a, const SValuePtr &sa) override {
        note("shiftRightArithmetic", a, sa);
        return RiscOperators::shiftRightArithmetic(a, sa);
    }
    SValuePtr equalToZero(const SValuePtr &a) override {
        note("equalToZero", a);
        return RiscOperators::equalToZero(a);
    }
    // Both branches are computed before this call, so the operations behind them stand earlier in
    // the list, even those of the branch not selected. If both are built inside one argument list,
    // C++ leaves their order open.
    SValuePtr ite(const SValuePtr &sel, const SValuePtr &a, const SValuePtr &b) override {
        note("ite", sel, a, b);
        return RiscOperators::ite(sel, a, b);
    }
    // If the base class derives a comparison from other overridden operations called on this
    // object, those follow this entry, and a test that expects an exact list has to include them.
    SValuePtr isEqual(const SValuePtr &a, const SValuePtr &b) override {
        note("isEqual", a, b);
        return RiscOperators::isEqual(a, b);
    }
    SValuePtr isNotEqual(const SValuePtr &a, const SValuePtr &b) override {
        note("isNotEqual", a, b);
        return RiscOperators::isNotEqual(a, b);
    }
    SValuePtr isUnsignedLessThan(const SValuePtr &a, const SValuePtr &b) override {
        note("isUnsignedLessThan", a, b);
        return RiscOperators::isUnsignedLessThan(a, b);
    }
    SValuePtr isUnsignedLessThanOrEqual(const SValuePtr &a, const SValuePtr &b) override {
        note("isUnsignedLessThanOrEqual", a, b);
        return RiscOperators::isUnsignedLessThanOrEqual(a, b);
    }
    SValuePtr isUnsignedGreaterThan(const SValuePtr &a, const SValuePtr &b) override {
        note("isUnsignedGreaterThan", a, b);
        return RiscOperators::isUnsignedGreaterThan(a, b);
    }
    SValuePtr isUnsignedGreaterThanOrEqual(const SValuePtr &a, const SValuePtr &b) override {
        note("isUnsignedGreaterThanOrEqual", a, b);
        return RiscOperators::isUnsignedGreaterThanOrEqual(a, b);
    }
    SValuePtr isSignedLessThan(const SValuePtr &a, const SValuePtr &b) override {
        note("isSignedLessThan", a, b);
        return RiscOperators::isSignedLessThan(a, b);
    }
    SValuePtr isSignedLessThanOrEqual(const SValuePtr &a, const SValuePtr &b) override {
        note("isSignedLessThanOrEqual", a, b);
        return RiscOperators::isSignedLessThanOrEqual(a, b);
    }
    SValuePtr isSignedGreaterThan(const SValuePtr &a, const SValuePtr &b) override {
        note("isSignedGreaterThan", a, b);
        return RiscOperators::isSignedGreaterThan(a, b);
    }
    SValuePtr isSignedGreaterThanOrEqual(const SValuePtr &a, const SValuePtr &b) override {
        note("isSignedGreaterThanOrEqual", a, b);
        return RiscOperators::isSignedGreaterThanOrEqual(a, b);
    }
    SValuePtr unsignedExtend(const SValuePtr &a, std::size_t new_width) override {
        note("unsignedExtend", a, new_width);
        return RiscOperators::unsignedExtend(a, new_width);
    }
    SValuePtr signExtend(const SValuePtr &a, std::size_t new_width) override {
        note("signExtend", a, new_width);
        return RiscOperators::signExtend(a, new_width);
    }
    SValuePtr add(const SValuePtr &a, const SValuePtr &b) override {
        note("add", a, b);
        return RiscOperators::add(a, b);
    }
    SValuePtr subtract(const SValuePtr &a, const SValuePtr &b) override {
        note("subtract", a, b);
        return RiscOperators::subtract(a, b);
    }
    // carry_out is purely an output and is left out of the entry; it may still be null on entry,
    // and text() would dereference it.
    SValuePtr addWithCarries(const SValuePtr &a, const SValuePtr &b, const SValuePtr &c,
                             SValuePtr &carry_out) override {
        note("addWithCarries", a, b, c);
        return RiscOperators::addWithCarries(a, b, c, carry_out);
    }
    SValuePtr negate(const SValuePtr &a) override {
        note("negate", a);
        return RiscOperators::negate(a);
    }
    // The divisor is noted before the division is tried, so a zero shows in the record however the
    // base class treats it.
    SValuePtr signedDivide(const SValuePtr &a, const SValuePtr &b) override {
        note("signedDivide", a, b);
        return RiscOperators::signedDivide(a, b);
    }
    SValuePtr signedModulo(const SValuePtr &a, const SValuePtr &b) override {
        note("signedModulo", a, b);
        return RiscOperators::signedModulo(a, b);
    }
    SValuePtr signedMultiply(const SValuePtr &a, const SValuePtr &b) override {
        note("signedMultiply", a, b);
        return RiscOperators::signedMultiply(a, b);
    }
    SValuePtr unsignedDivide(const SValuePtr &a, const SValuePtr &b) override {
        note("unsignedDivide", a, b);
        return RiscOperators::unsignedDivide(a, b);
    }
    SValuePtr unsignedModulo(const SValuePtr &a, const SValuePtr &b) override {
        note("unsignedModulo", a, b);
        return RiscOperators::unsignedModulo(a, b);
    }
    SValuePtr unsignedMultiply(const SValuePtr &a, const SValuePtr &b) override {
        note("unsignedMultiply", a, b);
        return RiscOperators::unsignedMultiply(a, b);
    }
    // The entry does not tell which register was read: two 64-bit registers read with equal
    // defaults look alike. The base class's other overloads, kept visible by the using-declaration
    // above, are recorded only if they end up here.
    SValuePtr readRegister(const RegisterDescriptor &reg, const SValuePtr &dflt) override {
        note("readRegister", std::size_t(reg.get_nbits()), dflt);
        return RiscOperators::readRegister(reg, dflt);
    }
    void writeRegister(const RegisterDescriptor &reg, const SValuePtr &a) override {
        note("writeRegister", std::size_t(reg.get_nbits()), a);
        RiscOperators::writeRegister(reg, a);
    }
    // The segment register goes to the base class but not into the entry, here and in writeMemory,
    // so accesses that differ only in segment look alike.
    SValuePtr readMemory(const RegisterDescriptor &segreg, const SValuePtr &addr,
                         const SValuePtr &dflt, const SValuePtr &cond) override {
        note("readMemory", addr, dflt, cond);
        return RiscOperators::readMemory(segreg, addr, dflt, cond);
    }
    void writeMemory(const RegisterDescriptor &segreg, const SValuePtr &addr,
                     const SValuePtr &data, const SValuePtr &cond) override {
        note("writeMemory", addr, data, cond);
        RiscOperators::writeMemory(segreg, addr, data, cond);
    }
};

} // namespace ConcreteDomain

#endif
