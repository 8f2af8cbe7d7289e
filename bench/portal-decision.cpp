// Times the desktop portal's open-file dialog deciding whether it can be
// shown (portal_file_chooser_answers, as the dialog decides), COUNT times in
// one process: the first on a bus whose portal has not started yet is the
// cold start. Prints one line per decision: milliseconds, and the answer.
//   bench-portal-decision COUNT
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "run/open_dialog.h"

int main(int argc, char *argv[])
{
    int count = argc > 1 ? atoi(argv[1]) : 1;
    for (int i = 0; i < count; i++) {
        std::string why;
        auto start = std::chrono::steady_clock::now();
        bool answers = portal_file_chooser_answers(&why);
        std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        printf("%.3f\t%s\n", took.count(), answers ? "answers" : why.c_str());
    }
    return 0;
}
