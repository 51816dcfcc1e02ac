// Bound member-function references: the way processors, workers and bit readers call back
// into the device that owns them without knowing its class.
#pragma once

#include <type_traits>
#include <utility>

// Empty base of every class whose member functions an ADelegate may bind (Device derives
// from it). It has no fields and no virtual operations, so it costs nothing in the object.
class ADelegateAllow {};

template <class Signature>
class ADelegate;

// ADelegate<R(Args...)>: an object plus a member function of that object's class taking
// Args... and returning R. A virtual member is resolved on the object at call time, exactly
// as a direct call would. A delegate whose object is null is unbound: calling it does
// nothing and yields a value-initialised R (0, false, null).
//
//     ADelegate<uint8_t(uint32_t)> read(this, &devMADAM::peekByte);
//     uint8_t b = read(0x200);
//
// Only non-const member functions of classes derived (non-virtually) from ADelegateAllow
// can be bound. The member may belong to a base of the object's class. Binding a null object
// or a null member leaves the delegate unbound.
template <class R, class... Args>
class ADelegate<R(Args...)> {
public:
    using Result = R;
    using Member = R (ADelegateAllow::*)(Args...);

    ADelegateAllow *object = nullptr;
    Member member = nullptr;

    constexpr ADelegate() = default;

    template <class Object, class Owner>
    ADelegate(Object *target, R (Owner::*function)(Args...))
    {
        bind(target, function);
    }

    template <class Object, class Owner>
    void bind(Object *target, R (Owner::*function)(Args...))
    {
        static_assert(std::is_base_of_v<ADelegateAllow, Owner>,
                      "the bound class must derive from ADelegateAllow");
        static_assert(std::is_base_of_v<Owner, Object>, "the member must belong to the object's class");
        Owner *owner = target;
        object = owner && function ? static_cast<ADelegateAllow *>(owner) : nullptr;
        member = object ? static_cast<Member>(function) : nullptr;
    }

    void unbind()
    {
        object = nullptr;
        member = nullptr;
    }

    bool isBound() const { return object != nullptr; }

    // The call for holders that bound the delegate before the first use (a processor's
    // memory bus): still safe when unbound, one predictable branch.
    R operator()(Args... args) const
    {
        if (!object) return R();
        return (object->*member)(std::forward<Args>(args)...);
    }

    // The call with an explicit answer for the unbound case.
    template <class Fallback>
    R callOr(Fallback fallback, Args... args) const
    {
        if (!object) return R(fallback);
        return (object->*member)(std::forward<Args>(args)...);
    }

    bool operator==(const ADelegate &other) const
    {
        return object == other.object && (object == nullptr || member == other.member);
    }
};

// A delegate with the answer it gives while unbound, kept beside it: a worker's default
// delay, a region watcher's default result.
template <class Signature>
struct ADelegateDefault;

template <class R, class... Args>
struct ADelegateDefault<R(Args...)> {
    ADelegate<R(Args...)> delegate;
    R fallback{};

    constexpr ADelegateDefault() = default;
    ADelegateDefault(const ADelegate<R(Args...)> &bound, R unboundAnswer)
        : delegate(bound), fallback(unboundAnswer)
    {}

    bool isBound() const { return delegate.isBound(); }

    R operator()(Args... args) const { return delegate.callOr(fallback, std::forward<Args>(args)...); }
};
