// A value that may be absent.
#ifndef TINDLE_OPTIONAL_H
#define TINDLE_OPTIONAL_H

#include <new>
#include <stdexcept>
#include <utility>

namespace Tindle {

template <class T> class Optional {
    alignas(T) unsigned char storage_[sizeof(T)];
    bool isEmpty_;

public:
    typedef T Value;

    /** An empty optional. */
    Optional() : isEmpty_(true) {}

    Optional(const T &value) : isEmpty_(false) { new (storage_) T(value); }

    Optional(const Optional &other) : isEmpty_(other.isEmpty_) {
        if (!isEmpty_)
            new (storage_) T(other.value());
    }

    ~Optional() { clear(); }

    /** Constructs the value in place when empty, assigns it otherwise. */
    Optional &operator=(const T &value) {
        if (isEmpty_) {
            new (storage_) T(value);
            isEmpty_ = false;
        } else {
            this->value() = value;
        }
        return *this;
    }

    Optional &operator=(const Optional &other) {
        if (this != &other) {
            if (other.isEmpty_)
                clear();
            else
                *this = other.value();
        }
        return *this;
    }

    /** The held value; throws std::domain_error "dereferenced nothing" when empty. */
    const T &get() const {
        if (isEmpty_)
            throw std::domain_error("dereferenced nothing");
        return value();
    }
    T &get() {
        if (isEmpty_)
            throw std::domain_error("dereferenced nothing");
        return value();
    }

    /** True when a value is held. Only a test: the result can be neither compared nor used as a
     *  number. */
    explicit operator bool() const { return !isEmpty_; }

private:
    T &value() { return *std::launder(reinterpret_cast<T *>(storage_)); }
    const T &value() const { return *std::launder(reinterpret_cast<const T *>(storage_)); }

    void clear() {
        if (!isEmpty_) {
            value().~T();
            isEmpty_ = true;
        }
    }
};

} // namespace Tindle

#endif
