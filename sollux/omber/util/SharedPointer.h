// Intrusive reference counting for the small, frequently made objects of the semantics layer.
//
// The count lives in the object (SharedObject) and is a plain integer: objects and their
// pointers are used by one thread at a time. A SharedPointer is one pointer wide.
#ifndef TINDLE_SHARED_POINTER_H
#define TINDLE_SHARED_POINTER_H

#include "omber/util/Assert.h"

#include "alwaysAssert.h"
#include <cstddef>
#include <cstdint>
#include <functional>

namespace Tindle {

template <class T> class SharedPointer;

/** Base class of every intrusively counted object. */
class SharedObject {
    template <class U> friend class SharedPointer;
    std::uint64_t nrefs_;

public:
    SharedObject() : nrefs_(0) {}
    // The count belongs to the object, never to its value: a copy starts uncounted.
    SharedObject(const SharedObject &) : nrefs_(0) {}
    SharedObject &operator=(const SharedObject &) { return *this; }

    virtual ~SharedObject() { TINDLE_REQUIRE(nrefs_==0); }
};

/** Reference-counting pointer to an object derived from SharedObject. */
template <class T> class SharedPointer {
    template <class Y> friend class SharedPointer;
    T *pointee_;

public:
    typedef T Pointee;

    SharedPointer() : pointee_(nullptr) {}

    explicit SharedPointer(T *rawPtr) : pointee_(rawPtr) { acquireOwnership(pointee_); }

    SharedPointer(const SharedPointer &other) : pointee_(other.pointee_) {
        acquireOwnership(pointee_);
    }

    template <class Y>
    SharedPointer(const SharedPointer<Y> &other) : pointee_(other.pointee_) {
        acquireOwnership(pointee_);
    }

    ~SharedPointer() { release(pointee_); }

    SharedPointer &operator=(const SharedPointer &other) { return assign(other.pointee_); }

    template <class Y> SharedPointer &operator=(const SharedPointer<Y> &other) {
        return assign(other.pointee_);
    }

    T *operator->() const { return checkedPointee(); }
    T &operator*() const { return *checkedPointee(); }

    /** True when the pointer points to an object. Only a test: the result can be neither
     *  compared with another pointer's nor used as a number. */
    explicit operator bool() const { return pointee_ != nullptr; }

    /** The pointee's count of shared pointers. */
    static std::uint64_t ownershipCount(const T *rawPtr) {
        return rawPtr ? rawPtr->SharedObject::nrefs_ : 0;
    }

    /** Subtracts one from the pointee's count and returns the new count. */
    static std::uint64_t releaseOwnership(const T *rawPtr) {
        TRAVEX_ASSERT(rawPtr->SharedObject::nrefs_ > 0);
        return --const_cast<T *>(rawPtr)->SharedObject::nrefs_;
    }

    /** The raw pointer, null included, without any check. */
    friend T *getRawPointer(const SharedPointer &p) { return p.pointee_; }

    friend std::uint64_t ownershipCount(const SharedPointer &p) { return ownershipCount(p.pointee_); }

private:
    static void acquireOwnership(T *rawPtr) {
        if (rawPtr)
            ++rawPtr->SharedObject::nrefs_;
    }

    static void release(T *rawPtr) {
        if (rawPtr && releaseOwnership(rawPtr) == 0)
            delete rawPtr;
    }

    // The new pointee is counted before the old one is released: the new object may be owned
    // only through the old one (p = p->child).
    template <class Y> SharedPointer &assign(Y *rawPtr) {
        T *newPointee = rawPtr;
        if (newPointee != pointee_) {
            acquireOwnership(newPointee);
            T *old = pointee_;
            pointee_ = newPointee;
            release(old);
        }
        return *this;
    }

    T *checkedPointee() const {
        TINDLE_NOT_NULL2(pointee_, "shared pointer points to no object");
        TINDLE_REQUIRE(ownershipCount(pointee_)>0);
        return pointee_;
    }
};

// Pointers compare and order by the addresses of their objects, so they serve as keys of
// ordered containers.
template <class T, class U> bool operator==(const SharedPointer<T> &a, const SharedPointer<U> &b) {
    return getRawPointer(a) == getRawPointer(b);
}
template <class T, class U> bool operator!=(const SharedPointer<T> &a, const SharedPointer<U> &b) {
    return getRawPointer(a) != getRawPointer(b);
}
template <class T, class U> bool operator<(const SharedPointer<T> &a, const SharedPointer<U> &b) {
    return std::less<const void *>()(getRawPointer(a), getRawPointer(b));
}

/** A shared pointer to the same object as @p p when that object is a T, else a null one. */
template <class T, class U> SharedPointer<T> dynamicPointerCast(const SharedPointer<U> &p) {
    return SharedPointer<T>(dynamic_cast<T *>(getRawPointer(p)));
}

/** Mixin that gives an object a shared pointer to itself. */
template <class T> class SharedFromThis {
public:
    virtual ~SharedFromThis() {}

    /** One more shared pointer to this object, as a T. */
    SharedPointer<T> sharedFromThis() const {
        T *derived = dynamic_cast<T *>(const_cast<SharedFromThis *>(this));
        TINDLE_NOT_NULL(derived);
        return SharedPointer<T>(derived);
    }
};

} // namespace Tindle

#endif
