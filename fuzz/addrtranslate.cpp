// Fuzz target of the address translation: the input is an executable's file and the memory of
// a made-up process that runs it. The translation walks the program headers, the dynamic
// section and the dynamic linker's list of loaded objects through a reader that serves only
// the memory image, reads the mapped regions of every object it finds (the executable's from
// the file) and answers address queries over them.
//
// Input: one byte of settings (bit 0: 32-bit process), one byte of program-header count, two
// bytes (little-endian) of file length, the file, and the memory image, which starts at the
// program headers.

#include "Check.h"
#include "ScratchFile.h"
#include "addrtranslate-sysv.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Travex::Address;

const Address imageBase = 0x10000;

class ImageReader : public Travex::ProcessReader {
public:
    ImageReader(const std::uint8_t *data, std::size_t size) : data(data), size(size) {}
    bool start() override { return true; }
    bool ReadMem(Address addr, void *buffer, unsigned n) override {
        if (addr < imageBase || addr - imageBase > size || n > size - (addr - imageBase))
            return false;
        std::memcpy(buffer, data + (addr - imageBase), n);
        return true;
    }
    bool GetReg(const Travex::MachRegister &, Travex::MachRegisterVal &) override { return false; }
    bool done() override { return true; }

private:
    const std::uint8_t *data;
    std::size_t size;
};

// A translation whose process facts (address size, program headers) are given rather than
// read from a live process.
class GivenTranslation : public Travex::AddressTranslateSysV {
public:
    GivenTranslation(ImageReader *reader, const std::string &exe, unsigned addressSize,
                      unsigned phdrCount)
        : AddressTranslateSysV(getpid(), reader, nullptr, 0, exe) {
        address_size = addressSize;
        phdr = imageBase;
        phdr_count = phdrCount;
        set_interp_base = true;
    }
};

// The file of the executable, rewritten for every input.
const ScratchFile exeFile("fuzz-addrtranslate");

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 4)
        return 0;
    const unsigned addressSize = (data[0] & 1) ? 4 : 8;
    const unsigned phdrCount = data[1];
    std::size_t fileSize = data[2] | std::size_t(data[3]) << 8;
    data += 4;
    size -= 4;
    if (fileSize > size)
        fileSize = size;
    exeFile.write(data, fileSize);

    // The image sits in a block of exactly its size, so a read past it is caught.
    std::vector<std::uint8_t> image(data + fileSize, data + size);
    ImageReader reader(image.data(), image.size());
    GivenTranslation translation(&reader, exeFile.path(), addressSize, phdrCount);
    translation.refresh();

    std::vector<Travex::LoadedLib *> libs;
    translation.getLibs(libs);
    std::vector<Address> probes = {0, imageBase, ~Address(0)};
    for (Travex::LoadedLib *lib : libs) {
        Travex::LoadedLib::Regions *regions = lib->getMappedRegions();
        (void)lib->addrToOffset(lib->offToAddress(0));
        // The first objects' region edges and dynamic sections are enough to ask about; each
        // query walks every object.
        if (probes.size() >= 256)
            continue;
        probes.push_back(lib->getDynamicAddr());
        for (std::size_t i = 0; regions && i < regions->size(); ++i) {
            const auto &region = (*regions)[i];
            probes.push_back(region.first);
            probes.push_back(region.first + region.second - 1);
            probes.push_back(region.first + region.second);
        }
    }
    // An answer is an object whose regions hold the address; no answer leaves the out
    // argument alone.
    for (Address probe : probes) {
        Travex::LoadedLib *found = nullptr;
        if (!translation.getLibAtAddress(probe, found)) {
            check(!found);
            continue;
        }
        Travex::LoadedLib::Regions *regions = found ? found->getMappedRegions() : nullptr;
        bool covered = false;
        for (std::size_t i = 0; regions && i < regions->size(); ++i)
            covered = covered || probe - (*regions)[i].first < (*regions)[i].second;
        check(covered);
    }
    return 0;
}
