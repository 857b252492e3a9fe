// The png export over real pipes: which frames become files and under what
// names, the colours of the pictures, the refusals, and a full disk.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "image/rgb.h"
#include "png_read.h"
#include "run.h"

namespace fs = std::filesystem;

namespace {

// A fresh empty folder, removed with everything in it at the end.
struct folder {
    std::string path;
    // Removing first clears what an earlier run may have left under the same name, so files()
    // shows only what this test made.
    explicit folder(const std::string &stem) : path(temp_path(stem)) {
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~folder() {
        // The error_code overloads don't throw on file system errors; an exception leaving a
        // destructor would end the whole test program.
        std::error_code ignored;
        // Gives the owner full rights again before the removal, which needs write permission on
        // the folder. Only the folder itself is changed, not what lies below it.
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(path, ignored);
    }
    // Lists bare names of the top level, subfolders included. The set sorts them, since a
    // directory is read in no particular order.
    std::set<std::string> files() const {
        std::set<std::string> names;
        for (const auto &e : fs::directory_iterator(path)) names.insert(e.path().filename().string());
        return names;
    }
};

// RGB of planar 4:4:4 frames as the export converts them.
std::vector<uint8_t> rgb_of(const std::string &frame444, int w, int h, const rgb::coefficients &c) {
    const size_t plane = static_cast<size_t>(w) * h;
    const auto *y = reinterpret_cast<const uint8_t *>(frame444.data());
    std::vector<uint8_t> out(plane * 3);
    // The planes follow each other without padding between lines, so the whole frame is converted
    // as a single row of w * h pixels.
    rgb::row<uint8_t, 8>(c, y, y + plane, y + 2 * plane, out.data(), static_cast<int>(plane));
    return out;
}

}  // namespace

TEST(PngE2e, ChosenFramesNumberedAtTheExport) {
    // tooncine passes on 16 frames of 20: the names count the frames that
    // reach the export, and each picture is that frame of the 444p export.
    const std::string clip = run_clipgen({"-n", "20", "--telecine", "0", "-w", "64", "-h", "48"});
    const run_result raw = run_fyrn({"-i", "420p:w=64,h=48", "-f", "tooncine", "-o", "444p"}, clip);
    ASSERT_EQ(raw.status, 0) << raw.err;
    const size_t frame = 64 * 48 * 3;
    // The slices below rely on this size: substr throws when it starts past the end.
    ASSERT_EQ(raw.out.size(), 16 * frame);
    folder dir("png-chosen");
    const run_result r = run_fyrn(
        {"-i", "420p:w=64,h=48", "-f", "tooncine", "-o", "png:path=" + dir.path + "/f-%03d.png,first=2,last=12,every=3"},
        clip);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
    // From 2 in steps of 3 gives 2, 5, 8 and 11; 14 would be past last=12. Comparing the complete
    // set also catches stray files.
    EXPECT_EQ(dir.files(), (std::set<std::string>{"f-002.png", "f-005.png", "f-008.png", "f-011.png"}));
    for (const int n : {2, 5, 8, 11}) {
        char name[32];
        std::snprintf(name, sizeof name, "/f-%03d.png", n);
        const picture p = read_png(dir.path + name);
        EXPECT_EQ(p.width, 64);
        EXPECT_EQ(p.height, 48);
        EXPECT_EQ(p.bits, 8);
        // Names count from 1 and the string from 0: picture 5 is the slice at 4 * 9216 = 36864.
        // The arguments of make after the matrix are full range, bits in and bits out.
        EXPECT_EQ(p.bytes, rgb_of(raw.out.substr((n - 1) * frame, frame), 64, 48, rgb::make(rgb::bt601, false, 8, 8)))
            << name;
    }
    // Without a last frame every frame from the first on.
    folder all("png-all");
    EXPECT_EQ(run_fyrn({"-i", "420p:w=64,h=48", "-f", "tooncine", "-o", "png:path=" + all.path + "/%d.png,first=15"},
                       clip)
                  .status,
              0);
    EXPECT_EQ(all.files(), (std::set<std::string>{"15.png", "16.png"}));
}

// The pictures go to files: a preview typed at a terminal runs.
TEST(PngE2e, RunsWithATerminalAsStandardOutput) {
    folder dir("png-terminal");
    tty_run how;
    how.stdout_terminal = true;
    how.input = run_clipgen({"-n", "2", "-w", "16", "-h", "16"});
    const tty_result t = run_fyrn_on_terminal({"-i", "420p:w=16,h=16", "-o", "png:path=" + dir.path + "/%d.png"}, how);
    EXPECT_EQ(t.r.status, 0) << t.r.err;
    // With standard output on the terminal, nothing at all may show up there.
    EXPECT_EQ(t.terminal, "");
    EXPECT_EQ(dir.files(), (std::set<std::string>{"1.png", "2.png"}));
}

TEST(PngE2e, MatrixRangeAndDepth) {
    struct row {
        int w, h;
        std::string header_extra;  // of the y4m stream
        std::string params;
        int matrix;
        bool full;
        int bits;
    };
    // Rows without params check what the export picks from the stream's height and colour range.
    // The others check that a parameter wins over the stream, as full=0 does over
    // XCOLORRANGE=FULL.
    const row rows[] = {
        {16, 16, "", "", rgb::bt601, false, 8},
        {16, 580, "", "", rgb::bt709, false, 8},  // above standard definition
        {16, 580, "", ",matrix=601", rgb::bt601, false, 8},
        {16, 16, "", ",matrix=709", rgb::bt709, false, 8},
        {16, 16, " XCOLORRANGE=FULL", "", rgb::bt601, true, 8},
        {16, 16, " XCOLORRANGE=FULL", ",full=0", rgb::bt601, false, 8},
        {16, 16, "", ",full=1", rgb::bt601, true, 8},
        {16, 16, "", ",bits=16", rgb::bt601, false, 16},
    };
    for (const row &c : rows) {
        const size_t plane = static_cast<size_t>(c.w) * c.h;
        // One 4:4:4 frame with a single value per plane, so every pixel has the same colour and
        // converting one pixel gives the expected bytes for all.
        const std::string input = "YUV4MPEG2 W" + std::to_string(c.w) + " H" + std::to_string(c.h) + " Ip C444" +
                                  c.header_extra + "\nFRAME\n" + std::string(plane, '\x64') +
                                  std::string(plane, '\x5a') + std::string(plane, '\xa0');
        folder dir("png-colour");
        const run_result r = run_fyrn({"-i", "y4m", "-o", "png:path=" + dir.path + "/%d.png" + c.params}, input);
        ASSERT_EQ(r.status, 0) << r.err;
        const picture p = read_png(dir.path + "/1.png");
        ASSERT_EQ(p.bits, c.bits) << c.params;
        const uint8_t y = 0x64, cb = 0x5a, cr = 0xa0;
        // Three channels of one byte each, or of two bytes each at 16 bits.
        std::vector<uint8_t> want(c.bits == 16 ? 6 : 3);
        if (c.bits == 16) {
            // 8-bit samples are expected to be widened by a plain shift, 0x64 to 0x6400, without
            // repeating the byte in the low half.
            const uint16_t y16 = y << 8, cb16 = cb << 8, cr16 = cr << 8;
            rgb::row<uint16_t, 16>(rgb::make(c.matrix, c.full, 16, 16), &y16, &cb16, &cr16, want.data(), 1);
        } else {
            rgb::row<uint8_t, 8>(rgb::make(c.matrix, c.full, 8, 8), &y, &cb, &cr, want.data(), 1);
        }
        // Must hold before the iterators below step into the bytes from either end.
        ASSERT_EQ(p.bytes.size(), plane * want.size());
        EXPECT_EQ(std::vector<uint8_t>(p.bytes.begin(), p.bytes.begin() + static_cast<long>(want.size())), want)
            << c.h << c.header_extra << c.params;
        // The last pixel as well as the first, so that a picture filled only at its start fails.
        EXPECT_EQ(std::vector<uint8_t>(p.bytes.end() - static_cast<long>(want.size()), p.bytes.end()), want);
    }
}

// A 10-bit stream, held at 16 bits inside, gives 16-bit pictures converted
// from every bit of its samples (bits=8: 8-bit pictures of them).
TEST(PngE2e, DeepStreamsGiveSixteenBitPictures) {
    const std::string clip = run_clipgen({"-n", "2", "-w", "32", "-h", "16", "--bits", "10", "--chroma", "444", "--y4m"});
    // Offset of the first sample: the stream's header line with its newline, then the frame line.
    const size_t header = clip.find('\n') + 1 + std::string("FRAME\n").size();
    const size_t samples = 32 * 16;
    // Three planes of 512 samples, two bytes each, make 3072 bytes that the loop reads unchecked.
    ASSERT_GE(clip.size(), header + 3 * samples * 2);
    std::vector<uint16_t> held(3 * samples);
    for (size_t i = 0; i < held.size(); ++i) {
        // The low byte comes first in the stream. The casts to unsigned keep a byte of 0x80 or
        // more from spreading its sign into the other half.
        const auto lo = static_cast<uint8_t>(clip[header + 2 * i]), hi = static_cast<uint8_t>(clip[header + 2 * i + 1]);
        // Moves the 10 bits to the top of the 16: 64 becomes 4096 and 1023 becomes 65472.
        held[i] = static_cast<uint16_t>((hi << 8 | lo) << 6);
    }
    for (const int bits : {16, 8}) {
        folder dir("png-deep");
        // The clip has two frames, and last=1 stops the export after the first, the only one held
        // above. Without bits=8 the depth of the picture follows the stream.
        const run_result r = run_fyrn(
            {"-i", "y4m", "-o", "png:path=" + dir.path + "/%d.png,last=1" + (bits == 8 ? ",bits=8" : "")}, clip);
        ASSERT_EQ(r.status, 0) << r.err;
        const picture p = read_png(dir.path + "/1.png");
        ASSERT_EQ(p.bits, bits);
        std::vector<uint8_t> want(samples * 3 * (bits / 8));
        const uint16_t *y = held.data();
        // The depth in row's template argument has to match the last argument of make, hence a
        // pair of calls instead of a variable.
        if (bits == 16)
            rgb::row<uint16_t, 16>(rgb::make(rgb::bt601, false, 16, 16), y, y + samples, y + 2 * samples, want.data(),
                                   static_cast<int>(samples));
        else
            rgb::row<uint16_t, 8>(rgb::make(rgb::bt601, false, 16, 8), y, y + samples, y + 2 * samples, want.data(),
                                  static_cast<int>(samples));
        EXPECT_EQ(p.bytes, want) << bits;
    }
}

TEST(PngE2e, Refusals) {
    folder dir("png-refusals");
    const std::string file = dir.path + "/plain";
    // The empty file has two uses: a path that runs through it must be refused as not a folder,
    // and it is the one entry the folder may hold after each refusal.
    std::FILE *f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    struct row {
        std::string params;
        std::string err;
    };
    const std::string d = dir.path;
    const row rows[] = {
        {"", "[png] Error: No path given, as in -o png:path=out/f-%06d.png!\n"},
        {":path=" + d + "/f.png",
         "[png] Error: Path '" + d + "/f.png' has no frame number field (%d or %0Nd, as in out/f-%06d.png)!\n"},
        {":path=" + d + "/%s%d.png",
         "[png] Error: Path '" + d + "/%s%d.png' has a '%' that is no number field (%d or %0Nd; %% for a '%')!\n"},
        {":path=" + d + "/%n.png",
         "[png] Error: Path '" + d + "/%n.png' has a '%' that is no number field (%d or %0Nd; %% for a '%')!\n"},
        {":path=" + d + "/%d-%03d.png", "[png] Error: Path '" + d + "/%d-%03d.png' has more than one number field!\n"},
        {":path=" + d + "/%020d.png",
         "[png] Error: Path '" + d + "/%020d.png' has a bad number field (%d or %0Nd, N from 1 to 10)!\n"},
        {":path=" + d + "/none/%d.png",
         "[png] Error: Can't write pictures into folder '" + d + "/none' (No such file or directory)!\n"},
        {":path=" + file + "/%d.png",
         "[png] Error: Can't write pictures into folder '" + file + "' (Not a directory)!\n"},
        {":path=" + d + "/%d.png,first=0", "[png] Error: Invalid first frame: first=0, must be 1 or more!\n"},
        {":path=" + d + "/%d.png,first=5,last=4",
         "[png] Error: Invalid last frame: last=4, must be 0 or first=5 or more!\n"},
        {":path=" + d + "/%d.png,every=0", "[png] Error: Invalid step: every=0, must be 1 or more!\n"},
        {":path=" + d + "/%d.png,matrix=2020", "[png] Error: Invalid matrix: matrix=2020, must be -1, 601 or 709!\n"},
        {":path=" + d + "/%d.png,bits=10", "[png] Error: Invalid depth: bits=10, must be 0, 8 or 16!\n"},
    };
    // Real frames are supplied, so an export that wrongly accepted its parameters would leave
    // pictures behind.
    const std::string clip = run_clipgen({"-n", "2", "-w", "16", "-h", "16"});
    for (const row &c : rows) {
        const run_result r = run_fyrn({"-i", "420p:w=16,h=16", "-o", "png" + c.params}, clip);
        EXPECT_EQ(r.status, 1) << c.params;
        EXPECT_EQ(r.err, c.err + "[fyrn_init] Error: Init failed on 'png'!\n") << c.params;
        // Also shows that the missing folder 'none' is not created along the way.
        EXPECT_EQ(dir.files(), std::set<std::string>{"plain"}) << c.params;
    }
    // A folder that takes no new files, for a user the permissions bind.
    if (geteuid() != 0) {
        const std::string locked = d + "/locked";
        fs::create_directory(locked);
        // Without write permission the folder can be entered and listed, but no file can be
        // created in it.
        fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
        const run_result r = run_fyrn({"-i", "420p:w=16,h=16", "-o", "png:path=" + locked + "/%d.png"}, clip);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "[png] Error: Can't write pictures into folder '" + locked +
                             "' (Permission denied)!\n[fyrn_init] Error: Init failed on 'png'!\n");
        // The destructor of folder widens the rights of the top folder only, so this one is put
        // back here.
        fs::permissions(locked, fs::perms::owner_all);
    }
}

