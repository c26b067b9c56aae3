#include "dwarfHandle.h"

#include "../support/ElfFixtures.h"

#include <dwarf.h>
#include <elf.h>
#include <fstream>
#include <gtest/gtest.h>
#include <cstring>
#include <functional>
#include <iterator>

using Travex::Elf_X;
using Travex::DwarfTravex::DwarfHandle;
using TestSupport::DebugLinkFixture;

namespace {

const DebugLinkFixture &fixture() {
    static DebugLinkFixture f; // its folder goes at exit
    return f;
}

// A handle of its own for every opening, registered under the file's path.
DwarfHandle *handleFor(const std::string &path) {
    return DwarfHandle::createDwarfHandle(path, Elf_X::newElf_X(path));
}

std::string sectionType(const std::string &file, const std::string &name) {
    for (const auto &s : TestSupport::readelfSections(file))
        if (s.name == name)
            return s.type;
    return "";
}

// The name of the first compilation unit of @p dbg.
std::string firstUnitName(Dwarf *dbg) {
    Dwarf_Off off = 0, next = 0;
    size_t headerSize = 0;
    if (!dbg || dwarf_nextcu(dbg, off, &next, &headerSize, nullptr, nullptr, nullptr) != 0)
        return "";
    Dwarf_Die die;
    if (!dwarf_offdie(dbg, off + headerSize, &die))
        return "";
    const char *name = dwarf_diename(&die);
    return name ? name : "";
}

std::vector<char> readBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

void writeBytes(const std::string &path, const std::vector<char> &bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A failed initialisation is not retried: every accessor stays null.
void expectFailedForGood(DwarfHandle *h) {
    for (int round = 0; round < 2; ++round) {
        EXPECT_FALSE(h->init_dbg());
        EXPECT_EQ(h->line_dbg(), nullptr);
        EXPECT_EQ(h->type_dbg(), nullptr);
        EXPECT_EQ(h->frame_dbg(), nullptr);
        EXPECT_FALSE(h->frameParser());
    }
}

TEST(DwarfHandleFiles, FixturesHoldWhatTheScenariosNeed) {
    const DebugLinkFixture &f = fixture();
    ASSERT_TRUE(f.ok);
    // The debug file of the split program keeps no call-frame contents of its own...
    EXPECT_EQ(sectionType(f.splitDebug, ".eh_frame"), "NOBITS");
    EXPECT_EQ(sectionType(f.splitDebug, ".eh_frame_hdr"), "NOBITS");
    // ... and the stripped program has no DWARF left to open.
    Elf_X *stripped = Elf_X::newElf_X(f.split);
    ASSERT_TRUE(stripped->isValid());
    EXPECT_EQ(dwarf_begin_elf(stripped->e_elfp(), DWARF_C_READ, nullptr), nullptr);
    EXPECT_STREQ(dwarf_errmsg(-1), "no DWARF information");
    // Built without unwind tables, the call-frame data lives in .debug_frame.
    EXPECT_EQ(sectionType(f.noUnwindDebug, ".debug_frame"), "PROGBITS");
}

enum Selects { Original, Debug };

struct Scenario {
    const char *what;
    std::string DebugLinkFixture::*file;
    std::string DebugLinkFixture::*debugFile; // null: no debug file
    Selects line, type, frame;
};

class DwarfHandleScenario : public testing::TestWithParam<Scenario> {};

TEST_P(DwarfHandleScenario, SelectsTheFileThatHoldsEachKindOfData) {
    const DebugLinkFixture &f = fixture();
    ASSERT_TRUE(f.ok);
    const Scenario &s = GetParam();
    DwarfHandle *h = handleFor(f.*s.file);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->origFile()->name(), f.*s.file);
    if (!s.debugFile) {
        EXPECT_EQ(h->debugLinkFile(), nullptr);
    } else {
        ASSERT_NE(h->debugLinkFile(), nullptr);
        EXPECT_EQ(h->debugLinkFile()->name(), f.*s.debugFile);
    }
    ASSERT_TRUE(h->init_dbg());
    Dwarf **line = h->line_dbg(), **type = h->type_dbg(), **frame = h->frame_dbg();
    ASSERT_TRUE(line && type && frame);

    // Which file each selector names is told by the ELF file its DWARF data was opened on;
    // the stripped original has none to open.
    auto selects = [&](Dwarf **which) {
        if (*which && h->debugLinkFile() && dwarf_getelf(*which) == h->debugLinkFile()->e_elfp())
            return Debug;
        EXPECT_TRUE(!*which || dwarf_getelf(*which) == h->origFile()->e_elfp()) << s.what;
        return Original;
    };
    EXPECT_EQ(selects(line), s.line);
    EXPECT_EQ(selects(type), s.type);
    EXPECT_EQ(selects(frame), s.frame);

    // Line and type data hold the program's unit.
    EXPECT_EQ(firstUnitName(*line), f.source);
    EXPECT_EQ(firstUnitName(*type), f.source);

    ASSERT_TRUE(h->frameParser());
    EXPECT_EQ(h->frameParser()->arch(), Travex::Arch_x86_64);
    EXPECT_TRUE(h->frameParser()->hasFrameDebugInfo());
    // Answers stay as they were.
    EXPECT_EQ(h->frame_dbg(), frame);
    EXPECT_EQ(h->line_dbg(), line);
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, DwarfHandleScenario,
    testing::Values(
        Scenario{"split", &DebugLinkFixture::split, &DebugLinkFixture::splitDebug, Debug, Debug,
                 Original},
        Scenario{"nounwind", &DebugLinkFixture::noUnwind, &DebugLinkFixture::noUnwindDebug,
                 Debug, Debug, Debug},
        Scenario{"plain", &DebugLinkFixture::plain, nullptr, Original, Original, Original}),
    [](const testing::TestParamInfo<Scenario> &info) { return std::string(info.param.what); });

TEST(DwarfHandleFiles, DebugFileWithoutDwarfFailsTheInitialisationForGood) {
    const DebugLinkFixture &f = fixture();
    ASSERT_TRUE(f.ok);
    DwarfHandle *h = handleFor(f.linkNoDwarf);
    ASSERT_NE(h->debugLinkFile(), nullptr);
    expectFailedForGood(h);
}

TEST(DwarfHandleFiles, FrameDataAgreesWithReadelfSections) {
    const DebugLinkFixture &f = fixture();
    ASSERT_TRUE(f.ok);
    for (const std::string &file : {f.plain, f.split, f.splitDebug, f.noUnwind, f.noUnwindDebug,
                                    f.linkNoDwarf, f.noDwarfDebug}) {
        bool expected = false;
        for (const auto &s : TestSupport::readelfSections(file))
            if ((s.name == ".eh_frame" || s.name == ".debug_frame") && s.type != "NOBITS")
                expected = true;
        EXPECT_EQ(DwarfHandle::hasFrameData(Elf_X::newElf_X(file)), expected) << file;
    }
    EXPECT_FALSE(DwarfHandle::hasFrameData(nullptr));
    EXPECT_FALSE(DwarfHandle::hasFrameData(Elf_X::newElf_X("/nonexistent/file")));
}

// The offset of the header of section @p index in a 64-bit little-endian ELF image.
std::size_t sectionHeaderAt(const std::vector<char> &image, unsigned index) {
    auto *eh = reinterpret_cast<const Elf64_Ehdr *>(image.data());
    return eh->e_shoff + std::size_t(index) * eh->e_shentsize;
}

TEST(DwarfHandleFiles, SectionWhoseNameCannotBeReadIsSkipped) {
    const DebugLinkFixture &f = fixture();
    ASSERT_TRUE(f.ok);
    // The only call-frame section with contents in this debug file is .debug_frame.
    unsigned index = 0;
    for (const auto &s : TestSupport::readelfSections(f.noUnwindDebug))
        if (s.name == ".debug_frame")
            index = s.index;
    ASSERT_NE(index, 0u);
    std::vector<char> image = readBytes(f.noUnwindDebug);
    std::size_t at = sectionHeaderAt(image, index);
    ASSERT_LE(at + sizeof(Elf64_Shdr), image.size());
    for (std::uint32_t name : {0x7fffffffu, 0xffffffffu}) {
        std::memcpy(image.data() + at, &name, 4); // sh_name, far past the string table
        std::string copy = fixture().dir.file("badname.debug");
        writeBytes(copy, image);
        EXPECT_FALSE(DwarfHandle::hasFrameData(Elf_X::newElf_X(copy))) << name;
    }
}

TEST(DwarfHandleRegistry, SameNameGivesOneHandleWhateverTheFile) {
    const DebugLinkFixture &f = fixture();
    ASSERT_TRUE(f.ok);
    std::string name = "registry:" + f.plain;
    Elf_X *first = Elf_X::newElf_X(f.plain);
    DwarfHandle *h = DwarfHandle::createDwarfHandle(name, first);
    EXPECT_EQ(DwarfHandle::createDwarfHandle(name, Elf_X::newElf_X(f.split)), h);
    EXPECT_EQ(DwarfHandle::createDwarfHandle(name, nullptr), h);
    EXPECT_EQ(h->origFile(), first);
    EXPECT_EQ(Travex::DwarfTravex::all_dwarf_handles().at(name), h);
    EXPECT_NE(DwarfHandle::createDwarfHandle(name + "x", first), h);
}

// Debug lines go to standard error when the channel is switched on.
std::string debugLinesOf(const std::function<void()> &body) {
    setenv("TRAVEX_DEBUG_DWARF", "1", 1);
    testing::internal::CaptureStderr();
    body();
    std::string text = testing::internal::GetCapturedStderr();
    unsetenv("TRAVEX_DEBUG_DWARF");
    return text;
}

TEST(DwarfHandleDebugLink, ALinkToAFileThatIsNoElfKeepsNoDebugFile) {
    TestSupport::TempDir dir;
    const DebugLinkFixture &f = fixture();
    ASSERT_TRUE(f.ok);
    std::string junk = dir.file("junk.debug"), linked = dir.file("linked");
    ASSERT_TRUE(TestSupport::writeText(junk, "not an ELF file\n"));
    bool ok = false;
    TestSupport::runTool({"strip", "--strip-debug", "-o", linked, f.plain}, &ok);
    ASSERT_TRUE(ok);
    TestSupport::runTool({"objcopy", "--add-gnu-debuglink=" + junk, linked}, &ok);
    ASSERT_TRUE(ok);
    DwarfHandle *h = nullptr;
    std::string lines = debugLinesOf([&] { h = handleFor(linked); });
    EXPECT_NE(lines.find("Invalid ELF file for debug info: " + junk + "\n"), std::string::npos)
        << lines;
    EXPECT_EQ(lines.rfind("[", 0), 0u) << lines;
    EXPECT_EQ(h->debugLinkFile(), nullptr);
    ASSERT_TRUE(h->init_dbg());
    EXPECT_EQ(h->frame_dbg(), h->line_dbg());
}

// The link's name comes from the file: only its base name counts, looked up beside the file
// and in .debug/ there, and the CRC must match.
TEST(DwarfHandleDebugLink, OnlyTheBaseNameIsLookedUpAndTheCrcMustMatch) {
    const DebugLinkFixture &f = fixture();
    ASSERT_TRUE(f.ok);
    TestSupport::TempDir dir;
    std::filesystem::create_directories(dir.file("elsewhere"));
    std::filesystem::create_directories(dir.file(".debug"));
    std::string crc = TestSupport::runProgram(
        {"/usr/bin/python3", "-c",
         "import sys, zlib; print(zlib.crc32(open(sys.argv[1], 'rb').read()))", f.splitDebug})
        .output;
    ASSERT_FALSE(crc.empty());
    std::uint32_t value = static_cast<std::uint32_t>(std::stoul(crc));

    auto linkTo = [&](const std::string &linkName, std::uint32_t sum, const std::string &out) {
        std::vector<char> section(linkName.begin(), linkName.end());
        section.push_back('\0');
        while (section.size() % 4)
            section.push_back('\0');
        for (int i = 0; i < 4; ++i)
            section.push_back(static_cast<char>(sum >> (8 * i)));
        std::string sectionFile = out + ".link";
        writeBytes(sectionFile, section);
        bool ok = false;
        TestSupport::runTool({"objcopy", "--add-section", ".gnu_debuglink=" + sectionFile, f.split,
                              out}, &ok);
        // The stripped program already has a link: replace it.
        if (!ok) {
            TestSupport::runTool({"objcopy", "--remove-section", ".gnu_debuglink", f.split,
                                  out + ".nolink"}, &ok);
            TestSupport::runTool({"objcopy", "--add-section", ".gnu_debuglink=" + sectionFile,
                                  out + ".nolink", out}, &ok);
        }
        return ok;
    };
    std::filesystem::copy_file(f.splitDebug, dir.file("elsewhere/t.debug"));
    struct Case {
        const char *what;
        std::string link;
        std::uint32_t crc;
        std::string found; // empty: none
    } cases[] = {
        {"path in the link", "elsewhere/t.debug", value, ""},
        {"climbing path", "../" + std::filesystem::path(dir.path()).filename().string() +
                              "/elsewhere/t.debug", value, ""},
        {"absolute path", dir.file("elsewhere/t.debug"), value, ""},
    };
    int n = 0;
    for (const Case &c : cases) {
        std::string prog = dir.file("p" + std::to_string(n++));
        ASSERT_TRUE(linkTo(c.link, c.crc, prog)) << c.what;
        EXPECT_EQ(handleFor(prog)->debugLinkFile(), nullptr) << c.what;
    }
    // Beside the program, and in .debug/ beside it: found when the CRC matches.
    std::filesystem::copy_file(f.splitDebug, dir.file(".debug/t.debug"));
    std::string prog = dir.file("inDotDebug");
    ASSERT_TRUE(linkTo("elsewhere/t.debug", value, prog));
    ASSERT_NE(handleFor(prog)->debugLinkFile(), nullptr);
    EXPECT_EQ(handleFor(prog)->debugLinkFile()->name(), dir.file(".debug/t.debug"));
    prog = dir.file("badCrc");
    ASSERT_TRUE(linkTo("t.debug", value ^ 1, prog));
    EXPECT_EQ(handleFor(prog)->debugLinkFile(), nullptr);
}

// Objects of other machines, from llvm-mc, and copies of an x86-64 object with its machine
// field patched.
TEST(DwarfHandleMachines, ArchitectureComesFromTheMachineField) {
    TestSupport::TempDir dir;
    struct Case {
        const char *triple;
        unsigned machine;
        Travex::Architecture arch;
    } cases[] = {{"i386", EM_386, Travex::Arch_x86},
                 {"aarch64", EM_AARCH64, Travex::Arch_aarch64},
                 {"powerpc", EM_PPC, Travex::Arch_ppc32},
                 {"powerpc64", EM_PPC64, Travex::Arch_ppc64},
                 {"armv7", EM_ARM, Travex::Arch_aarch32},
                 {"x86_64", EM_X86_64, Travex::Arch_x86_64}};
    std::string x86_64Object;
    for (const Case &c : cases) {
        std::string obj = dir.file(std::string(c.triple) + ".o");
        TestSupport::ProgramResult r = TestSupport::runProgram(
            {"llvm-mc", "-triple=" + std::string(c.triple), "-filetype=obj", "-o", obj}, "nop\n");
        ASSERT_EQ(r.exitStatus, 0) << c.triple;
        Elf_X *elf = Elf_X::newElf_X(obj);
        ASSERT_EQ(elf->e_machine(), c.machine) << c.triple;
        DwarfHandle *h = DwarfHandle::createDwarfHandle(obj, elf);
        ASSERT_TRUE(h->init_dbg()) << c.triple;
        ASSERT_TRUE(h->frameParser());
        EXPECT_EQ(h->frameParser()->arch(), c.arch) << c.triple;
        if (c.machine == EM_X86_64)
            x86_64Object = obj;
    }

    std::vector<char> image = readBytes(x86_64Object);
    ASSERT_GT(image.size(), 20u);
    struct Patch {
        std::uint16_t machine;
        Travex::Architecture arch; // Arch_none: not supported
    } patches[] = {{62, Travex::Arch_x86_64},
                   {180, Travex::Arch_x86_64},
                   {181, Travex::Arch_x86_64},
                   {190, Travex::Arch_cuda},
                   {243, Travex::Arch_none}};
    for (const Patch &p : patches) {
        std::memcpy(image.data() + 18, &p.machine, 2);
        std::string copy = dir.file("machine" + std::to_string(p.machine) + ".o");
        writeBytes(copy, image);
        DwarfHandle *h = DwarfHandle::createDwarfHandle(copy, Elf_X::newElf_X(copy));
        if (p.arch != Travex::Arch_none) {
            ASSERT_TRUE(h->init_dbg()) << p.machine;
            EXPECT_EQ(h->frameParser()->arch(), p.arch) << p.machine;
            continue;
        }
        // An unknown machine fails the initialisation, with a line on the debug channel.
        std::string lines = debugLinesOf([&] { EXPECT_FALSE(h->init_dbg()); });
        EXPECT_NE(lines.find("Unsupported archiecture in ELF file."), std::string::npos) << lines;
        expectFailedForGood(h);
    }
}

// A handle of its own, not registered, ends what it opened, also after a failed
// initialisation; the sanitizer builds check that nothing leaks or is ended twice.
TEST(DwarfHandleLifetime, DestructorEndsWhatWasOpened) {
    const DebugLinkFixture &f = fixture();
    ASSERT_TRUE(f.ok);
    for (const std::string &file : {f.plain, f.split, f.linkNoDwarf}) {
        auto *h = new DwarfHandle(file, Elf_X::newElf_X(file), nullptr);
        h->init_dbg();
        delete h;
    }
    delete new DwarfHandle(f.plain, Elf_X::newElf_X(f.plain), nullptr);
}

} // namespace

