// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "l2fwserver_private.h"

namespace {

namespace fs = std::filesystem;
using torav::fwserver::File;
using torav::fwserver::ImageFileOpen;
using torav::fwserver::ImageSource;

// One directory per process id, so parallel runs of this binary do not share files;
// create_directories does nothing if the directory already exists.
fs::path Scratch() {
    const fs::path dir = fs::temp_directory_path() / ("l2fwserver_files_test." + std::to_string(::getpid()));
    fs::create_directories(dir);
    return dir;
}

// Creates the file empty and then extends it without writing, so the 4 GiB rows cost no written
// data.
fs::path Sized(const fs::path& path, std::uintmax_t size) {
    std::ofstream{path};
    fs::resize_file(path, size);  // sparse
    return path;
}

fs::path Fifo(const fs::path& path) {
    ::mkfifo(path.c_str(), 0600);
    return path;
}

// source.path borrows text's buffer, which lives until the return; the opened File is closed when
// it goes out of scope.
t_l2fwserverErrorCode OpenByPath(const fs::path& path) {
    ImageSource source;
    const std::string text = path.string();
    source.path = text.c_str();
    File file;
    return ImageFileOpen(source, file);
}

// Only a regular file of 1 to 2^32 - 1 bytes can be sent: the transfer counts its bytes in 32 bits.
TEST(FwServerImageFile, OnlyARegularFileTheTransferCanCarryIsOpened) {
    // Size limits: files of 1 and 0xFFFFFFFF bytes open, while 0 and 0x100000000 do not. A
    // directory, a FIFO, a character device and a missing path all fail with the same code.
    const fs::path dir = Scratch();
    const struct {
        fs::path path;
        t_l2fwserverErrorCode expected;
    } cases[] = {
        {Sized(dir / "one", 1), L2FWSERVER_ERROR_NONE},
        {Sized(dir / "largest", 0xFFFFFFFFull), L2FWSERVER_ERROR_NONE},
        {Sized(dir / "empty", 0), L2FWSERVER_ERROR_OPENING_FILE},
        {Sized(dir / "too-large", 0x100000000ull), L2FWSERVER_ERROR_OPENING_FILE},
        {dir, L2FWSERVER_ERROR_OPENING_FILE},
        {Fifo(dir / "fifo"), L2FWSERVER_ERROR_OPENING_FILE},
        {"/dev/zero", L2FWSERVER_ERROR_OPENING_FILE},
        {dir / "missing", L2FWSERVER_ERROR_OPENING_FILE},
    };
    for (const auto& c : cases) EXPECT_EQ(OpenByPath(c.path), c.expected) << c.path;
    fs::remove_all(dir);
}

// The operation reads the descriptor it was handed, whatever the path names by then.
TEST(FwServerImageFile, AHandedOverDescriptorIsTheFileRead) {
    // An O_PATH descriptor pins the file's inode without opening it for reading; ImageFileReopen
    // turns it into the descriptor the source carries.
    const fs::path dir = Scratch();
    std::ofstream(dir / "fw.bin") << "first";
    torav::UniqueFd named(::open((dir / "fw.bin").c_str(), O_PATH | O_CLOEXEC));
    ImageSource source;
    ASSERT_EQ(torav::fwserver::ImageFileReopen(named.Get(), source.fd), L2FWSERVER_ERROR_NONE);
    // Removing and rewriting leaves the path naming a new file with other contents, so reading
    // "first" (5 bytes) shows the old inode was the one read.
    fs::remove(dir / "fw.bin");
    std::ofstream(dir / "fw.bin") << "swapped";
    File file;
    ASSERT_EQ(ImageFileOpen(source, file), L2FWSERVER_ERROR_NONE);
    char text[16] = {};
    EXPECT_EQ(std::fread(text, 1, sizeof text, file.get()), 5u);
    EXPECT_STREQ(text, "first");
    fs::remove_all(dir);
}

}  // namespace
