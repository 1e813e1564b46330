/*
 * Checks the load check that loadProgram runs once setLoadCheck(checkLabelsBesideProgram) installs
 * it. A program loaded beside a label file gets a warning on standard error when none of that
 * file's labels lies in the loaded bytes. The fixture makes a fresh folder with mkdtemp and
 * installs the check in SetUp, and TearDown removes both. load discards standard output and
 * returns standard error.
 */
#include "app/label_check.h"
#include "cpu/z80_cpu.h"
#include "loader/program_loader.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>

namespace corvel {
namespace {

namespace fs = std::filesystem;

// LD A,65 / OUT (81h),A / JR $: as assembled with ORG 8000h.
const std::string program = std::string("\x3E\x41\xD3\x81\x18\xFE", 6);
// Three labels at 0x0081, 0x8004 and 0x8000, so their range is $0081-$8004.
const std::string pasmoSymbols = "PORT\t\tEQU 00081H\nloop\t\tEQU 08004H\nstart\t\tEQU 08000H\n";

class LabelCheckTest : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp fills in the XXXXXX in place, so pattern then names the new folder.
        std::string pattern = (fs::path(testing::TempDir()) / "corvel-labels-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        cpu.reset();
        setLoadCheck(checkLabelsBesideProgram);
    }
    void TearDown() override {
        setLoadCheck(nullptr);
        std::error_code ignored;
        fs::remove_all(dir, ignored);
        cpu.reset();
    }
    std::string write(const std::string& name, const std::string& content) {
        // The temporary stream closes at the end of the statement, so the file is complete before
        // it is loaded.
        std::ofstream(dir / name, std::ios::binary) << content;
        return (dir / name).string();
    }
    // What loading the program says on standard error.
    std::string load(const std::string& path, uint16_t address) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_TRUE(loadProgram(path.c_str(), address));
        testing::internal::GetCapturedStdout();
        return testing::internal::GetCapturedStderr();
    }

    fs::path dir;
};

TEST_F(LabelCheckTest, LabelsOutsideTheLoadedBytesAreAWarning) {
    // The program is 6 bytes. Loaded at 0 it covers $0000-$0005; loaded at 0x8000 it covers
    // $8000-$8005, which takes in the labels at 0x8000 and 0x8004. The warning names the lowest
    // and highest label. A file holding only the constant 0x0081 still warns when loaded at 0.
    struct Case {
        const char* name;
        std::string labelFile; // beside prog.bin
        std::string labels;
        uint16_t loadAddress;
        bool warned;
        std::string labelRange = "";
    };
    const Case cases[] = {
        {"pasmo, ORG 8000h loaded at 0000", "prog.sym", pasmoSymbols, 0x0000, true, "$0081-$8004"},
        {"pasmo, loaded where assembled", "prog.sym", pasmoSymbols, 0x8000, false},
        {"z80asm, ORG 8000h loaded at 0000", "prog.lbl", "loop:\tequ $8004\nstart:\tequ $8000\n", 0x0000, true,
         "$8000-$8004"},
        {"z80asm, loaded where assembled", "prog.lbl", "loop:\tequ $8004\nstart:\tequ $8000\n", 0x8000, false},
        // A label just past the last byte (the end of the image) meets it.
        {"only an end label", "prog.label", "end:\tequ $8006\n", 0x8000, false},
        {"constants only", "prog.sym", "PORT\t\tEQU 00081H\n", 0x0000, true, "$0081-$0081"},
        // sdcc's files and sdas's unlinked .sym are the linker's business.
        {"sdcc .noi", "prog.noi", "DEF _main 0x8000\n", 0x0000, false},
        {"a .sym of another kind", "prog.sym", "ASxxxx Assembler V02.00 + NoICE + SDCC mods\n", 0x0000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty folder, so no earlier case's label file lies beside
        // prog.bin.
        fs::remove_all(dir);
        fs::create_directories(dir);
        const std::string path = write("prog.bin", program);
        const std::string labels = write(c.labelFile, c.labels);
        std::string err = load(path, c.loadAddress);
        if (!c.warned) {
            EXPECT_EQ(err, "");
            continue;
        }
        EXPECT_EQ(err, "Warning: '" + path + "': none of the labels of '" + labels + "' (" +
                           c.labelRange +
                           ") lies in the loaded bytes $0000-$0005: was it assembled for another "
                           "address (ORG)?\n");
        // Each warning case counts exactly one loader warning.
        EXPECT_EQ(loaderWarningCount(), 1);
    }
}

TEST_F(LabelCheckTest, NoLabelFileNoWarning) {
    EXPECT_EQ(load(write("alone.bin", program), 0x0000), "");
    EXPECT_EQ(loaderWarningCount(), 0);
}

} // namespace
} // namespace corvel
