// Assembler syntax of operands and operand lists: AT&T for x86 and x86-64, and the customary
// PowerPC and ARM spellings.
//
// Every operation takes texts that are already printed (register names, hexadecimal digits,
// printed sub-expressions) and returns new text; none looks at instructions or values. Operand
// expressions print themselves from the leaves up through these operations, and an instruction
// joins its printed operands with getInstructionString. The mnemonic is never part of them.
#ifndef TRAVEX_BRENNAC_ARCHSPECIFICFORMATTERS_H
#define TRAVEX_BRENNAC_ARCHSPECIFICFORMATTERS_H

#include "Architecture.h"

#include <map>
#include <string>
#include <vector>

namespace Travex {
namespace Brennac {

class ArchSpecificFormatter {
public:
    virtual std::string getInstructionString(std::vector<std::string> operands) = 0;
    virtual std::string formatImmediate(std::string digits) = 0;
    virtual std::string formatDeref(std::string address) = 0;
    virtual std::string formatRegister(std::string name) = 0;
    /** left, a blank, the operator, a blank, right. */
    virtual std::string formatBinaryFunc(std::string left, std::string op, std::string right);
    virtual ~ArchSpecificFormatter() {}

    /** The calling thread's formatter for an architecture code, created on the thread's first
     *  request for that code and valid until the thread ends. The two PowerPC codes get a
     *  PPCFormatter each, the two ARM codes an ArmFormatter each, every other code an
     *  x86Formatter. */
    static ArchSpecificFormatter &getFormatter(Architecture arch);
};

/** AT&T syntax. An address expression of the decoder prints as "##base,index,scale" while it
 *  is unfinished; formatBinaryFunc completes it with the displacement and getInstructionString
 *  closes any that has none. */
class x86Formatter : public ArchSpecificFormatter {
public:
    /** Lower case, without the "arch::" qualifier, after "%"; x87 stack registers as %st(N). */
    virtual std::string formatRegister(std::string name);
    /** "$0x" and the digits; "-" and a magnitude's digits give "$-0x" and the digits. */
    virtual std::string formatImmediate(std::string digits);
    /** A bare register in parentheses; an absolute address without its "$"; a printed
     *  address expression as it is. */
    virtual std::string formatDeref(std::string address);
    /** Builds AT&T memory operands from "+" and "*" of registers and immediates. Throws
     *  std::logic_error for an operator other than those two ("Unknown syntax function") and
     *  for a scaled index beside something that is neither a register nor an immediate ("AT&T
     *  x86 syntax problem."); a text too short for a rule throws std::out_of_range. */
    virtual std::string formatBinaryFunc(std::string left, std::string op, std::string right);
    /** The decoded first operand goes last, the sources before it in reverse order; the
     *  texts "{%..}" (a write mask) and "{z}" follow the destination. */
    virtual std::string getInstructionString(std::vector<std::string> operands);
    /** getInstructionString of the n operands at operands, which it may change. */
    static std::string joinOperands(std::string *operands, std::size_t n);
};

/** PowerPC syntax. Immediates print as the signed value of their low 16 bits, as the
 *  instruction fields hold them: a wider immediate loses its high bits in the text. */
class PPCFormatter : public ArchSpecificFormatter {
public:
    /** The name after its qualifier; the implicit pc, ctr, lr and cr0 print as nothing. */
    virtual std::string formatRegister(std::string name);
    /** Throws std::invalid_argument or std::out_of_range ("stoll") for text that is not a
     *  hexadecimal number within 64 signed bits. */
    virtual std::string formatImmediate(std::string digits);
    /** "base, offset" becomes "offset(base)"; anything else "(address)". */
    virtual std::string formatDeref(std::string address);
    virtual std::string formatBinaryFunc(std::string left, std::string op, std::string right);
    /** The non-empty operands, separated by ", ". */
    virtual std::string getInstructionString(std::vector<std::string> operands);
};

/** ARM syntax. */
class ArmFormatter : public ArchSpecificFormatter {
public:
    ArmFormatter();
    /** The name after its qualifier, in upper case. */
    virtual std::string formatRegister(std::string name);
    /** "0x" and the digits ("-0x" for a negative value). */
    virtual std::string formatImmediate(std::string digits);
    /** "[base, offset]"; a PC-relative address prints as its offset alone. */
    virtual std::string formatDeref(std::string address);
    /** Operators with a word of their own ("<<" is "lsl") print as "left, word right". */
    virtual std::string formatBinaryFunc(std::string left, std::string op, std::string right);
    /** The operands, separated by ", ". */
    virtual std::string getInstructionString(std::vector<std::string> operands);

private:
    std::map<std::string, std::string> binaryFuncWords;
};

} // namespace Brennac
} // namespace Travex

#endif
