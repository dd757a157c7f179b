#pragma once

// The common walk over a sequence: First(); while (!IsDone()) { use Current(); Next(); }
// First() may be called again at any time and restarts the walk. An iterator that has not been
// started reports nothing useful.
class Iterator
{
public:
    virtual void First() = 0;
    virtual void Next() = 0;
    virtual bool IsDone() const = 0;
    virtual ~Iterator() = default;
};

// An iterator whose elements have one type. Current() is only meaningful while !IsDone(); the
// reference stays valid until the next First() or Next().
template<typename T>
class GenericIterator : public Iterator
{
public:
    using value_type = T;

    virtual const T& Current() const = 0;
};
