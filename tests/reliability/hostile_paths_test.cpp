// Paths the open-file dialog cannot easily give, against the reader and the
// write-back: very long ones, names with newlines, spaces and bytes that are
// not UTF-8, and paths that are not saves at all. A save is loaded, changed
// and written back whole; anything else is refused with a message that names
// the path, and nothing at or beside the path changes.
#include <dirent.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <cerrno>

#include "savefile/le16.h"
#include "stats/stats.h"
#include "testutil.h"

namespace {

const int EDITED = 5;   // the stat entry the cases step up

// A path of total bytes under base, in components of 200 bytes; the folders
// are made when make_folders (past the system's limit they cannot be).
std::string deep_path(const std::string &base, size_t total, bool make_folders = true)
{
    std::string p = base;
    while (total - p.size() > 202) {
        p += "/" + std::string(200, 'd');
        if (make_folders && mkdir(p.c_str(), 0755) != 0 && errno != EEXIST)
            return std::string();
    }
    return p + "/" + std::string(total - p.size() - 1, 's');
}

std::vector<std::string> listing(const std::string &dir)
{
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// What is at a path, as far as a stray write could change it: the bytes of
// a regular file; for a folder, the names in it and the bytes of its files;
// nothing for anything else (a FIFO would block).
BYTES contents(const std::string &p)
{
    struct stat st;
    if (stat(p.c_str(), &st) != 0) return BYTES();
    if (S_ISREG(st.st_mode)) return read_file(p);
    BYTES all;
    if (S_ISDIR(st.st_mode))
        for (const std::string &name : listing(p)) {
            all.insert(all.end(), name.begin(), name.end() + 1);   // with its NUL
            if (name != "." && name != "..") {
                BYTES inside = contents(p + "/" + name);
                all.insert(all.end(), inside.begin(), inside.end());
            }
        }
    return all;
}

struct PATH_CASE {
    const char *what;
    // Makes whatever is at the path; gives the path ("" when it could not).
    std::function<std::string(const std::string &dir)> make;
    bool is_save;
    const char *reason;   // in the message, when refused
    bool has_contents;    // bytes at the path that a stray write would change
};

std::string save_at(const std::string &p, int64_t size = SAVE_FIXTURE().size)
{
    SAVE_FIXTURE f;
    f.size = size;
    RESULT r = write_save_fixture(p.c_str(), f);
    return r.ok ? p : std::string();
}

}  // namespace

class HostilePaths : public ScratchDir {};

TEST_F(HostilePaths, SavesAreEditedAndEverythingElseRefused)
{
    const PATH_CASE cases[] = {
        {"a path of 4000 bytes in deep folders",
         [](const std::string &d) { return save_at(deep_path(d, 4000)); }, true, "", true},
        {"a name with a newline",
         [](const std::string &d) { return save_at(d + "/line one\nline two.sav"); }, true, "",
         true},
        {"a name with spaces", [](const std::string &d) { return save_at(d + "/my  save .sav"); },
         true, "", true},
        {"a name that is not UTF-8",
         [](const std::string &d) { return save_at(d + "/\xff\xfe\x80 save\xc3.sav"); }, true,
         "", true},
        {"a symlink to a save", [](const std::string &d) {
             std::string real = save_at(d + "/real.sav");
             return symlink(real.c_str(), (d + "/link.sav").c_str()) == 0 ? d + "/link.sav"
                                                                         : std::string();
         }, true, "", true},
        // The control for the long path: past the system's limit it is refused.
        {"a path of 5000 bytes",
         [](const std::string &d) { return deep_path(d, 5000, false); }, false,
         "File name too long", false},
        // One byte short of the stat block's end: too short for every step.
        {"a file of 27575 bytes",
         [](const std::string &d) { return save_at(d + "/short.sav", STAT_BLOCK_END - 1); },
         false, "too short to be a save: it holds 27575 bytes", true},
        {"a directory with a save in it",
         [](const std::string &d) { return save_at(d + "/in.sav").empty() ? "" : d; }, false,
         "directory", true},
        {"a dangling symlink", [](const std::string &d) {
             return symlink((d + "/gone.sav").c_str(), (d + "/s.sav").c_str()) == 0
                        ? d + "/s.sav" : std::string();
         }, false, "No such file or directory", false},
        {"a symlink loop", [](const std::string &d) {
             return symlink((d + "/b").c_str(), (d + "/a").c_str()) == 0 &&
                            symlink((d + "/a").c_str(), (d + "/b").c_str()) == 0
                        ? d + "/a" : std::string();
         }, false, "Too many levels of symbolic links", false},
        {"/dev/zero", [](const std::string &) { return std::string("/dev/zero"); }, false,
         "it is a character device", false},
        {"a FIFO", [](const std::string &d) {
             return mkfifo((d + "/f.sav").c_str(), 0666) == 0 ? d + "/f.sav" : std::string();
         }, false, "it is a FIFO", false},
    };
    for (const PATH_CASE &c : cases) {
        SCOPED_TRACE(c.what);
        std::string sub = dir + "/case";
        ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
        std::string p = c.make(sub);
        ASSERT_FALSE(p.empty()) << "could not make the case: " << strerror(errno);
        std::string folder = p.size() < 4096 ? p.substr(0, p.rfind('/')) : sub;
        std::vector<std::string> names = listing(folder);
        BYTES before = contents(p);
        ASSERT_EQ(!before.empty(), c.has_contents) << "the case's bytes at the path";

        RESULT check = check_save_file(p.c_str());
        WINDOW_SAVE w{};   // as the window holds it
        RESULT load = load_window_save(p.c_str(), &w);
        w.save.values[EDITED] = static_cast<int16_t>(w.save.values[EDITED] + 1);
        RESULT back = write_back_save(w.save);

        if (c.is_save) {
            EXPECT_TRUE(check.ok) << check.message;
            EXPECT_TRUE(load.ok) << load.message;
            EXPECT_TRUE(back.ok) << back.message;
            BYTES want = make_save_bytes(SAVE_FIXTURE());
            unsigned char *at = want.data() + STAT_BLOCK_OFFSET + 2 * EDITED;
            put_le16(at, static_cast<int16_t>(get_le16(at) + 1));
            EXPECT_TRUE(contents(p) == want) << "the file is not the edited save";
        } else {
            std::string quoted = "\"" + p + "\"";
            for (const RESULT &r : {check, load, back}) {
                EXPECT_FALSE(r.ok);
                EXPECT_NE(r.message.find(c.reason), std::string::npos) << r.message;
                EXPECT_NE(r.message.find(quoted), std::string::npos) << r.message;
            }
            EXPECT_EQ(back.message.rfind("changes not saved: ", 0), 0u) << back.message;
            EXPECT_TRUE(contents(p) == before);
        }
        EXPECT_EQ(listing(folder), names) << "something appeared beside the path";
        std::string cmd = "rm -rf '" + sub + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
}
