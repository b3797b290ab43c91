// The credential store against a real gnome-keyring. ctest runs each test in a private session of its
// own (with-keyring.sh): a fresh, unlocked login keyring under a throw-away HOME.

#include "ChildProcess.h"
#include "KeyringControl.h"

#include <support/CredentialStore.h>
#include <support/Logger.h>

#include <libsecret/secret.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <latch>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sys/mman.h>
#include <unistd.h>

using namespace korvex;
using namespace korvex::test;
namespace fs = std::filesystem;

namespace {

// Each test names its own entries, so the tests also pass when they share one keyring.
Identity identityFor(std::string_view entry)
{
    // The user part joins suite, test and entry, so "round-trip" inside SecretsReadBackByteForByte
    // becomes "CredentialStore.SecretsReadBackByteForByte.round-trip"; this must be called while a
    // test runs.
    const auto* test = testing::UnitTest::GetInstance()->current_test_info();
    return {"com.korvex.test", "keyring-test",
            std::string(test->test_suite_name()) + "." + test->name() + "." + std::string(entry)};
}

std::string targetNameOf(const Identity& identity)
{
    // With package "com.korvex.test", service "keyring-test" and user "u", the result is
    // "com.korvex.test.keyring-test/u". The overwrite test expects both the "target" attribute and
    // the label to equal this text.
    return identity.package + "." + identity.service + "/" + identity.user;
}

CredentialError write(const Identity& identity, std::string_view secret)
{
    // The three fields are preset to values no call would produce. A store call that leaves any
    // field untouched, on success too, then fails expectNoError or expectError instead of passing
    // by accident.
    CredentialError error{99, "stale", 99};
    writeCredential(identity.package, identity.service, identity.user, secret, error);
    return error;
}

// Prompts are allowed unless a test asks otherwise; only the locked-keyring test passes
// KeyringPrompt::never.
std::pair<std::string, CredentialError> read(const Identity& identity, KeyringPrompt prompt = KeyringPrompt::allowed)
{
    CredentialError error{99, "stale", 99};
    std::string secret = readCredential(identity.package, identity.service, identity.user, error, prompt);
    return {std::move(secret), std::move(error)};
}

void expectNoError(const CredentialError& error)
{
    // Success means all three fields are reset: kind none, an empty message and code 0.
    EXPECT_EQ(error.errorKind, CredentialError::none) << error.errorMessage;
    EXPECT_EQ(error.errorMessage, "");
    EXPECT_EQ(error.errorCode, 0);
}

void expectError(const CredentialError& error, std::int32_t kind, std::string_view message, std::int32_t code)
{
    EXPECT_EQ(error.errorKind, kind);
    EXPECT_EQ(error.errorMessage, message);
    EXPECT_EQ(error.errorCode, code);
}

std::string repeat(std::string_view text, std::size_t times)
{
    // repeat("\xC3\xA9", 3) gives 6 bytes but 3 characters, which is how the cases below tell the
    // byte limit apart from a character count.
    std::string result;
    for (std::size_t i = 0; i < times; ++i)
        result += text;
    return result;
}

// The keyring's own view of the entries for an identity, found by their attributes alone, as any
// other keyring client would find them. Each entry as its attributes plus "label".
std::vector<std::map<std::string, std::string>> keyringEntries(const Identity& identity)
{
    // The table has no destroy functions, so it only borrows the literals, target.c_str() and
    // identity.user.c_str(). target must outlive the search, and the table is released only after
    // it.
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    const std::string target = targetNameOf(identity);
    g_hash_table_insert(attributes, const_cast<char*>("target"), const_cast<char*>(target.c_str()));
    g_hash_table_insert(attributes, const_cast<char*>("user"), const_cast<char*>(identity.user.c_str()));
    GError* error = nullptr;
    // A null service uses libsecret's shared default one. SECRET_SEARCH_ALL returns every match
    // rather than the first, so a duplicate entry shows up as a second element. Without the unlock
    // or load-secrets flags, only attributes and labels are read.
    GList* items = secret_service_search_sync(nullptr, nullptr, attributes, SECRET_SEARCH_ALL, nullptr, &error);
    g_hash_table_unref(attributes);
    EXPECT_EQ(error, nullptr) << error->message;
    g_clear_error(&error);

    std::vector<std::map<std::string, std::string>> entries;
    for (GList* link = items; link != nullptr; link = link->next) {
        auto* item = static_cast<SecretItem*>(link->data);
        std::map<std::string, std::string> entry;
        // The attribute table and the label are new references owned here, hence the unref and
        // g_free after copying them into the map.
        GHashTable* itemAttributes = secret_item_get_attributes(item);
        GHashTableIter iterator;
        gpointer key = nullptr;
        gpointer value = nullptr;
        g_hash_table_iter_init(&iterator, itemAttributes);
        while (g_hash_table_iter_next(&iterator, &key, &value))
            entry[static_cast<const char*>(key)] = static_cast<const char*>(value);
        g_hash_table_unref(itemAttributes);
        gchar* label = secret_item_get_label(item);
        entry["label"] = label;
        g_free(label);
        entries.push_back(std::move(entry));
    }
    // Each listed item holds a reference of its own, which g_list_free_full drops along with the
    // list.
    g_list_free_full(items, g_object_unref);
    return entries;
}

// Standard output and standard error at the descriptor level (so GLib's own messages count too),
// into an anonymous memory file rather than anything on disk.
class OutputCapture {
public:
    OutputCapture()
    {
        // Both C++ and C buffers are flushed before the descriptors are swapped, so text written
        // earlier reaches the real output rather than the capture.
        std::cout.flush();
        std::cerr.flush();
        std::fflush(nullptr);
        // MFD_CLOEXEC marks only this descriptor; the copies that dup2 puts on 1 and 2 do not
        // carry the flag.
        file = ::memfd_create("captured-output", MFD_CLOEXEC);
        // The original descriptors are kept so that finish can put them back.
        savedOutput = ::dup(STDOUT_FILENO);
        savedError = ::dup(STDERR_FILENO);
        ::dup2(file, STDOUT_FILENO);
        ::dup2(file, STDERR_FILENO);
    }

