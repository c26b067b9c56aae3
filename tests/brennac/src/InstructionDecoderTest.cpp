/*
 * Checks how a decoder object drives the implementation behind it: which mode it sets, which bytes
 * it hands over, how its cursor moves and what its copies share. The fixture registers a factory
 * for a recording implementation, so its tests assert on logged calls and pointers instead of real
 * machine code. The tests outside the fixture need the recorder gone, which is why the fixture
 * resets each factory when it ends.
 */
#include "InstructionDecoder.h"
#include "InstructionDecoderImpl.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Travex;
using namespace Travex::Brennac;

namespace {

// Records every call; each decode takes the number of bytes its first byte says (at least 1,
// never past the end).
struct Calls {
    std::vector<std::string> log;
    // One entry per decode, taken before the cursor moves, so together they show the exact window
    // the implementation was given.
    std::vector<const unsigned char *> starts, ends;
    // Counts factory runs, not decoder objects; a copied decoder must leave it unchanged.
    int made = 0;
};

class RecordingImpl : public InstructionDecoderImpl {
public:
    RecordingImpl(Architecture a, Calls *c) : InstructionDecoderImpl(a), calls(c) {}
    Instruction decode(InstructionDecoder::buffer &b) override {
        calls->log.push_back("decode");
        calls->starts.push_back(b.start);
        calls->ends.push_back(b.end);
        // A zero byte counts as length 1, so a decode on a non-empty range always moves the cursor
        // and a sweep comes to an end.
        std::size_t n = b.start[0] ? b.start[0] : 1;
        if (n > static_cast<std::size_t>(b.end - b.start))
            n = static_cast<std::size_t>(b.end - b.start);
        // Kept before the advance, because the instruction is built from its first byte and not
        // from the moved cursor.
        const unsigned char *at = b.start;
        b.start += n;
        return Instruction(Operation(1, "op", m_Arch), n, at, m_Arch);
    }
    void doDelayedDecode(const Instruction *) override { calls->log.push_back("delayed"); }
    void setMode(bool is64) override { calls->log.push_back(is64 ? "mode64" : "mode32"); }
    Calls *calls;
};

// Installs the recording implementation for every architecture code during one test.
class Decoder : public ::testing::Test {
protected:
    const Architecture codes[7] = {Arch_x86, Arch_x86_64, Arch_ppc32, Arch_ppc64,
                                   Arch_aarch32, Arch_aarch64, Arch_cuda};
    void SetUp() override {
        // The lambda captures the fixture, so it must not stay registered after the test; TearDown
        // replaces it with an empty factory.
        for (Architecture a : codes)
            InstructionDecoderImpl::setFactory(a, [this](Architecture arch) {
                ++calls.made;
                return boost::make_shared<RecordingImpl>(arch, &calls);
            });
    }
    void TearDown() override {
        for (Architecture a : codes)
            InstructionDecoderImpl::setFactory(a, InstructionDecoderImpl::Factory());
    }
    Calls calls;
};

// The 64-bit PowerPC and ARM codes also expect mode32: the flag is set for every architecture, but
// true for x86-64 alone.
TEST_F(Decoder, ModeIs64BitOnlyForX86_64) {
    const unsigned char byte = 1;
    struct { Architecture arch; const char *mode; } cases[] = {
        {Arch_x86, "mode32"}, {Arch_x86_64, "mode64"}, {Arch_ppc32, "mode32"}, {Arch_ppc64, "mode32"},
        {Arch_aarch32, "mode32"}, {Arch_aarch64, "mode32"}, {Arch_cuda, "mode32"},
    };
    for (const auto &c : cases) {
        // The log is shared by all cases, so without this the second case would also see the first
        // one's mode call.
        calls.log.clear();
        InstructionDecoder d(&byte, 1, c.arch);
        EXPECT_EQ(std::vector<std::string>{c.mode}, calls.log) << std::hex << c.arch;
    }
}

TEST_F(Decoder, EmptyRangeGivesTheEmptyInstructionAtOnce) {
    const unsigned char bytes[] = {3};
    InstructionDecoder d(bytes, 0, Arch_x86_64);
    Instruction i = d.decode();
    EXPECT_FALSE(i.isValid());
    EXPECT_EQ(0u, i.size());
    // No "decode" entry: the empty range is answered before the implementation is reached.
    EXPECT_EQ(std::vector<std::string>{"mode64"}, calls.log);
    InstructionDecoder n(static_cast<const void *>(nullptr), 0, Arch_x86);
    EXPECT_FALSE(n.decode().isValid());
}

TEST_F(Decoder, SweepsTheRangeAndStopsAtItsEnd) {
    const unsigned char bytes[] = {2, 0, 3, 0, 0, 1, 9};
    InstructionDecoder d(static_cast<const void *>(bytes), sizeof bytes, Arch_x86);
    std::vector<std::size_t> sizes;
    for (Instruction i = d.decode(); i.isValid(); i = d.decode())
        sizes.push_back(i.size());
    // The last instruction wants 9 bytes but only one is left.
    EXPECT_EQ((std::vector<std::size_t>{2, 3, 1, 1}), sizes);
    EXPECT_EQ(bytes + sizeof bytes, d.cursor());
    for (const unsigned char *e : calls.ends)
        EXPECT_EQ(bytes + sizeof bytes, e);
    EXPECT_EQ((std::vector<const unsigned char *>{bytes, bytes + 2, bytes + 5, bytes + 6}), calls.starts);
    EXPECT_FALSE(d.decode().isValid());
    // Still four, so the decode past the end did not reach the implementation either.
    EXPECT_EQ(4u, calls.starts.size());
}

TEST_F(Decoder, CopiesShareOneImplementationAndKeepTheirOwnCursor) {
    const unsigned char bytes[] = {1, 1, 1, 1};
    InstructionDecoder a(bytes, sizeof bytes, Arch_x86_64);
    a.decode();
    InstructionDecoder b(a);
    EXPECT_EQ(1, calls.made);
    EXPECT_EQ(bytes + 1, b.cursor());
    b.decode();
    b.decode();
    EXPECT_EQ(bytes + 1, a.cursor());
    EXPECT_EQ(bytes + 3, b.cursor());
    InstructionDecoder c(bytes, 1, Arch_x86);
    c = b;
    EXPECT_EQ(bytes + 3, c.cursor());
    EXPECT_EQ(bytes + sizeof bytes, c.rangeEnd());
    // One implementation for a and b, one for c's own construction; the assignment makes none.
    EXPECT_EQ(2, calls.made);
    EXPECT_EQ((std::vector<std::string>{"mode64", "decode", "decode", "decode", "mode32"}), calls.log);
}

TEST_F(Decoder, DecodeAtAPointerUsesASixteenByteWindowAndLeavesTheCursor) {
    const unsigned char range[] = {1, 1};
    unsigned char elsewhere[16] = {5};
    InstructionDecoder d(range, sizeof range, Arch_x86_64);
    Instruction i = d.decode(elsewhere);
    EXPECT_EQ(5u, i.size());
    EXPECT_EQ(elsewhere, calls.starts.back());
    // The window is 16 bytes whatever the decoder's range, so the array must be that long.
    EXPECT_EQ(elsewhere + 16, calls.ends.back());
    EXPECT_EQ(range, d.cursor());
    EXPECT_EQ(range + sizeof range, d.rangeEnd());
}

TEST_F(Decoder, DelayedDecodeReachesTheImplementation) {
    const unsigned char bytes[] = {1};
    InstructionDecoder d(bytes, 1, Arch_ppc32);
    Instruction i = d.decode();
    d.doDelayedDecode(&i);
    EXPECT_EQ((std::vector<std::string>{"mode32", "decode", "delayed"}), calls.log);
}

TEST(DecoderDeathTest, MissingImplementationStopsAtFirstUse) {
    const unsigned char bytes[] = {1};
    // The pattern is the assertion text of a null boost::shared_ptr being dereferenced, so this
    // test needs Boost's assertions enabled.
    EXPECT_DEATH(InstructionDecoder(bytes, 1, static_cast<Architecture>(0x77000000)), "px != 0");
}

TEST(FixedWidth, CutsWordsAndNeverReadsPastTheEnd) {
    // Six bytes of ppc64 give a word of 4 and a remainder of 2, which has a size but is not valid.
    struct { Architecture arch; std::size_t len; std::vector<std::size_t> sizes; bool lastValid; } cases[] = {
        {Arch_ppc32, 8, {4, 4}, true},   {Arch_ppc64, 6, {4, 2}, false},
        {Arch_aarch64, 3, {3}, false},   {Arch_aarch32, 4, {4}, true},
        {Arch_cuda, 20, {8, 8, 4}, false},
    };
    for (const auto &c : cases) {
        // Heap bytes of exactly the range, so that a read past it is caught by the sanitizers.
        std::vector<unsigned char> bytes(c.len, 0x60);
        InstructionDecoder d(bytes.data(), bytes.size(), c.arch);
        std::vector<std::size_t> sizes;
        bool lastValid = false;
        for (;;) {
            Instruction i = d.decode();
            // Stops on size and not on validity, since a short tail is invalid yet still has to be
            // counted.
            if (i.size() == 0)
                break;
            sizes.push_back(i.size());
            lastValid = i.isValid();
            EXPECT_EQ(0x60, i.rawByte(0));
        }
        EXPECT_EQ(c.sizes, sizes) << std::hex << c.arch;
        EXPECT_EQ(c.lastValid, lastValid) << std::hex << c.arch;
        EXPECT_EQ(bytes.data() + bytes.size(), d.cursor());
    }
}

} // namespace
