// Every kept input through the checks the fuzz targets make: the seed corpus, the real HEX
// files, and in regressions/ each input that ever broke a check.
#include "properties.h"
#include "tool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Input {
    std::string Name; // the test's name: where the input is kept and its file name
    fs::path Path;
};

void AddFolder(std::vector<Input> &inputs, const std::string &tag, const fs::path &folder,
               bool hexOnly) {
    if (!fs::is_directory(folder))
        return;
    std::vector<fs::path> paths;
    for (const fs::directory_entry &entry : fs::directory_iterator(folder)) {
        if (entry.is_regular_file() && (!hexOnly || entry.path().extension() == ".hex"))
            paths.push_back(entry.path());
    }
    std::sort(paths.begin(), paths.end());
    for (const fs::path &path : paths) {
        std::string name = tag + "_" + path.filename().string();
        std::replace_if(
            name.begin(), name.end(),
            [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
        inputs.push_back({name, path});
    }
}

const fs::path Source = TOLVANE_SOURCE_DIR;

std::vector<Input> HexInputs() {
    std::vector<Input> inputs;
    AddFolder(inputs, "seed", Source / "fuzz/corpus/hex", false);
    AddFolder(inputs, "kept", Source / "tests/faults/regressions/hex", false);
    AddFolder(inputs, "example", Source / "examples", true);
    AddFolder(inputs, "toolchain", Source / "tests/fixtures/toolchain", true);
    return inputs;
}

std::vector<Input> CommandLineInputs() {
    std::vector<Input> inputs;
    AddFolder(inputs, "seed", Source / "fuzz/corpus/command_line", false);
    AddFolder(inputs, "kept", Source / "tests/faults/regressions/command_line", false);
    return inputs;
}

std::string InputName(const testing::TestParamInfo<Input> &info) {
    return info.param.Name;
}

class HexCorpusTest : public testing::TestWithParam<Input> {};

TEST_P(HexCorpusTest, KeepsEveryProperty) {
    EXPECT_EQ(CheckHexLoad(ReadFile(GetParam().Path)), "");
}

INSTANTIATE_TEST_SUITE_P(Corpus, HexCorpusTest, testing::ValuesIn(HexInputs()), InputName);

class CommandLineCorpusTest : public testing::TestWithParam<Input> {};

TEST_P(CommandLineCorpusTest, KeepsEveryProperty) {
    EXPECT_EQ(CheckCommandLine(SplitArguments(ReadFile(GetParam().Path))), "");
}

INSTANTIATE_TEST_SUITE_P(Corpus, CommandLineCorpusTest, testing::ValuesIn(CommandLineInputs()),
                         InputName);

} // namespace
