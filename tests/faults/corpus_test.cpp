// Every kept input through the checks the fuzz targets make: the seed corpus, the real HEX and
// ELF files, and in regressions/ each input that ever broke a check.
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

// Every file of the folder, or only those with the extension.
void AddFolder(std::vector<Input> &inputs, const std::string &tag, const fs::path &folder,
               const std::string &extension = "") {
    if (!fs::is_directory(folder))
        return;
    std::vector<fs::path> paths;
    for (const fs::directory_entry &entry : fs::directory_iterator(folder)) {
        if (entry.is_regular_file() && (extension.empty() || entry.path().extension() == extension))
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

// A fuzz target's seed corpus and every input of it that ever broke a check.
std::vector<Input> FuzzInputs(const std::string &target) {
    std::vector<Input> inputs;
    AddFolder(inputs, "seed", Source / "fuzz/corpus" / target);
    AddFolder(inputs, "kept", Source / "tests/faults/regressions" / target);
    return inputs;
}

std::vector<Input> HexInputs() {
    std::vector<Input> inputs = FuzzInputs("hex");
    AddFolder(inputs, "example", Source / "examples", ".hex");
    AddFolder(inputs, "toolchain", Source / "tests/fixtures/toolchain", ".hex");
    return inputs;
}

std::vector<Input> ExampleElfFiles() {
    std::vector<Input> inputs;
    AddFolder(inputs, "example", Source / "examples", ".elf");
    return inputs;
}

std::vector<Input> ElfInputs() {
    std::vector<Input> inputs = FuzzInputs("elf");
    for (Input &example : ExampleElfFiles())
        inputs.push_back(example);
    AddFolder(inputs, "toolchain", Source / "tests/fixtures/toolchain", ".elf");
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

class ElfCorpusTest : public testing::TestWithParam<Input> {};

TEST_P(ElfCorpusTest, KeepsEveryProperty) {
    EXPECT_EQ(CheckElfLoad(ReadFile(GetParam().Path)), "");
}

INSTANTIATE_TEST_SUITE_P(Corpus, ElfCorpusTest, testing::ValuesIn(ElfInputs()), InputName);

class ElfHeaderCorpusTest : public testing::TestWithParam<Input> {};

TEST_P(ElfHeaderCorpusTest, KeepsEveryProperty) {
    EXPECT_EQ(CheckElfHeaderField(ReadFile(GetParam().Path)), "");
}

INSTANTIATE_TEST_SUITE_P(Corpus, ElfHeaderCorpusTest, testing::ValuesIn(FuzzInputs("elf_header")),
                         InputName);

// Each example's ELF file and the HEX file that avr-objcopy wrote from it without -R or -j
// load to the same map.
class ObjcopyHexTest : public testing::TestWithParam<Input> {};

TEST_P(ObjcopyHexTest, LoadsLikeItsElfFile) {
    const fs::path hex = fs::path(GetParam().Path).replace_extension(".hex");
    EXPECT_EQ(CheckElfAgainstHex(ReadFile(GetParam().Path), ReadFile(hex)), "");
}

INSTANTIATE_TEST_SUITE_P(Examples, ObjcopyHexTest, testing::ValuesIn(ExampleElfFiles()), InputName);

class CommandLineCorpusTest : public testing::TestWithParam<Input> {};

TEST_P(CommandLineCorpusTest, KeepsEveryProperty) {
    EXPECT_EQ(CheckCommandLine(SplitArguments(ReadFile(GetParam().Path))), "");
}

INSTANTIATE_TEST_SUITE_P(Corpus, CommandLineCorpusTest,
                         testing::ValuesIn(FuzzInputs("command_line")), InputName);

} // namespace
