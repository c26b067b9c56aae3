// The semantics layer's instruction IR: node ownership, shared types, kind tests.
#include "QvAsmInstruction.h"

#include "omber/util/Assert.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

// Each width has one shared type object, so expressions of equal width point to the same type.
// Callers must not delete it.
const QvAsmIntegerType *QvAsmIntegerType::instance(std::uint64_t nBits) {
    // Expressions keep bare pointers to their types, and nodes may outlive static objects
    // destroyed at exit, so the types are never freed.
    static std::mutex *lock = new std::mutex;
    static std::map<std::uint64_t, const QvAsmIntegerType *> *types =
        new std::map<std::uint64_t, const QvAsmIntegerType *>;
    std::lock_guard<std::mutex> guard(*lock);
    // A reference into the map, so the assignment below also stores the new type for later calls.
    const QvAsmIntegerType *&type = (*types)[nBits];
    if (!type)
        type = new QvAsmIntegerType(nBits);
    return type;
}

std::size_t QvAsmExpression::get_nBits() const { return type_ ? type_->get_nBits() : 0; }

QvAsmIntegerValueExpression::QvAsmIntegerValueExpression(std::uint64_t value,
                                                         std::size_t significantBits)
    : QvAsmValueExpression(QvAsmIntegerType::instance(significantBits)), value_(value),
      significantBits_(significantBits) {
    TINDLE_REQUIRE(significantBits > 0 && significantBits <= 64);
    // Bits above the width are dropped here, so the stored value fits it: 0x1FF with 8 significant
    // bits becomes 0xFF.
    value_ = get_absoluteValue(0);
}

// Zero asks for the value's own width, and a larger request is cut down to it; a smaller one keeps
// only the low bits, so 0xABCD at 8 bits gives 0xCD.
std::uint64_t QvAsmIntegerValueExpression::get_absoluteValue(std::size_t nbits) const {
    if (nbits == 0 || nbits > significantBits_)
        nbits = significantBits_;
    // A shift by 64 is undefined in C++, so the full width skips the mask.
    return nbits >= 64 ? value_ : value_ & ((std::uint64_t(1) << nbits) - 1);
}

// Extends the top significant bit upwards: with 8 bits, 0xFE has bit 7 set and becomes -2, while
// 0x7F stays 127. At 64 bits the cast alone does it, and the shift by the width must not run.
std::int64_t QvAsmIntegerValueExpression::get_signedValue() const {
    std::uint64_t v = get_absoluteValue(0);
    if (significantBits_ < 64 && (v >> (significantBits_ - 1)) & 1)
        v |= ~std::uint64_t(0) << significantBits_;
    return static_cast<std::int64_t>(v);
}

QvAsmDirectRegisterExpression::QvAsmDirectRegisterExpression(const RegisterDescriptor &descriptor)
    : QvAsmRegisterReferenceExpression(descriptor,
                                       QvAsmIntegerType::instance(descriptor.get_nbits())) {}

QvAsmIndirectRegisterExpression::QvAsmIndirectRegisterExpression(const RegisterDescriptor &base,
                                                                 const RegisterDescriptor &stride,
                                                                 const RegisterDescriptor &offset,
                                                                 std::uint64_t index,
                                                                 std::uint64_t modulus)
    : QvAsmRegisterReferenceExpression(base, QvAsmIntegerType::instance(base.get_nbits())),
      stride_(stride), offset_(offset), index_(index), modulus_(modulus) {}

QvAsmMemoryReferenceExpression::QvAsmMemoryReferenceExpression(QvAsmExpression *address,
                                                               const QvAsmType *type,
                                                               QvAsmExpression *segment)
    : QvAsmExpression(type), address_(address), segment_(segment) {
    TINDLE_NOT_NULL(address);
}

// The expression owns its address and segment, so neither may be shared with another node. The
// segment may be null, which delete accepts.
QvAsmMemoryReferenceExpression::~QvAsmMemoryReferenceExpression() {
    delete address_;
    delete segment_;
}

QvAsmBinaryExpression::QvAsmBinaryExpression(QvAsmExpression *lhs, QvAsmExpression *rhs,
                                             const QvAsmType *type)
    : QvAsmExpression(type), lhs_(lhs), rhs_(rhs) {
    TINDLE_NOT_NULL(lhs);
    TINDLE_NOT_NULL(rhs);
    // Without a given type the result is as wide as the wider operand: 32 and 64 bits give 64. The
    // null checks must come first, as both operands are read here.
    if (!type)
        set_type(QvAsmIntegerType::instance(std::max(lhs->get_nBits(), rhs->get_nBits())));
}

QvAsmBinaryExpression::~QvAsmBinaryExpression() {
    delete lhs_;
    delete rhs_;
}

QvAsmExtendExpression::QvAsmExtendExpression(QvAsmExpression *operand, bool isSigned,
                                             std::size_t fromBits, std::size_t toBits)
    : QvAsmExpression(QvAsmIntegerType::instance(toBits)), operand_(operand), signed_(isSigned),
      fromBits_(fromBits), toBits_(toBits) {
    TINDLE_NOT_NULL(operand);
    // The extension must really widen, and the result has to fit in 64 bits; equal widths are
    // refused.
    TINDLE_REQUIRE(fromBits > 0 && fromBits < toBits && toBits <= 64);
}

QvAsmExtendExpression::~QvAsmExtendExpression() { delete operand_; }

// The list owns its operands, so a pointer may appear only once and in one list.
QvAsmOperandList::~QvAsmOperandList() {
    for (QvAsmExpression *operand : operands_)
        delete operand;
}

// Defines one test function per class, which returns the node cast to that class, or null if it is
// null or of another kind. Derived kinds pass their base's test too: an integer value is also a
// value expression.
#define QV_ASM_KIND_TEST(Class)                                                                    \
    Class *is##Class(QvNode *node) { return dynamic_cast<Class *>(node); }
QV_ASM_KIND_TEST(QvAsmArmv8Instruction)
QV_ASM_KIND_TEST(QvAsmPowerpcInstruction)
QV_ASM_KIND_TEST(QvAsmValueExpression)
QV_ASM_KIND_TEST(QvAsmIntegerValueExpression)
QV_ASM_KIND_TEST(QvAsmRegisterReferenceExpression)
QV_ASM_KIND_TEST(QvAsmDirectRegisterExpression)
QV_ASM_KIND_TEST(QvAsmIndirectRegisterExpression)
QV_ASM_KIND_TEST(QvAsmMemoryReferenceExpression)
QV_ASM_KIND_TEST(QvAsmBinaryExpression)
QV_ASM_KIND_TEST(QvAsmBinaryAdd)
QV_ASM_KIND_TEST(QvAsmBinaryMultiply)
QV_ASM_KIND_TEST(QvAsmBinaryLsl)
QV_ASM_KIND_TEST(QvAsmBinaryAsr)
QV_ASM_KIND_TEST(QvAsmBinaryLsr)
QV_ASM_KIND_TEST(QvAsmBinaryRor)
QV_ASM_KIND_TEST(QvAsmExtendExpression)
#undef QV_ASM_KIND_TEST

namespace QvInterface {

// Only integer values are accepted; another kind of value fails the check below. The result is
// sign-extended from the constant's own width.
std::int64_t getAsmSignedConstant(QvAsmValueExpression *value) {
    QvAsmIntegerValueExpression *integer = isQvAsmIntegerValueExpression(value);
    TINDLE_NOT_NULL(integer);
    return integer->get_signedValue();
}

} // namespace QvInterface
