// Registration of firmware and OSD logo files against the real schema and real files: combined
// firmware files signed by the openssl command with the build's test key, single firmware files'
// first lines, OSD logo bitmaps, refused paths and bad files, each refusal leaving nothing behind.
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "queue_ops_fixture.h"
#include "vorn_core_download_registration.h"
#include "vorn_core_download_test_files.h"

namespace {

namespace fs = std::filesystem;
using download_test::blocks;
using download_test::sub_file_spec;
using download_test::write_file;
using queue_ops_test::Param;

// Fixture for registrations against a private download root. A test builds file bytes, puts them
// in the tree with place(), calls register_file(), then reads both sides of the outcome: the table
// through row() and value(), the tree through root.listing(). Both directories are new for each
// test, so a listing can be compared whole.
class RegistrationTest : public queue_ops_test::QueueOpsTest {
protected:
    // A file in the tree (directories made) with its row; the path relative to the root.
    void place(const std::string &path, const std::string &name, const std::string &bytes, int type = 0)
    {
        // Directories that already exist are accepted. A second call with the same name rewrites
        // the file but inserts another row, so a loop that reuses a name has to delete the old row
        // first.
        fs::create_directories(root.path() + "/" + path);
        write_file(root.path() + "/" + path + "/" + name, bytes);
        add_row(path, name, type);
    }
    void add_row(const std::string &path, const std::string &name, int type = 0)
    {
        // The table's type id is one more than the request's type: firmware is 0 in a request and
        // 1 here, an OSD logo 1 and 2. Only the three columns named are filled, so row() gives "-
        // - false -" until a registration succeeds.
        exec("INSERT INTO core_ftp_files (ftp_file_type_id, path, filename) VALUES (?, ?, ?)",
             {Param::of(type + 1), Param::of(path), Param::of(name)});
    }
    // Returns the result code unchanged. In these tests -500 goes with a file that cannot be read
    // or accepted, -501 with a refused path, name or type, and -511 with an unknown extension.
    int register_file(const std::string &path, const std::string &name, int type = 0)
    {
        auto request = queue_ops_test::zeroed<vorn_core_download_ftp_file>();
        std::snprintf(request.ftp_file_identifier.path, sizeof request.ftp_file_identifier.path, "%s", path.c_str());
        std::snprintf(request.ftp_file_identifier.filename, sizeof request.ftp_file_identifier.filename, "%s",
                      name.c_str());
        request.type = type;
        return vorn_core_download_register_file(connection, root.path().c_str(), &request);
    }
    // "version class registered parent" of a row, or "<null>".
    std::string row(const std::string &name)
    {
        // The left joins keep a row that has no class or parent, and the coalesces are needed
        // because one NULL would turn the whole concatenation into NULL. The lookup goes by file
        // name alone, so it suits names that occur once in the table.
        return value("SELECT coalesce(f.version, '-') || ' ' || coalesce(c.enum_value::text, '-') || ' ' || "
                     "(f.registered IS NOT NULL)::text || ' ' || coalesce(p.filename, '-') FROM core_ftp_files f "
                     "LEFT JOIN target_processor_class_type c USING (target_processor_class_type_id) "
                     "LEFT JOIN core_ftp_files p ON p.core_ftp_file_id = f.parent_core_ftp_file_id "
                     "WHERE f.filename = ?",
                     {Param::of(name)});
    }
    // The log since log_mark() holds the text (none given: anything).
    void expect_logged(const char *text)
    {
        // A null text lets the case tables skip the check for accepted files. log_mark() has to
        // come before the call under test, or a line from an earlier case could match.
        if (text) {
            EXPECT_NE(std::string::npos, logged_since_mark().find(text)) << logged_since_mark();
        }
    }
    std::string signed_file(const std::vector<std::string> &header, const std::vector<sub_file_spec> &subs)
    {
        // Signing keeps its scratch files in work, so they cannot turn up in root.listing().
        return download_test::sign(download_test::combined_payload(header, subs), work.path());
    }
    // Two sub-files, bodies padded to 16 bytes.
    std::vector<sub_file_spec> two_subs()
    {
        // SZ has to equal the padded body: 22 bytes of text become 32, and 14 become 16. SL is the
        // number of header blocks, so the second sub-file spreads its tags over two. SV4.1.17
        // differs from the body's R4.1 P7, which shows where a version was taken from.
        return {{{"SL1 DF2 EX1 SZ32 SV4.1.17"}, pad("R4.1 P7 D2\nfirst image")},
                {{"SL2 DF1 EX1", "SZ16 SV1.0.3"}, pad("R1.0 P3\nsecond")}};
    }
    static std::string pad(std::string body)
    {
        // Rounds up to the next multiple of 16: for 22 bytes, 37 / 16 is 2, giving 32. A body of
        // exactly 16 stays at 16.
        body.resize((body.size() + 15) / 16 * 16, '.');
        return body;
    }

