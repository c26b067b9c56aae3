// Intrusive shared pointers, the objects they count, optional values and attribute storage.
#include "omber/util/Attribute.h"
#include "omber/util/IntegerOps.h"
#include "omber/util/Optional.h"
#include "omber/util/SharedPointer.h"
#include "omber/util/SmallObject.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <type_traits>

using Tindle::SharedPointer;

namespace {

// A counted node that records its destruction and may own a child.
struct Node : Tindle::SharedObject, Tindle::SharedFromThis<Node> {
    // Points at a counter in the test body, which must outlive the node. Several nodes usually
    // share one counter, so tests compare running totals.
    int *destroyed;
    // An owning pointer: destroying a node also releases its child, which dies too if nothing else
    // counts it.
    SharedPointer<Node> child;
    explicit Node(int *destroyed) : destroyed(destroyed) {}
    // Runs for a Leaf as well, since Leaf adds no destructor of its own; a Leaf therefore adds one
    // to the counter, not two.
    ~Node() override { ++*destroyed; }
};
// Takes over Node's constructor and adds nothing, so it differs from Node just in its dynamic
// type, which is what the cast test needs.
struct Leaf : Node {
    using Node::Node;
};
struct Other : Tindle::SharedObject {};

// Carries the mixin for a class it is not.
struct Impostor : Tindle::SharedObject, Tindle::SharedFromThis<Node> {};

typedef SharedPointer<Node> NodePtr;

// is_convertible looks at implicit conversions alone. An explicit conversion to bool still permits
// tests such as EXPECT_FALSE(a), while a pointer can't slip into arithmetic or an int parameter.
static_assert(sizeof(NodePtr) == sizeof(void *), "a shared pointer is one pointer wide");
static_assert(!std::is_convertible<NodePtr, bool>::value, "only a test, never a value");
static_assert(!std::is_convertible<NodePtr, int>::value, "never a number");
static_assert(!std::is_convertible<Tindle::Optional<int>, bool>::value, "only a test");

// The count lives in the object, so a, b and c reach 3 together although b was made from the raw
// pointer. Leaving the block drops b and c, back to 1, and destroys the leaf that d held.
TEST(SharedPointer, CountsEveryPointerToTheObject) {
    int destroyed = 0;
    Node *raw = new Node(&destroyed);
    NodePtr a(raw);
    EXPECT_EQ(ownershipCount(a), 1u);
    {
        NodePtr b(raw);   // a second pointer from the same raw pointer shares the count
        NodePtr c = a;
        // The temporary leaf pointer is gone by the end of this declaration, which is why d alone
        // is counted below.
        SharedPointer<Node> d(SharedPointer<Leaf>(new Leaf(&destroyed)));
        EXPECT_EQ(ownershipCount(a), 3u);
        EXPECT_EQ(ownershipCount(d), 1u);
    }
    EXPECT_EQ(destroyed, 1);   // only the leaf
    EXPECT_EQ(ownershipCount(a), 1u);
    a = NodePtr();
    EXPECT_EQ(destroyed, 2);
    EXPECT_FALSE(a);
}

// Covers two pointers to one object and a pointer assigned to itself. If the old object were
// released first, or the new one counted without a release, the count would not stay at 2.
TEST(SharedPointer, SelfAssignmentKeepsTheCount) {
    int destroyed = 0;
    NodePtr a(new Node(&destroyed));
    NodePtr alias = a;
    a = alias;
    a = *&a;
    EXPECT_EQ(ownershipCount(a), 2u);
    EXPECT_EQ(destroyed, 0);
    NodePtr none, alsoNone;
    none = alsoNone;
    EXPECT_FALSE(none);
}

// Builds a chain of three nodes and walks p down it. The right-hand side of the assignment lies
// inside the node that p is about to release, so the new target has to be counted before the old
// one is let go. The first step destroys node one, whose child pointer goes with it, leaving p as
// the single owner of node two.
TEST(SharedPointer, AssigningTheChildOfTheOnlyOwnerSecuresTheChild) {
    int destroyed = 0;
    NodePtr p(new Node(&destroyed));
    p->child = NodePtr(new Node(&destroyed));
    p->child->child = NodePtr(new Node(&destroyed));
    p = p->child;   // the old target held the only pointer to the new one
    EXPECT_EQ(destroyed, 1);
    ASSERT_TRUE(p);
    EXPECT_EQ(ownershipCount(p), 1u);
    p = p->child;
    EXPECT_EQ(destroyed, 2);
    EXPECT_EQ(ownershipCount(p), 1u);
    p = NodePtr();
    EXPECT_EQ(destroyed, 3);
}

TEST(SharedPointer, NullAssignmentReleasesTheOldObject) {
    int destroyed = 0;
    NodePtr p(new Node(&destroyed));
    p = NodePtr();
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(getRawPointer(p), nullptr);
}

// Equality and order look at the address, not at the contents. In the set, a and a2 collapse into
// one key and null is a key of its own, giving 3.
TEST(SharedPointer, ComparesAndOrdersByObjectAddress) {
    int destroyed = 0;
    Node *first = new Node(&destroyed);
    Node *second = new Node(&destroyed);
    NodePtr a(first), a2(first), b(second);
    EXPECT_TRUE(a == a2);
    EXPECT_FALSE(a != a2);
    EXPECT_TRUE(a != b);
    EXPECT_EQ(a < b, std::less<Node *>()(first, second));
    std::set<NodePtr> keys{a, a2, b, NodePtr()};
    EXPECT_EQ(keys.size(), 3u);
    EXPECT_EQ(&*a, first);
}

// A successful cast adds an owner of the same object, hence 2. A wrong dynamic type and a null
// input both give a null pointer instead of an exception.
TEST(SharedPointer, DynamicCastSharesTheObject) {
    int destroyed = 0;
    NodePtr base(new Leaf(&destroyed));
    SharedPointer<Leaf> leaf = Tindle::dynamicPointerCast<Leaf>(base);
    ASSERT_TRUE(leaf);
    EXPECT_EQ(ownershipCount(base), 2u);
    NodePtr plain(new Node(&destroyed));
    EXPECT_FALSE(Tindle::dynamicPointerCast<Leaf>(plain));
    EXPECT_FALSE(Tindle::dynamicPointerCast<Leaf>(NodePtr()));
}

// The new pointer uses the count already in the object, so p and self make 2 instead of being two
// separate owners of 1 each.
TEST(SharedPointer, SharedFromThisAddsOneReference) {
    int destroyed = 0;
    NodePtr p(new Node(&destroyed));
    NodePtr self = p->sharedFromThis();
    EXPECT_EQ(self, p);
    EXPECT_EQ(ownershipCount(p), 2u);
}

// The same tests from the object's side: a copy is a new, uncounted object.
TEST(SharedObject, CopiesStartUncounted) {
    // Had the copy taken over the count of 1, its first pointer would raise it to 2 and the copy
    // would never be destroyed.
    int destroyed = 0;
    NodePtr p(new Node(&destroyed));
    NodePtr copy(new Node(*p));
    EXPECT_EQ(ownershipCount(copy), 1u);
    EXPECT_EQ(ownershipCount(p), 1u);
}

class SharedPointerDeath : public ::testing::Test {
protected:
    // The threadsafe style starts the test program afresh for the dying statement instead of
    // carrying on from a plain fork. It has to be set before the first EXPECT_DEATH.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(SharedPointerDeath, AccessThroughNull) {
    NodePtr p;
    EXPECT_DEATH(p->child, "null pointer: pointee_ \\(shared pointer points to no object\\)");
    EXPECT_DEATH(*p, "null pointer: pointee_");
}

// Drops the count by hand from 1 to 0 while p still points at the node. This happens in the child
// process, so the parent's p keeps its count and cleans up normally.
TEST_F(SharedPointerDeath, AccessToAnUncountedObject) {
    int destroyed = 0;
    NodePtr p(new Node(&destroyed));
    EXPECT_DEATH(
        {
            NodePtr::releaseOwnership(getRawPointer(p));
            (void)p->child;
        },
        "assertion failed: required: ownershipCount\\(pointee_\\)>0");
}

// A node on the stack that no pointer has taken starts at zero, so the very first release must be
// refused.
TEST_F(SharedPointerDeath, ReleaseOfAZeroCount) {
    EXPECT_DEATH(
        {
            int destroyed = 0;
            Node node(&destroyed);
            NodePtr::releaseOwnership(&node);
        },
        "rawPtr->SharedObject::nrefs_ > 0");
}

// The owning pointer is itself made with new and never deleted, so the count is still 1 when the
// node's destructor checks it.
TEST_F(SharedPointerDeath, DestroyingACountedObject) {
    EXPECT_DEATH(
        {
            int destroyed = 0;
            Node *raw = new Node(&destroyed);
            new NodePtr(raw);   // stays counted
            delete raw;
        },
        "assertion failed: required: nrefs_==0");
}

// The mixin has to turn itself into a Node, but an Impostor isn't one; the conversion gives null
// and the check on it stops the program.
TEST_F(SharedPointerDeath, SharedFromThisOfTheWrongClass) {
    EXPECT_DEATH(
        {
            Impostor impostor;
            impostor.sharedFromThis();
        },
        "null pointer: derived");
}

// Pooled objects: the memory of the last released object returns to its own size class, so
// making and dropping many objects takes no new memory.
struct Pooled : Tindle::SharedObject, Tindle::SmallObject {
    char payload[40];
};
// The extra bytes are there to push this class into another size class than Pooled; the test
// asserts that they do.
struct LargerPooled : Pooled {
    char more[48];
};

// The static type of q is Pooled, but the virtual destructor makes the release use the size of
// LargerPooled. Chunk counts belong to the process-wide pool, so they are compared with an upper
// bound, not an exact number.
TEST(SmallObject, ReleasedMemoryReturnsToItsSizeClass) {
    Tindle::PoolAllocator &pool = Tindle::SmallObject::allocator_;
    const std::size_t small = Tindle::PoolAllocator::poolNumber(sizeof(Pooled));
    const std::size_t large = Tindle::PoolAllocator::poolNumber(sizeof(LargerPooled));
    ASSERT_NE(small, large);
    // The larger object must still fall into one of the pools, or its chunk count would prove
    // nothing.
    ASSERT_LT(large, std::size_t(Tindle::PoolAllocator::N_POOLS));
    for (int round = 0; round < 200000; ++round) {
        SharedPointer<Pooled> p(new Pooled);
        SharedPointer<Pooled> q(new LargerPooled);   // released with its own class's size
    }
    // Had cells not come back (or come back to the wrong class), each class would have needed
    // hundreds of chunks; with them back, at most one per free list.
    EXPECT_LE(pool.nChunks(small), std::size_t(Tindle::PoolAllocator::N_FREE_LISTS));
    EXPECT_LE(pool.nChunks(large), std::size_t(Tindle::PoolAllocator::N_FREE_LISTS));
}

// When a constructor throws, the language hands the memory to the class's operator delete. Losing
// one cell per round would show after 100000 rounds as a growing chunk count.
TEST(SmallObject, ThrowingConstructorGivesTheMemoryBack) {
    struct Throws : Tindle::SharedObject, Tindle::SmallObject {
        char payload[24];
        Throws() { throw std::runtime_error("no"); }
    };
    const std::size_t pn = Tindle::PoolAllocator::poolNumber(sizeof(Throws));
    for (int i = 0; i < 100000; ++i)
        EXPECT_THROW(new Throws, std::runtime_error);
    EXPECT_LE(Tindle::SmallObject::allocator_.nChunks(pn),
              std::size_t(Tindle::PoolAllocator::N_FREE_LISTS));
}

// Reading an empty optional throws, through const and non-const access alike. Copies are
// independent: appending to copy leaves "second" in the original, and assigning an empty optional
// clears the held value.
TEST(Optional, HoldsAValueOrNothing) {
    Tindle::Optional<std::string> empty;
    EXPECT_FALSE(empty);
    try {
        empty.get();
        FAIL() << "an empty optional gave a value";
    } catch (const std::domain_error &e) {
        EXPECT_STREQ(e.what(), "dereferenced nothing");
    }
    const Tindle::Optional<std::string> constEmpty;
    EXPECT_THROW(constEmpty.get(), std::domain_error);

    empty = std::string("first");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty.get(), "first");
    empty = std::string("second");   // assigned over the held value
    EXPECT_EQ(empty.get(), "second");

