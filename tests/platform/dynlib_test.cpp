// Loading a library at run time as both systems share it: the program's
// own folder, a library found through it, and the reasons a load fails
// with the loader's own words kept.
#include "dynlib.h"

#include "files.h"
#include "test_common.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;
using kestrin_test::TempDir;

TEST(ProgramDirectory, IsTheFolderOfTheRunningProgram) {
    std::string dir = "left over";
    const platform::Status status = platform::program_directory(&dir);
    ASSERT_TRUE(status.ok()) << status.message();
    EXPECT_TRUE(fs::equivalent(dir, kestrin_test::bin_dir())) << dir;
}

TEST(DynamicLibraryTest, LoadsALibraryAndFindsItsExports) {
    std::string bin;
    ASSERT_TRUE(platform::program_directory(&bin).ok());
    const std::string path = platform::product_library_path(bin, "platform_test_library");
    platform::DynamicLibrary library;
    const platform::Status loaded = platform::DynamicLibrary::load(path, &library);
    ASSERT_TRUE(loaded.ok()) << loaded.message();
    ASSERT_TRUE(library.valid());
    auto answer = reinterpret_cast<int (*)()>(library.symbol("kestrin_dynlib_answer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    EXPECT_EQ(library.symbol("kestrin_no_such_export"), nullptr);
}

// A missing library and a file that is none: each gives its reason, the
// object stays invalid, and the detail keeps what the loader said, which
// names the path.
TEST(DynamicLibraryTest, FailuresKeepTheLoadersWords) {
    TempDir dir("dynlib");
    // Named with an ending of its own, which both loaders take as given.
    const std::string not_a_library = dir.file("libtext.bin");
    ASSERT_TRUE(kestrin_test::write_file(not_a_library, "this is not a library\n"));
    struct Case {
        const char *what;
        std::string path;
        platform::Errc reason;
    } cases[] = {
        {"missing", dir.file("libmissing.bin"), platform::Errc::not_found},
        {"missing folder", dir.file("nowhere") + kestrin_test::separator() + "libx.bin", platform::Errc::not_found},
        {"not a library", not_a_library, platform::Errc::system},
    };
    for (const auto &c : cases) {
        platform::DynamicLibrary library;
        const platform::Status status = platform::DynamicLibrary::load(c.path, &library);
        EXPECT_EQ(status.code(), c.reason) << c.what << ": " << status.message();
        EXPECT_FALSE(library.valid()) << c.what;
        EXPECT_NE(status.detail().find(c.path), std::string::npos) << c.what << ": " << status.detail();
        EXPECT_GT(status.detail().size(), c.path.size()) << c.what << ": nothing of the loader's words";
        EXPECT_EQ(library.symbol("kestrin_dynlib_answer"), nullptr) << c.what;
    }
}

}  // namespace
