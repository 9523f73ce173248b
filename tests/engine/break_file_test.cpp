// The piece format without a platform: header bytes, piece names, the check
// of a header read back, the stored-name rule, the 99-piece capacity and the
// piece-full rule.
#include "engine/break_file.h"

#include <gtest/gtest.h>

#include <string>

#include "selection/file_list.h"

namespace ferrix {
namespace {

// Pins the piece format down with literal values: headers are compared byte for byte, sizes and
// counts as exact numbers. Headers from BuildBreakFileHeader go the full circle, since the same
// function supplies the input that ExamineBreakFileHeader judges, either as built or patched at
// fixed offsets. BreakState carries the piece number and the bytes taken from one call to the
// next, so the tests that use it first set the state a run would have reached. No drive or file is
// touched; a FileList with one blank entry stands for the run's list.
struct HeaderCase {
    const char* name;
    int piece;
    bool final;
    const char* expected;  // all 80 bytes
};

TEST(BreakFileHeaderTest, BytesFollowTheFormatForEveryKindOfPiece) {
    // Offsets in each expected string: signature 0 to 21, version 23 to 26, name 40 to 51 padded
    // with blanks, number 53 and 54, FINAL or five blanks from 56, and VREND in the last five
    // bytes, 75 to 79. A shift of one column breaks the offsets used by HeaderWithName below.
    const HeaderCase cases[] = {
        {"BIGFILE.DAT", 1, false,
         "Valdrun Systems FERRIX 2.10 Broken File BIGFILE.DAT  01                    VREND"},
        {"BIGFILE.DAT", 2, false,
         "Valdrun Systems FERRIX 2.10 Broken File BIGFILE.DAT  02                    VREND"},
        {"BIGFILE.DAT", 3, true,
         "Valdrun Systems FERRIX 2.10 Broken File BIGFILE.DAT  03 FINAL              VREND"},
        {"BIGFILE", 1, false,
         "Valdrun Systems FERRIX 2.10 Broken File BIGFILE      01                    VREND"},
        {"BIGFILE", 99, true,
         "Valdrun Systems FERRIX 2.10 Broken File BIGFILE      99 FINAL              VREND"},
        {"A.B", 10, false,
         "Valdrun Systems FERRIX 2.10 Broken File A.B          10                    VREND"},
        {"ABCDEFGH.XYZ", 1, true,
         "Valdrun Systems FERRIX 2.10 Broken File ABCDEFGH.XYZ 01 FINAL              VREND"},
    };
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " piece " + std::to_string(c.piece));
        const std::string header = BuildBreakFileHeader(c.name, c.piece, c.final);
        // Checked apart from the text so that a padding mistake shows as a wrong length, not just
        // as two long strings that differ.
        EXPECT_EQ(header.size(), kHeaderSize);
        EXPECT_EQ(header, c.expected);
    }
}

TEST(PieceNameTest, NamePartThenPeriodUnderscoreAndTwoDigits) {
    struct Case {
        const char* fileName;
        int number;
        const char* expected;
    };
    const Case cases[] = {
        {"BIGFILE.DAT", 1, "BIGFILE._01"},
        {"BIGFILE.DAT", 9, "BIGFILE._09"},
        {"BIGFILE.DAT", 10, "BIGFILE._10"},
        {"BIGFILE.DAT", 99, "BIGFILE._99"},
        {"BIGFILE", 2, "BIGFILE._02"},
        {"ABCDEFGH.XYZ", 3, "ABCDEFGH._03"},
        {"A.B", 5, "A._05"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fileName);
        BreakState state;
        state.pieceBaseName = NamePart(c.fileName);
        // NextPieceName raises the number before it forms the name, so the state starts one lower:
        // 0 gives "._01", and 9 gives "._10" without a leading zero.
        state.pieceNumber = c.number - 1;
        FileList list;
        // The piece name is stored in the list entry whose index is passed, so entry 0 must exist
        // before the call.
        list.entries.emplace_back();
        NextPieceName(state, list, 0);
        EXPECT_EQ(TargetNameOf(list, 0), c.expected);
        EXPECT_EQ(state.pieceNumber, c.number);
    }
}