    Tindle::Optional<std::string> copy = empty;
    copy.get() += "!";
    EXPECT_EQ(copy.get(), "second!");
    EXPECT_EQ(empty.get(), "second");
    copy = Tindle::Optional<std::string>();
    EXPECT_FALSE(copy);
}

struct SignExtendRow {
    std::uint64_t value;
    std::size_t from, to;
    std::uint64_t expected;
};

// Bit from-1 is the sign. For 0x80 from 8 to 16, bit 7 is set, so bits 8 to 15 are set too, giving
// 0xFF80; 0x7F has that bit clear and stays as it is.
TEST(IntegerOps, SignExtend2) {
    const SignExtendRow rows[] = {
        {0x80, 8, 64, 0xFFFFFFFFFFFFFF80ull},
        {0x7F, 8, 64, 0x7F},
        {0x80, 8, 16, 0xFF80},
        {0x1, 1, 64, ~0ull},
        {0x0, 1, 64, 0},
        {0x8000000000000000ull, 64, 64, 0x8000000000000000ull},
        {0xF80, 8, 8, 0xF80},           // bits above the target width are left as they are
        {0x80, 8, 4, 0xF0},             // a narrower target sets the bits between the widths
        {0x12345680, 8, 32, 0xFFFFFF80},
    };
    for (const SignExtendRow &row : rows)
        EXPECT_EQ(IntegerOps::signExtend2<std::uint64_t>(row.value, row.from, row.to), row.expected)
            << std::hex << row.value << " from " << std::dec << row.from << " to " << row.to;
}