    ~OutputCapture() { finish(); }

    // Calling this again is harmless: after the first call file is -1 and the result is empty,
    // which is what the destructor relies on when finish was already called.
    std::string finish()
    {
        if (file < 0)
            return {};
        // A second flush pushes text still sitting in the buffers into the memory file before the
        // real descriptors return.
        std::cout.flush();
        std::cerr.flush();
        std::fflush(nullptr);
        ::dup2(savedOutput, STDOUT_FILENO);
        ::dup2(savedError, STDERR_FILENO);
        ::close(savedOutput);
        ::close(savedError);
        std::string text;
        ::lseek(file, 0, SEEK_SET);
        char buffer[4096];
        // The loop stops at end of file (0) or on an error (-1).
        for (ssize_t count; (count = ::read(file, buffer, sizeof buffer)) > 0;)
            text.append(buffer, static_cast<std::size_t>(count));
        ::close(file);
        file = -1;
        return text;
    }

private:
    int file = -1;
    int savedOutput = -1;
    int savedError = -1;
};

std::vector<fs::path> filesContaining(const fs::path& root, std::string_view needle)
{
    std::vector<fs::path> found;
    // skip_permission_denied keeps an unreadable directory from throwing. Each regular file is
    // read whole, in binary, so a secret inside any byte sequence is found.
    for (const auto& entry : fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied)) {
        if (!entry.is_regular_file())
            continue;
        std::ifstream stream(entry.path(), std::ios::binary);
        const std::string content(std::istreambuf_iterator<char>(stream), {});
        if (content.find(needle) != std::string::npos)
            found.push_back(entry.path());
    }
    return found;
}

}  // namespace

