// The semantics layer's instruction IR: statements with their addresses, instructions with
// their raw bytes and operand lists, and the operand expression trees the dispatchers read.
//
// The IR lies outside these libraries; the dispatchers only read it. Its records are therefore
// plain: a node owns its children (an instruction its operand list, a list its expressions, an
// expression its operands), the kind of a node is told by the isQvAsm... casts, which answer
// null for a node of another kind, and an expression's width comes from its type. Nodes are
// not copied. The constructors double as builders for tests, with short helpers in QvAsmBuild.
#ifndef QV_ASM_INSTRUCTION_H
#define QV_ASM_INSTRUCTION_H

#include "omber/semantics/Registers.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

////////////////////////////////////////////////////////////////////////////////////////////////
// Nodes and types
////////////////////////////////////////////////////////////////////////////////////////////////

/** Root of every IR node. */
class QvNode {
public:
    QvNode() {}
    QvNode(const QvNode &) = delete;
    QvNode &operator=(const QvNode &) = delete;
    virtual ~QvNode() {}

    /** The name of the node's class, as failure reports describe the node. */
    virtual std::string class_name() const { return "QvNode"; }
};

/** The type of an expression's value. The base type has no width of its own and answers the
 *  largest 64-bit number. Types are shared: there is one object per integer width. */
class QvAsmType {
public:
    QvAsmType() {}
    QvAsmType(const QvAsmType &) = delete;
    QvAsmType &operator=(const QvAsmType &) = delete;
    virtual ~QvAsmType() {}

    virtual std::uint64_t get_nBits() const { return ~std::uint64_t(0); }
};

/** An integer of a fixed width. */
class QvAsmIntegerType : public QvAsmType {
    std::uint64_t nBits_;

    explicit QvAsmIntegerType(std::uint64_t nBits) : nBits_(nBits) {}

public:
    /** The one integer type of that width; it lives until the process ends. Any thread. */
    static const QvAsmIntegerType *instance(std::uint64_t nBits);

    std::uint64_t get_nBits() const override { return nBits_; }
};

////////////////////////////////////////////////////////////////////////////////////////////////
// Expressions
////////////////////////////////////////////////////////////////////////////////////////////////

/** An operand or a part of one. */
class QvAsmExpression : public QvNode {
    const QvAsmType *type_;

protected:
    explicit QvAsmExpression(const QvAsmType *type) : type_(type) {}

public:
    /** The type of the value, or null when the producer gave none. */
    const QvAsmType *get_type() const { return type_; }
    void set_type(const QvAsmType *type) { type_ = type; }

    /** Width of the value in bits: its type's width, 0 without a type. */
    virtual std::size_t get_nBits() const;

    std::string class_name() const override { return "QvAsmExpression"; }
};

typedef std::vector<QvAsmExpression *> QvAsmExpressionPtrList;

/** A constant. */
class QvAsmValueExpression : public QvAsmExpression {
protected:
    explicit QvAsmValueExpression(const QvAsmType *type) : QvAsmExpression(type) {}

public:
    std::string class_name() const override { return "QvAsmValueExpression"; }
};

/** An integer constant of 1 to 64 significant bits; bits above them are dropped. */
class QvAsmIntegerValueExpression : public QvAsmValueExpression {
    std::uint64_t value_;
    std::size_t significantBits_;

public:
    QvAsmIntegerValueExpression(std::uint64_t value, std::size_t significantBits);

    std::size_t get_significantBits() const { return significantBits_; }
    /** The value cut to @p nbits; 0 means the constant's own width. */
    std::uint64_t get_absoluteValue(std::size_t nbits = 0) const;
    /** The value sign-extended from its significant bits. */
    std::int64_t get_signedValue() const;

    std::string class_name() const override { return "QvAsmIntegerValueExpression"; }
};

/** A register operand. */
class QvAsmRegisterReferenceExpression : public QvAsmExpression {
    RegisterDescriptor descriptor_;

protected:
    QvAsmRegisterReferenceExpression(const RegisterDescriptor &descriptor, const QvAsmType *type)
        : QvAsmExpression(type), descriptor_(descriptor) {}

public:
    /** The register; for an indirect register, the base of the register file. */
    const RegisterDescriptor &get_descriptor() const { return descriptor_; }

    std::string class_name() const override { return "QvAsmRegisterReferenceExpression"; }
};