// The value has 64 bits, so 65 is refused for either width. A source width of 0 has no sign bit
// and fails a separate check.
TEST(IntegerOpsDeath, WidthsOutsideTheValue) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(IntegerOps::signExtend2<std::uint64_t>(1, 65, 64), "from_width<=8\\*sizeof\\(T\\)");
    EXPECT_DEATH(IntegerOps::signExtend2<std::uint64_t>(1, 8, 65), "to_width<=8\\*sizeof\\(T\\)");
    EXPECT_DEATH(IntegerOps::signExtend2<std::uint64_t>(1, 0, 8), "width>0 && width<=8\\*sizeof\\(T\\)");
}

// A wrong type and a missing number fail differently: bad_any_cast for the string read as int,
// domain_error for number 4. Setting 7 again replaces its value, so the number of attributes stays
// 2.
TEST(AttributeStorage, StoresValuesOfAnyTypeByNumber) {
    Tindle::Attribute::Storage storage;
    EXPECT_FALSE(storage.attributeExists(3));
    storage.setAttribute(3, std::string("comment"));
    storage.setAttribute(7, 42);
    EXPECT_EQ(storage.getAttribute<std::string>(3), "comment");
    EXPECT_EQ(storage.getAttribute<int>(7), 42);
    EXPECT_THROW(storage.getAttribute<int>(3), boost::bad_any_cast);
    EXPECT_THROW(storage.getAttribute<int>(4), std::domain_error);
    storage.setAttribute(7, 43);
    EXPECT_EQ(storage.getAttribute<int>(7), 43);
    EXPECT_EQ(storage.nAttributes(), 2u);
    storage.eraseAttribute(3);
    EXPECT_FALSE(storage.attributeExists(3));
}

} // namespace
