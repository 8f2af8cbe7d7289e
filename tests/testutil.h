// Scratch folders, whole-file reads and an unprivileged child for the core's
// tests.
#pragma once
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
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

// A fresh folder, removed with everything in it when the test ends. It is
// open to every user, so that an unprivileged child can reach its files.
class ScratchDir : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override
    {
        char tmpl[] = "/tmp/zkt-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    }
    void TearDown() override
    {
        std::string cmd = "chattr -R -i '" + dir + "' 2>/dev/null; rm -rf '" + dir + "'";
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
};

// Runs fn in a child process as the unprivileged user nobody, so that file
// modes bind even when the tests run as root, and gives back its result.
inline RESULT as_nobody(const std::function<RESULT()> &fn)
{
    int pipefd[2];
    if (pipe(pipefd) != 0) return failure("test harness: pipe failed");
    pid_t pid = fork();
    if (pid == 0) {
        close(pipefd[0]);
        RESULT r = failure("test harness: could not become user nobody");
        if (geteuid() != 0 ||
            (setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0))
            r = fn();
        std::string out = (r.ok ? "1" : "0") + r.message;
        ssize_t n = write(pipefd[1], out.data(), out.size());
        _exit(n == static_cast<ssize_t>(out.size()) ? 0 : 1);
    }
    close(pipefd[1]);
    std::string got;
    char buf[512];
    ssize_t n;
    while ((n = read(pipefd[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
    close(pipefd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (got.empty() || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return failure("test harness: the child died");
    return {got[0] == '1', got.substr(1)};
}
