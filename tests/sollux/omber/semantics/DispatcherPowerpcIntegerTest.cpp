// The PowerPC integer and compare processors against unicorn: each instruction runs on the
// emulator and through the dispatcher over the recording state, and the dispatcher's writes,
// replayed on the same state before, must give every register the emulator gives. Fixtures with
// the telling values first, then random words of every form over random states.
//
// Readings: the trees are evaluated keeping every bit (Reading::Wide), as a machine wider than
// the word computes them. The reading that cuts invert and negate to their operand's width
// differs in one place, which is listed: the record form of subf with A = B, whose difference
// -A + B is built without a width, so that reading sees 2^32 where the word is 0.
// Left out: divw and divwu by 0 and 0x80000000 / -1, whose results the architecture leaves
// undefined.
#include "DispatcherPowerpcComparison.h"

#include "Assembler.h"
#include "PowerpcIRBuilder.h"

#include "omber/semantics/InstructionEnumsPowerpc.h"


namespace {

using namespace PpcTest;
using namespace omber::BinaryAnalysis;

bool undefinedQuotient(const QvAsmPowerpcInstruction &insn, const SH::PowerpcState &s) {
    if (insn.get_kind() != powerpc_divw && insn.get_kind() != powerpc_divwu)
        return false;
    const QvAsmExpressionPtrList &ops = insn.get_operandList()->get_operands();
    const std::uint32_t a = s.gpr[isQvAsmRegisterReferenceExpression(ops[1])->get_descriptor().get_minor()];
    const std::uint32_t b = s.gpr[isQvAsmRegisterReferenceExpression(ops[2])->get_descriptor().get_minor()];
    return b == 0 || (insn.get_kind() == powerpc_divw && a == 0x80000000 && b == 0xffffffff);
}

const std::uint32_t SO = 0x80000000, CA = caBit;

TEST(DispatcherPowerpcInteger, CarryFamilyFixtures) {
    runFixtures({
        {"addc 3, 4, 5", {{4, 0xffffffff}, {5, 1}}, 0, 0},
        {"addc 3, 4, 5", {{4, 1}, {5, 1}}, CA, 0},
        {"adde 3, 4, 5", {{4, 0xffffffff}, {5, 0}}, CA, 0},
        {"adde 3, 4, 5", {{4, 0xffffffff}, {5, 0}}, 0, 0},
        {"addme 3, 4", {{4, 0}}, 0, 0},
        {"addme 3, 4", {{4, 1}}, 0, 0},
        {"addme 3, 4", {{4, 0}}, CA | SO, 0},
        {"addze 3, 4", {{4, 0xffffffff}}, CA, 0},
        {"subfc 3, 4, 5", {{4, 7}, {5, 7}}, 0, 0},
        {"subfc 3, 4, 5", {{4, 1}, {5, 0}}, CA, 0},
        {"subfe 3, 4, 5", {{4, 7}, {5, 7}}, 0, 0},
        {"subfe 3, 4, 5", {{4, 7}, {5, 7}}, CA, 0},
        {"subfic 3, 4, 3", {{4, 5}}, CA, 0},
        {"subfic 3, 4, -1", {{4, 5}}, 0, 0},
        {"subfze 3, 4", {{4, 0}}, CA, 0},
        {"subfze 3, 4", {{4, 0}}, 0, 0},
        {"addic 3, 4, -1", {{4, 0}}, CA, 0},
        {"addic 3, 4, -1", {{4, 1}}, 0, 0},
        // The record form writes the sum, then XER, then CR0 from the sum with SO.
        {"addic. 3, 4, 1", {{4, 0xffffffff}}, SO, 0},
        {"addic. 3, 4, 1", {{4, 0x7fffffff}}, 0, 0xffffffff},
        {"addic. 3, 4, 5", {{4, 1}}, SO | 0x40000000, 0x12345678},
        // The destination may be an operand.
        {"addc 4, 4, 4", {{4, 0x80000000}}, 0, 0},
    });
}

TEST(DispatcherPowerpcInteger, PlainArithmeticFixtures) {
    runFixtures({
        {"add 3, 4, 5", {{4, 0xffffffff}, {5, 2}}, CA | SO, 0},
        {"addi 3, 4, 0x7fff", {{4, 1}}, 0, 0},
        {"addi 3, 4, -32768", {{4, 0}}, 0, 0},
        {"addi 3, 0, 5", {{0, 0x1000}}, 0, 0},
        {"addis 3, 4, -32768", {{4, 0x10}}, 0, 0},
        {"addis 3, 0, 1", {{0, 0x1000}}, 0, 0},
        {"subf 3, 4, 5", {{4, 1}, {5, 0}}, CA, 0},
        {"subf. 3, 4, 5", {{4, 1}, {5, 0}}, SO, 0},
        {"subf. 3, 4, 5", {{4, 5}, {5, 5}}, 0, 0xffffffff},
        {"subf. 3, 4, 5", {{4, 0}, {5, 9}}, 0, 0},
        {"neg 3, 4", {{4, 0x80000000}}, 0, 0},
        {"neg 3, 4", {{4, 1}}, CA, 0},
        {"mullw 3, 4, 5", {{4, 0xffffffff}, {5, 0xffffffff}}, 0, 0},
        {"mulhw 3, 4, 5", {{4, 0xffffffff}, {5, 0xffffffff}}, 0, 0},
        {"mulhwu 3, 4, 5", {{4, 0xffffffff}, {5, 0xffffffff}}, 0, 0},
        {"mulhw 3, 4, 5", {{4, 0x80000000}, {5, 0x7fffffff}}, 0, 0},
        {"mulli 3, 4, -1", {{4, 0x80000000}}, 0, 0},
        {"mulli 3, 4, 0x7fff", {{4, 0x12345}}, 0, 0},
        {"divw 3, 4, 5", {{4, 0xfffffff9}, {5, 2}}, 0, 0},
        {"divw 3, 4, 5", {{4, 0x80000000}, {5, 1}}, 0, 0},
        {"divwu 3, 4, 5", {{4, 0xfffffff9}, {5, 2}}, 0, 0},
        {"cntlzw 3, 4", {{4, 0}}, 0, 0},
        {"cntlzw 3, 4", {{4, 1}}, 0, 0},
        {"cntlzw 3, 4", {{4, 0x80000000}}, 0, 0},
        {"cntlzw 3, 4", {{4, 0x00010000}}, 0, 0},
    }, {"subf."});
}

TEST(DispatcherPowerpcInteger, CompareFixtures) {
    std::vector<Fixture> fixtures = {
        {"cmpw 0, 4, 5", {{4, 0xffffffff}, {5, 1}}, 0, 0},
        {"cmplw 0, 4, 5", {{4, 0xffffffff}, {5, 1}}, 0, 0},
        {"cmpw 1, 4, 5", {{4, 0x80000000}, {5, 0x7fffffff}}, 0, 0xffffffff},
        {"cmplw 1, 4, 5", {{4, 0x80000000}, {5, 0x7fffffff}}, 0, 0},
        {"cmpw 2, 4, 5", {{4, 0x1234}, {5, 0x1234}}, SO, 0},
        {"cmplw 2, 4, 4", {{4, 0x1234}}, SO, 0},
        {"cmpwi 3, 4, -1", {{4, 0}}, 0, 0},
        {"cmpwi 3, 4, -1", {{4, 0xffffffff}}, SO | CA, 0},
        {"cmpwi 4, 4, 0x7fff", {{4, 0x8000}}, 0, 0},
        // The unsigned immediate is not sign-extended: 0xffff is 65535.
        {"cmplwi 5, 4, 0xffff", {{4, 0xffffffff}}, 0, 0},
        {"cmplwi 5, 4, 0xffff", {{4, 0xffff}}, SO, 0},
        {"cmplwi 6, 4, 0", {{4, 0}}, 0, 0},
        {"mfcr 3", {}, SO, 0x12345678},
        {"mfcr 3", {}, 0, 0xffffffff},
    };
    // Every field is a target, and only it changes.
    for (unsigned bf = 0; bf < 8; ++bf) {
        static const char *const lines[8] = {"cmpw 0, 6, 7", "cmpw 1, 6, 7", "cmpw 2, 6, 7",
                                             "cmpw 3, 6, 7", "cmpw 4, 6, 7", "cmpw 5, 6, 7",
                                             "cmpw 6, 6, 7", "cmpw 7, 6, 7"};
        fixtures.push_back({lines[bf], {{6, 3}, {7, 5}}, SO, 0x5a5a5a5a});
    }
    runFixtures(fixtures);
}

// Random words of every integer and compare form over random states.
TEST(DispatcherPowerpcInteger, RandomWordsOfEveryForm) {
    runRandomWords({"add", "addc", "adde", "addme", "addze", "subf", "subfc", "subfe", "subfze",
                    "neg", "mullw", "mulhw", "mulhwu", "divw", "divwu", "cntlzw", "cmpw", "cmplw",
                    "mfcr", "addi", "addis", "addic", "addic.", "subfic", "mulli", "cmpwi",
                    "cmplwi"},
                   2027, {"subf."}, undefinedQuotient);
}

} // namespace
