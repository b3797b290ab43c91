/*
 * Runs a credential operation in a fresh copy of the current executable and reports how it ended.
 * runChild starts /proc/self/exe with childFlag, the operation and the identity's package, service
 * and user. It writes the input to the child's standard input, then reads all of its standard
 * output and parses that one line into an exit code and error. runAsChild is the child's side: it
 * reads standard input, calls writeCredential or readCredential, and prints the error kind, code
 * and message in the form runChild parses.
 */
#include "ChildProcess.h"

#include <cstdio>
#include <iostream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace korvex::test {

namespace {

// Reads until end of file, retrying reads that a signal interrupted; any other failure ends the
// loop and returns what had arrived.
std::string readAll(int fd)
{
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count > 0)
            text.append(buffer, static_cast<std::size_t>(count));
        else if (count == 0 || errno != EINTR)
            return text;
    }
}

// Loops because write may take only part of the text; an interrupted write is retried, and any
// other failure throws.
void writeAll(int fd, std::string_view text)
{
    while (!text.empty()) {
        const ssize_t count = ::write(fd, text.data(), text.size());
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            throw std::runtime_error("cannot write to the child");
        text.remove_prefix(static_cast<std::size_t>(count));
    }
}

}  // namespace

ChildAnswer runChild(std::string_view operation, const Identity& identity, std::string_view input,
                     const std::vector<std::string>& extraEnvironment)
{
    int toChild[2];
    int fromChild[2];
    // O_CLOEXEC keeps these pipe ends out of the child, except the two that dup2 places on its
    // standard input and output.
    if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0)
        throw std::runtime_error("cannot create pipes");

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);

    std::vector<std::string> arguments{"/proc/self/exe", childFlag, std::string(operation),
                                       identity.package, identity.service, identity.user};
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    std::vector<std::string> environment(extraEnvironment);
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        // The name keeps its '=', so an extra entry "HOME=/x" replaces HOME but not a variable
        // such as HOMEDIR.
        const auto name = text.substr(0, text.find('=') + 1);
        bool overridden = false;
        for (const auto& extra : extraEnvironment)
            overridden = overridden || extra.starts_with(name);
        if (!overridden)
            environment.emplace_back(text);
    }
    std::vector<char*> envp;
    for (auto& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    // The parent then closes the child's pipe ends; if it kept the write end of fromChild, readAll
    // would never see end of file.
    posix_spawn_file_actions_destroy(&actions);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    if (spawned != 0) {
        ::close(toChild[1]);
        ::close(fromChild[0]);
        throw std::runtime_error("cannot start the child process");
    }
    writeAll(toChild[1], input);  // at most a few KiB: fits the pipe before the child reads
    ::close(toChild[1]);
    // Standard input is closed first, so the child's read of it can end before its output is
    // awaited.
    const std::string output = readAll(fromChild[0]);
    ::close(fromChild[0]);

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }

    ChildAnswer answer;
    // A child ended by a signal reports -1.
    answer.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::istringstream stream(output);
    // Output "1 5 denied" gives kind 1, code 5 and message "denied"; get() skips the one space
    // before the message.
    stream >> answer.error.errorKind >> answer.error.errorCode;
    stream.get();
    std::getline(stream, answer.error.errorMessage);
    return answer;
}

int runAsChild(int argc, char** argv)
{
    if (argc != 4)
        return 3;
    const std::string_view operation = argv[0];
    const std::string input(std::istreambuf_iterator<char>(std::cin), {});

    CredentialError error;
    int exitCode = 0;
    if (operation == "write") {
        writeCredential(argv[1], argv[2], argv[3], input, error);
        exitCode = error.errorKind == CredentialError::none ? 0 : 1;
    } else if (operation == "read") {
        const std::string secret = readCredential(argv[1], argv[2], argv[3], error);
        // Exit code 0 means the secret read equals the input, 2 that it differs, and 1 that the
        // read failed.
        exitCode = error.errorKind != CredentialError::none ? 1 : secret == input ? 0 : 2;
    } else {
        return 3;
    }
    std::cout << error.errorKind << ' ' << error.errorCode << ' ' << error.errorMessage << '\n';
    return exitCode;
}

}  // namespace korvex::test