    download_test::temp_dir root, work;
};

// Follows a good file with two sub-files through a first and a repeated registration. An extracted
// file's name is built from the DF and SV tags of its header, with dashes for the dots: DF2 and
// SV4.1.17 give valt2_rel_4-1-17.
TEST_F(RegistrationTest, SignedCombinedFileIsSplitAndRegisteredWithItsSubFiles)
{
    // ML2 gives the file header two blocks, so the FV tag has to be found in the second one.
    place("fw/2026", "bundle.tamsu", signed_file({"ML2 NI2", "FV5.6.7"}, two_subs()));
    log_mark();
    ASSERT_EQ(0, register_file("fw/2026", "bundle.tamsu")) << logged_since_mark();

    // The combined file's version is its FV tag. Its class stays null; here its sub-files belong
    // to two different classes.
    EXPECT_EQ("5.6.7 - true -", row("bundle.tamsu"));
    // The children's version and class come from their own first lines, not from SV and DF.
    EXPECT_EQ("4.1.7 2 true bundle.tamsu", row("valt2_rel_4-1-17_tamsu_extract.all"));
    // This body has no D tag, which yields class 1.
    EXPECT_EQ("1.0.3 1 true bundle.tamsu", row("valt1_rel_1-0-3_tamsu_extract.all"));
    EXPECT_EQ("fw/2026", value("SELECT path FROM core_ftp_files WHERE filename = 'valt1_rel_1-0-3_tamsu_extract.all'"));
    const std::string dir = root.path() + "/fw/2026/";
    // The extracted file is the whole body, first line and padding included, without any of its
    // header blocks.
    EXPECT_EQ(pad("R4.1 P7 D2\nfirst image"), download_test::read_file(dir + "valt2_rel_4-1-17_tamsu_extract.all"));
    EXPECT_EQ(pad("R1.0 P3\nsecond"), download_test::read_file(dir + "valt1_rel_1-0-3_tamsu_extract.all"));
    // Comparing the whole tree also shows that extraction leaves no temporary file beside the
    // results.
    EXPECT_EQ((std::vector<std::string>{"fw", "fw/2026", "fw/2026/bundle.tamsu",
                                        "fw/2026/valt1_rel_1-0-3_tamsu_extract.all",
                                        "fw/2026/valt2_rel_4-1-17_tamsu_extract.all"}),
              root.listing());

    // Registering again overwrites the sub-files and keeps one row each.
    ASSERT_EQ(0, register_file("fw/2026", "bundle.tamsu"));
    // One row for the combined file and two for its sub-files; inserting the children again would
    // have made five.
    EXPECT_EQ("3", value("SELECT count(*) FROM core_ftp_files WHERE path = 'fw/2026'"));
}

// A combined file without a sub-file registers its own row with its version, and no child row.
TEST_F(RegistrationTest, CombinedFileWithoutSubFilesRegistersItsOwnRow)
{
    // With NI0 the signed part is only the empty block and one header block, 64 bytes.
    place("fw", "empty.tamsu", signed_file({"ML1 NI0 FV5.6.7"}, {}));
    log_mark();
    ASSERT_EQ(0, register_file("fw", "empty.tamsu")) << logged_since_mark();
    EXPECT_EQ("5.6.7 - true -", row("empty.tamsu"));
    EXPECT_EQ("1", value("SELECT count(*) FROM core_ftp_files"));
    EXPECT_EQ((std::vector<std::string>{"fw", "fw/empty.tamsu"}), root.listing());
}

// Class 7 still goes into the extracted name through DF7, but the row's class stays null: an
// unknown class costs the row its class and not its registration.
TEST_F(RegistrationTest, SubFileOfAProcessorClassNotInTheDatabaseKeepsItsRow)
{
    // As a single file of such a class is registered without a class, so is such a sub-file.
    place("fw", "bundle.tamsu", signed_file({"ML1 NI1 FV5.6.7"}, {{{"SL1 DF7 EX1 SZ16 SV7.0.1"}, pad("R7.0 P1 D7\n")}}));
    place("fw", "single.all", "R7.0 P1 D7\n");
    ASSERT_EQ(0, register_file("fw", "bundle.tamsu"));
    ASSERT_EQ(0, register_file("fw", "single.all"));
    EXPECT_EQ("7.0.1 - true -", row("single.all"));
    EXPECT_EQ("7.0.1 - true bundle.tamsu", row("valt7_rel_7-0-1_tamsu_extract.all"));
}

// The result is -500 for every case, so the logged text is what tells which check refused the
// file. Without it a case could pass because some earlier check had stopped the file.
TEST_F(RegistrationTest, RefusedCombinedFilesWriteNothing)
{
    const std::string payload = download_test::combined_payload({"ML1 NI2 FV5.6.7"}, two_subs());
    std::string good = signed_file({"ML1 NI2 FV5.6.7"}, two_subs());
    std::string tampered = good;
    // 200 bytes from the end lies ahead of the 128-byte authentication block, in the signed part.
    // The signature can still be decrypted, but the digest in it no longer matches the file.
    tampered[good.size() - 200] ^= 0x01;
    std::string wrong_signature = good;
    // Damage to the signature itself makes the decryption fail, before there is a digest to
    // compare.
    wrong_signature.back() ^= 0x01;
    // Files with bad tags are signed correctly, so the digest passes and the tag check has to
    // refuse them. The NI9 and NI-1 files hold no sub-file header, so the count itself is refused.
    // SZ24 fits its 32-byte body but is no multiple of 16, SZ-16 is refused with that same
    // message, and SZ4096 overruns a body of 16. The ML9 file really has nine header blocks, so it
    // is the length that is refused and not a lack of blocks.
    const struct {
        const char *what;
        std::string bytes;
        const char *logged;
    } cases[] = {
        {"a byte of a body changed", tampered, "could not validate MD5"},
        {"the signature changed", wrong_signature, "RSA_public_decrypt failed"},
        {"shorter than the authentication block", good.substr(0, 127), "cannot be a combined firmware file"},
        {"empty", "", "cannot be a combined firmware file"},
        {"unsigned", download_test::combined_payload({"ML1 NI2 FV5.6.7"}, two_subs()) + std::string(128, 'x'),
         "RSA_public_decrypt failed"},
        {"nine sub-files", signed_file({"ML1 NI9 FV5.6.7"}, {}), "9 sub-files"},
        {"a negative number of sub-files", signed_file({"ML1 NI-1 FV5.6.7"}, {}), "-1 sub-files"},
        // The digest signed differs from the file's in its last byte, or in its first.
        {"a signed digest whose last byte differs", download_test::sign(payload, work.path(), 15),
         "could not validate MD5"},
        {"a signed digest whose first byte differs", download_test::sign(payload, work.path(), 0),
         "could not validate MD5"},
        {"a size not a multiple of 16",
         signed_file({"ML1 NI1 FV5.6.7"}, {{{"SL1 DF2 EX1 SZ24 SV4.1.17"}, pad("R4.1\nbody") + pad("rest")}}),
         "not a multiple of 16"},
        {"a size beyond the file", signed_file({"ML1 NI1 FV5.6.7"}, {{{"SL1 DF2 EX1 SZ4096 SV4.1.17"}, pad("R4.1\n")}}),
         "overrun"},
        {"a negative size", signed_file({"ML1 NI1 FV5.6.7"}, {{{"SL1 DF2 EX1 SZ-16 SV4.1.17"}, pad("R4.1\n")}}),
         "not a multiple of 16"},
        {"ML 9", signed_file({"ML9 NI1 FV5.6.7", "", "", "", "", "", "", "", ""}, two_subs()), "length tag 9"},
        {"SL 8", signed_file({"ML1 NI1 FV5.6.7"}, {{{"SL8 DF2 EX1 SZ16 SV4.1.17"}, pad("R4.1\n")}}), "length tag 8"},
        {"no FV", signed_file({"ML1 NI2"}, two_subs()), "could not parse version tag"},
        {"no EX", signed_file({"ML1 NI1 FV1.2.3"}, {{{"SL1 DF2 SZ16 SV4.1.17"}, pad("R4.1\n")}}), "file_extension"},
        {"block 0 not empty", [&] {
             std::string payload = download_test::combined_payload({"ML1 NI2 FV5.6.7"}, two_subs());
             // Changed before signing, so the digest matches and the check of the first 32 bytes
             // is the one that refuses.
             payload[3] = 'x';
             return download_test::sign(payload, work.path());
         }(),
         "could not validatae empty block"},
        // The second sub-file has no R tag: the first, already extracted, is not left behind either.
        {"a sub-file without its version",
         signed_file({"ML1 NI2 FV5.6.7"}, {two_subs()[0], {{"SL1 DF1 EX1 SZ16 SV1.0.3"}, pad("P3 D1\n")}}),
         "could not parse version tag P3 D1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // All cases use one file name, so the row of the previous case has to go before place()
        // adds the next.
        exec("DELETE FROM core_ftp_files");
        place("fw", "bundle.tamsu", c.bytes);
        log_mark();
        EXPECT_EQ(-500, register_file("fw", "bundle.tamsu"));
        expect_logged(c.logged);
        // No sub-file may remain, even where an earlier one in the same file was good.
        EXPECT_EQ((std::vector<std::string>{"fw", "fw/bundle.tamsu"}), root.listing());
        // The combined file's own row has to stay as add_row() left it, although its FV tag was
        // readable in several of these cases.
        EXPECT_EQ("- - false -", row("bundle.tamsu"));
        EXPECT_EQ("1", value("SELECT count(*) FROM core_ftp_files"));
    }
}

// The version is R's major and minor number followed by P, and the class is D. A missing P counts
// as 0 and a missing D as class 1, so "R1.2" gives "1.2.0 1".
TEST_F(RegistrationTest, SingleFirmwareFirstLine)
{
    // Other text may stand before the R, a space may follow it, and P-1 keeps its minus sign.
    // 99999999999 is more than a 32-bit int can hold (2147483647) and is refused instead of being
    // wrapped or clipped. A null row stands for one left unregistered.
    const struct {
        const char *first_line;
        int result;
        const char *row;
    } cases[] = {
        {"R1.2\n", 0, "1.2.0 1 true -"},
        {"R1.2 P3 D2\nrest of the image", 0, "1.2.3 2 true -"},
        {"image R 4 . 5 P-1 D2", -500, nullptr}, // no '.' right after the major number
        {"image R 4.5 P-1 D2", 0, "4.5.-1 2 true -"},
        {"P3 D2\n", -500, nullptr},
        {"VER R1.2\n", -500, nullptr}, // the first R is the one in VER
        {"", -500, nullptr},
        {"R99999999999.1\n", -500, nullptr},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.first_line);
        // The extension is what follows the last dot, so ".v2" in the middle does no harm. The
        // counter gives each case a row of its own for row() to find.
        std::string name = "image" + std::to_string(n++) + ".v2.all";
        place("fw", name, c.first_line);
        EXPECT_EQ(c.result, register_file("fw", name));
        EXPECT_EQ(c.row ? c.row : "- - false -", row(name));
    }
    // Only the first 95 characters of the line count.
    place("fw", "long.valt1", std::string(95, ' ') + "R1.2");
    // The R is character 96 here, one past the part that counts. In the next file the tag ends at
    // character 94 and is found.
    EXPECT_EQ(-500, register_file("fw", "long.valt1"));
    place("fw", "edge.valt2", std::string(90, ' ') + "R1.2");
    EXPECT_EQ(0, register_file("fw", "edge.valt2"));
}

// Both 256 x 64 and 128 x 32 are accepted, although the messages for other sizes name only 256 and
// 64. A negative height means rows stored from the top down, and its size is judged without the
// sign.
TEST_F(RegistrationTest, LogoBitmaps)
{
    std::string truncated = download_test::bitmap(256, 64);
    // Ends the file inside the 54 bytes of headers.
    truncated.resize(40);
    std::string no_magic = download_test::bitmap(256, 64);
    no_magic[0] = 'X';
    // A data offset of 1078, which leaves room for 256 colour entries of four bytes, is accepted;
    // 2000 and 20 are refused as a bad header. A row of 256 pixels takes 768 bytes and needs no
    // padding, so 64 rows take 49152 bytes, and a file only one byte short of that is refused.
    const struct {
        const char *what;
        std::string bytes;
        int result;
        const char *logged;
    } cases[] = {
        {"256 x 64", download_test::bitmap(256, 64), 0, nullptr},
        {"128 x 32", download_test::bitmap(128, 32), 0, nullptr},
        {"top-down 256 x -64", download_test::bitmap(256, -64), 0, nullptr},
        {"colour table before the pixels", download_test::bitmap(256, 64, 24, 54 + 1024), 0, nullptr},
        {"300 x 64", download_test::bitmap(300, 64), -500, "bitmap width 300 != 256"},
        {"256 x 65", download_test::bitmap(256, 65), -500, "bitmap height 65 != 64"},
        {"top-down 256 x -65", download_test::bitmap(256, -65), -500, "bitmap height -65 != 64"},
        {"32-bit", download_test::bitmap(256, 64, 32), -500, "pixel depth 32 != 24"},
        {"no width", download_test::bitmap(0, 64), -500, "has no pixels"},
        {"truncated header", truncated, -500, "unable to read bitmap header"},
        {"data offset 2000", download_test::bitmap(256, 64, 24, 2000), -500, "unable to read bitmap header"},
        {"data offset inside the header", download_test::bitmap(256, 64, 24, 20), -500,
         "unable to read bitmap header"},
        {"pixels cut short", download_test::bitmap(256, 64).substr(0, 54 + 256 * 3 * 64 - 1), -500,
         "unable to read bitmap from"},
        {"no pixels at all", download_test::bitmap(256, 64).substr(0, 54), -500, "unable to read bitmap from"},
        {"not a bitmap", no_magic, -500, "not a bitmap file"},
        {"empty", "", -500, "not a bitmap file"},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string name = "logo" + std::to_string(n++) + ".bmp";
        place("logos", name, c.bytes, 1);
        log_mark();
        EXPECT_EQ(c.result, register_file("logos", name, 1));
        expect_logged(c.logged);
        // The leading space is an empty version: an accepted logo gets an empty text there, not a
        // null, while its class stays null.
        EXPECT_EQ(c.result == 0 ? " - true -" : "- - false -", row(name));
    }
}

// Calls the loader directly. It accepts a 2 x 1 picture, so the size limits of logos are applied
// outside it.
TEST_F(RegistrationTest, BitmapPixelsComeBackRedGreenBlue)
{
    write_file(work.path() + "/two.bmp", download_test::bitmap(2, 1));
    vorn_core_bitmap_header header;
    uint8_t *pixels = nullptr;
    // On success the loader hands over a buffer that the caller has to release with free().
    ASSERT_EQ(0, valt_vorn_core_bitmap_load((work.path() + "/two.bmp").c_str(), &pixels, &header));
    ASSERT_NE(nullptr, pixels);
    // Blue 0x10, green 0x20, red 0x30 on disk, then the row's padding.
    EXPECT_EQ(0x30, pixels[0]);
    EXPECT_EQ(0x20, pixels[1]);
    EXPECT_EQ(0x10, pixels[2]);
    // The blue of the second pixel: its bytes are swapped too, not only those of the first. On
    // disk the row is 6 colour bytes and 2 of padding.
    EXPECT_EQ(0x10, pixels[5]);
    std::free(pixels);
}

// The files outside the root are valid and have rows, so a path that got through would register
// with success and fail the test, instead of being refused for some other reason.
TEST_F(RegistrationTest, PathsOutsideTheRootAreRefusedAndNothingIsWrittenThere)
{
    download_test::temp_dir outside;
    place("fw", "image.all", "R1.2\n");
    write_file(outside.path() + "/image.all", "R9.9\n");
    // If this bundle were followed, its two sub-files would be extracted beside it and show up in
    // outside.listing().
    write_file(outside.path() + "/bundle.tamsu", signed_file({"ML1 NI2 FV5.6.7"}, two_subs()));
    fs::create_symlink(outside.path(), root.path() + "/out");
    // A real directory, so that "fw//in" is refused for its double slash and not because nothing
    // is there.
    fs::create_directories(root.path() + "/fw/in");
    fs::create_symlink(outside.path() + "/image.all", root.path() + "/fw/link.all");
    add_row("fw", "link.all");
    add_row("out", "image.all");
    add_row("out", "bundle.tamsu");

    // The form of the path is judged first: "fw/../fw" leads back into the tree and is refused all
    // the same. A directory link has a harmless form and is caught when the path is resolved, with
    // -501 as well. A link in place of the file itself gives -500, like a file that cannot be
    // opened.
    const struct {
        const char *path;
        const char *name;
        int result;
    } cases[] = {
        {"../" , "image.all", -501},
        {"fw/..", "image.all", -501},
        {"fw/../fw", "image.all", -501},
        {"..", "image.all", -501},
        {"/etc", "passwd.all", -501},
        {"fw//in", "image.all", -501},
        {"fw/", "image.all", -501},
        {"fw/\x01", "image.all", -501},
        {"fw", "../fw/image.all", -501},
        {"fw", "sub/image.all", -501},
        {"fw", "image\n.all", -501},
        {"fw", "..", -501},
        {"fw", "", -501},
        {"out", "image.all", -501},      // a directory link that leads out of the tree
        {"out", "bundle.tamsu", -501},
        {"fw", "link.all", -500},        // a file link is never followed
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.path) + " | " + c.name);
        log_mark();
        EXPECT_EQ(c.result, register_file(c.path, c.name));
        // The wording is left open here, but a refusal without any log line fails.
        EXPECT_FALSE(logged_since_mark().empty());
    }
    EXPECT_EQ("- - false -", row("link.all"));
    EXPECT_EQ((std::vector<std::string>{"bundle.tamsu", "image.all"}), outside.listing());

    // An extracted name that exists as a link to a file outside: the link is replaced, the file
    // outside is left as it was.
    place("fw", "bundle.tamsu", signed_file({"ML1 NI2 FV5.6.7"}, two_subs()));
    fs::create_symlink(outside.path() + "/image.all", root.path() + "/fw/valt2_rel_4-1-17_tamsu_extract.all");
    ASSERT_EQ(0, register_file("fw", "bundle.tamsu"));
    EXPECT_EQ("R9.9\n", download_test::read_file(outside.path() + "/image.all"));
    // symlink_status() looks at the entry itself; status() would follow a link that was still
    // there and report a regular file too.
    EXPECT_EQ(fs::file_type::regular,
              fs::symlink_status(root.path() + "/fw/valt2_rel_4-1-17_tamsu_extract.all").type());
    EXPECT_EQ((std::vector<std::string>{"bundle.tamsu", "image.all"}), outside.listing());
}