// A disk that fills up: a tiny file system of its own where the test may
// mount one (as root, in a mount namespace of its own), else a file size
// limit, which fails the writes the same way. Either way the run fails with
// the frame and the cause named, and no picture, whole or cut, nor any
// temporary file is left.
TEST(PngE2e, FullDiskLeavesNothingHalfWritten) {
    folder dir("png-full");
    // Noise compresses badly, which keeps a picture of 9216 bytes before compression too large for
    // the file size limit used further down.
    const std::string clip = run_clipgen({"-n", "3", "-w", "64", "-h", "48", "--noise", "40"});
    const std::string input = dir.path + "/in.yuv";
    std::FILE *f = std::fopen(input.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(clip.data(), 1, clip.size(), f);
    std::fclose(f);
    const std::string out = dir.path + "/full";
    fs::create_directory(out);
    // The messages go beside the output folder, not into it, so they can still be written when
    // that folder is full. The command ends up inside single quotes, so no part of it may contain
    // one.
    const std::string chain = std::string(FYRN_BINARY) + " -i 420p:w=64,h=48 -o png:path=" + out + "/f-%03d.png < " +
                              input + " 2> " + dir.path + "/err";
    // A mount of 8 KiB, filled to the last block before the run.
    // What the folder holds after the run, as the run left it.
    const std::string listing = "; ls -A " + out + " | grep -vx fill > " + dir.path + "/listing; true";
    // The mount is gone once the inner shell ends, so status and listing are written from within,
    // to the folder outside it. The filler is left out of the listing, and the closing 'true' is
    // needed because grep fails when it prints no line.
    const std::string mounted = "unshare -m sh -c 'mount -t tmpfs -o size=8k tmpfs " + out + " && (cat /dev/zero > " +
                                out + "/fill 2>/dev/null; " + chain + "; echo $? > " + dir.path + "/status" + listing +
                                ")' 2>/dev/null";
    std::string cause = "No space left on device";
    // A failed unshare or mount gives a non-zero exit or leaves no status file; either one leads
    // to the second way.
    if (std::system(mounted.c_str()) != 0 || !fs::exists(dir.path + "/status")) {
        cause = "File too large";
        // Going over the limit raises XFSZ, which by default kills the process. Ignored here, and
        // so in the fyrn started from this shell too, it lets the write fail with an error that
        // can be reported. The limit counts blocks, 2 KiB in all for shells with 512-byte blocks
        // and 4 KiB for those with 1024.
        const std::string limited =
            "sh -c 'trap \"\" XFSZ; ulimit -f 4; " + chain + "; echo $? > " + dir.path + "/status" + listing + "'";
        ASSERT_EQ(std::system(limited.c_str()), 0);
    }
    EXPECT_EQ(read_file(dir.path + "/status"), "1\n");
    // The message is the whole of stderr: the run stops at frame 1 and does not go on to fail on
    // the other two.
    EXPECT_EQ(read_file(dir.path + "/err"), "[png] Error: Frame 1 - write failed: '" + out + "/f-001.png' (" + cause + ")!\n");
    // ls -A lists names with a leading dot as well, so a hidden temporary file would show up here.
    EXPECT_EQ(read_file(dir.path + "/listing"), "");
}
