// Reading credentials again and again keeps the process's heap where it was: a lookup leaves nothing
// queued for GLib to free later.

#include <support/CredentialStore.h>

#include <gtest/gtest.h>

#include <malloc.h>

#include <string>

using namespace korvex;

namespace {

std::size_t heapInUse()
{
    const struct mallinfo2 heap = ::mallinfo2();
    return heap.uordblks + heap.hblkhd;
}

}  // namespace

TEST(CredentialMemory, ReadsLeaveTheHeapWhereItWas)
{
    CredentialError error;
    writeCredential("com.korvex.memory", "account", "reader", "a secret of some length", error);
    ASSERT_EQ(error.errorKind, CredentialError::none) << error.errorMessage;
    const auto readBoth = [] {
        CredentialError readError;
        const std::string secret = readCredential("com.korvex.memory", "account", "reader", readError);
        ASSERT_EQ(readError.errorKind, CredentialError::none) << readError.errorMessage;
        ASSERT_EQ(secret, "a secret of some length");
        readCredential("com.korvex.memory", "account", "nobody", readError);
        ASSERT_EQ(readError.errorKind, CredentialError::notFound);
    };

    // The first reads set up the connection, the session and the service's proxy for good.
    for (int i = 0; i < 20; ++i)
        readBoth();
    const std::size_t before = heapInUse();
    constexpr int reads = 300;
    for (int i = 0; i < reads; ++i)
        readBoth();
    const std::size_t after = heapInUse();
    // Each found item used to leave about a kilobyte behind (300 KiB here); allow 64 KiB of noise.
    EXPECT_LT(after, before + 64 * 1024) << "grew by " << (after - before) / reads << " bytes per found and missing read";
}
