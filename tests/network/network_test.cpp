/*
 * Checks the reference count behind Startup and Cleanup, and the text ErrorText makes from
 * OpenSSL's error queue. The count is shared by the whole process, so every test that calls
 * Startup must give its reference back, and the startup tests assert 0 first. The error queue
 * belongs to the calling thread and is emptied by ErrorText, so the error tests clear it before
 * they raise anything.
 */
#include "network/network.h"

#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <string>
#include <thread>
#include <vector>

namespace Quibs::Network {
namespace {

WideString Utf8(const std::string& text) {
    WideString wide;
    wide.AssignUtf8(text.c_str());
    return wide;
}

// OpenSSL itself words the expected text, so the tests do not depend on the wording of one
// release. The call cuts to the buffer's size and always ends the text with a null.
std::string TextOf(unsigned long code) {
    char message[256] = {};
    ERR_error_string_n(code, message, sizeof(message));
    return message;
}

TEST(StartupTest, CountsReferencesAndNeverGoesBelowZero) {
    ASSERT_EQ(StartupCount(), 0);
    Startup();
    EXPECT_EQ(StartupCount(), 1);
    Startup();
    EXPECT_EQ(StartupCount(), 2);
    Cleanup();
    EXPECT_EQ(StartupCount(), 1);
    Cleanup();
    EXPECT_EQ(StartupCount(), 0);

    // An unmatched Cleanup leaves the count at 0, and a Startup after that starts over.
    Cleanup();
    // Had the count gone to -1, the next Startup would bring it only to 0 and the check for 1
    // below would fail.
    EXPECT_EQ(StartupCount(), 0);
    Startup();
    EXPECT_EQ(StartupCount(), 1);
    // The TLS library is usable once started.
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    EXPECT_NE(context, nullptr);
    SSL_CTX_free(context);
    Cleanup();
    EXPECT_EQ(StartupCount(), 0);
}

TEST(StartupTest, ReferencesFromManyThreadsBalance) {
    ASSERT_EQ(StartupCount(), 0);
    constexpr int kThreads = 8;
    constexpr int kRounds = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < kRounds; ++i) {
                Startup();
                // At least 1, because this thread holds a reference itself; the exact number
                // depends on what the other threads hold just then.
                EXPECT_GE(StartupCount(), 1);
                Cleanup();
            }
        });
    }
    Startup();  // held throughout, so the count never drops to 0 while the threads run
    for (std::thread& thread : threads) {
        thread.join();
    }
    // The 8 * 200 = 1600 pairs cancel out, which leaves this thread's own reference.
    EXPECT_EQ(StartupCount(), 1);
    Cleanup();
    EXPECT_EQ(StartupCount(), 0);
}

TEST(ErrorTextTest, EmptyQueueGivesEmptyText) {
    ERR_clear_error();
    EXPECT_TRUE(ErrorText().IsEmpty());
}

TEST(ErrorTextTest, QueuedErrorsOldestFirstThenQueueEmpty) {
    Startup();
    ERR_clear_error();
    ERR_raise(ERR_LIB_SSL, SSL_R_NO_CIPHERS_AVAILABLE);
    // Peeking leaves the error in the queue, where ErrorText must still find it.
    const unsigned long first = ERR_peek_last_error();
    ERR_raise(ERR_LIB_SYS, 2);
    const unsigned long second = ERR_peek_last_error();
    ASSERT_NE(first, second);

    const std::string expected = ". OpenSSL: " + TextOf(first) + ". OpenSSL: " + TextOf(second);
    EXPECT_TRUE(ErrorText() == Utf8(expected));
    EXPECT_EQ(ERR_peek_error(), 0u);
    EXPECT_TRUE(ErrorText().IsEmpty());
    Cleanup();
}

TEST(ErrorTextTest, EachThreadReadsItsOwnQueue) {
    Startup();
    ERR_clear_error();
    ERR_raise(ERR_LIB_SSL, SSL_R_NO_CIPHERS_AVAILABLE);  // stays in this thread's queue

    constexpr int kThreads = 4;
    std::vector<std::thread> threads;
    // One slot per thread, sized before the threads start, so they write without a lock; the slots
    // are read after the joins.
    std::vector<int> mismatches(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &mismatches] {
            for (int i = 0; i < 100; ++i) {
                // Gives reasons from 1 to 30 and never 0: thread 3 in round 99 raises 1 + 102 % 30
                // = 13. Threads in the same round raise different codes, so a mixed-up queue would
                // show as a mismatch.
                ERR_raise(ERR_LIB_SYS, 1 + (t + i) % 30);
                // Built before ErrorText is called, since that call empties the queue.
                const std::string expected = ". OpenSSL: " + TextOf(ERR_peek_last_error());
                if (!(ErrorText() == Utf8(expected))) {
                    ++mismatches[static_cast<size_t>(t)];
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(mismatches[static_cast<size_t>(t)], 0) << "thread " << t;
    }
    EXPECT_FALSE(ErrorText().IsEmpty());  // this thread's error was not taken by the others
    Cleanup();
}

}  // namespace
}  // namespace Quibs::Network