TEST(CredentialStore, ReadingBeforeAnyWriteReportsNotFound)
{
    const auto [secret, error] = read(identityFor("never-written"));
    EXPECT_EQ(secret, "");
    // A missing entry gives an empty secret, kind notFound, the store's own text and code 3.
    expectError(error, CredentialError::notFound, noCredentialMessage, 3);
}

TEST(CredentialStore, SecretsReadBackByteForByte)
{
    struct Case {
        const char* what;
        std::string secret;
    };
    // The inner-NUL case passes an explicit length of 27 so the bytes after \0 count. "exactly the
    // limit" and the two-byte case each hit maxCredentialBytes, which shows the limit is
    // inclusive.
    const Case cases[] = {
        {"a JSON text", R"({"access_token":"eyJhbGciOiJIUzI1NiJ9.e30.sig","expires_in":3600})"},
        {"non-ASCII text", "Grüße aus 東京 \xF0\x9F\x8E\xB9 \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D"},
        {"control bytes and an inner NUL", std::string("line\nbreak\r\n\ttab\0after-nul\x7f", 27)},
        {"bytes that are not UTF-8", "\xFF\xFE\xC3("},
        {"exactly the limit", std::string(maxCredentialBytes, 'k')},
        {"the limit in two-byte characters", repeat("\xC3\xA9", maxCredentialBytes / 2)},
        {"an empty text", ""},
    };
    const Identity identity = identityFor("round-trip");
    // Every case writes the same identity, so each write replaces the previous case. The empty
    // text, last, must read back as "" without a notFound.
    for (const auto& [what, secret] : cases) {
        SCOPED_TRACE(what);
        expectNoError(write(identity, secret));
        const auto [readBack, error] = read(identity);
        expectNoError(error);
        EXPECT_EQ(readBack, secret);
    }
}

TEST(CredentialStore, TheSecondWriteWinsAndLeavesOneEntryUnderTheTargetName)
{
    const Identity identity = identityFor("overwritten");
    // The longer secret goes first, so a read of "second" also shows the replacement leaves no
    // tail of the old value.
    expectNoError(write(identity, "the first and longer secret"));
    expectNoError(write(identity, "second"));

    const auto [secret, error] = read(identity);
    expectNoError(error);
    EXPECT_EQ(secret, "second");

    const auto entries = keyringEntries(identity);
    // The map comparison allows no attribute beyond target, user and xdg:schema, and the overwrite
    // must leave a single entry.
    ASSERT_EQ(entries.size(), 1u);
    const std::map<std::string, std::string> expected{{"target", targetNameOf(identity)},
                                                      {"user", identity.user},
                                                      {"xdg:schema", "com.korvex.Credential"},
                                                      {"label", targetNameOf(identity)}};
    EXPECT_EQ(entries.front(), expected);
}

TEST(CredentialStore, EachIdentityKeepsItsOwnEntry)
{
    const Identity first = identityFor("first");
    const Identity second = identityFor("second");
    expectNoError(write(first, "for the first user"));
    expectNoError(write(second, "for the second user"));
    EXPECT_EQ(read(first).first, "for the first user");
    EXPECT_EQ(read(second).first, "for the second user");
}

TEST(CredentialStore, ASecretOverTheLimitIsRefusedAndTheOldEntryStays)
{
    struct Case {
        const char* what;
        std::string secret;
    };
    // The limit counts bytes, not characters.
    const Case cases[] = {
        {"one byte over", std::string(maxCredentialBytes + 1, 'x')},
        {"one byte over in two-byte characters", repeat("\xC3\xA9", maxCredentialBytes / 2) + "x"},
        {"far over", std::string(1 << 20, 'x')},
    };
    const Identity identity = identityFor("limited");
    expectNoError(write(identity, "the previous entry"));
    for (const auto& [what, secret] : cases) {
        SCOPED_TRACE(what);
        expectError(write(identity, secret), CredentialError::secretTooLong, "Password too long.", -1);
        // After each refusal the earlier secret still reads back whole, so a refused write neither
        // removes nor truncates the stored one.
        const auto [readBack, error] = read(identity);
        expectNoError(error);
        EXPECT_EQ(readBack, "the previous entry");
    }
}

