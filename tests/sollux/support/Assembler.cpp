/*
 * Turns assembly lines into encodings and words back into text by running llvm-mc as a child
 * process and parsing what it prints. Both directions look the program up on PATH, feed it one
 * batch on standard input and match its output to the input by position, so a count that differs
 * from the input's is reported as failure. Words are plain numbers; wordOf and bytesOf alone
 * decide the byte order, little-endian for AArch64 and big-endian for PowerPC. No state is kept
 * between calls, and each call costs one process, so large sets belong in a single batch.
 */
#include "Assembler.h"

#include "../omber/util/ExternalProgram.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace SemanticsHarness {

namespace {

// Gives the first executable match in PATH order, as a shell would, or an empty string when
// nothing matches or PATH is unset.
std::string findOnPath(const std::string &program) {
    const char *path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        // An empty PATH entry stands for the current directory.
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return "";
}

const char *triple(Isa isa) { return isa == Isa::AArch64 ? "-triple=aarch64" : "-triple=powerpc"; }

// A word that separates the disassembly of one word from the next, and its text.
std::uint32_t separatorWord(Isa isa) { return isa == Isa::AArch64 ? 0xd503201fu : 0x60000000u; }
// Compared with normalised output, so it has to be exactly what llvm-mc prints for separatorWord.
const char *separatorText(Isa isa) { return isa == Isa::AArch64 ? "nop" : "nop"; }

// Text of blanks alone has no first character to start from and gives an empty string. A trailing
// carriage return goes too.
std::string trim(const std::string &s) {
    std::size_t b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t\r");
    return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// Mnemonic and operands with single blanks: llvm-mc puts a tab after the mnemonic. A comment
// after the instruction is dropped.
std::string normalise(Isa isa, const std::string &line) {
    // The comment mark depends on the target: '#' starts an immediate in AArch64 text, so cutting
    // there would turn "b.ne #8" into "b.ne". Without a mark, find gives npos and the whole line
    // is kept.
    std::string text = line.substr(0, line.find(isa == Isa::AArch64 ? "//" : "#"));
    std::string out;
    bool blank = false;
    for (char c : trim(text)) {
        if (c == ' ' || c == '\t') {
            blank = true;
            continue;
        }
        // A run of blanks is written as one space only once another character follows, so
        // "add\tx0,  x1" becomes "add x0, x1".
        if (blank && !out.empty())
            out += ' ';
        blank = false;
        out += c;
    }
    return out;
}

} // namespace

std::string findAssembler() {
    // The plain name wins over the versioned one when both are installed.
    for (const char *name : {"llvm-mc", "llvm-mc-14"}) {
        const std::string found = findOnPath(name);
        if (!found.empty())
            return found;
    }
    return "";
}

bool assemble(Isa isa, const std::vector<std::string> &lines,
              std::vector<std::vector<std::uint8_t>> &encodings, std::string *error) {
    encodings.clear();
    const std::string mc = findAssembler();
    if (mc.empty()) {
        if (error)
            *error = "llvm-mc not found";
        return false;
    }
    std::string input;
    for (const std::string &l : lines)
        input += l + "\n";
    TestSupport::ProgramResult r = TestSupport::runProgram({mc, triple(isa), "-show-encoding"}, input);
    std::istringstream out(r.output);
    std::string line;
    while (std::getline(out, line)) {
        std::size_t at = line.find("encoding: [");
        // Lines without an encoding, such as directives, are passed over.
        if (at == std::string::npos)
            continue;
        std::vector<std::uint8_t> bytes;
        // 11 is the length of "encoding: [", so the list starts at the first byte:
        // "[0x41,0x00,0x00,0x54]" gives 41 00 00 54.
        std::istringstream list(line.substr(at + 11));
        std::string item;
        while (std::getline(list, item, ',')) {
            item = trim(item);
            if (!item.empty() && item.back() == ']')
                item.pop_back();
            if (item.empty())
                continue;
            // Base 0 lets strtoul take the 0x prefix.
            bytes.push_back(static_cast<std::uint8_t>(std::strtoul(item.c_str(), nullptr, 0)));
        }
        encodings.push_back(bytes);
    }
    // The count is checked as well as the exit status, because callers pair encodings with lines
    // by index. On failure the encodings read so far stay in the output.
    if (r.exitStatus != 0 || encodings.size() != lines.size()) {
        if (error)
            *error = "llvm-mc assembled " + std::to_string(encodings.size()) + " of " +
                     std::to_string(lines.size()) + " lines";
        return false;
    }
    return true;
}

std::uint32_t wordOf(Isa isa, const std::vector<std::uint8_t> &bytes) {
    std::uint32_t w = 0;
    for (std::size_t i = 0; i < bytes.size() && i < 4; ++i) {
        // The same bytes give different words: 41 00 00 54 is 0x54000041 for AArch64, while for
        // PowerPC the first byte is the highest, so 7c 64 2a 14 is 0x7c642a14. Bytes past the
        // fourth are ignored and absent ones count as zero.
        const unsigned shift = isa == Isa::AArch64 ? 8 * i : 8 * (3 - i);
        w |= std::uint32_t(bytes[i]) << shift;
    }
    return w;
}

// The inverse of wordOf for four bytes; the two shifts have to change together.
std::vector<std::uint8_t> bytesOf(Isa isa, std::uint32_t word) {
    std::vector<std::uint8_t> b(4);
    for (unsigned i = 0; i < 4; ++i)
        b[i] = static_cast<std::uint8_t>(word >> (isa == Isa::AArch64 ? 8 * i : 8 * (3 - i)));
    return b;
}

std::uint32_t assembleWord(Isa isa, const std::string &line) {
    std::vector<std::vector<std::uint8_t>> enc;
    std::string error;
    if (!assemble(isa, {line}, enc, &error) || enc.size() != 1 || enc[0].size() != 4) {
        std::fprintf(stderr, "cannot assemble \"%s\": %s\n", line.c_str(), error.c_str());
        // Ends the process, so callers use the word without checking.
        std::abort();
    }
    return wordOf(isa, enc[0]);
}

bool disassemble(Isa isa, const std::vector<std::uint32_t> &words, std::vector<std::string> &texts,
                 std::string *error) {
    texts.clear();
    const std::string mc = findAssembler();
    if (mc.empty()) {
        if (error)
            *error = "llvm-mc not found";
        return false;
    }
    // Each word is followed by a separator, so that a word llvm-mc rejects (and leaves out of
    // its output) still has its place.
    std::string input;
    // The disassembler reads bytes in memory order, so the word goes through bytesOf and isn't
    // printed as one number.
    auto addWord = [&](std::uint32_t w) {
        char line[64];
        std::vector<std::uint8_t> b = bytesOf(isa, w);
        std::snprintf(line, sizeof line, "0x%02x 0x%02x 0x%02x 0x%02x\n", b[0], b[1], b[2], b[3]);
        input += line;
    };
    for (std::uint32_t w : words) {
        addWord(w);
        addWord(separatorWord(isa));
    }
    TestSupport::ProgramResult r =
        TestSupport::runProgram({mc, triple(isa), "--disassemble"}, input);
    std::istringstream out(r.output);
    std::string line, pending;
    // True while a text waits for the separator that closes its word.
    bool havePending = false;
    while (std::getline(out, line)) {
        std::string t = normalise(isa, line);
        // Directives such as .text are no instructions and would be taken for the text of a word.
        if (t.empty() || t[0] == '.')
            continue;
        // For a valid word, a rejected one and a nop, the output is the valid text and then four
        // nops. The first nop closes word 0; the second finds nothing pending and records an empty
        // text for word 1; the third is word 2 itself and becomes pending; the fourth closes it.
        if (t == separatorText(isa)) {
            // A separator closes the current word: the text before it, or empty. A word that
            // is itself the separator instruction shows as two in a row.
            if (havePending) {
                texts.push_back(pending);
                // Without this reset, the separator after a rejected word would record the
                // previous text again.
                havePending = false;
            } else if (texts.size() < words.size() && words[texts.size()] == separatorWord(isa)) {
                pending = t;
                havePending = true;
            } else {
                texts.push_back("");
            }
            continue;
        }
        pending = t;
        havePending = true;
    }
    // Success rests on this count alone: a missing or extra text would shift every later word to
    // the wrong text.
    if (texts.size() != words.size()) {
        if (error)
            *error = "llvm-mc gave " + std::to_string(texts.size()) + " texts for " +
                     std::to_string(words.size()) + " words";
        return false;
    }
    return true;
}

} // namespace SemanticsHarness
