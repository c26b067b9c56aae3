/*
 * Prints an instruction of the IR as assembler text. The mnemonic comes from matching the
 * instruction's kind against the table of forms, and each printed operand is formatted by its
 * expression class, with "?" for a shape not handled here.
 */
#include "PowerpcIRBuilder.h"

#include "omber/semantics/InstructionEnumsPowerpc.h"

namespace SemanticsHarness {

using namespace omber::BinaryAnalysis;

std::string powerpcText(QvAsmPowerpcInstruction *insn) {
    std::string mnemonic;
    for (const PowerpcForm &f : powerpcForms()) {
        // A record form's kind is the plain kind plus 1: and is 25, "and." is 26. A kind that
        // matches no form leaves the mnemonic empty.
        if (unsigned(insn->get_kind()) == f.kind)
            mnemonic = f.mnemonic;
        else if (f.hasRecordForm && unsigned(insn->get_kind()) == f.kind + 1)
            mnemonic = std::string(f.mnemonic) + ".";
    }
    std::string text = mnemonic;
    const QvAsmExpressionPtrList &operands = insn->get_operandList()->get_operands();
    // Operand count alone marks a compare, so a new form with four operands would lose its second
    // one here.
    const bool compare = operands.size() == 4;
    for (std::size_t i = 0; i < operands.size(); ++i) {
        // The assembler's word compares name no L operand.
        if (compare && i == 1)
            continue;
        std::string op;
        if (QvAsmRegisterReferenceExpression *r = isQvAsmRegisterReferenceExpression(operands[i])) {
            // A CR bit prints as its bit number and a CR field as its field number: offset 24 with
            // 4 bits prints 6.
            const RegisterDescriptor &reg = r->get_descriptor();
            if (reg.get_major() != powerpc_regclass_cr)
                op = std::to_string(reg.get_minor());
            else
                op = std::to_string(reg.get_nbits() == 1 ? reg.get_offset() : reg.get_offset() / 4);
        } else if (QvAsmMemoryReferenceExpression *m = isQvAsmMemoryReferenceExpression(operands[i])) {
            // "d(ra)" for a displacement, "ra, rb" for an index; a base of 0 is the constant.
            QvAsmBinaryAdd *sum = isQvAsmBinaryAdd(m->get_address());
            auto part = [](QvAsmExpression *e) {
                if (QvAsmRegisterReferenceExpression *r = isQvAsmRegisterReferenceExpression(e))
                    return std::to_string(r->get_descriptor().get_minor());
                QvAsmIntegerValueExpression *v = isQvAsmIntegerValueExpression(e);
                return v ? std::to_string(v->get_signedValue()) : std::string("?");
            };
            if (!sum)
                op = "?";
            else if (isQvAsmRegisterReferenceExpression(sum->get_rhs()))
                op = part(sum->get_lhs()) + ", " + part(sum->get_rhs());
            else
                op = part(sum->get_rhs()) + "(" + part(sum->get_lhs()) + ")";
        } else if (QvAsmIntegerValueExpression *v = isQvAsmIntegerValueExpression(operands[i])) {
            // Branch targets are signed words; the others are the field's value.
            const int kind = insn->get_kind();
            // This range test relies on the branch kinds being contiguous in the enumeration.
            const bool branch = kind >= int(powerpc_b) && kind <= int(powerpc_bcla);
            // The constant's width decides the sign: 0xffff prints as -1 when 16 bits wide, but as
            // 65535 in a wider constant that is no branch operand.
            op = v->get_significantBits() == 16 || branch
                     ? std::to_string(v->get_signedValue())
                     : std::to_string(v->get_absoluteValue());
        } else {
            op = "?";
        }
        // The text still equals the mnemonic only before the first operand, which therefore gets a
        // space instead of a comma.
        text += (text == mnemonic ? " " : ", ") + op;
    }
    return text;
}

} // namespace SemanticsHarness
