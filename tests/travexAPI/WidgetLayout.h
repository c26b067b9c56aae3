// What a relocation widget leaves in a code buffer once laid out: shared by the tests that read
// the bytes back and the tests that run them.
#pragma once

#include "PCWidget.h"

#include <gtest/gtest.h>

#include <vector>

namespace WidgetLayout {

using namespace Travex;
using namespace Travex::Relocation;

typedef std::vector<unsigned char> Bytes;

// The instrumenter's objects behind a relocation block.
struct Block {
    block_instance block;
    func_instance func{nullptr};
    RelocBlock rb{7, &block, &func};
};

// What a widget leaves in a code buffer, laid out at base; a live one generates for a process.
inline Bytes laidOut(Widget &w, Architecture arch, bool live, Address base,
                     bool *ok = nullptr) {
    Block b;
    PCProcess process;
    AddressSpace as;
    if (live)
        as.process = &process;
    codeGen templ(16, arch);
    templ.setAddrSpace(&as);
    CodeBuffer buffer;
    EXPECT_TRUE(w.generate(templ, &b.rb, buffer));
    codeGen out(64, arch, base);
    bool laid = buffer.layout(out);
    if (ok)
        *ok = laid;
    return out.bytes();
}

} // namespace WidgetLayout