TEST(CredentialStore, IdentitiesTheKeyringCannotNameAreRefused)
{
    struct Case {
        const char* what;
        Identity identity;
    };
    // The NUL case passes length 12 so "test" after the \0 stays in the name. "\xC3" is a lead
    // byte whose continuation byte is missing.
    const Case cases[] = {
        {"a package that is not UTF-8", {"com.korvex.\xFF", "keyring-test", "someone"}},
        {"a service with an inner NUL", {"com.korvex.test", std::string("keyring\0test", 12), "someone"}},
        {"a user cut inside a character", {"com.korvex.test", "keyring-test", "someone\xC3"}},
    };
    for (const auto& [what, identity] : cases) {
        SCOPED_TRACE(what);
        const auto [secret, readError] = read(identity);
        EXPECT_EQ(secret, "");
        // The name failure uses code -1, with no keyring code behind it.
        expectError(readError, CredentialError::failed, "Failed to create credential target name.", -1);
        // The name is checked before the length.
        expectError(write(identity, std::string(maxCredentialBytes + 1, 'x')), CredentialError::failed,
                    "Failed to create credential target name.", -1);
    }
}

TEST(CredentialStore, AnotherProcessReadsWhatThisOneWroteAndTheOtherWayRound)
{
    const Identity identity = identityFor("shared-between-processes");
    const std::string fromHere = "written by the test process, \xC3\xBC";
    const std::string fromChild = "written by the other process, \xE2\x9C\x93";

    expectNoError(write(identity, fromHere));
    // For "read" the input is the secret the child must find, so exit code 0 means the child saw
    // exactly what this process wrote.
    const ChildAnswer childRead = runChild("read", identity, fromHere);
    EXPECT_EQ(childRead.exitCode, 0) << childRead.error.errorMessage;
    expectNoError(childRead.error);

    const ChildAnswer childWrite = runChild("write", identity, fromChild);
    EXPECT_EQ(childWrite.exitCode, 0) << childWrite.error.errorMessage;
    const auto [secret, error] = read(identity);
    expectNoError(error);
    EXPECT_EQ(secret, fromChild);
}

TEST(CredentialStore, TwoThreadsReadAndWriteAtOnce)
{
    constexpr int threads = 2;
    constexpr int rounds = 15;
    const Identity shared = identityFor("shared-between-threads");
    // The 100 two-byte characters add 200 bytes, so a value cut short would differ from every
    // expected one.
    auto secretFor = [](std::string_view what, int thread, int round) {
        return std::string(what) + " of thread " + std::to_string(thread) + ", round " + std::to_string(round) +
               " " + repeat("\xC3\xA9", 100);
    };
    // This holds every value either thread writes to the shared identity. A read may return the
    // other thread's latest value, but it must be one whole written value.
    std::set<std::string> sharedSecrets;
    for (int thread = 0; thread < threads; ++thread)
        for (int round = 0; round < rounds; ++round)
            sharedSecrets.insert(secretFor("shared", thread, round));

    // The latch holds both threads until each has started, so their writes and reads overlap
    // rather than run one after the other.
    std::latch start(threads);
    std::vector<std::thread> workers;
    for (int thread = 0; thread < threads; ++thread) {
        const Identity own = identityFor("thread-" + std::to_string(thread));
        // own and thread are copied into each worker. start, shared, sharedSecrets and secretFor
        // are borrowed, which holds because every worker is joined before they go out of scope.
        workers.emplace_back([&, own, thread] {
            start.arrive_and_wait();
            for (int round = 0; round < rounds; ++round) {
                const std::string secret = secretFor("own", thread, round);
                expectNoError(write(own, secret));
                const auto [ownBack, ownError] = read(own);
                expectNoError(ownError);
                EXPECT_EQ(ownBack, secret);

                expectNoError(write(shared, secretFor("shared", thread, round)));
                const auto [sharedBack, sharedError] = read(shared);
                expectNoError(sharedError);
                EXPECT_TRUE(sharedSecrets.contains(sharedBack)) << "a torn or foreign value of "
                                                                << sharedBack.size() << " bytes";
            }
        });
    }
    for (auto& worker : workers)
        worker.join();
    // However the writes interleaved, the shared identity ends with a single keyring entry.
    EXPECT_EQ(keyringEntries(shared).size(), 1u);
}