/** One register, named directly. Its type is the integer of the register's width. */
class QvAsmDirectRegisterExpression : public QvAsmRegisterReferenceExpression {
public:
    explicit QvAsmDirectRegisterExpression(const RegisterDescriptor &descriptor);

    std::string class_name() const override { return "QvAsmDirectRegisterExpression"; }
};

/** A register of a register file chosen at run time: the register meant is the base plus
 *  stride times ((value of the offset register + index) modulo the modulus), field by field.
 *  Its type is the integer of the base register's width. */
class QvAsmIndirectRegisterExpression : public QvAsmRegisterReferenceExpression {
    RegisterDescriptor stride_;
    RegisterDescriptor offset_;
    std::uint64_t index_;
    std::uint64_t modulus_;

public:
    QvAsmIndirectRegisterExpression(const RegisterDescriptor &base,
                                    const RegisterDescriptor &stride,
                                    const RegisterDescriptor &offset, std::uint64_t index,
                                    std::uint64_t modulus);

    const RegisterDescriptor &get_stride() const { return stride_; }
    /** The register that holds the run-time offset. */
    const RegisterDescriptor &get_offset() const { return offset_; }
    std::uint64_t get_index() const { return index_; }
    std::uint64_t get_modulus() const { return modulus_; }

    std::string class_name() const override { return "QvAsmIndirectRegisterExpression"; }
};

/** A memory operand: an address expression, an optional segment expression and the type of the
 *  value in memory. Owns both expressions. */
class QvAsmMemoryReferenceExpression : public QvAsmExpression {
    QvAsmExpression *address_;
    QvAsmExpression *segment_;

public:
    /** @p address must not be null; @p segment may be. */
    QvAsmMemoryReferenceExpression(QvAsmExpression *address, const QvAsmType *type,
                                   QvAsmExpression *segment = nullptr);
    ~QvAsmMemoryReferenceExpression() override;

    QvAsmExpression *get_address() const { return address_; }
    /** The segment expression, or null. */
    QvAsmExpression *get_segment() const { return segment_; }

    std::string class_name() const override { return "QvAsmMemoryReferenceExpression"; }
};

/** An operation on two operand expressions, which it owns. */
class QvAsmBinaryExpression : public QvAsmExpression {
    QvAsmExpression *lhs_;
    QvAsmExpression *rhs_;

protected:
    /** Both operands must be present. A null @p type gives the integer type of the wider
     *  operand. */
    QvAsmBinaryExpression(QvAsmExpression *lhs, QvAsmExpression *rhs, const QvAsmType *type);

public:
    ~QvAsmBinaryExpression() override;

    QvAsmExpression *get_lhs() const { return lhs_; }
    QvAsmExpression *get_rhs() const { return rhs_; }

    std::string class_name() const override { return "QvAsmBinaryExpression"; }
};