namespace {

// Damaged files are outside input: opening them, choosing their data and asking for frames
// answers, never crashes. Images stay alive as long as the readers over them.
TEST(DwarfHandleRobustness, TruncatedAndDamagedFilesAreHandled) {
    const DebugLinkFixture &f = fixture();
    ASSERT_TRUE(f.ok);
    static std::vector<std::vector<char>> *images = new std::vector<std::vector<char>>;
    std::vector<char> whole = readBytes(f.plain);
    ASSERT_GT(whole.size(), 4096u);
    std::vector<std::vector<char>> damaged;
    for (std::size_t size : {std::size_t(0), std::size_t(16), std::size_t(64), std::size_t(100),
                             whole.size() / 4, whole.size() / 2, whole.size() - 1})
        damaged.emplace_back(whole.begin(), whole.begin() + static_cast<long>(size));
    // Bytes changed across the whole file, the headers included, from a fixed seed.
    std::uint32_t seed = 12345;
    for (int copy = 0; copy < 40; ++copy) {
        std::vector<char> image = whole;
        for (int k = 0; k < 16; ++k) {
            seed = seed * 1103515245u + 12345u;
            std::size_t at = copy < 20 ? (seed >> 8) % 64 + 0x40 * (copy % 4) : (seed >> 8) % image.size();
            image[at] = static_cast<char>(seed >> 24);
        }
        damaged.push_back(std::move(image));
    }
    for (std::vector<char> &image : damaged) {
        images->push_back(std::move(image));
        std::vector<char> &kept = images->back();
        Elf_X *elf = Elf_X::newElf_X(kept.empty() ? nullptr : kept.data(), kept.size(), "damaged");
        DwarfHandle h("damaged", elf, nullptr);
        DwarfHandle::hasFrameData(elf);
        if (h.init_dbg() && h.frameParser()) {
            h.frameParser()->hasFrameDebugInfo();
            Travex::MachRegisterVal v = 0;
            Travex::DwarfTravex::FrameErrors_t err = Travex::DwarfTravex::FE_No_Error;
            h.frameParser()->getRegValueAtFrame(0x401136, Travex::x86_64::rsp, v, nullptr, err);
        }
    }
}

} // namespace
