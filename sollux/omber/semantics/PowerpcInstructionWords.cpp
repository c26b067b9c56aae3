#include "omber/semantics/PowerpcInstructionWords.h"

#include "omber/semantics/InstructionEnumsPowerpc.h"

namespace omber {
namespace BinaryAnalysis {

namespace {

// How a form's fields become operands.
enum class Shape {
    Three,       // XO form: D, A, B
    Two,         // XO form without B: D, A
    Immediate,   // D form: D, A, SIMM
    ImmediateR0, // D form whose RA of 0 is the constant 0: D, (A|0), SIMM
    Compare,     // X form: BF, L, A, B
    CompareS,    // D form: BF, L, A, SIMM
    CompareU,    // D form: BF, L, A, UIMM
    Count,       // X form: A, S
    MoveFromCr,  // X form: D
    Logical,     // X form: A, S, B
    ShiftImm,    // X form: A, S, SH
    LogicalImm,  // D form: A, S, UIMM
    Rotate,      // M form: A, S, SH, MB, ME
    Branch,      // I form: LI (the displacement, or the target with AA)
    BranchCond,  // B form: BO, BI, BD (the displacement, or the target with AA)
    BranchReg,   // XL form: BO, BI, BH
    Load,        // D form: D, [(A|0) + SIMM]
    LoadUpdate,  // D form: D, [A + SIMM]; RA of 0 or RA = RD is invalid
    LoadIndexed, // X form: D, [(A|0) + B]
    IndexedUpdate, // X form: D, [A + B]; RA of 0 or, for a load, RA = RD is invalid
    StoreConditional, // X form with Rc = 1 always: S, [(A|0) + B]
    Multiple,    // D form: D, [(A|0) + SIMM]; RA in D..31 is invalid for lmw
    MoveFromSpr, // XFX form: D, SPR (XER, LR or CTR)
    MoveToSpr,   // XFX form: SPR, S
    SystemCall,  // SC form: LEV
};

struct Row {
    PowerpcForm form;
    Shape shape;
};

constexpr std::uint32_t xo(unsigned n) { return (31u << 26) | (n << 1); }
constexpr std::uint32_t primary(unsigned n) { return n << 26; }

const std::vector<Row> &rows() {
    static const std::vector<Row> r = {
        {{"add", xo(266), powerpc_add, true}, Shape::Three},
        {{"addc", xo(10), powerpc_addc, true}, Shape::Three},
        {{"adde", xo(138), powerpc_adde, true}, Shape::Three},
        {{"addme", xo(234), powerpc_addme, true}, Shape::Two},
        {{"addze", xo(202), powerpc_addze, true}, Shape::Two},
        {{"subf", xo(40), powerpc_subf, true}, Shape::Three},
        {{"subfc", xo(8), powerpc_subfc, true}, Shape::Three},
        {{"subfe", xo(136), powerpc_subfe, true}, Shape::Three},
        {{"subfze", xo(200), powerpc_subfze, true}, Shape::Two},
        {{"neg", xo(104), powerpc_neg, true}, Shape::Two},
        {{"mullw", xo(235), powerpc_mullw, true}, Shape::Three},
        {{"mulhw", xo(75), powerpc_mulhw, true}, Shape::Three},
        {{"mulhwu", xo(11), powerpc_mulhwu, true}, Shape::Three},
        {{"divw", xo(491), powerpc_divw, true}, Shape::Three},
        {{"divwu", xo(459), powerpc_divwu, true}, Shape::Three},
        {{"cntlzw", xo(26), powerpc_cntlzw, true}, Shape::Count},
        {{"cmpw", xo(0), powerpc_cmp, false}, Shape::Compare},
        {{"cmplw", xo(32), powerpc_cmpl, false}, Shape::Compare},
        {{"mfcr", xo(19), powerpc_mfcr, false}, Shape::MoveFromCr},
        {{"addi", primary(14), powerpc_addi, false}, Shape::ImmediateR0},
        {{"addis", primary(15), powerpc_addis, false}, Shape::ImmediateR0},
        {{"addic", primary(12), powerpc_addic, false}, Shape::Immediate},
        {{"addic.", primary(13), powerpc_addic_record, false}, Shape::Immediate},
        {{"subfic", primary(8), powerpc_subfic, false}, Shape::Immediate},
        {{"mulli", primary(7), powerpc_mulli, false}, Shape::Immediate},
        {{"cmpwi", primary(11), powerpc_cmpi, false}, Shape::CompareS},
        {{"cmplwi", primary(10), powerpc_cmpli, false}, Shape::CompareU},
        {{"and", xo(28), powerpc_and, true}, Shape::Logical},
        {{"andc", xo(60), powerpc_andc, true}, Shape::Logical},
        {{"or", xo(444), powerpc_or, true}, Shape::Logical},
        {{"orc", xo(412), powerpc_orc, false}, Shape::Logical},
        {{"nor", xo(124), powerpc_nor, false}, Shape::Logical},
        {{"xor", xo(316), powerpc_xor, true}, Shape::Logical},
        {{"slw", xo(24), powerpc_slw, false}, Shape::Logical},
        {{"srw", xo(536), powerpc_srw, false}, Shape::Logical},
        {{"srawi", xo(824), powerpc_srawi, false}, Shape::ShiftImm},
        {{"andi.", primary(28), powerpc_andi_record, false}, Shape::LogicalImm},
        {{"andis.", primary(29), powerpc_andis_record, false}, Shape::LogicalImm},
        {{"ori", primary(24), powerpc_ori, false}, Shape::LogicalImm},
        {{"oris", primary(25), powerpc_oris, false}, Shape::LogicalImm},
        {{"xori", primary(26), powerpc_xori, false}, Shape::LogicalImm},
        {{"xoris", primary(27), powerpc_xoris, false}, Shape::LogicalImm},
        {{"rlwinm", primary(21), powerpc_rlwinm, true}, Shape::Rotate},
        {{"rlwimi", primary(20), powerpc_rlwimi, false}, Shape::Rotate},
        {{"b", primary(18), powerpc_b, false}, Shape::Branch},
        {{"ba", primary(18) | 2, powerpc_ba, false}, Shape::Branch},
        {{"bl", primary(18) | 1, powerpc_bl, false}, Shape::Branch},
        {{"bla", primary(18) | 3, powerpc_bla, false}, Shape::Branch},
        {{"bc", primary(16), powerpc_bc, false}, Shape::BranchCond},
        {{"bca", primary(16) | 2, powerpc_bca, false}, Shape::BranchCond},
        {{"bcl", primary(16) | 1, powerpc_bcl, false}, Shape::BranchCond},
        {{"bcla", primary(16) | 3, powerpc_bcla, false}, Shape::BranchCond},
        {{"lbz", primary(34), powerpc_lbz, false, 8}, Shape::Load},
        {{"lhz", primary(40), powerpc_lhz, false, 16}, Shape::Load},
        {{"lha", primary(42), powerpc_lha, false, 16}, Shape::Load},
        {{"lwz", primary(32), powerpc_lwz, false, 32}, Shape::Load},
        {{"stb", primary(38), powerpc_stb, false, 8}, Shape::Load},
        {{"sth", primary(44), powerpc_sth, false, 16}, Shape::Load},
        {{"stw", primary(36), powerpc_stw, false, 32}, Shape::Load},
        {{"lbzu", primary(35), powerpc_lbzu, false, 8}, Shape::LoadUpdate},
        {{"lwzu", primary(33), powerpc_lwzu, false, 32}, Shape::LoadUpdate},
        {{"stwu", primary(37), powerpc_stwu, false, 32}, Shape::LoadUpdate},
        {{"lbzx", xo(87), powerpc_lbzx, false, 8}, Shape::LoadIndexed},
        {{"lwzx", xo(23), powerpc_lwzx, false, 32}, Shape::LoadIndexed},
        {{"stbx", xo(215), powerpc_stbx, false, 8}, Shape::LoadIndexed},
        {{"stwx", xo(151), powerpc_stwx, false, 32}, Shape::LoadIndexed},
        {{"lhzx", xo(279), powerpc_lhzx, false, 16}, Shape::LoadIndexed},
        {{"lhax", xo(343), powerpc_lhax, false, 16}, Shape::LoadIndexed},
        {{"lbzux", xo(119), powerpc_lbzux, false, 8}, Shape::IndexedUpdate},
        {{"stwux", xo(183), powerpc_stwux, false, 32}, Shape::IndexedUpdate},
        {{"stwcx.", xo(150) | 1, powerpc_stwcx_record, false, 32}, Shape::StoreConditional},
        {{"lmw", primary(46), powerpc_lmw, false, 32}, Shape::Multiple},
        {{"stmw", primary(47), powerpc_stmw, false, 32}, Shape::Multiple},
        {{"mfspr", xo(339), powerpc_mfspr, false}, Shape::MoveFromSpr},
        {{"mtspr", xo(467), powerpc_mtspr, false}, Shape::MoveToSpr},
        {{"bclr", primary(19) | (16 << 1), powerpc_bclr, false}, Shape::BranchReg},
        {{"bclrl", primary(19) | (16 << 1) | 1, powerpc_bclrl, false}, Shape::BranchReg},
        {{"bcctr", primary(19) | (528 << 1), powerpc_bcctr, false}, Shape::BranchReg},
        {{"bcctrl", primary(19) | (528 << 1) | 1, powerpc_bcctrl, false}, Shape::BranchReg},
        {{"sc", primary(17) | 2, powerpc_sc, false}, Shape::SystemCall},
    };
    return r;
}

// The bits that name the form: the primary opcode, and for opcode 31 the extended opcode (nine
// bits for the XO forms, whose bit 10 is OE; ten for the X forms).
std::uint32_t formMask(Shape shape) {
    switch (shape) {
    case Shape::Three:
    case Shape::Two:
        return 0xfc0003fe;
    case Shape::Compare:
    case Shape::Count:
    case Shape::MoveFromCr:
    case Shape::LoadIndexed:
    case Shape::IndexedUpdate:
    case Shape::MoveFromSpr:
    case Shape::MoveToSpr:
    case Shape::Logical:
    case Shape::ShiftImm:
        return 0xfc0007fe;
    case Shape::Branch:
    case Shape::BranchCond:
        return 0xfc000003;
    case Shape::BranchReg:
    case Shape::StoreConditional:
        return 0xfc0007ff;
    case Shape::SystemCall:
        return 0xfc000002;
    default:
        return 0xfc000000;
    }
}

QvAsmExpression *gpr(unsigned n) {
    return QvAsmBuild::reg(RegisterDescriptor(powerpc_regclass_gpr, n, 0, 32));
}
QvAsmExpression *crField(unsigned bf) {
    return QvAsmBuild::reg(RegisterDescriptor(powerpc_regclass_cr, 0, 4 * bf, 4));
}
QvAsmExpression *simm(std::uint32_t word) {
    return QvAsmBuild::integer(std::uint64_t(std::int64_t(std::int16_t(word & 0xffff))), 16);
}
QvAsmExpression *uimm(std::uint32_t word) { return QvAsmBuild::integer(word & 0xffff, 32); }
std::vector<std::uint8_t> bigEndianBytes(std::uint32_t word) {
    return {std::uint8_t(word >> 24), std::uint8_t(word >> 16), std::uint8_t(word >> 8), std::uint8_t(word)};
}
QvAsmExpression *crBit(unsigned bi) {
    return QvAsmBuild::reg(RegisterDescriptor(powerpc_regclass_cr, 0, bi, 1));
}

} // namespace

const std::vector<PowerpcForm> &powerpcForms() {
    static const std::vector<PowerpcForm> forms = [] {
        std::vector<PowerpcForm> f;
        for (const Row &r : rows())
            f.push_back(r.form);
        return f;
    }();
    return forms;
}

std::uint32_t powerpcOperandBits(const PowerpcForm &form) {
    switch (form.word >> 26) {
    case 31:
        return 0x03fff801;
    case 17:
        return 0x00000fe0;
    default:
        return 0x03ffffff;
    }
}

std::unique_ptr<QvAsmPowerpcInstruction> powerpcInstruction(std::uint32_t word, std::uint64_t address) {
    const Row *row = nullptr;
    for (const Row &r : rows())
        if ((word & formMask(r.shape)) == r.form.word)
            row = &r;
    if (!row)
        return nullptr;

    const unsigned d = (word >> 21) & 31, a = (word >> 16) & 31, b = (word >> 11) & 31;
    const unsigned bf = (word >> 23) & 7, reservedAndL = (word >> 21) & 3;
    const bool oe = (word >> 10) & 1, rc = word & 1;
    const bool xForm = (word >> 26) == 31;
    // The X and M forms carry the record bit Rc in bit 0 (stwcx. always sets it).
    const bool rcForm = (xForm && row->shape != Shape::StoreConditional) || row->shape == Shape::Rotate;
    if (rcForm && rc && !row->form.hasRecordForm)
        return nullptr;

    // The update forms with RA = 0, and the loads among them with RA = RD, are invalid.
    const bool update = row->shape == Shape::LoadUpdate || row->shape == Shape::IndexedUpdate;
    const bool store = row->form.kind == powerpc_stwu || row->form.kind == powerpc_stwux;
    if (update && (a == 0 || (!store && a == d)))
        return nullptr;

    QvAsmExpressionPtrList operands;
    switch (row->shape) {
    case Shape::Three:
        if (oe)
            return nullptr;
        operands = {gpr(d), gpr(a), gpr(b)};
        break;
    case Shape::Two:
        if (oe || b != 0)
            return nullptr;
        operands = {gpr(d), gpr(a)};
        break;
    case Shape::Immediate:
        operands = {gpr(d), gpr(a), simm(word)};
        break;
    case Shape::ImmediateR0:
        operands = {gpr(d), a == 0 ? QvAsmBuild::integer(0, 32) : gpr(a), simm(word)};
        break;
    case Shape::Compare:
        // The 64-bit compares (L = 1) and the reserved bit beside L are not 32-bit forms.
        if (reservedAndL != 0)
            return nullptr;
        operands = {crField(bf), QvAsmBuild::integer(0, 32), gpr(a), gpr(b)};
        break;
    case Shape::CompareS:
    case Shape::CompareU:
        if (reservedAndL != 0)
            return nullptr;
        operands = {crField(bf), QvAsmBuild::integer(0, 32), gpr(a),
                    row->shape == Shape::CompareS ? simm(word) : uimm(word)};
        break;
    case Shape::Count:
        if (b != 0)
            return nullptr;
        operands = {gpr(a), gpr(d)};
        break;
    case Shape::MoveFromCr:
        if (((word >> 11) & 0x3ff) != 0)
            return nullptr;
        operands = {gpr(d)};
        break;
    case Shape::Logical:
        operands = {gpr(a), gpr(d), gpr(b)};
        break;
    case Shape::ShiftImm:
        operands = {gpr(a), gpr(d), QvAsmBuild::integer(b, 32)};
        break;
    case Shape::LogicalImm:
        operands = {gpr(a), gpr(d), uimm(word)};
        break;
    case Shape::Rotate:
        operands = {gpr(a), gpr(d), QvAsmBuild::integer(b, 32),
                    QvAsmBuild::integer((word >> 6) & 31, 32), QvAsmBuild::integer((word >> 1) & 31, 32)};
        break;
    case Shape::Branch:
    case Shape::BranchCond: {
        const bool iForm = row->shape == Shape::Branch;
        const std::uint32_t field = word & (iForm ? 0x03fffffc : 0xfffc);
        const std::int32_t displacement =
            iForm ? std::int32_t(field << 6) >> 6 : std::int32_t(std::int16_t(field));
        QvAsmExpression *target = QvAsmBuild::integer(std::uint32_t(displacement), 32);
        if (iForm)
            operands = {target};
        else
            operands = {QvAsmBuild::integer(d, 32), crBit(a), target};
        break;
    }
    case Shape::Load:
    case Shape::LoadUpdate:
    case Shape::Multiple: {
        if (row->form.kind == powerpc_lmw && a != 0 && a >= d)
            return nullptr;
        QvAsmExpression *base = a == 0 && !update
                                    ? static_cast<QvAsmExpression *>(QvAsmBuild::integer(0, 32))
                                    : gpr(a);
        operands = {gpr(d), QvAsmBuild::mem(QvAsmBuild::add(base, simm(word)), row->form.accessBits)};
        break;
    }
    case Shape::LoadIndexed:
    case Shape::IndexedUpdate:
    case Shape::StoreConditional: {
        QvAsmExpression *base =
            a == 0 ? static_cast<QvAsmExpression *>(QvAsmBuild::integer(0, 32)) : gpr(a);
        operands = {gpr(d), QvAsmBuild::mem(QvAsmBuild::add(base, gpr(b)), row->form.accessBits)};
        break;
    }
    case Shape::MoveFromSpr:
    case Shape::MoveToSpr: {
        // The SPR number's halves are swapped in the word.
        const unsigned spr = ((word >> 16) & 31) | (((word >> 11) & 31) << 5);
        if (spr != 1 && spr != 8 && spr != 9)
            return nullptr;
        QvAsmExpression *sprReg = QvAsmBuild::reg(RegisterDescriptor(powerpc_regclass_spr, spr, 0, 32));
        if (row->shape == Shape::MoveFromSpr)
            operands = {gpr(d), sprReg};
        else
            operands = {sprReg, gpr(d)};
        break;
    }
    case Shape::BranchReg:
        if (((word >> 13) & 7) != 0)
            return nullptr;
        operands = {QvAsmBuild::integer(d, 32), crBit(a), QvAsmBuild::integer((word >> 11) & 3, 32)};
        break;
    case Shape::SystemCall:
        if (word & 0x03fff01d)
            return nullptr;
        operands = {QvAsmBuild::integer((word >> 5) & 0x7f, 32)};
        break;
    }
    const unsigned kind = row->form.kind + (rcForm && rc ? 1 : 0);
    return std::unique_ptr<QvAsmPowerpcInstruction>(
        new QvAsmPowerpcInstruction(address, int(kind), bigEndianBytes(word), operands));
}

} // namespace BinaryAnalysis
} // namespace omber
