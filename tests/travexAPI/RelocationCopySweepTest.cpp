// With stack modifications off, the stack-displacement patch copies an instruction as it is:
// for every instruction of the .text of ls and of the C library, as the decoder front end reads
// it, the patch emits exactly its bytes, as many as objdump measures. With them on, every
// frame access of gcc's -O0 code comes out as the same instruction with the new displacement,
// as llvm-mc reads both.
#include "../support/ObjdumpListing.h"
#include "ElfText.h"
#include "InstructionDecoder.h"
#include "RelocationWidgets.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <regex>
#include <string>
#include <vector>

using namespace Travex;
using namespace Travex::Relocation;

TEST(StackModPatchCopySweep, EveryInstructionIsCopiedAsItIs) {
    for (const char *file : {"/usr/bin/ls", "/lib/x86_64-linux-gnu/libc.so.6"}) {
        SCOPED_TRACE(file);
        ElfText text;
        ASSERT_EQ(readElfSection(file, ".text", text), "");
        // Keyed by address, so that the decoder's walk below can look up what objdump says at the
        // same place.
        std::map<std::uint64_t, unsigned> lengths;
        for (const Reference &r : runReference(file))
            lengths[r.addr] = r.length;
        // Guards against a listing that failed or came out nearly empty, which would leave little
        // to compare.
        ASSERT_GT(lengths.size(), 1000u);

        Brennac::InstructionDecoder d(text.bytes.data(), text.bytes.size(), text.arch);
        std::size_t off = 0, copied = 0, lengthDiffers = 0;
        codeGen gen(32, text.arch);
        while (off < text.bytes.size()) {
            Brennac::Instruction insn = d.decode();
            // The decoder moves on by itself and off follows it by the sizes. A size of 0 means no
            // progress, and the check of off after the loop then reports an early stop.
            if (insn.size() == 0)
                break;
            Address at = text.address + off;
            if (insn.isValid()) {
                auto ref = lengths.find(at);
                // An address that objdump does not list counts the same as a different length.
                if (ref == lengths.end() || ref->second != insn.size())
                    ++lengthDiffers;
                // The new displacement of -8 must have no effect, because out is not told that the
                // stack frame is modified.
                StackModPatch patch(insn, -8, text.arch, at);
                // A fresh buffer for each instruction, so used() is the length of this one copy.
                codeGen out(32, text.arch, at);
                ASSERT_TRUE(patch.apply(out, nullptr)) << std::hex << at;
                ASSERT_EQ(out.used(), insn.size()) << std::hex << at;
                ASSERT_EQ(std::memcmp(out.start_ptr(), text.bytes.data() + off, insn.size()), 0) << std::hex << at;
                ++copied;
            }
            // Invalid instructions are stepped over as well, to keep off in line with the decoder.
            off += insn.size();
        }
        EXPECT_EQ(off, text.bytes.size());
        EXPECT_EQ(lengthDiffers, 0u);
        std::printf("%s: %zu instructions copied, objdump lists %zu\n", file, copied, lengths.size());
        // Every instruction objdump lists, and only those.
        EXPECT_EQ(copied, lengths.size());
    }
}

namespace {

// llvm-mc's text of each instruction of a stream of x86-64 bytes, comments dropped.
std::vector<std::string> llvmMcLines(const std::vector<unsigned char> &bytes) {
    std::string path = testing::TempDir() + "relocation-sweep.txt";
    FILE *f = std::fopen(path.c_str(), "w");
    for (unsigned char b : bytes)
        std::fprintf(f, "0x%02x ", b);
    std::fclose(f);
    std::vector<std::string> out;
    // Error output is merged in, so a warning about bad bytes adds lines and breaks the comparison
    // in the caller.
    FILE *p = popen(("llvm-mc --disassemble -triple=x86_64-linux-gnu < '" + path + "' 2>&1").c_str(), "r");
    char line[512];
    while (p && std::fgets(line, sizeof line, p)) {
        std::string s(line);
        s = s.substr(0, s.find('#'));
        // On a blank line nothing is found, and npos + 1 wraps to 0, so the whole line is erased.
        s.erase(s.find_last_not_of(" \t\n") + 1);
        if (!s.empty() && s != "\t.text")
            out.push_back(s);
    }
    if (p)
        pclose(p);
    std::remove(path.c_str());
    return out;
}

} // namespace

TEST(StackModPatchCopySweep, FrameAccessesOfCompiledCodeGetTheirNewDisplacement) {
    ElfText text;
    ASSERT_EQ(readElfSection(std::string(TRAVEX_FRAMES_DIR) + "/frames-O0", ".text", text), "");
    Brennac::InstructionDecoder d(text.bytes.data(), text.bytes.size(), text.arch);
    std::vector<Brennac::Instruction> insns;
    std::vector<unsigned char> stream;
    for (std::size_t off = 0; off < text.bytes.size();) {
        Brennac::Instruction insn = d.decode();
        if (insn.size() == 0)
            break;
        if (insn.isValid()) {
            // Both lists take the same instructions in the same order, so original[i] below is the
            // text of insns[i].
            insns.push_back(insn);
            stream.insert(stream.end(), text.bytes.begin() + off, text.bytes.begin() + off + insn.size());
        }
        off += insn.size();
    }
    std::vector<std::string> original = llvmMcLines(stream);
    ASSERT_EQ(original.size(), insns.size());
    // The bracket must close right after %rbp, so -20(%rbp) matches while an indexed operand such
    // as -48(%rbp,%rax,4) does not.
    const std::regex frame("(-?[0-9]+)\\(%rbp\\)");
    // From -20 the first shift gives -52, which still fits 8 bits; the second gives -220, which
    // needs a 32-bit displacement and makes the instruction longer.
    for (long shift : {-32L, -200L}) {
        SCOPED_TRACE(shift);
        std::vector<unsigned char> rewritten;
        std::vector<std::string> expected;
        for (std::size_t i = 0; i < insns.size(); ++i) {
            std::smatch m;
            if (!std::regex_search(original[i], m, frame))
                continue;
            long disp = std::stol(m[1]) + shift;
            StackModPatch patch(insns[i], disp, Arch_x86_64, 0x1000);
            codeGen out(32, Arch_x86_64, 0x1000);
            // Without this the patch would copy the instruction with its old displacement.
            out.setModifiedStackFrame(true);
            ASSERT_TRUE(patch.apply(out, nullptr)) << original[i];
            rewritten.insert(rewritten.end(), out.start_ptr(), out.start_ptr() + out.used());
            // The text around the operand must stay: "movl %edi, -20(%rbp)" becomes "movl %edi,
            // -52(%rbp)".
            expected.push_back(m.prefix().str() + std::to_string(disp) + "(%rbp)" + m.suffix().str());
        }
        EXPECT_GT(expected.size(), 50u);
        // The rewritten instructions are read as one stream, so a wrong length in one would also
        // upset those after it.
        EXPECT_EQ(llvmMcLines(rewritten), expected);
    }
}