// The binary operations the dispatchers evaluate. Each names itself for failure reports.
#define QV_ASM_BINARY_KIND(Name)                                                                   \
    class Name : public QvAsmBinaryExpression {                                                    \
    public:                                                                                        \
        Name(QvAsmExpression *lhs, QvAsmExpression *rhs, const QvAsmType *type = nullptr)          \
            : QvAsmBinaryExpression(lhs, rhs, type) {}                                             \
        std::string class_name() const override { return #Name; }                                  \
    };
QV_ASM_BINARY_KIND(QvAsmBinaryAdd)
QV_ASM_BINARY_KIND(QvAsmBinaryMultiply)
QV_ASM_BINARY_KIND(QvAsmBinaryLsl) // logical shift left
QV_ASM_BINARY_KIND(QvAsmBinaryAsr) // arithmetic shift right
QV_ASM_BINARY_KIND(QvAsmBinaryLsr) // logical shift right
QV_ASM_BINARY_KIND(QvAsmBinaryRor) // rotate right within the left operand's width
#undef QV_ASM_BINARY_KIND

/** The low bits of an operand widened by zero or sign extension, as register operands of
 *  AArch64 extended-register forms are (uxtb, sxtw, ...). Owns its operand. Its type is the
 *  integer of the wider width. */
class QvAsmExtendExpression : public QvAsmExpression {
    QvAsmExpression *operand_;
    bool signed_;
    std::size_t fromBits_;
    std::size_t toBits_;

public:
    /** The low @p fromBits of @p operand, extended to @p toBits; 0 < fromBits < toBits <= 64 and
     *  the operand must be present. */
    QvAsmExtendExpression(QvAsmExpression *operand, bool isSigned, std::size_t fromBits,
                          std::size_t toBits);
    ~QvAsmExtendExpression() override;

    QvAsmExpression *get_operand() const { return operand_; }
    bool get_isSigned() const { return signed_; }
    std::size_t get_fromBits() const { return fromBits_; }
    std::size_t get_toBits() const { return toBits_; }

    std::string class_name() const override { return "QvAsmExtendExpression"; }
};

////////////////////////////////////////////////////////////////////////////////////////////////
// Statements and instructions
////////////////////////////////////////////////////////////////////////////////////////////////

/** The operands of one instruction in the instruction's order. Owns them. */
class QvAsmOperandList : public QvNode {
    QvAsmExpressionPtrList operands_;

public:
    QvAsmOperandList() {}
    explicit QvAsmOperandList(const QvAsmExpressionPtrList &operands) : operands_(operands) {}
    ~QvAsmOperandList() override;

    const QvAsmExpressionPtrList &get_operands() const { return operands_; }
    /** Appends @p operand, which the list then owns. */
    void append_operand(QvAsmExpression *operand) { operands_.push_back(operand); }

    std::string class_name() const override { return "QvAsmOperandList"; }
};

/** Something placed at an address. */
class QvAsmStatement : public QvNode {
    std::uint64_t address_;

protected:
    explicit QvAsmStatement(std::uint64_t address) : address_(address) {}

public:
    std::uint64_t get_address() const { return address_; }
    void set_address(std::uint64_t address) { address_ = address; }

    std::string class_name() const override { return "QvAsmStatement"; }
};

/** One machine instruction: its address, its encoding and its operands. Without arguments an
 *  instruction at address 0 with no bytes and no operands, which serves as a bare identity. */
class QvAsmInstruction : public QvAsmStatement {
    std::vector<std::uint8_t> rawBytes_;
    QvAsmOperandList operandList_;

public:
    QvAsmInstruction() : QvAsmStatement(0) {}
    /** Takes ownership of @p operands. */
    QvAsmInstruction(std::uint64_t address, const std::vector<std::uint8_t> &rawBytes,
                     const QvAsmExpressionPtrList &operands = QvAsmExpressionPtrList())
        : QvAsmStatement(address), rawBytes_(rawBytes), operandList_(operands) {}

    /** The operand list; never null. */
    QvAsmOperandList *get_operandList() const {
        return const_cast<QvAsmOperandList *>(&operandList_);
    }
    /** The encoding in memory order. */
    const std::vector<std::uint8_t> &get_raw_bytes() const { return rawBytes_; }
    /** Size of the instruction in bytes, the length of its encoding. */
    std::size_t get_size() const { return rawBytes_.size(); }

    std::string class_name() const override { return "QvAsmInstruction"; }
};

/** An AArch64 instruction. Its kind, a number of the layer's AArch64 kind enumeration, selects
 *  its processor. */
class QvAsmArmv8Instruction : public QvAsmInstruction {
    int kind_;

public:
    QvAsmArmv8Instruction(std::uint64_t address, int kind,
                          const std::vector<std::uint8_t> &rawBytes,
                          const QvAsmExpressionPtrList &operands = QvAsmExpressionPtrList())
        : QvAsmInstruction(address, rawBytes, operands), kind_(kind) {}

    int get_kind() const { return kind_; }

    std::string class_name() const override { return "QvAsmArmv8Instruction"; }
};

/** A PowerPC instruction, its kind a number of the layer's PowerPC kind enumeration. */
class QvAsmPowerpcInstruction : public QvAsmInstruction {
    int kind_;

public:
    QvAsmPowerpcInstruction(std::uint64_t address, int kind,
                            const std::vector<std::uint8_t> &rawBytes,
                            const QvAsmExpressionPtrList &operands = QvAsmExpressionPtrList())
        : QvAsmInstruction(address, rawBytes, operands), kind_(kind) {}

    int get_kind() const { return kind_; }

    std::string class_name() const override { return "QvAsmPowerpcInstruction"; }
};

////////////////////////////////////////////////////////////////////////////////////////////////
// Kind tests: the node as that class, or null when it is not one (or is null)
////////////////////////////////////////////////////////////////////////////////////////////////

QvAsmArmv8Instruction *isQvAsmArmv8Instruction(QvNode *);
QvAsmPowerpcInstruction *isQvAsmPowerpcInstruction(QvNode *);
QvAsmValueExpression *isQvAsmValueExpression(QvNode *);
QvAsmIntegerValueExpression *isQvAsmIntegerValueExpression(QvNode *);
QvAsmRegisterReferenceExpression *isQvAsmRegisterReferenceExpression(QvNode *);
QvAsmDirectRegisterExpression *isQvAsmDirectRegisterExpression(QvNode *);
QvAsmIndirectRegisterExpression *isQvAsmIndirectRegisterExpression(QvNode *);
QvAsmMemoryReferenceExpression *isQvAsmMemoryReferenceExpression(QvNode *);
QvAsmBinaryExpression *isQvAsmBinaryExpression(QvNode *);
QvAsmBinaryAdd *isQvAsmBinaryAdd(QvNode *);
QvAsmBinaryMultiply *isQvAsmBinaryMultiply(QvNode *);
QvAsmBinaryLsl *isQvAsmBinaryLsl(QvNode *);
QvAsmBinaryAsr *isQvAsmBinaryAsr(QvNode *);
QvAsmBinaryLsr *isQvAsmBinaryLsr(QvNode *);
QvAsmBinaryRor *isQvAsmBinaryRor(QvNode *);
QvAsmExtendExpression *isQvAsmExtendExpression(QvNode *);

/** Questions about IR nodes that the node classes leave to the layer's interface. */
namespace QvInterface {
/** The constant as a signed number. The value must be an integer constant. */
std::int64_t getAsmSignedConstant(QvAsmValueExpression *);
} // namespace QvInterface

////////////////////////////////////////////////////////////////////////////////////////////////
// Builders: each returns a new node that the caller (or the parent it is handed to) owns
////////////////////////////////////////////////////////////////////////////////////////////////

namespace QvAsmBuild {

inline QvAsmDirectRegisterExpression *reg(const RegisterDescriptor &reg) {
    return new QvAsmDirectRegisterExpression(reg);
}
inline QvAsmIntegerValueExpression *integer(std::uint64_t value, std::size_t nbits) {
    return new QvAsmIntegerValueExpression(value, nbits);
}
/** A memory operand of a value @p nbits wide. */
inline QvAsmMemoryReferenceExpression *mem(QvAsmExpression *address, std::size_t nbits,
                                           QvAsmExpression *segment = nullptr) {
    return new QvAsmMemoryReferenceExpression(address, QvAsmIntegerType::instance(nbits), segment);
}
inline QvAsmBinaryAdd *add(QvAsmExpression *lhs, QvAsmExpression *rhs) {
    return new QvAsmBinaryAdd(lhs, rhs);
}
inline QvAsmBinaryMultiply *multiply(QvAsmExpression *lhs, QvAsmExpression *rhs) {
    return new QvAsmBinaryMultiply(lhs, rhs);
}
inline QvAsmBinaryLsl *lsl(QvAsmExpression *lhs, QvAsmExpression *rhs) {
    return new QvAsmBinaryLsl(lhs, rhs);
}
inline QvAsmBinaryLsr *lsr(QvAsmExpression *lhs, QvAsmExpression *rhs) {
    return new QvAsmBinaryLsr(lhs, rhs);
}
inline QvAsmBinaryAsr *asr(QvAsmExpression *lhs, QvAsmExpression *rhs) {
    return new QvAsmBinaryAsr(lhs, rhs);
}
inline QvAsmBinaryRor *ror(QvAsmExpression *lhs, QvAsmExpression *rhs) {
    return new QvAsmBinaryRor(lhs, rhs);
}
/** The low @p fromBits of @p operand zero-extended to @p toBits. */
inline QvAsmExtendExpression *zeroExtend(QvAsmExpression *operand, std::size_t fromBits,
                                         std::size_t toBits) {
    return new QvAsmExtendExpression(operand, false, fromBits, toBits);
}
/** The low @p fromBits of @p operand sign-extended to @p toBits. */
inline QvAsmExtendExpression *signExtend(QvAsmExpression *operand, std::size_t fromBits,
                                         std::size_t toBits) {
    return new QvAsmExtendExpression(operand, true, fromBits, toBits);
}

} // namespace QvAsmBuild

#endif
