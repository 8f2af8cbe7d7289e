// Scratch folders, whole-file reads, root's privileges (through sudo when not
// root) and an unprivileged child for the core's tests.
#pragma once
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "savefile/savefile.h"
#include "tools/fixture.h"

typedef std::vector<unsigned char> BYTES;

inline BYTES read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return BYTES(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What f prints on standard output, and its result.
inline int captured(const std::function<int()> &f, std::string *out)
{
    fflush(stdout);
    FILE *tmp = tmpfile();
    int saved = dup(1);
    dup2(fileno(tmp), 1);
    int result = f();
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    rewind(tmp);
    out->clear();
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, tmp)) > 0) out->append(buf, n);
    fclose(tmp);
    return result;
}

// Runs argv (its first word looked up in PATH) and gives back its exit
// status, or -1 when it could not be started or died of a signal. What it
// writes on standard output goes into *output; standard error too when
// with_stderr, else to the test's own.
inline int run_program(const std::vector<std::string> &argv, std::string *output,
                       bool with_stderr)
{
    int pipefd[2];
    if (pipe(pipefd) != 0) return -1;
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        close(pipefd[0]);
        dup2(pipefd[1], 1);
        if (with_stderr) dup2(pipefd[1], 2);
        close(pipefd[1]);
        std::vector<char *> args;
        for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        fprintf(stderr, "cannot run %s: %s\n", args[0], strerror(errno));
        _exit(127);
    }
    close(pipefd[1]);
    output->clear();
    char buf[512];
    ssize_t n;
    while ((n = read(pipefd[0], buf, sizeof buf)) > 0) output->append(buf, static_cast<size_t>(n));
    close(pipefd[0]);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// argv run with root's privileges: as it is for root, through "sudo -n" for
// anyone else.
inline std::vector<std::string> as_root(std::vector<std::string> argv)
{
    if (geteuid() != 0) argv.insert(argv.begin(), {"sudo", "-n"});
    return argv;
}

// A CI run, where every case must run and a skip is a failure: CI=true
// exactly, as tools/test.sh and the end-to-end harness read it.
inline bool in_ci()
{
    const char *ci = getenv("CI");
    return ci != nullptr && strcmp(ci, "true") == 0;
}

// Why this process cannot get root's privileges here (not root, and sudo
// does not let it in without a password); empty when it can.
inline std::string why_not_root()
{
    static const std::string why = [] {
        std::string out;
        if (geteuid() == 0 || run_program({"sudo", "-n", "true"}, &out, true) == 0)
            return std::string();
        while (!out.empty() && isspace(static_cast<unsigned char>(out.back()))) out.pop_back();
        return "needs root's privileges, and this user (uid " + std::to_string(geteuid()) +
               ") is not root and cannot use sudo without a password (sudo -n true: " +
               (out.empty() ? std::string("failed") : out) + ")";
    }();
    return why;
}

// A fresh folder, removed with everything in it when the test ends. It is
// open to every user, so that an unprivileged child can reach its files.
class ScratchDir : public ::testing::Test {
protected:
    std::string dir;
    std::vector<std::string> immutable;   // files made immutable, cleared at the end
    void SetUp() override
    {
        char tmpl[] = "/tmp/zkt-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    }
    void TearDown() override
    {
        while (!immutable.empty()) clear_immutable(immutable.back());
        std::string cmd = "rm -rf '" + dir + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    std::string path(const char *name) const { return dir + "/" + name; }
    std::string make_save(const char *name, const SAVE_FIXTURE &f = SAVE_FIXTURE())
    {
        std::string p = path(name);
        RESULT r = write_save_fixture(p.c_str(), f);
        EXPECT_TRUE(r.ok) << r.message;
        return p;
    }

    // Sets the immutable attribute on p (root's privilege: through sudo when
    // not root). Skips the test, saying why, when this machine cannot: its
    // file system has no such attribute, or root's privilege is out of
    // reach. Call as ASSERT_NO_FATAL_FAILURE(...), then return if IsSkipped().
    void make_immutable(const std::string &p)
    {
        std::string why = why_not_root();
        if (!why.empty()) GTEST_SKIP() << "chattr +i " << why;
        std::string out;
        if (run_program(as_root({"chattr", "+i", p}), &out, true) == 0) {
            immutable.push_back(p);
            return;
        }
        if (out.find("Operation not supported") != std::string::npos ||
            out.find("Inappropriate ioctl for device") != std::string::npos)
            GTEST_SKIP() << "the file system under " << dir
                         << " has no immutable attribute: " << out;
        FAIL() << "chattr +i failed: " << out;
    }
    void clear_immutable(const std::string &p)
    {
        immutable.erase(std::remove(immutable.begin(), immutable.end(), p), immutable.end());
        std::string out;
        ASSERT_EQ(run_program(as_root({"chattr", "-i", p}), &out, true), 0) << out;
    }

#ifdef CORE_STEP_PROGRAM   // the path of tests/core_step.cpp built
    // Runs one step of the core (tests/core_step.cpp: check, load, close or
    // edit) on save in a child program as the unprivileged user nobody, so
    // that file modes bind whoever runs the tests, and gives back its
    // result. The child is started with setpriv, which needs root's
    // privileges (through sudo when not root): check why_not_root() first and
    // skip when it says why. The program is copied into the scratch folder,
    // which nobody can reach whatever the modes of the build folder.
    RESULT as_nobody(const char *step, const std::string &save,
                     const std::string &state = std::string())
    {
        std::string program = path("core-step");
        if (access(program.c_str(), X_OK) != 0) {
            std::ifstream in(CORE_STEP_PROGRAM, std::ios::binary);
            std::ofstream out(program, std::ios::binary);
            out << in.rdbuf();
            out.close();
            if (!in || !out || chmod(program.c_str(), 0755) != 0)
                return failure(std::string("test harness: cannot copy ") + CORE_STEP_PROGRAM);
        }
        std::string got;
        std::vector<std::string> argv = {"setpriv", "--reuid=65534", "--regid=65534",
                                         "--clear-groups", "--", program, step, save};
        if (!state.empty()) argv.push_back(state);
        int status = run_program(as_root(argv), &got, false);
        if (status != 0 || got.empty())
            return failure("test harness: the child as user nobody failed (status " +
                           std::to_string(status) + ")");
        return {got[0] == '1', got.substr(1)};
    }
#endif
};
