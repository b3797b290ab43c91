#pragma once

// Another process on the same keyring: the test binary started again with childFlag, reading or
// writing one credential. The secret travels through pipes only (never the command line, a file or
// an output stream); the child answers with its CredentialError on standard output and its exit code.

#include <support/CredentialStore.h>

#include <string>
#include <string_view>
#include <vector>

namespace korvex::test {

inline constexpr const char* childFlag = "--credential-child";

struct Identity {
    std::string package;
    std::string service;
    std::string user;
};

struct ChildAnswer {
    int exitCode = -1;       // 0 when the operation succeeded (and a read found the expected secret)
    CredentialError error;   // as the child saw it
};

// Test thread. Runs "read" (input: the secret the child must find) or "write" (input: the secret to
// store) in a child process whose environment is ours with extraEnvironment ("NAME=value") on top.
ChildAnswer runChild(std::string_view operation, const Identity& identity, std::string_view input,
                     const std::vector<std::string>& extraEnvironment = {});

// The child's side, from main: arguments are operation, package, service, user.
int runAsChild(int argc, char** argv);

}  // namespace korvex::test
