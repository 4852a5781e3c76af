// atomic-copy SOURCE TARGET: the plainest way to replace a file whole with the bytes of another:
// read them, write them in 256 KiB blocks to a new file beside the target, close it, checked,
// and rename it over the target. What the job costs without making its text; none of tolvane's
// own output code, whose costs the comparison is to show.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

int Fail(const char *what, const std::string &name) {
    std::fprintf(stderr, "atomic-copy: %s %s: %s\n", what, name.c_str(), std::strerror(errno));
    return 1;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: atomic-copy SOURCE TARGET\n");
        return 2;
    }
    const std::string source = argv[1], target = argv[2];
    const std::string temporary = target + "." + std::to_string(getpid()) + ".tmp";
    const int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return Fail("read", source);
    const int out = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (out < 0)
        return Fail("create", temporary);
    std::vector<char> block(256 * 1024);
    for (;;) {
        const ssize_t got = read(in, block.data(), block.size());
        if (got < 0)
            return Fail("read", source);
        if (got == 0)
            break;
        for (ssize_t done = 0; done < got;) {
            const ssize_t put =
                write(out, block.data() + done, static_cast<std::size_t>(got - done));
            if (put <= 0)
                return Fail("write", temporary);
            done += put;
        }
    }
    close(in);
    if (close(out) != 0)
        return Fail("close", temporary);
    if (rename(temporary.c_str(), target.c_str()) != 0)
        return Fail("rename", temporary);
    return 0;
}
