// atomic-copy SOURCE TARGET: writes the bytes of SOURCE to TARGET as tolvane writes its output,
// in blocks through OutputFile and renamed over TARGET at the end: what the job costs without
// making its text.
#include "base/output_file.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <system_error>
#include <vector>

int main(int argc, char **argv) {
    if (argc != 3) {
        std::cerr << "usage: atomic-copy SOURCE TARGET\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::cerr << "atomic-copy: cannot read " << argv[1] << "\n";
        return 1;
    }
    try {
        OutputFile out(argv[2]);
        std::vector<char> block(256 * 1024);
        while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount()) {
            out.Write(block.data(), static_cast<std::size_t>(in.gcount()));
        }
        if (in.bad()) {
            std::cerr << "atomic-copy: cannot read " << argv[1] << "\n";
            return 1;
        }
        out.Commit();
    } catch (const std::system_error &error) {
        std::cerr << "atomic-copy: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
