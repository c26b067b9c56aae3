// With stack modifications off, the stack-displacement patch copies an instruction as it is:
// for every instruction of the .text of ls and of the C library, as the decoder front end reads
// it, the patch emits exactly its bytes, as many as objdump measures.
#include "../support/ObjdumpListing.h"
#include "ElfText.h"
#include "InstructionDecoder.h"
#include "RelocationWidgets.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

using namespace Travex;
using namespace Travex::Relocation;

TEST(StackModPatchCopySweep, EveryInstructionIsCopiedAsItIs) {
    for (const char *file : {"/usr/bin/ls", "/lib/x86_64-linux-gnu/libc.so.6"}) {
        SCOPED_TRACE(file);
        ElfText text;
        ASSERT_EQ(readElfSection(file, ".text", text), "");
        std::map<std::uint64_t, unsigned> lengths;
        for (const Reference &r : runReference(file))
            lengths[r.addr] = r.length;
        ASSERT_GT(lengths.size(), 1000u);

        Brennac::InstructionDecoder d(text.bytes.data(), text.bytes.size(), text.arch);
        std::size_t off = 0, copied = 0, lengthDiffers = 0;
        codeGen gen(32, text.arch);
        while (off < text.bytes.size()) {
            Brennac::Instruction insn = d.decode();
            if (insn.size() == 0)
                break;
            Address at = text.address + off;
            if (insn.isValid()) {
                auto ref = lengths.find(at);
                if (ref == lengths.end() || ref->second != insn.size())
                    ++lengthDiffers;
                StackModPatch patch(insn, -8, text.arch, at);
                codeGen out(32, text.arch, at);
                ASSERT_TRUE(patch.apply(out, nullptr)) << std::hex << at;
                ASSERT_EQ(out.used(), insn.size()) << std::hex << at;
                ASSERT_EQ(std::memcmp(out.start_ptr(), text.bytes.data() + off, insn.size()), 0) << std::hex << at;
                ++copied;
            }
            off += insn.size();
        }
        EXPECT_EQ(off, text.bytes.size());
        EXPECT_EQ(lengthDiffers, 0u);
        EXPECT_GT(copied, lengths.size() * 99 / 100);
    }
}