TEST(CredentialStore, NoSecretReachesTheLogStandardOutputStandardErrorOrAFile)
{
    // A distinctive token that the checks below search for in the captured output, the log and
    // every file under HOME.
    const std::string token = "kx-secret-5e1f0c27a9";
    const std::string secret = R"({"access_token":")" + token + R"("})";
    const Identity identity = identityFor("kept-secret");
    // The invalid name sends the failing path's messages through the capture and the log as well.
    const Identity invalid{"com.korvex.test", "keyring-test", "someone\xFF"};
    // HOME is the session's own: the keyring keeps its entries there, encrypted, and the log goes there.
    const char* home = std::getenv("HOME");
    ASSERT_NE(home, nullptr);
    const fs::path logFolder = fs::path(home) / "logs";
    // The log folder sits under HOME, so the file search at the end covers the log too.
    setUpLogging(logFolder);

    OutputCapture capture;
    // These two markers prove the capture works; without them, empty output would pass the token
    // check.
    std::printf("output is captured\n");
    std::fprintf(stderr, "errors are captured\n");
    logging::info("credential round trip begins");
    const CredentialError firstWrite = write(identity, secret);
    const auto [readBack, readError] = read(identity);
    // Appending maxCredentialBytes spaces makes the text exceed the limit, so the refusal path is
    // exercised with the secret present.
    const CredentialError tooLong = write(identity, secret + std::string(maxCredentialBytes, ' '));
    const CredentialError invalidName = write(invalid, secret);
    const ChildAnswer childRead = runChild("read", identity, secret);
    logging::info("credential round trip ends");
    // The capture ends before any expectation, so failure messages reach the real output rather
    // than the memory file.
    const std::string output = capture.finish();

    expectNoError(firstWrite);
    expectNoError(readError);
    EXPECT_EQ(readBack, secret);
    EXPECT_EQ(tooLong.errorKind, CredentialError::secretTooLong);
    EXPECT_EQ(invalidName.errorKind, CredentialError::failed);
    EXPECT_EQ(childRead.exitCode, 0);
    EXPECT_NE(output.find("output is captured"), std::string::npos);
    EXPECT_NE(output.find("errors are captured"), std::string::npos);
    EXPECT_EQ(output.find(token), std::string::npos) << output;

    std::ifstream logFile(logFolder / "log.txt", std::ios::binary);
    const std::string log(std::istreambuf_iterator<char>(logFile), {});
    EXPECT_NE(log.find("credential round trip ends"), std::string::npos);
    EXPECT_EQ(log.find(token), std::string::npos) << log;
    // This covers the keyring's own files under this HOME as well as the log.
    EXPECT_EQ(filesContaining(home, token), std::vector<fs::path>{});
}

