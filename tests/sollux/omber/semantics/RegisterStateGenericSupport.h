// Shared pieces of the generic register state tests: concrete values that keep comments, an
// operator set that fails on request, a small dictionary, and texts of stored pieces.
#ifndef TESTS_REGISTER_STATE_GENERIC_SUPPORT_H
#define TESTS_REGISTER_STATE_GENERIC_SUPPORT_H

#include "ConcreteDomain.h"

#include "omber/semantics/RegisterStateGeneric.h"

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace GenericStateTests {

using namespace ConcreteDomain;
using BaseSemantics::RegisterStateGeneric;
using BaseSemantics::RegisterStateGenericPtr;
typedef RegisterStateGeneric::RegPair RegPair;
typedef RegisterStateGeneric::RegPairs RegPairs;

/** A concrete value that keeps a comment, as domains that name their values do. The comment
 *  travels with copies. */
class CommentedValue : public Value {
    mutable std::string comment_;

    CommentedValue(std::size_t nbits, Kind kind, Bits bits, const std::string &comment)
        : Value(nbits, kind, bits), comment_(comment) {}

public:
    static SValuePtr instance(std::size_t nbits, Kind kind, Bits bits = 0,
                              const std::string &comment = "") {
        return SValuePtr(new CommentedValue(nbits, kind, bits, comment));
    }
    static SValuePtr number(std::size_t nbits, Bits bits) { return instance(nbits, NUMBER, bits); }

    SValuePtr undefined_(std::size_t nbits) const override { return instance(nbits, UNDEFINED); }
    SValuePtr unspecified_(std::size_t nbits) const override { return instance(nbits, UNSPECIFIED); }
    SValuePtr bottom_(std::size_t nbits) const override { return instance(nbits, BOTTOM); }
    SValuePtr number_(std::size_t nbits, std::uint64_t n) const override { return number(nbits, n); }
    SValuePtr copy(std::size_t new_width = 0) const override {
        return instance(new_width ? new_width : get_width(), kind(), bits(), comment_);
    }
    std::string get_comment() const override { return comment_; }
    void set_comment(const std::string &s) const override { comment_ = s; }
};

/** Concrete operators that throw std::runtime_error "injected" from the failAt-th value
 *  operation (extract, concat, unsignedExtend) on, counting from 1; 0 never fails. */
class FailingOperators;
typedef boost::shared_ptr<FailingOperators> FailingOperatorsPtr;

class FailingOperators : public RiscOperators {
    void count() {
        ++calls;
        if (failAt != 0 && calls >= failAt)
            throw std::runtime_error("injected");
    }

protected:
    explicit FailingOperators(const SValuePtr &protoval) : RiscOperators(protoval) {}

public:
    std::size_t failAt = 0;
    std::size_t calls = 0;
    bool answerNull = false; // extract answers null, as a broken domain might

    static FailingOperatorsPtr instance() {
        return FailingOperatorsPtr(new FailingOperators(CommentedValue::number(1, 0)));
    }
    /** Fails from the @p n-th operation after this call on (0: never). */
    void failFrom(std::size_t n) {
        calls = 0;
        failAt = n;
    }

    SValuePtr extract(const SValuePtr &a, std::size_t begin, std::size_t end) override {
        count();
        if (answerNull)
            return SValuePtr();
        return RiscOperators::extract(a, begin, end);
    }
    SValuePtr concat(const SValuePtr &low, const SValuePtr &high) override {
        count();
        return RiscOperators::concat(low, high);
    }
    SValuePtr unsignedExtend(const SValuePtr &a, std::size_t width) override {
        count();
        return RiscOperators::unsignedExtend(a, width);
    }
};

inline RegisterStateGeneric::AddressSet addresses(std::initializer_list<unsigned long> members) {
    RegisterStateGeneric::AddressSet result;
    for (unsigned long m : members)
        result.insert(m);
    return result;
}

inline BaseSemantics::InputOutputPropertySet properties(std::initializer_list<int> members) {
    BaseSemantics::InputOutputPropertySet result;
    for (int m : members)
        result.insert(BaseSemantics::InputOutputProperty(m));
    return result;
}

/** The members in ascending order, blank-separated. */
template <class S> std::string propertiesText(const S &set) {
    std::string result;
    for (const auto &m : set)
        result += (result.empty() ? "" : " ") + std::to_string(m);
    return result;
}

inline SValuePtr num(std::size_t nbits, Bits bits) {
    return CommentedValue::number(nbits, bits);
}

/** The lines joined by "; ". */
inline std::string join(const std::vector<std::string> &lines) {
    std::string result;
    for (const std::string &line : lines)
        result += (result.empty() ? "" : "; ") + line;
    return result;
}

/** One call on a fresh spy state and the virtual operations it should reach, in order. */
template <class Spy> struct CallRow {
    const char *what;
    std::function<void(Spy &)> call;
    std::string log;
};

/** Runs each row on a fresh Spy, whose public "log" lists the operations reached. */
template <class Spy> void expectCalls(const std::vector<CallRow<Spy>> &rows) {
    for (const CallRow<Spy> &row : rows) {
        SCOPED_TRACE(row.what);
        boost::shared_ptr<Spy> spy(new Spy);
        row.call(*spy);
        EXPECT_EQ(join(spy->log), row.log);
    }
}

/** Two areas with nested names, one flag area and a program counter. */
inline const RegisterDictionary *testDictionary() {
    static const RegisterDictionary *dict = [] {
        RegisterDictionary *d = new RegisterDictionary("test");
        d->insert("r0", 0, 0, 0, 64);
        d->insert("r0d", 0, 0, 0, 32);
        d->insert("r0l", 0, 0, 0, 8);
        d->insert("r0h", 0, 0, 8, 8);
        d->insert("r1", 0, 1, 0, 64);
        d->insert("r1d", 0, 1, 0, 32);
        d->insert("flags", 1, 0, 0, 32);
        d->insert("cf", 1, 0, 0, 1);
        d->insert("pc", 2, 0, 0, 64);
        return d;
    }();
    return dict;
}

inline RegisterDescriptor reg(unsigned major, unsigned minor, unsigned offset, unsigned nbits) {
    return RegisterDescriptor(major, minor, offset, nbits);
}

/** A register of area (0, 0). */
inline RegisterDescriptor r0(unsigned offset, unsigned nbits) { return reg(0, 0, offset, nbits); }

inline std::string valueText(const SValuePtr &v) {
    std::ostringstream out;
    out << *v;
    return out.str();
}

/** The pieces as "offset:value", blank-separated, in the order given; area and descriptor
 *  width are checked against the value by checkPieces. */
inline std::string piecesText(const RegPairs &pieces) {
    std::string result;
    for (const RegPair &pair : pieces) {
        if (!result.empty())
            result += " ";
        result += std::to_string(pair.desc.get_offset()) + ":" + (pair.value ? valueText(pair.value) : "null");
    }
    return result;
}

/** The pieces of one area, in stored order. */
inline RegPairs areaPieces(const RegisterStateGenericPtr &state, unsigned major, unsigned minor) {
    RegPairs result;
    for (const RegPair &pair : state->get_stored_registers()) {
        if (pair.desc.get_major() == major && pair.desc.get_minor() == minor)
            result.push_back(pair);
    }
    return result;
}

inline std::string areaText(const RegisterStateGenericPtr &state, unsigned major = 0, unsigned minor = 0) {
    return piecesText(areaPieces(state, major, minor));
}

/** Every stored piece with its value object, so that a comparison also sees replaced objects. */
inline std::string snapshot(const RegisterStateGenericPtr &state) {
    std::ostringstream out;
    for (const RegPair &pair : state->get_stored_registers())
        out << pair.desc << "=" << (pair.value ? valueText(pair.value) : "null") << "@"
            << static_cast<const void *>(getRawPointer(pair.value)) << " ";
    return out.str();
}

} // namespace GenericStateTests

#endif
