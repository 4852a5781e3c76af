// Preloaded into tolvane to make the system fail or stall where a test needs it, on files
// opened for writing only (the SVF file, never a HEX file):
//   TOLVANE_SHIM_CLOSE_ERRNO=N   fclose closes the file, then fails with errno N, as a delayed
//                                write error on NFS or under a quota does
//   TOLVANE_SHIM_STALL=FIFO      the second fwrite writes a line to FIFO, then reads FIFO to its
//                                end before it goes on, so that a test can look at the run or
//                                stop it in the middle of its file
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

bool WriteOnly(std::FILE *file) {
    const int flags = fcntl(fileno(file), F_GETFL);
    return flags >= 0 && (flags & O_ACCMODE) == O_WRONLY;
}

template <typename Function> Function *Real(const char *name) {
    return reinterpret_cast<Function *>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" int fclose(std::FILE *file) {
    static auto *real = Real<int(std::FILE *)>("fclose");
    const char *error = std::getenv("TOLVANE_SHIM_CLOSE_ERRNO");
    if (!error || !WriteOnly(file))
        return real(file);
    real(file);
    errno = std::atoi(error);
    return EOF;
}

extern "C" std::size_t fwrite(const void *data, std::size_t size, std::size_t count,
                              std::FILE *file) {
    static auto *real =
        Real<std::size_t(const void *, std::size_t, std::size_t, std::FILE *)>("fwrite");
    static int writes = 0;
    const char *fifo = std::getenv("TOLVANE_SHIM_STALL");
    if (fifo && WriteOnly(file) && ++writes == 2) {
        const int told = open(fifo, O_WRONLY);
        if (told >= 0) {
            (void)!write(told, "writing\n", 8);
            close(told);
        }
        // Bounded, so that a test that never goes on cannot hang the suite.
        alarm(60);
        const int resume = open(fifo, O_RDONLY);
        if (resume >= 0) {
            char line[16];
            while (read(resume, line, sizeof line) > 0) {
            }
            close(resume);
        }
        alarm(0);
    }
    return real(data, size, count, file);
}
