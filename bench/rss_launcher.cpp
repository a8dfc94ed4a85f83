// SPDX-License-Identifier: GPL-3.0-or-later
// rss_launcher RESULT PROGRAM [ARGS...]: runs PROGRAM as a child of this small process and writes
// the child's peak resident memory (KiB, from wait4) and exit status into RESULT. A benchmark
// that spawned PROGRAM itself would hand its own high-water mark to the child: a process
// created by vfork or posix_spawn shares its parent's memory until exec, and Linux keeps the
// larger of the two peaks. Forked from here, the child starts from this process's few pages.
#include <cstdio>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc < 3)
    {
        std::fprintf(stderr, "usage: rss_launcher RESULT PROGRAM [ARGS...]\n");
        return 2;
    }
    const pid_t pid = ::fork();
    if (pid < 0)
        return 2;
    if (pid == 0)
    {
        ::execv(argv[2], argv + 2);
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid)
        return 2;
    std::FILE* out = std::fopen(argv[1], "w");
    if (out == nullptr)
        return 2;
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    std::fprintf(out, "%ld %d\n", usage.ru_maxrss, code);
    std::fclose(out);
    return code;
}
