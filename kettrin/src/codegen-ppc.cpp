// Machine code that makes a controlled PowerPC process call a function inside itself.
#include "Codegen.h"

namespace Travex {
namespace KettrinAPI {

namespace {

// The argument registers r3 to r10; more arguments would land on r11 and beyond (modulo 32 on
// r0, the stack pointer and the TOC), so such calls are refused.
const std::size_t maxArgs = 8;

std::uint32_t rt(unsigned reg) { return (reg % 32) << 21; }
std::uint32_t ra(unsigned reg) { return (reg % 32) << 16; }

const std::uint32_t opLis = 0x3c000000;
const std::uint32_t opOri = 0x60000000;
const std::uint32_t opOris = 0x64000000;
const std::uint32_t opRldicr32 = 0x780007c6; // rldicr rA, rS, 32, 31
const std::uint32_t wordPreamble = 0x3821fe00; // addi r1, r1, -512
const std::uint32_t wordMtlrR0 = 0x7c0803a6;
const std::uint32_t wordBlrl = 0x4e800021;
const std::uint32_t wordMtctrR12 = 0x7d8903a6;
const std::uint32_t wordBctrl = 0x4e800421;

} // namespace

void Codegen::generatePPC32(std::uint64_t value, unsigned reg) {
    std::uint32_t low = static_cast<std::uint32_t>(value);
    copyInt(opLis | rt(reg) | (low >> 16));
    // ori takes the source in the first field and the target in the second.
    copyInt(opOri | rt(reg) | ra(reg) | (low & 0xffff));
}

void Codegen::generatePPC64(std::uint64_t value, unsigned reg) {
    std::uint32_t low = static_cast<std::uint32_t>(value);
    generatePPC32(value >> 32, reg);
    copyInt(opRldicr32 | rt(reg) | ra(reg));
    copyInt(opOris | rt(reg) | ra(reg) | (low >> 16));
    copyInt(opOri | rt(reg) | ra(reg) | (low & 0xffff));
}

bool Codegen::generatePreamblePPC32() {
    copyInt(wordPreamble);
    return true;
}

bool Codegen::generatePreamblePPC64() {
    copyInt(wordPreamble);
    return true;
}

bool Codegen::generateCallPPC32(std::uint64_t addr, const std::vector<std::uint64_t> &args) {
    if (args.size() > maxArgs)
        return false;
    for (std::size_t i = 0; i < args.size(); ++i)
        generatePPC32(args[i], 3 + static_cast<unsigned>(i));
    generatePPC32(addr, 0);
    copyInt(wordMtlrR0);
    copyInt(wordBlrl);
    return true;
}

bool Codegen::generateCallPPC64(std::uint64_t addr, const std::vector<std::uint64_t> &args) {
    if (args.size() > maxArgs)
        return false;
    for (std::size_t i = 0; i < args.size(); ++i)
        generatePPC64(args[i], 3 + static_cast<unsigned>(i));
    if (abiVersion() > 1) {
        // ELFv2: the callee finds its TOC from its own entry address in r12.
        generatePPC64(addr, 12);
        copyInt(wordMtctrR12);
        copyInt(wordBctrl);
        return true;
    }
    std::uint64_t tocValue = toc()[addr];
    if (tocValue == 0)
        return false;
    generatePPC64(tocValue, 2);
    generatePPC64(addr, 0);
    copyInt(wordMtlrR0);
    copyInt(wordBlrl);
    return true;
}

} // namespace KettrinAPI
} // namespace Travex
