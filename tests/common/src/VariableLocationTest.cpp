/*
 * Pins the exact text that storageClass2Str and storageRefClass2Str return for the storage classes
 * listed here, so renaming a string breaks the test.
 */
#include "VariableLocation-names.h"

#include <gtest/gtest.h>

namespace {

TEST(StorageClassNames, NameEveryClassAndRejectOthers) {
    using namespace Travex;
    EXPECT_STREQ(storageClass2Str(storageUnset), "storageUnset");
    EXPECT_STREQ(storageClass2Str(storageAddr), "storageAddr");
    EXPECT_STREQ(storageClass2Str(storageReg), "storageReg");
    EXPECT_STREQ(storageClass2Str(storageRegOffset), "storageRegOffset");
    // The cast makes a value that no class has; both functions answer with the same fallback text,
    // also for -1 below.
    EXPECT_STREQ(storageClass2Str(storageClass(4)), "bad_storage_class");
    EXPECT_STREQ(storageRefClass2Str(storageRefUnset), "storageRefUnset");
    EXPECT_STREQ(storageRefClass2Str(storageRef), "storageRef");
    EXPECT_STREQ(storageRefClass2Str(storageNoRef), "storageNoRef");
    EXPECT_STREQ(storageRefClass2Str(storageRefClass(3)), "bad_storage_class");
    EXPECT_STREQ(storageRefClass2Str(storageRefClass(-1)), "bad_storage_class");
}

} // namespace
