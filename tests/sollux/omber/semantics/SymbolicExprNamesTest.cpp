// The process-wide name counter of variables and memory states. Each case runs in a child of a
// program that has made no leaf before, so the counter starts at 0.
#include "omber/semantics/BinarySymbolicExpr.h"

#include "../../../common/ChildRun.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace omber::BinaryAnalysis::SymbolicExpr;

std::string id(const Ptr &leaf) { return std::to_string(leaf->isLeafNode()->nameId()) + " "; }

TEST(NameCounter, FreshAndExplicitNames) {
    const std::string text = TestSupport::runInChild([] {
        std::string t;
        t += id(makeVariable(32));                    // first fresh name
        t += id(makeMemory(32, 8));                   // shares the counter
        t += id(makeExistingVariable(8, 100));
        t += id(makeVariable(8));                     // after the explicit 100
        t += id(makeExistingMemory(32, 8, 5));
        t += id(makeVariable(8));                     // 5 did not lower the counter
        t += id(makeExistingVariable(8, UINT64_MAX)); // a request for a fresh name
        makeInteger(8, 3)->newFlags(1);               // constants take no name
        t += id(makeVariable(8));
        return t;
    });
    EXPECT_EQ(text, "1 2 100 101 5 102 103 104 ");
}

TEST(NameCounter, DirectRequests) {
    const std::string text = TestSupport::runInChild([] {
        std::string t;
        t += std::to_string(nextNameCounter()) + " ";
        t += std::to_string(nextNameCounter(40)) + " ";
        t += std::to_string(nextNameCounter(7)) + " ";
        t += std::to_string(nextNameCounter(UINT64_MAX)) + " ";
        // Failed leaves take no name.
        try {
            makeVariable(0);
        } catch (const Exception &) {
        }
        t += id(makeVariable(1));
        return t;
    });
    EXPECT_EQ(text, "1 40 7 41 42 ");
}

} // namespace
