#include "foundation/sinks.h"

#include <gtest/gtest.h>

#include <string>

#include "support/paths.h"

TEST(FileSink, WritesCountsSeeksAndCloses) {
    std::wstring path = testpaths::scratchDir(L"sink") + L"\\out.bin";
    FileSink sink(path);
    ASSERT_TRUE(sink.IsOpen());
    std::string hundred(100, 'a');
    ASSERT_TRUE(sink.Write(hundred.data(), hundred.size()));
    EXPECT_EQ(sink.Count(), 100u);
    ASSERT_TRUE(sink.Seek(14));
    EXPECT_EQ(sink.Count(), 14u);
    ASSERT_TRUE(sink.Write("XYZ", 3));
    EXPECT_EQ(sink.Count(), 17u);
    ASSERT_TRUE(sink.Write(nullptr, 0));
    ASSERT_TRUE(sink.Close());
    EXPECT_FALSE(sink.IsOpen());
    EXPECT_TRUE(sink.Close());
    EXPECT_EQ(testpaths::readAll(path), std::string(14, 'a') + "XYZ" + std::string(83, 'a'));
    EXPECT_FALSE(sink.Write("x", 1));
}

TEST(FileSink, TruncatesAnExistingFileAndSharesNothing) {
    std::wstring path = testpaths::scratchDir(L"sink") + L"\\trunc.bin";
    {
        FileSink first(path);
        ASSERT_TRUE(first.Write("0123456789", 10));
    }
    FileSink sink(path);
    ASSERT_TRUE(sink.IsOpen());
    // No sharing: a second writer cannot open the file while the sink holds it.
    FileSink second(path);
    EXPECT_FALSE(second.IsOpen());
    ASSERT_TRUE(sink.Write("ab", 2));
    ASSERT_TRUE(sink.Close());
    EXPECT_EQ(testpaths::readAll(path), "ab");
}

TEST(FileSink, PathInMissingFolderIsNotOpen) {
    FileSink sink(testpaths::scratchDir(L"sink") + L"\\no\\such\\folder\\x.bin");
    EXPECT_FALSE(sink.IsOpen());
    EXPECT_FALSE(sink.Write("a", 1));
    EXPECT_EQ(sink.Count(), 0u);
    EXPECT_TRUE(sink.Close());
}

TEST(FileSink, NewNotLinkedMakesOnlyAFileThatIsNotThere) {
    std::wstring path = testpaths::scratchDir(L"sink") + L"\\new.bin";
    {
        FileSink first(path, FileSink::Creation::NewNotLinked);
        ASSERT_TRUE(first.IsOpen());
        ASSERT_TRUE(first.Write("kept", 4));
    }
    FileSink again(path, FileSink::Creation::NewNotLinked);
    EXPECT_FALSE(again.IsOpen());
    EXPECT_TRUE(again.Close());
    EXPECT_EQ(testpaths::readAll(path), "kept");
}

// A link planted at the path, made the ways Wine can show one: a dangling link (the sink must not make its
// target) and a link to an existing file (the sink must not open it, and the file keeps its bytes).
TEST(FileSink, NewNotLinkedNeverWritesThroughALink) {
    std::wstring dir = testpaths::scratchDir(L"sink-link");
    std::wstring target = dir + L"\\target.bin";
    ASSERT_TRUE(testpaths::writeBytes(target, "the link's target"));
    ASSERT_TRUE(testpaths::linuxLink(testpaths::unixPath(target), dir, L"linked.zip"));
    ASSERT_TRUE(testpaths::linuxLink(testpaths::unixPath(dir) + "/missing.bin", dir, L"dangling.zip"));

    for (const wchar_t* name : {L"linked.zip", L"dangling.zip"}) {
        SCOPED_TRACE(toUtf8(name));
        FileSink sink(dir + L"\\" + name, FileSink::Creation::NewNotLinked);
        EXPECT_FALSE(sink.IsOpen());
        EXPECT_FALSE(sink.Write("planted", 7));
    }
    EXPECT_EQ(testpaths::readAll(target), "the link's target");
    EXPECT_FALSE(testpaths::exists(dir + L"\\missing.bin"));
}