// One period at most, with something before it: "BIGFILE" and "A" pass, ".DAT" and "A.B.C" do not.
// Lower case is accepted, while path separators, a drive colon, wildcards, blanks, control
// characters and bytes above ASCII are refused, so a name taken from a header cannot lead out of
// the target directory.
TEST(StoredNameTest, OnlyPlainDosFileNamesAreTaken) {
    struct Case {
        // A std::string, not a character pointer, because one case holds a zero byte: built with
        // its length of 3 it stays "A\0B", where a pointer would end at "A" and be accepted.
        std::string name;
        bool plain;
    };
    const Case cases[] = {
        {"BIGFILE.DAT", true},
        {"BIGFILE", true},
        {"bigfile.dat", true},
        {"A", true},
        {"$~#!-_@.{}'", true},
        {"", false},
        {".", false},
        {"..", false},
        {".DAT", false},
        {"..\\EVIL", false},
        {"DIR\\FILE", false},
        {"\\ROOT.TXT", false},
        {"../evil", false},
        {"/etc/passwd", false},
        {"C:FILE.TXT", false},
        {"A B", false},
        {"A*.DAT", false},
        {"A?", false},
        {"A.B.C", false},
        {"A\"B", false},
        {"A<B>", false},
        {"A|B", false},
        {std::string("A\0B", 3), false},
        {"A\x01", false},
        {"CAF\xC9", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("name \"" + c.name + "\"");
        EXPECT_EQ(IsPlainDosFileName(c.name), c.plain);
    }
}

// Of the 99 pieces, 98 hold only whole units of 4000 bytes, and the last holds whatever fits
// behind its 80-byte header. For 20480: 20480 - 80 = 20400, which is five units (20000) for each
// of the 98 and 20400 for the final one. With 4079 no whole unit fits, so only a lone final piece
// of 3999 bytes remains.
TEST(CapacityTest, NinetyNinePiecesHoldNinetyEightFullPiecesAndAFullFinalOne) {
    struct Case {
        std::int64_t diskSize;
        std::int64_t largest;
    };
    const Case cases[] = {
        // 1.44M: 364 units a piece.
        {1457664, 98 * 1456000 + 1457584},
        // 20K: five units a piece, and a final piece of 20400 bytes.
        {20480, 98 * 20000 + 20400},
        // Just under, equal to and just over one unit of room.
        {4079, 3999},
        {4080, 98 * 4000 + 4000},
        {4081, 98 * 4000 + 4001},
        {80, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("disk size " + std::to_string(c.diskSize));
        EXPECT_EQ(MaxBreakableSize(c.diskSize), c.largest);
    }
}

// The example of a diskette with 362,496 bytes free: 90 full units fit
// behind the header, and the 91st would pass the free space.
TEST(PieceFullTest, NonFinalPieceTakesWholeUnitsThatFitBehindItsHeader) {
    BreakState state;
    state.pieceFree = 362496;
    // The count starts at the header's 80 bytes, because the header takes room on the disk too.
    state.pieceBytes = static_cast<std::int64_t>(kHeaderSize);
    int units = 0;
    bool full = false;
    // The limit of 1000 ends the loop if the piece never reports itself full, so a broken rule
    // fails the test and does not hang it.
    while (!full && units < 1000) {
        // True comes back after the last unit that fits, not after the first that does not: 80 +
        // 90 * 4000 = 360080 fits in 362496, and one more unit would make 364080.
        full = PieceFullAfterUnit(state, false, 0);
        ++units;
    }
    EXPECT_EQ(units, 90);
    EXPECT_EQ(state.pieceBytes, 80 + 360000);
    EXPECT_FALSE(state.pieceEndsFile);
}

TEST(PieceFullTest, FinalPieceIsCutOnlyByTheFilesLastUnit) {
    BreakState state;
    state.pieceFree = 8080;
    state.pieceBytes = static_cast<std::int64_t>(kHeaderSize);
    state.finalPiece = true;
    EXPECT_FALSE(PieceFullAfterUnit(state, false, 0));
    // The count is now 80 + 8000 = 8080, exactly the free space. A piece not marked final would be
    // full here; the final one goes on, as its fit is not tested unit by unit.
    EXPECT_FALSE(PieceFullAfterUnit(state, false, 0));
    // The last unit adds its own length, 17, and not 4000. It ends the piece although 8097 is
    // above pieceFree, and sets pieceEndsFile.
    EXPECT_TRUE(PieceFullAfterUnit(state, true, 17));
    EXPECT_EQ(state.pieceBytes, 80 + 8000 + 17);
    EXPECT_TRUE(state.pieceEndsFile);
}

std::string HeaderWithName(std::string_view field12, std::string_view number = "01",
                           std::string_view final = "     ") {
    std::string header = BuildBreakFileHeader("X", 1, false);
    header.replace(40, 12, field12);
    header.replace(53, 2, number);
    header.replace(56, 5, final);
    return header;
}

TEST(HeaderCheckTest, SignatureNumberFinalMarkAndStoredName) {
    struct Case {
        const char* what;
        std::string bytes;
        int expectedPiece;
        HeaderVerdict verdict;
        bool final;
        const char* storedName;
    };
    const std::string good = BuildBreakFileHeader("BIGFILE.DAT", 1, false);
    std::string otherSignature = good;
    // Index 21 is the last of the 22 signature characters, so this also shows that the comparison
    // minds upper and lower case.
    otherSignature[21] = 'x';
    std::string otherVersion = good;
    // Index 22 is the first character past the signature; from there through the version at 23 to
    // 26 a difference is tolerated.
    otherVersion[22] = '!';
    otherVersion.replace(23, 4, "1.00");
    const Case cases[] = {
        {"piece 1", good + "data", 1, HeaderVerdict::Good, false, "BIGFILE.DAT"},
        {"header alone", good, 1, HeaderVerdict::Good, false, "BIGFILE.DAT"},
        {"final piece 3", BuildBreakFileHeader("BIGFILE.DAT", 3, true), 3, HeaderVerdict::Good,
         true, "BIGFILE.DAT"},
        {"one byte short", good.substr(0, 79), 1, HeaderVerdict::NotBreakFile, false, ""},
        {"empty", "", 1, HeaderVerdict::NotBreakFile, false, ""},
        {"signature differs", otherSignature, 1, HeaderVerdict::NotBreakFile, false, ""},
        {"only 22 characters are checked", otherVersion, 1, HeaderVerdict::Good, false,
         "BIGFILE.DAT"},
        {"number differs", good, 2, HeaderVerdict::WrongNumber, false, ""},
        {"number not digits", HeaderWithName("BIGFILE.DAT ", std::string_view("\0\0", 2)), 1,
         HeaderVerdict::WrongNumber, false, ""},
        {"name with a directory", HeaderWithName("..\\EVIL.EXE"), 1, HeaderVerdict::NotBreakFile,
         false, ""},
        {"blank name", HeaderWithName("            "), 1, HeaderVerdict::NotBreakFile, false, ""},
        {"blank name of a later piece", HeaderWithName("            ", "02", "FINAL"), 2,
         HeaderVerdict::Good, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const HeaderCheck check = ExamineBreakFileHeader(c.bytes, c.expectedPiece);
        EXPECT_EQ(check.verdict, c.verdict);
        // Number, final mark and name are compared for good headers alone; in the other rows those
        // columns are fillers. A blank name is good from piece 2 on, but piece 1 must carry a
        // usable one.
        if (c.verdict != HeaderVerdict::Good) continue;
        EXPECT_EQ(check.finalPiece, c.final);
        EXPECT_EQ(check.storedName, c.storedName);
    }
}

}  // namespace
}  // namespace ferrix
