// Requested changes to the layout of a function's stack frame, in byte offsets of the frame.
#ifndef TRAVEX_TRAVEXAPI_STACKMOD_H
#define TRAVEX_TRAVEXAPI_STACKMOD_H

#include <string>

// Describes frame edits as plain values: an object records its kind, its order and, for the kinds
// that need them, byte offsets, and changes no code itself. Behind a StackMod pointer, type()
// tells which derived class is there. Insert and Remove share the range handling of RangeMod,
// while Move, Canary and Randomize keep their own data. A Canary holds no real slot until init()
// has been called.
class Quorin_function;

namespace Travex {

class StackMod {
public:
    enum MOrder { NORMAL = 0, CLEANUP = 1 };
    enum MType { INSERT = 0, REMOVE = 1, MOVE = 2, CANARY = 3, RANDOMIZE = 4 };

    virtual std::string format() const = 0;
    /** The checker frees the clean-up halves it makes through this base. */
    virtual ~StackMod() = default;

    MOrder order() const { return order_; }
    MType type() const { return type_; }

protected:
    StackMod(MOrder o, MType t) : order_(o), type_(t) {}
    MOrder order_;
    MType type_;
};

/** The kinds that name one range [low, high) of the frame. */
class RangeMod : public StackMod {
public:
    int low() const { return low_; }
    int high() const { return high_; }
    // The end is exclusive, so no 1 is added: low -24 and high -8 give 16 bytes.
    int size() const { return high_ - low_; }

protected:
    RangeMod(MOrder order, MType type, int low, int high)
        : StackMod(order, type), low_(low), high_(high) {}
    std::string rangeText(const char *kind) const;
    int low_;
    int high_;
};

class Insert : public RangeMod {
public:
    // Delegates with NORMAL; a CLEANUP half has to be made through the constructor that takes an
    // order.
    Insert(int low, int high) : Insert(NORMAL, low, high) {}
    Insert(MOrder order, int low, int high) : RangeMod(order, INSERT, low, high) {}
    std::string format() const override { return rangeText("INSERT"); }
};

class Remove : public RangeMod {
public:
    Remove(int low, int high) : Remove(NORMAL, low, high) {}
    Remove(MOrder order, int low, int high) : RangeMod(order, REMOVE, low, high) {}
    std::string format() const override { return rangeText("REMOVE"); }
};

class Move : public StackMod {
public:
    Move(int srcLow, int srcHigh, int destLow);
    std::string format() const override;
    int srcLow() const { return srcLow_; }
    int srcHigh() const { return srcHigh_; }
    int destLow() const { return destLow_; }
    int destHigh() const { return destHigh_; }
    // Taken from the source range alone: srcLow -32 and srcHigh -16 give 16 bytes, wherever
    // destLow lies.
    int size() const { return srcHigh_ - srcLow_; }

private:
    int srcLow_;
    int srcHigh_;
    int destLow_;
    int destHigh_;
};

class Canary : public StackMod {
public:
    // Leaves failFunc() null, so code that reads it must allow for that.
    Canary() : Canary(nullptr) {}
    explicit Canary(Quorin_function *failFunc) : StackMod(NORMAL, CANARY), failFunc_(failFunc) {}
    std::string format() const override;
    /** The slot is chosen per architecture by the checker before any use. */
    void init(int low, int high) { low_ = low; high_ = high; }
    int low() const { return low_; }
    int high() const { return high_; }
    Quorin_function *failFunc() const { return failFunc_; }

private:
    int low_ = 0;
    int high_ = 0;
    Quorin_function *failFunc_;
};

class Randomize : public StackMod {
public:
    Randomize() : StackMod(NORMAL, RANDOMIZE), isSeeded_(false) {}
    explicit Randomize(int seed) : StackMod(NORMAL, RANDOMIZE), isSeeded_(true), seed_(seed) {}
    std::string format() const override;
    bool isSeeded() const { return isSeeded_; }
    int seed() const { return seed_; }

private:
    // Needed because seed_ is 0 both without a seed and after Randomize(0); test it before using
    // seed().
    bool isSeeded_;
    int seed_ = 0;
};

} // namespace Travex

#endif
