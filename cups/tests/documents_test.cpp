// The documents of a CUPS job in cupsd's spool: found where cupsd names them so, and only when
// every one of them can be read again as the text it is.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <vector>

#include "cups_support.h"
#include "documents.h"

namespace {

using kanjilp::job_documents;

class Documents : public ::testing::Test {
  protected:
    proc::TempDir dir;
    std::string spool(const std::string &name, const std::string &data = "text\n") {
        cupstest::write_file(dir.path(name), data);
        return dir.path(name);
    }
};

TEST_F(Documents, AreTheJobsFilesInTheSpool) {
    const std::vector<std::string> job = {spool("d00042-001"), spool("d00042-002"),
                                          spool("d00042-003")};
    spool("d00043-004");
    spool("d00042-005"); // after a gap: not the job's
    for (const std::string &doc : job) EXPECT_EQ(job_documents("42", doc.c_str()), job) << doc;
    EXPECT_EQ(job_documents("00042", job[1].c_str()), job) << "the id as a number";

    const std::vector<std::string> wide = {spool("d1234567-001"), spool("d1234567-002")};
    EXPECT_EQ(job_documents("1234567", wide[0].c_str()), wide) << "an id wider than five digits";
}

TEST_F(Documents, AreNoneWhereTheNamesDoNotFitTheJob) {
    spool("d00042-001");
    const std::string second = spool("d00042-002");
    const std::string alone = spool("d00050-001");
    const std::string odd = spool("x00042-002");
    struct Case {
        const char *what, *job_id;
        std::string path;
    } cases[] = {
        {"another job's id", "43", second},
        {"a job of one document", "50", alone},
        {"not cupsd's name", "42", odd},
        {"no job id", nullptr, second},
        {"a job id that is not a number", "4x", second},
        {"an empty job id", "", second},
        {"a document number past the job's", "42", dir.path("d00042-003")},
        {"a job id past any number", "99999999999999999999", second},
        {"a document number of four digits", "42", spool("d00042-0002")},
    };
    for (const Case &c : cases)
        EXPECT_TRUE(job_documents(c.job_id, c.path.c_str()).empty()) << c.what;
    EXPECT_TRUE(job_documents("42", nullptr).empty()) << "standard input";
}

// A job id of any length: where the spool's name holds the same digits, the documents are found,
// else none; never an exception.
TEST_F(Documents, TakeAJobIdOfAnyLength) {
    const std::string id = "99999999999999999999";
    const std::vector<std::string> job = {spool("d" + id + "-001"), spool("d" + id + "-002")};
    EXPECT_EQ(job_documents(id.c_str(), job[0].c_str()), job);
    EXPECT_EQ(job_documents(("000" + id).c_str(), job[1].c_str()), job);
    EXPECT_TRUE(job_documents("99999999999999999998", job[0].c_str()).empty());
}

// cupsd keeps a gzip'ed document as it came and decompresses it for the filter: the filter cannot
// read it again as text, so the job's documents are not re-read at all.
TEST_F(Documents, AreNoneWhenOneOfThemIsCompressedOrUnreadable) {
    const std::string first = spool("d00007-001");
    spool("d00007-002", std::string("\x1f\x8b\x08\0\0\0\0\0", 8));
    const std::string third = spool("d00007-003");
    EXPECT_TRUE(job_documents("7", third.c_str()).empty());

    const std::string a = spool("d00008-001"), b = dir.path("d00008-002");
    ASSERT_EQ(::mkdir(b.c_str(), 0700), 0);
    EXPECT_TRUE(job_documents("8", a.c_str()).empty()) << "a directory is no document";

    // A gzip header without a NUL in it: a file name, a time, no NUL before the data.
    spool("d00010-001", "\x1f\x8b\x08\x08\x01\x02\x03\x04\x02\x03name");
    EXPECT_TRUE(job_documents("10", spool("d00010-002").c_str()).empty()) << "gzip'ed";

    const std::string short_gzip = spool("d00009-001", "\x1f");
    spool("d00009-002");
    EXPECT_EQ(job_documents("9", short_gzip.c_str()).size(), 2u) << "one byte is no gzip header";
}

// A raw document (a printer stream, which cupsd sends without a filter) is no text to print again
// as glyphs: then each document prints its own copies. Control bytes of text are text still.
TEST_F(Documents, AreNoneWhenOneOfThemIsAPrinterStream) {
    spool("d00011-001", std::string("\x1bP\x1bT12\x1bI0008\0\0\x10\x20", 14) + "\r\n");
    const std::string text = spool("d00011-002");
    EXPECT_TRUE(job_documents("11", text.c_str()).empty());

    std::string late(64 * 1024 - 1, 'x');
    spool("d00012-001", late + std::string(1, '\0'));
    EXPECT_TRUE(job_documents("12", spool("d00012-002").c_str()).empty()) << "NUL within the start";

    const std::string before = spool("d00014-001");
    spool("d00014-002", std::string("\x1bP\x1bT12\x1bI0008\0\0\x10\x20", 14) + "\r\n");
    spool("d00014-003");
    EXPECT_TRUE(job_documents("14", before.c_str()).empty()) << "between texts";

    const std::string controls = spool("d00013-001", "a\tb\bb\x1b$B\x30\x21\x1b(B\f\x1a\r\n");
    EXPECT_EQ(job_documents("13", spool("d00013-002").c_str()).size(), 2u) << "text with controls";
}

} // namespace