TEST(CredentialStore, EveryFailureReachesThePageWithAText)
{
    // An empty text would settle the page's call as a success: a failure without one gets the store's own.
    const struct {
        CredentialError error;
        std::string_view text;
    } cases[] = {
        {{}, ""},
        {{CredentialError::notFound, std::string(noCredentialMessage), 3}, noCredentialMessage},
        {{CredentialError::failed, "Cannot create an item in a locked collection", 2}, "Cannot create an item in a locked collection"},
        {{CredentialError::failed, "", 36}, keyringFailedMessage},
        {{CredentialError::failed, "", -1}, keyringFailedMessage},
        {{CredentialError::secretTooLong, "", -1}, keyringFailedMessage},
    };
    for (const auto& c : cases)
        EXPECT_EQ(credentialFailureText(c.error), c.text) << c.error.errorKind << " " << c.error.errorCode;
}

TEST(CredentialStore, WithoutTheSessionBusErrorsCarryTheBusMessage)
{
    const Identity identity = identityFor("no-bus");
    // The socket path under HOME is never created, so the child cannot reach a bus. main refuses
    // to run tests when HOME is unset, so getenv cannot return null here.
    const std::string nowhere = "DBUS_SESSION_BUS_ADDRESS=unix:path=" + std::string(std::getenv("HOME")) + "/no-bus";
    for (const char* operation : {"read", "write"}) {
        SCOPED_TRACE(operation);
        const ChildAnswer answer = runChild(operation, identity, "a secret", {nowhere});
        EXPECT_EQ(answer.exitCode, 1);
        EXPECT_EQ(answer.error.errorKind, CredentialError::failed);
        EXPECT_NE(answer.error.errorCode, 0);
        EXPECT_NE(answer.error.errorMessage, "");
        // A bus failure must carry the bus's text and a non-zero code, never the not-found text
        // that would make it look like a missing entry.
        EXPECT_NE(answer.error.errorMessage, noCredentialMessage);
        // The bus's message is printed for the test log, since its exact text is not checked.
        std::cout << operation << " without a bus: " << answer.error.errorMessage << '\n';
    }
}

// Declared last: nothing in these sessions can unlock the keyring again.
TEST(LockedKeyring, ReadsAndWritesReportTheLockWhileMissingEntriesStayMissing)
{
    const Identity stored = identityFor("stored");
    const Identity missing = identityFor("missing");
    expectNoError(write(stored, "written while unlocked"));
    // Locking comes after the one write, because nothing in this session can unlock the keyring
    // again.
    lockDefaultCollection();

    // A read that must not wait for a person never asks to unlock; a read that may, asks (and nobody
    // here can answer).
    for (const auto prompt : {KeyringPrompt::never, KeyringPrompt::allowed}) {
        const bool mayAsk = prompt == KeyringPrompt::allowed;
        SCOPED_TRACE(mayAsk ? "prompt allowed" : "never a prompt");
        const int unlockRequestsBefore = unlockRequestsSent();
        const auto [lockedSecret, lockedError] = read(stored, prompt);
        EXPECT_EQ(lockedSecret, "");
        expectError(lockedError, CredentialError::failed, lockedKeyringMessage, 2);
        // The unlock counter must grow only when prompting is allowed: a KeyringPrompt::never read
        // must not send any Unlock call.
        EXPECT_EQ(unlockRequestsSent() > unlockRequestsBefore, mayAsk);
    }

    const auto [missingSecret, missingError] = read(missing);
    EXPECT_EQ(missingSecret, "");
    // While the keyring is locked, an entry that does not exist is still reported as notFound with
    // code 3, not as the lock.
    expectError(missingError, CredentialError::notFound, noCredentialMessage, 3);

    // The keyring's own text for the write.
    const CredentialError writeError = write(stored, "written while locked");
    // The locked write keeps the keyring's own message with code 2, unlike the read, which reports
    // lockedKeyringMessage.
    EXPECT_EQ(writeError.errorKind, CredentialError::failed);
    EXPECT_EQ(writeError.errorCode, 2);
    EXPECT_EQ(writeError.errorMessage, "Cannot create an item in a locked collection");
}
