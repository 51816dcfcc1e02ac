/*
 * Checks that a delegate calls a member function on the object it was bound to, also through a
 * second base class and a virtual override, and that an unbound one hands back a default instead
 * of calling. The delegate refers to the live object, so a field changed after binding counts in
 * the next call.
 */
#include "acore/adelegate.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

class Bus : public ADelegateAllow {
public:
    virtual ~Bus() = default;
    virtual uint8_t read(uint32_t address) { return uint8_t(address); }
    int writes = 0;
    void write(uint32_t, uint8_t) { ++writes; }
};

class Other {
public:
    virtual ~Other() = default;
    int64_t padding = 0x1111;
};

// A second base in front of the allowing one, so the member calls need a this-adjustment.
class Mapper : public Other, public Bus {
public:
    uint8_t read(uint32_t address) override { return uint8_t(address + offset); }
    uint8_t peek(uint32_t address) { return uint8_t(address ^ offset); }
    uint8_t offset = 0x10;
};

TEST(ADelegate, CallsTheBoundMemberOnItsObject)
{
    Mapper mapper;
    ADelegate<uint8_t(uint32_t)> peek(&mapper, &Mapper::peek);
    EXPECT_TRUE(peek.isBound());
    EXPECT_EQ(peek(0x01), 0x11);
    mapper.offset = 0x20;
    EXPECT_EQ(peek(0x01), 0x21);

    // A virtual member bound through the base resolves on the object at call time.
    ADelegate<uint8_t(uint32_t)> read(&mapper, &Bus::read);
    // 0x01 + 0x20 from the override; Bus's own read would have returned 0x01.
    EXPECT_EQ(read(0x01), 0x21);
    Bus plain;
    read.bind(&plain, &Bus::read);
    EXPECT_EQ(read(0x05), 0x05);

    ADelegate<void(uint32_t, uint8_t)> write(&mapper, &Bus::write);
    write(1, 2);
    write(3, 4);
    EXPECT_EQ(mapper.writes, 2);
    EXPECT_EQ(mapper.padding, 0x1111); // the adjustment reached the right sub-object
}

TEST(ADelegate, UnboundDelegatesDoNothing)
{
    ADelegate<uint8_t(uint32_t)> none;
    EXPECT_FALSE(none.isBound());
    EXPECT_EQ(none(5), 0);
    // The value for the unbound case comes first, then the call's arguments.
    EXPECT_EQ(none.callOr(0xFF, 5), 0xFF);
    ADelegate<void()> nothing;
    nothing();

    Mapper *null = nullptr;
    // Binding to a null object leaves the delegate unbound, so calling it is harmless.
    ADelegate<uint8_t(uint32_t)> fromNull(null, &Mapper::peek);
    EXPECT_FALSE(fromNull.isBound());

    ADelegateDefault<int(void *)> withDefault;
    withDefault.fallback = 250;
    EXPECT_EQ(withDefault(nullptr), 250);

    Mapper mapper;
    ADelegate<uint8_t(uint32_t)> bound(&mapper, &Mapper::peek);
    EXPECT_FALSE(bound == none);
    bound.unbind();
    EXPECT_TRUE(bound == none);
}

} // namespace
