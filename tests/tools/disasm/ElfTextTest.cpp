// The disassembler's ELF reader over damaged files: every one gives an error text; none reads
// outside the file (the sanitizer build checks that).
#include "ElfText.h"

#include <elf.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <unistd.h>

using namespace Travex;

namespace {

// Gives an empty vector when the file cannot be opened, so callers check the size before they use
// the bytes. The extra parentheses around the first iterator keep the line from being parsed as a
// function declaration.
std::vector<unsigned char> readFile(const char *path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Writes the bytes to a new file and returns its path; the caller removes the file. A failure is
// recorded as a test failure, but the path is still returned, so the calling test goes on.
std::string writeTemp(const std::vector<unsigned char> &bytes) {
    // mkstemp replaces the X's in place, so this has to be a writable array and not a pointer to a
    // literal.
    char name[] = "/tmp/elf-text-test-XXXXXX";
    const int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    if (fd >= 0) {
        EXPECT_EQ(static_cast<ssize_t>(bytes.size()), write(fd, bytes.data(), bytes.size()));
        close(fd);
    }
    return name;
}

TEST(ElfText, ReadsTheTextOfARealFile) {
    ElfText t;
    // An empty string means success, and only then are the fields of t checked.
    ASSERT_EQ("", readElfSection("/bin/ls", ".text", t));
    EXPECT_EQ(Arch_x86_64, t.arch);
    EXPECT_GT(t.bytes.size(), 1000u);
    EXPECT_NE(0u, t.address);
    ElfText none;
    EXPECT_EQ("no section .nothing", readElfSection("/bin/ls", ".nothing", none));
    EXPECT_EQ("cannot open /no/such/file", readElfSection("/no/such/file", ".text", none));
}

// Damages a good file in one place per case, so that each error can be traced to one field.
// Several values lie near the top of the 64-bit range to make a plain offset-plus-size sum wrap: a
// text offset of ~0ull - 16 plus a size of 0x1000 gives 0xfef, which would look as if it lay
// inside the file.
TEST(ElfText, DamagedFilesGiveErrors) {
    const std::vector<unsigned char> good = readFile("/bin/ls");
    // Guards the copy of the header below, which would otherwise read past a short or missing
    // file.
    ASSERT_GT(good.size(), sizeof(Elf64_Ehdr));
    Elf64_Ehdr eh;
    std::memcpy(&eh, good.data(), sizeof eh);
    // Returns a copy of the good file with only its ELF header changed; the good bytes stay as
    // they are for the next case.
    auto header = [&](std::function<void(Elf64_Ehdr &)> change) {
        std::vector<unsigned char> f(good);
        Elf64_Ehdr h = eh;
        change(h);
        std::memcpy(f.data(), &h, sizeof h);
        return f;
    };
    // Does the same for one entry of the section header table, found at e_shoff + index *
    // sizeof(Elf64_Shdr).
    auto sectionHeader = [&](unsigned index, std::function<void(Elf64_Shdr &)> change) {
        std::vector<unsigned char> f(good);
        Elf64_Shdr sh;
        std::memcpy(&sh, f.data() + eh.e_shoff + index * sizeof sh, sizeof sh);
        change(sh);
        std::memcpy(f.data() + eh.e_shoff + index * sizeof sh, &sh, sizeof sh);
        return f;
    };
    // Entry 0 of a section header table is the reserved null section, so 0 can serve here as "not
    // found".
    unsigned textIndex = 0;
    {
        Elf64_Shdr strtab;
        std::memcpy(&strtab, good.data() + eh.e_shoff + eh.e_shstrndx * sizeof strtab, sizeof strtab);
        for (unsigned i = 0; i < eh.e_shnum; ++i) {
            Elf64_Shdr sh;
            std::memcpy(&sh, good.data() + eh.e_shoff + i * sizeof sh, sizeof sh);
            // sh_name is an offset into the name table, whose own place in the file comes from the
            // entry at e_shstrndx.
            if (std::strcmp(reinterpret_cast<const char *>(good.data() + strtab.sh_offset + sh.sh_name), ".text") == 0)
                textIndex = i;
        }
    }
    ASSERT_NE(0u, textIndex);

    // Each file is searched for .text, and for a name it lacks so that every header is read.
    const struct { const char *what; std::vector<unsigned char> bytes; } cases[] = {
        {"empty", {}},
        {"magic only", {0x7f, 'E', 'L', 'F'}},
        {"header cut", std::vector<unsigned char>(good.begin(), good.begin() + 40)},
        {"section headers cut off", std::vector<unsigned char>(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(eh.e_shoff + 8))},
        {"big-endian", header([](Elf64_Ehdr &h) { h.e_ident[EI_DATA] = ELFDATA2MSB; })},
        {"other machine", header([](Elf64_Ehdr &h) { h.e_machine = EM_AARCH64; })},
        {"unknown class", header([](Elf64_Ehdr &h) { h.e_ident[EI_CLASS] = 7; })},
        {"section headers beyond the file", header([](Elf64_Ehdr &h) { h.e_shoff = ~0ull - 8; })},
        {"too many sections", header([](Elf64_Ehdr &h) { h.e_shnum = 0xffff; })},
        {"no sections", header([](Elf64_Ehdr &h) { h.e_shnum = 0; })},
        {"odd section header size", header([](Elf64_Ehdr &h) { h.e_shentsize = 12; })},
        {"name table index out of range", header([](Elf64_Ehdr &h) { h.e_shstrndx = h.e_shnum; })},
        {"name table beyond the file", sectionHeader(eh.e_shstrndx, [](Elf64_Shdr &s) { s.sh_offset = ~0ull - 4; })},
        {"name table too long", sectionHeader(eh.e_shstrndx, [](Elf64_Shdr &s) { s.sh_size = ~0ull; })},
        {"text beyond the file", sectionHeader(textIndex, [](Elf64_Shdr &s) { s.sh_offset = ~0ull - 16; })},
        {"text too long", sectionHeader(textIndex, [](Elf64_Shdr &s) { s.sh_size = ~0ull - 1; })},
        {"text without contents", sectionHeader(textIndex, [](Elf64_Shdr &s) { s.sh_type = SHT_NOBITS; })},
        {"name past the name table", sectionHeader(textIndex, [](Elf64_Shdr &s) { s.sh_name = ~0u; })},
    };
    // Each case gets its own file, removed at the end of its round; the expectations don't abort
    // the test, so the removal is reached after a mismatch too.
    for (const auto &c : cases) {
        const std::string path = writeTemp(c.bytes);
        ElfText t;
        EXPECT_NE("", readElfSection(path, ".nothing", t)) << c.what;
        if (std::strcmp(c.what, "too many sections") != 0) { // .text comes before the bad headers
            EXPECT_NE("", readElfSection(path, ".text", t)) << c.what;
        }
        std::remove(path.c_str());
    }
}

TEST(ElfText, NameTableWithoutTerminatorIsNotReadPast) {
    // A name table that ends in the middle of ".text": the name must not match, nor be read on.
    std::vector<unsigned char> f(sizeof(Elf64_Ehdr) + 2 * sizeof(Elf64_Shdr) + 3, 0);
    // The file is laid out as the header (64 bytes), two section headers (64 each) and three bytes
    // of names, 195 in all, with the names starting at 192.
    Elf64_Ehdr h{};
    std::memcpy(h.e_ident, ELFMAG, SELFMAG);
    h.e_ident[EI_CLASS] = ELFCLASS64;
    h.e_ident[EI_DATA] = ELFDATA2LSB;
    h.e_machine = EM_X86_64;
    h.e_shoff = sizeof h;
    h.e_shentsize = sizeof(Elf64_Shdr);
    h.e_shnum = 2;
    h.e_shstrndx = 1;
    std::memcpy(f.data(), &h, sizeof h);
    Elf64_Shdr names{};
    names.sh_offset = f.size() - 3;
    names.sh_size = 3;
    // The name table's header goes into entry 1, as e_shstrndx says. Entry 0 stays zero, and since
    // sh_name is 0 in both entries, both names start at ".te".
    std::memcpy(f.data() + sizeof h + sizeof names, &names, sizeof names);
    // Copies three characters without a terminating null, so the name table and the file end
    // together.
    std::memcpy(f.data() + f.size() - 3, ".te", 3);
    const std::string path = writeTemp(f);
    ElfText t;
    EXPECT_EQ("no section .text", readElfSection(path, ".text", t));
    std::remove(path.c_str());
}

} // namespace
