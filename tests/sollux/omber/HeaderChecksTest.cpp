// The header code's checks as a caller that defines NDEBUG compiles them: they stay, and a
// failed one prints what the C library's assertion prints.
#define NDEBUG 1

#include "TrxAST.h"
#include "omber/rangemap.h"
#include "omber/util/IntegerOps.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using namespace Travex;
using namespace Travex::Sollux;
typedef Range<std::uint64_t> R;

struct CheckCase {
    const char *what;
    std::function<void()> run;
    const char *condition;
};

TEST(HeaderChecksDeathTest, StayWhenTheCallerDefinesNdebug) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const AST::Ptr leaf = ConstantAST::create(1, 8);
    const AST::Ptr node = OmberAST::create(OMBEROperation(OMBEROperation::opAdd), leaf, leaf);
    const CheckCase cases[] = {
        {"child of a leaf", [&] { leaf->child(0); }, "0"},
        {"child past the last", [&] { node->child(2); }, "i < children_.size()"},
        {"set child past the last", [&] { node->setChild(2, leaf); },
         "i >= 0 && static_cast<std::size_t>(i) < children_.size()"},
        {"range backwards", [] { R::inin(5, 4); }, "v1<=v2"},
        {"first of an empty range", [] { R(5, 0).first(); }, "!empty()"},
        {"mask wider than its type", [] { IntegerOps::genMask<std::uint8_t>(9); }, "width<=8*sizeof(T)"},
    };
    for (const CheckCase &c : cases) {
        const std::string text = std::string(": Assertion `") + c.condition + "' failed.";
        EXPECT_DEATH(c.run(), testing::HasSubstr(text)) << c.what;
    }
}

TEST(HeaderChecksDeathTest, TextIsTheCLibrarysOwn) {
    // Program, file, line and function, exactly as the C assertion writes them.
    EXPECT_DEATH(ConstantAST::create(1, 8)->child(0),
                 "^test-header-checks: .*TrxAST.h:[0-9]+: virtual Travex::AST::Ptr "
                 "Travex::AST::child\\(uint32_t\\) const: Assertion `0' failed.\n$");
}

} // namespace