// One tree serves all cases. Odd entries have good names and, except for norow.all, rows, so only
// their own defect can refuse them.
TEST_F(RegistrationTest, BadRequestsAndBadFiles)
{
    fs::create_directories(root.path() + "/fw/dir.all");
    add_row("fw", "dir.all");
    place("fw", "empty.all", "");
    place("fw", "ok.all", "R1.2\n");
    // Huge files: sparse, so that nothing is read beyond what registration needs.
    place("fw", "huge.all", "R3.4 D2\n");
    // 5 GiB is more than a 32-bit size can hold. The LL is needed because the shift would overflow
    // an int.
    ASSERT_EQ(0, truncate((root.path() + "/fw/huge.all").c_str(), 5LL << 30));
    place("fw", "huge.tamsu", std::string(32, ' '));
    // Too large a combined file is refused with the same message as one that is too short.
    ASSERT_EQ(0, truncate((root.path() + "/fw/huge.tamsu").c_str(), 5LL << 30));
    // Opening a FIFO for reading normally waits for a writer. None comes here, so an open that
    // waits would hang the test.
    mkfifo((root.path() + "/fw/pipe.all").c_str(), 0600);
    add_row("fw", "pipe.all");
    // Written without place(), so it has a good version but no row. Registration fills in the row
    // of the requested file and does not create one.
    write_file(root.path() + "/fw/norow.all", "R1.2\n");

    // The files with a bad extension or type are not in the tree, yet they give -501 or -511 and
    // not -500: name and type are judged before the file is opened. Extensions are case-sensitive
    // and belong to a type, so ".all" is unknown for a logo.
    const struct {
        const char *path;
        std::string name;
        int type;
        int result;
        const char *logged;
    } cases[] = {
        {"fw", "ok.all", 0, 0, nullptr},
        {"fw", "huge.all", 0, 0, nullptr},
        {"fw", "huge.tamsu", 0, -500, "cannot be a combined firmware file"},
        {"fw", "dir.all", 0, -500, "could not open"},
        {"fw", "pipe.all", 0, -500, "could not open"},
        {"fw", "missing.all", 0, -500, "could not open"},
        // a file in a directory that is not there could not be read either
        {"no/such/dir", "image.all", 0, -500, "directory no/such/dir cannot be resolved"},
        {"fw/ok.all", "image.all", 0, -500, "could not open"},
        {"fw", "empty.all", 0, -500, "could not parse version tag"},
        {"fw", "norow.all", 0, -500, "could not be registered"},
        {"fw", "firmware", 0, -501, "must have an extension"},
        {"fw", "image.bin", 0, -511, "firmware filename (image.bin) has unknown extension"},
        {"fw", "image.ALL", 0, -511, "has unknown extension"},
        {"fw", "logo.BMP", 1, -511, "OSD logo filename (logo.BMP) has unknown extension"},
        {"fw", "image.all", 1, -511, "has unknown extension"},
        {"fw", "image.all", 2, -501, "invalid file type 2"},
        {"fw", std::string(255, 'a'), 0, -501, "must have an extension"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        log_mark();
        EXPECT_EQ(c.result, register_file(c.path, c.name, c.type));
        expect_logged(c.logged);
    }
    // The version and class come from the first line alone, whatever the size of the file.
    EXPECT_EQ("3.4.0 2 true -", row("huge.all"));
    EXPECT_EQ((std::vector<std::string>{"fw", "fw/dir.all", "fw/empty.all", "fw/huge.all", "fw/huge.tamsu",
                                        "fw/norow.all", "fw/ok.all", "fw/pipe.all"}),
              root.listing());
}

TEST_F(RegistrationTest, TooLongLocalPath)
{
    // Root, path and name joined by two slashes: 4096 characters with the terminating NUL is too long.
    const std::string path(255, 'p'), name = "image.all";
    for (size_t total : {4095u, 4096u}) {
        SCOPED_TRACE(total);
        // Path, name and slashes take 255 + 9 + 2 = 266 characters, which leaves roots of 3829 and
        // 3830. register_file() always passes the real root, so the request is built by hand here.
        const std::string local_root(total - path.size() - name.size() - 2, 'r');
        auto request = queue_ops_test::zeroed<vorn_core_download_ftp_file>();
        std::snprintf(request.ftp_file_identifier.path, sizeof request.ftp_file_identifier.path, "%s", path.c_str());
        std::snprintf(request.ftp_file_identifier.filename, sizeof request.ftp_file_identifier.filename, "%s",
                      name.c_str());
        log_mark();
        // one byte shorter passes the length check and meets a root that is not there
        EXPECT_EQ(total == 4096 ? -501 : -500, vorn_core_download_register_file(connection, local_root.c_str(), &request));
        // The message has to appear for 4096 and be absent for 4095; the result codes alone would
        // not show which check refused.
        EXPECT_EQ(total == 4096, logged_since_mark().find("complete path is too long") != std::string::npos)
            << logged_since_mark();
    }
}

} // namespace
